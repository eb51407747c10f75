#include "client/Daemon/RVStatusItemManager.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "client/Daemon/RVSessionInformation.h"
#include "client/Daemon/RVUserMessages.h"

namespace {

// Each field of the status reply ends with a form feed.
constexpr char kFieldEnd = '\f';

std::string Fields(std::initializer_list<std::string> fields) {
  std::string reply;
  for (const std::string& field : fields) {
    reply += field;
    reply += kFieldEnd;
  }
  return reply;
}

// The time left as "hh:mm:ss", hours counted in full: a span of more than a
// day shows all its hours rather than the hour of the day, which would tell
// the patron of a 25-hour session that one hour is left.
std::string TimeLeft(const COleDateTimeSpan& remaining) {
  long long seconds = std::llround(remaining.GetTotalSeconds());
  if (seconds < 0) {
    seconds = 0;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.2lld:%.2lld:%.2lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string Flag(bool on) {
  return on ? "1" : "0";
}

}  // namespace

RVStatusItemManager::RVStatusItemManager(RVSessionInformation& session, ConsoleUid consoleUid)
    : mSession(session) {
  platform::LocalPortOptions options;
  options.allow = platform::AllowStatusItemPeers(std::move(consoleUid));
  options.socket_mode = 0666;
  options.idle_timeout_ms = kIdleTimeoutMillis;
  options.max_connections_per_uid = kMaxConnectionsPerUid;
  mPort = platform::LocalPortOwner::Open(
      platform::kStatusItemPortName, std::move(options),
      [this](const platform::LocalPortRequest& request) {
        return MessageHandler(request.message_id);
      },
      nullptr, nullptr);
}

RVStatusItemManager::~RVStatusItemManager() = default;

std::optional<std::string> RVStatusItemManager::MessageHandler(int32_t messageId) {
  if (messageId == kItemCreated) {
    DisplaySessionInfo();
    return std::nullopt;
  }
  return GetStatusReply();
}

std::string RVStatusItemManager::GetStatusReply() {
  if (!mSession.IsInProgress()) {
    return std::string();
  }
  if (mSession.IsExtended()) {
    return Fields({"Extended", "0", "1", "0", "0"});
  }
  const std::string timeLeft = TimeLeft(mSession.GetRemainingSpan());
  const std::string percentage = std::to_string(mSession.GetRemainingSpanPercentage());
  const std::string critical = Flag(mSession.IsTimeCritical());
  const std::string unlimited =
      Flag(mSession.IsAdministratorSession() || mSession.IsLibrarianSession());
  return Fields({timeLeft, percentage, "0", critical, unlimited});
}

void RVStatusItemManager::DisplaySessionInfo() {
  CString text = mSession.GetMessageText() + "\n\n";
  text += mSession.GetClockStartupPrompt();
  const CString last = mSession.GetLastMessage();
  if (!last.IsEmpty()) {
    text += "\n\n";
    text += last;
  }
  DisplayMessageToUser(kRaveloNoticeHeader, text, "OK", false);
}
