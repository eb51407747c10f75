#include "client/Daemon/RVDaemonMessagePoint.h"

#include <exception>
#include <utility>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "platform/ports/local_port.h"

namespace {

// The part of kBadFunctionError before its "%s", so that the name can be
// logged escaped without taking a format from a variable.
constexpr std::string_view kBadFunctionPrefix(RVDaemonMessagePoint::kBadFunctionError,
                                              sizeof(RVDaemonMessagePoint::kBadFunctionError) -
                                                  sizeof("%s"));

void ReportBadMessage() {
  ReportError("%s", RVDaemonMessagePoint::kBadMessageError);
}

// Runs |work|, turning whatever it raises into an error line naming |what|,
// so that no failure of one message ends the daemon.
template <typename Work>
bool Guarded(const char* what, Work&& work) {
  try {
    work();
    return true;
  } catch (const HXException& e) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed: %s", what,
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (const std::exception& e) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed: %s", what,
                EscapeForLog(e.what()).c_str());
  } catch (...) {
    ReportError("RVDaemonMessagePoint::MessageCallback - %s failed.", what);
  }
  return false;
}

}  // namespace

RVDaemonMessagePoint::RVDaemonMessagePoint(Options options) : mOptions(std::move(options)) {}

RVDaemonMessagePoint::~RVDaemonMessagePoint() = default;

bool RVDaemonMessagePoint::Open(std::string* errorText) {
  platform::LocalPortOptions options;
  options.allow = platform::AllowRootOnly();
  options.idle_timeout_ms = kIdleTimeoutMillis;
  options.close_oldest_idle_when_full = true;
  mPort = platform::LocalPortOwner::Open(
      platform::kDaemonPortName, std::move(options),
      [this](const platform::LocalPortRequest& request) {
        return MessageHandler(request.data, request.peer.pid);
      },
      nullptr, errorText);
  return mPort == nullptr;
}

void RVDaemonMessagePoint::StartUpOnce() {
  if (mContextCreated)
    return;
  // Set first: a start-up that fails part way must not run a second time
  // over the threads it did start.
  mContextCreated = true;
  if (mOptions.startUp)
    Guarded("The daemon's start-up", mOptions.startUp);
  if (mOptions.functions)
    Guarded("Making the plug-in's functions", [this] { mFunctions = mOptions.functions(); });
}

std::optional<std::string> RVDaemonMessagePoint::MessageHandler(std::string_view data, pid_t peer) {
  StartUpOnce();
  std::optional<std::string> reply;
  Guarded("A plug-in request", [&] {
    RVPluginPortCodec::Decoded request = RVPluginPortCodec::DecodeRequest(data, mOptions.key);
    if (!request.ok()) {
      ReportBadMessage();
      return;
    }
    std::optional<std::vector<std::string>> fields = Dispatch(request.fields, peer);
    if (fields)
      reply = RVPluginPortCodec::EncodeReply(*fields, mOptions.key);
  });
  return reply;
}

const RVPluginFunction* RVDaemonMessagePoint::Find(std::string_view name) const {
  for (const RVPluginFunction& candidate : mFunctions) {
    if (name == candidate.name)
      return &candidate;
  }
  return nullptr;
}

bool RVDaemonMessagePoint::RunOwnRequest(std::string_view name) {
  StartUpOnce();
  const RVPluginFunction* function = Find(name);
  if (function == nullptr || function->fieldsRead != 0)
    return false;
  return Guarded(function->name, [&] { function->handler({}); });
}

std::optional<std::vector<std::string>> RVDaemonMessagePoint::Dispatch(
    const std::vector<std::string>& fields,
    pid_t peer) {
  // A decoded request always has field 0, empty or not.
  const std::string& name = fields.front();
  const RVPluginFunction* function = Find(name);
  if (function == nullptr) {
    ReportError("%.*s%s", static_cast<int>(kBadFunctionPrefix.size()), kBadFunctionPrefix.data(),
                EscapeForLog(name.c_str()).c_str());
    return std::nullopt;
  }
  if (fields.size() - 1 < function->fieldsRead) {
    ReportBadMessage();
    return std::nullopt;
  }

  RVPluginFunction::Arguments arguments;
  arguments.reserve(fields.size() - 1);
  for (size_t i = 1; i < fields.size(); ++i)
    arguments.push_back(CString::FromUtf8(fields[i]));
  RVPluginFunction::Reply reply;
  if (!Guarded(function->name, [&] { reply = function->handler(arguments); }))
    return std::nullopt;
  std::optional<std::vector<std::string>> replyFields;
  if (reply) {
    replyFields.emplace();
    replyFields->reserve(reply->size());
    for (const CString& field : *reply)
      replyFields->push_back(field.ToUtf8());
  }
  if (mOptions.served) {
    Guarded("Following the log-on",
            [&] { mOptions.served(function->name, peer, replyFields ? &*replyFields : nullptr); });
  }
  return replyFields;
}
