/*
 * Turns reply texts into scripted replies and serves them on the status-item port. ParseReply
 * picks a kind from the first whitespace-separated word and checks its argument count. Open
 * refuses an empty script and registers Serve as the port owner's handler. Serve walks the script
 * with the status request counter, staying on the last entry, and Countdown works out a live
 * session from the seconds since the port object was built.
 */
#include "tools/testing/status_port/scripted_status_port.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/time/clock.h"

namespace status_port {
namespace {

// Runs of whitespace collapse, so a field can never hold a space: "fields a  b" gives fields, a,
// b.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

bool ReadSeconds(const std::string& word, int64_t* value) {
  const char* end = word.data() + word.size();
  auto [stop, error] = std::from_chars(word.data(), end, *value);
  // The whole word must be a decimal number: "12s" fails the stop check, and "-5" parses but fails
  // the sign check.
  return error == std::errc() && stop == end && *value >= 0;
}

bool ReadHex(const std::string& hex, std::string* bytes) {
  // An odd length is refused first so that every slice is exactly two digits; "ab" becomes the one
  // byte 0xab.
  if (hex.size() % 2 != 0)
    return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [stop, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || stop != hex.data() + i + 2)
      return false;
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

}  // namespace

// Fields are terminated, not separated: {"a", "b"} gives a, U+000C, b, U+000C, and no fields give
// the empty reply.
std::string MakeStatusReply(const std::vector<std::string>& fields) {
  std::string reply;
  for (const std::string& field : fields) {
    reply += field;
    reply += '\x0c';
  }
  return reply;
}

bool ParseReply(const std::string& text, ScriptedReply* reply, std::string* error) {
  const std::vector<std::string> words = Words(text);
  auto fail = [&](const std::string& why) {
    if (error)
      *error = "'" + text + "': " + why;
    return false;
  };
  if (words.empty())
    return fail("an empty reply text");
  const std::string& kind = words[0];
  const size_t arguments = words.size() - 1;
  ScriptedReply parsed;
  if (kind == "fields") {
    // Any number of words is taken, none included, which yields the same empty bytes as "empty".
    parsed.bytes = MakeStatusReply({words.begin() + 1, words.end()});
  } else if (kind == "empty" && arguments == 0) {
    parsed.bytes.clear();
  } else if (kind == "bytes" && arguments <= 1) {
    // With no argument the bytes stay empty.
    if (arguments == 1 && !ReadHex(words[1], &parsed.bytes))
      return fail("bytes take an even number of hexadecimal digits");
  } else if (kind == "none" && arguments == 0) {
    parsed.kind = ScriptedReply::Kind::kNone;
  } else if (kind == "close" && arguments == 0) {
    parsed.kind = ScriptedReply::Kind::kClose;
  } else if (kind == "countdown" && (arguments == 2 || arguments == 3)) {
    parsed.kind = ScriptedReply::Kind::kCountdown;
    // A TOTAL of 0 is refused because Countdown divides by it; CRITICAL keeps its default of 300
    // when left out.
    if (!ReadSeconds(words[1], &parsed.seconds_left) ||
        !ReadSeconds(words[2], &parsed.total_seconds) || parsed.total_seconds == 0 ||
        (arguments == 3 && !ReadSeconds(words[3], &parsed.critical_seconds))) {
      return fail("countdown takes LEFT TOTAL [CRITICAL] in whole seconds, TOTAL above 0");
    }
  } else {
    return fail("expected fields, empty, bytes, none, close or countdown with their arguments");
  }
  *reply = std::move(parsed);
  return true;
}

ScriptedStatusPort::ScriptedStatusPort(std::vector<ScriptedReply> script, RequestObserver observer)
    : script_(std::move(script)),
      observer_(std::move(observer)),
      opened_micros_(platform::GetClock().MonotonicMicros()) {}

ScriptedStatusPort::~ScriptedStatusPort() = default;

std::unique_ptr<ScriptedStatusPort> ScriptedStatusPort::Open(std::vector<ScriptedReply> script,
                                                             RequestObserver observer,
                                                             std::string* error) {
  if (script.empty()) {
    *error = "the script has no reply";
    return nullptr;
  }
  std::unique_ptr<ScriptedStatusPort> port(
      new ScriptedStatusPort(std::move(script), std::move(observer)));
  platform::LocalPortOptions options;
  // A test peer: anyone may ask, as anyone may ask the daemon for the time.
  options.allow = [](const platform::PeerCredentials&, int32_t) { return true; };
  options.socket_mode = 0666;
  // The handler captures the raw pointer: returning the unique_ptr moves the pointer, not the
  // object, so the address stays valid.
  ScriptedStatusPort* serving = port.get();
  port->owner_ = platform::LocalPortOwner::Open(
      platform::kStatusItemPortName, std::move(options),
      [serving](const platform::LocalPortRequest& request) { return serving->Serve(request); },
      nullptr, error);
  if (!port->owner_)
    return nullptr;
  return port;
}

std::optional<std::string> ScriptedStatusPort::Serve(const platform::LocalPortRequest& request) {
  if (observer_)
    observer_(request.message_id);
  // Message 1 takes no script entry, so item-created messages never move the script on.
  if (request.message_id == 1) {
    ++item_created_messages_;
    return std::nullopt;
  }
  // Clamped to the last entry: with two replies, requests one to four get entries 0, 1, 1, 1. Open
  // ensures the script is not empty, so size() - 1 cannot wrap.
  const size_t index = std::min<size_t>(status_requests_, script_.size() - 1);
  // Counted before replying, so a close or a no-reply also uses up its entry.
  ++status_requests_;
  const ScriptedReply& reply = script_[index];
  switch (reply.kind) {
    case ScriptedReply::Kind::kBytes:
      return reply.bytes;
    case ScriptedReply::Kind::kNone:
      return std::nullopt;
    case ScriptedReply::Kind::kClose:
      // The port closes a connection whose handler throws, without a reply.
      throw std::runtime_error("scripted: close the connection");
    case ScriptedReply::Kind::kCountdown:
      return Countdown(reply);
  }
  return std::nullopt;
}

std::string ScriptedStatusPort::Countdown(const ScriptedReply& reply) const {
  // Whole seconds since construction, truncated: with LEFT 90, after 30.5 s 60 are left, shown as
  // 00:01:00; with TOTAL 120 that is 50 percent, and under the default CRITICAL of 300 the
  // critical field is 1. With 90000 seconds left, the time shows 01:00:00.
  const int64_t elapsed = (platform::GetClock().MonotonicMicros() - opened_micros_) / 1000000;
  const int64_t left = std::max<int64_t>(reply.seconds_left - elapsed, 0);
  char time_left[32];
  // The daemon shows the span's hour component (0 to 23), not whole days.
  snprintf(time_left, sizeof(time_left), "%.2d:%.2d:%.2d", static_cast<int>(left / 3600 % 24),
           static_cast<int>(left / 60 % 60), static_cast<int>(left % 60));
  // Capped at 100 when LEFT is above TOTAL.
  const int64_t percentage = std::min<int64_t>(left * 100 / reply.total_seconds, 100);
  return MakeStatusReply({time_left, std::to_string(percentage), "0",
                          left <= reply.critical_seconds ? "1" : "0", "0"});
}

}  // namespace status_port
