#include "client/LoginModule/RVLoginDaemon.h"

#include <utility>

#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"

namespace {

// The plug-in sends every function with the same message id; the daemon
// does not read it.
constexpr int32_t kMessageId = 0;
// Connecting to a local socket is immediate unless the daemon's backlog is
// full; the rest of the time is the reply's.
constexpr int64_t kSendTimeoutMs = 2000;

}  // namespace

std::string RVLoginReply::Field(size_t index) const {
  // By value: the module keeps nothing static that outlives its unloading.
  return index < fields.size() ? fields[index] : std::string();
}

RVLoginPortDaemon::RVLoginPortDaemon(std::string socket_path, RVPluginPortCodec::Key key)
    : socket_path_(std::move(socket_path)), key_(key) {}

RVLoginReply RVLoginPortDaemon::Call(const std::string& function,
                                     const std::vector<std::string>& args,
                                     int64_t timeout_ms) {
  RVPluginPortCodec::Fields request{function};
  request.insert(request.end(), args.begin(), args.end());
  RVLoginReply reply;
  // A connection per request, closed when the client goes out of scope.
  platform::LocalPortClient port(platform::kDaemonPortName, socket_path_);
  const platform::LocalPortResult sent = port.Send(
      kMessageId, RVPluginPortCodec::EncodeRequest(request, key_), kSendTimeoutMs, timeout_ms);
  if (sent.failed()) {
    reply.error = sent.error_text;
    return reply;
  }
  if (!sent.has_reply() || sent.data.empty()) {
    reply.answered = true;
    return reply;
  }
  RVPluginPortCodec::Decoded decoded = RVPluginPortCodec::DecodeReply(sent.data, key_);
  if (!decoded.ok()) {
    reply.error = std::string("the daemon's reply to ") + function +
                  " cannot be read: " + RVPluginPortCodec::DecodeErrorName(decoded.error);
    return reply;
  }
  reply.answered = true;
  reply.fields = std::move(decoded.fields);
  return reply;
}
