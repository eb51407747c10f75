#include "tools/testing/plugin_standin/plugin_standin.h"

#include <cstdio>
#include <utility>

#include "client/StatusItem/StatusPort.h"

namespace plugin_standin {
namespace {

// The plug-in sends every function with the same message id; the daemon
// does not read it.
constexpr int32_t kPluginMessageId = 0;

// What the port's answer says before its bytes are read: |*outcome| and
// |*error| for a failure or no reply, and whether there are bytes to read.
bool HasReplyBytes(const platform::LocalPortResult& sent,
                   CallOutcome* outcome,
                   std::string* error) {
  // Only the error text is set here; the caller's outcome keeps its kFailed default.
  if (sent.failed()) {
    *error = sent.error_text;
    return false;
  }
  if (!sent.has_reply()) {
    *outcome = CallOutcome::kNoReply;
    return false;
  }
  return true;
}

}  // namespace

// The clients read options_, not the moved-from parameter; this works because options_ is declared
// before both clients and so is built first.
PluginStandIn::PluginStandIn(PluginStandInOptions options)
    : options_(std::move(options)),
      plugin_client_(options_.port_name),
      status_client_(options_.status_port_name) {}

PluginCallResult PluginStandIn::Call(const std::string& function,
                                     const std::vector<std::string>& fields) {
  // The function is field one: Call("F", {"x", "y"}) encodes the fields F, x, y.
  RVPluginPortCodec::Fields request{function};
  request.insert(request.end(), fields.begin(), fields.end());
  PluginCallResult result;
  platform::LocalPortResult sent =
      plugin_client_.Send(kPluginMessageId, RVPluginPortCodec::EncodeRequest(request, options_.key),
                          options_.send_timeout_ms, options_.receive_timeout_ms);
  if (!HasReplyBytes(sent, &result.outcome, &result.error))
    return result;
  RVPluginPortCodec::Decoded decoded = RVPluginPortCodec::DecodeReply(sent.data, options_.key);
  if (decoded.error == RVPluginPortCodec::DecodeError::kNoData) {
    // A function's reply always has a field; an empty reply is a reply of
    // none.
    result.outcome = CallOutcome::kReply;
    return result;
  }
  // Any other decode error leaves the outcome kFailed and names the error in the message.
  if (!decoded.ok()) {
    result.error = std::string("the reply cannot be read: ") +
                   RVPluginPortCodec::DecodeErrorName(decoded.error);
    return result;
  }
  result.outcome = CallOutcome::kReply;
  result.fields = std::move(decoded.fields);
  return result;
}

StatusResult PluginStandIn::AskStatus() {
  StatusResult result;
  platform::LocalPortResult sent = status_client_.Send(
      statusitem::kStatusRequestMessage, "", options_.send_timeout_ms, options_.receive_timeout_ms);
  if (!HasReplyBytes(sent, &result.outcome, &result.error))
    return result;
  // Kept even when parsing fails, so a test can see the bytes that could not be read.
  result.raw = sent.data;
  if (sent.data.empty()) {
    result.outcome = CallOutcome::kReply;
    result.no_session = true;
    return result;
  }
  // Only kNone sets kReply; the two errors leave kFailed with a message.
  switch (statusitem::ParseStatusReply(sent.data, &result.reply)) {
    case statusitem::StatusReplyError::kNone:
      result.outcome = CallOutcome::kReply;
      break;
    case statusitem::StatusReplyError::kNotUtf8:
      result.error = "the status reply is not UTF-8";
      break;
    case statusitem::StatusReplyError::kTooFewFields:
      result.error = "the status reply has fewer than five fields";
      break;
  }
  return result;
}

bool PluginStandIn::SendItemCreated(std::string* error) {
  platform::LocalPortResult sent = status_client_.Send(
      statusitem::kItemCreatedMessage, "", options_.send_timeout_ms, options_.receive_timeout_ms);
  // The error pointer may be null, and a send that got no reply still returns true, since only a
  // failure returns false.
  if (sent.failed() && error)
    *error = sent.error_text;
  return !sent.failed();
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    // The newline branch must come before the control-byte branch, which would also catch it: a"b
    // and a newline become "a\"b\n", a tab becomes \x09, and bytes from 0x80 up pass unchanged.
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace plugin_standin
