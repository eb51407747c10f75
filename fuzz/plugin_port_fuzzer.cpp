// Arbitrary requests to the plug-in's message port: its decoding and its
// dispatch, over the daemon's real table of 44 names and field counts whose
// handlers only record the call (the engine is not here, so every input
// runs the same way). A finding is a crash, a sanitizer report, a hang, or a
// broken contract:
//
//  - only a request that deciphers to UTF-8 text, whose first field is a
//    name of the table and which carries the fields that function reads,
//    reaches a handler, with exactly the fields after the name;
//  - the start-up hook runs once, before the first request is handled;
//  - a reply is the handler's fields, each ended by a form feed (a form feed
//    inside a field written as a blank), enciphered to as many bytes.
//
// The first input byte picks the mode; the rest is the message:
//   0: the bytes as the port receives them (enciphered or not);
//   1: the bytes as plain text, enciphered under the port key first;
//   2: the bytes as plain text with the form feeds of the wire, after a name
//      of the table picked by the second byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/Daemon/RVDaemonMessagePoint.h"
#include "client/Daemon/RVPluginFunctions.h"
#include "client/Daemon/RVPluginPortCodec.h"

namespace {

namespace codec = RVPluginPortCodec;

constexpr codec::Key kKey = ProtocolKeys::kDefaultPortKey;

struct Recorded {
  const char* name = nullptr;
  std::vector<std::string> arguments;
  bool replied = false;
};

int gStartUps = 0;
std::optional<Recorded> gCall;
std::vector<std::string> gReplyFields;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "plug-in port: %s\n", what);
  abort();
}

// The names and field counts of the daemon's own table; every handler
// records its call and replies with its arguments (and, for every other
// function, with none at all). The functions the daemon runs as the
// session's events keep that road, with the session's loop played at once
// on the port's own thread: the event runs and is told done.
RVPluginFunctionTable RecordingTable() {
  RVPluginFunctionTable table = MakePluginFunctions(RVPluginCollaborators());
  bool replies = true;
  for (RVPluginFunction& function : table) {
    if (function.submit) {
      function.submit = [](const char*, int64_t, std::function<void()> call,
                           std::function<void(bool)> done, std::function<bool()>) {
        call();
        done(true);
      };
    }
    const char* name = function.name;
    function.handler = [name, replies](const RVPluginFunction::Arguments& arguments) {
      Recorded call;
      call.name = name;
      call.replied = replies;
      std::vector<CString> reply;
      for (const CString& argument : arguments) {
        call.arguments.push_back(argument.ToUtf8());
        reply.push_back(argument);
      }
      reply.push_back(CString::FromUtf8("a\fb"));
      gCall = call;
      gReplyFields.clear();
      for (const CString& field : reply)
        gReplyFields.push_back(field.ToUtf8());
      return replies ? RVPluginFunction::Reply(reply) : std::nullopt;
    };
    replies = !replies;
  }
  return table;
}

RVDaemonMessagePoint& Point() {
  static RVDaemonMessagePoint* const point = [] {
    RVDaemonMessagePoint::Options options;
    options.startUp = [] { ++gStartUps; };
    options.functions = [] {
      if (gStartUps != 1)
        Fail("the functions were made before the start-up");
      return RecordingTable();
    };
    options.key = kKey;
    return new RVDaemonMessagePoint(std::move(options));
  }();
  return *point;
}

const RVPluginFunctionTable& Table() {
  static const RVPluginFunctionTable table = RecordingTable();
  return table;
}

// What the port must have done with |data|, from the plain text alone.
void Check(const std::string& data, const std::optional<std::string>& reply) {
  if (gStartUps != 1)
    Fail("the start-up did not run exactly once");

  // The expected call, worked out independently of the port.
  const RVPluginFunction* expected = nullptr;
  std::vector<std::string> fields;
  if (!data.empty()) {
    const std::string plain = codec::Decipher(data, kKey);
    if (codec::IsValidUtf8(plain)) {
      fields = codec::SplitRequest(plain);
      for (const RVPluginFunction& function : Table()) {
        if (fields[0] == function.name) {
          if (fields.size() - 1 >= function.fieldsRead)
            expected = &function;
          break;
        }
      }
    }
  }

  if (expected == nullptr) {
    if (gCall)
      Fail("a request that is not a function's reached a handler");
    if (reply)
      Fail("a refused request got a reply");
    return;
  }
  if (!gCall || std::string_view(gCall->name) != expected->name)
    Fail("a function's request did not reach its handler");
  // CString holds UTF-16, so valid UTF-8 comes back unchanged.
  if (gCall->arguments != std::vector<std::string>(fields.begin() + 1, fields.end()))
    Fail("the handler did not get the fields after the name");
  if (reply.has_value() != gCall->replied)
    Fail("a reply where the handler gave none, or none where it gave one");
  if (!reply)
    return;
  const std::string text = codec::Decipher(*reply, kKey);
  if (text.size() != reply->size())
    Fail("the reply's cipher text is not as long as its text");
  codec::Fields replied;
  if (!codec::IsValidUtf8(text) || !codec::SplitReply(text, &replied))
    Fail("the reply is not fields each ended by a form feed");
  if (replied.size() != gReplyFields.size())
    Fail("the reply has a field more or less than the handler gave");
  for (size_t i = 0; i < replied.size(); ++i) {
    std::string field = gReplyFields[i];
    for (char& c : field) {
      if (c == codec::kFieldSeparator)
        c = codec::kFieldSeparatorReplacement;
    }
    if (replied[i] != field)
      Fail("a reply field differs from the handler's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > 1 << 16)
    return 0;
  const uint8_t mode = bytes[0] % 3;
  std::string body(reinterpret_cast<const char*>(bytes + 1), size - 1);
  std::string data;
  if (mode == 0) {
    data = body;
  } else if (mode == 1) {
    data = codec::Encipher(body, kKey);
  } else if (!body.empty()) {
    const RVPluginFunction& function = Table()[static_cast<uint8_t>(body[0]) % Table().size()];
    data =
        codec::Encipher(std::string(function.name) + codec::kFieldSeparator + body.substr(1), kKey);
  }
  gCall.reset();
  std::optional<std::string> reply = Point().MessageHandler(data);
  Check(data, reply);
  return 0;
}
