/*
 * Holds the four server-provided records and keeps them current. Start loads them once on the
 * caller's thread and gives the log-out code a way to ask about reboot on log-off; the thread's
 * run loop then fires a timer that reloads only while some record is still unloaded. Each load
 * asks the client configuration first, and the three checksums in its reply go to the other
 * records, each of which decides for itself whether to fetch. Exceptions are logged, not raised,
 * and the refreshed broadcast is posted whether the load succeeded or not.
 */
#include "client/Configuration/CConfiguration.h"

#include "client/Comms/CRVComClient.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVLogout.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/time/run_loop.h"

CConfiguration& CConfiguration::Instance() {
  // Made once, under the guard of the function-local static, and never
  // destroyed: other threads read the records until the process ends.
  static CConfiguration* const instance = new CConfiguration(&CRVComClient::Instance());
  return *instance;
}

CConfiguration::CConfiguration(RVServerLink* serverClient, CRVServerInfo* serverInfo)
    : mClientAccessPeriods(serverClient),
      mClientConfiguration(serverClient, serverInfo),
      mClientPrompts(serverClient, &mClientAccessPeriods, &mClientConfiguration),
      mStartupNoticeConfiguration(serverClient),
      mRebootProviderInstalled(false) {}

CConfiguration::~CConfiguration() {
  // Stopping and joining the thread first means the retry timer, whose callback uses this holder,
  // has stopped before the records are destroyed.
  Stop();
  WaitForExit();
  // The provider lambda captures this, so it is withdrawn only when Start installed it.
  if (mRebootProviderInstalled) {
    RVLogout::SetRebootOnLogoffProvider(nullptr);
  }
}

bool CConfiguration::Start() {
  LoadFromServer();
  HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
  RVLogout::SetRebootOnLogoffProvider([this] { return mClientConfiguration.IsRebootOnLogoff(); });
  mRebootProviderInstalled = true;
  return HXThread::Start();
}

bool CConfiguration::LoadFromServer() {
  HXTraceScope trace("CConfiguration::LoadFromServer", 0, kCategoryApplication);
  bool answered = false;
  try {
    uint32_t accessPeriodsChecksum = 0;
    uint32_t promptsChecksum = 0;
    uint32_t startupNoticeChecksum = 0;
    // The other three loads run only when the configuration answered, since their checksums come
    // from its reply.
    if (mClientConfiguration.LoadFromServer(&accessPeriodsChecksum, &promptsChecksum,
                                            &startupNoticeChecksum)) {
      answered = true;
      mClientAccessPeriods.LoadFromServer(accessPeriodsChecksum);
      mClientPrompts.LoadFromServer(promptsChecksum);
      mStartupNoticeConfiguration.LoadFromServer(startupNoticeChecksum);
    }
  } catch (const HXException& e) {
    ReportError("CConfiguration::LoadFromServer - HXException: %s",
                EscapeForLog(e.GetMessageText()).c_str());
  } catch (...) {
    ReportError("CConfiguration::LoadFromServer - General exception");
  }
  HXBroadcastListener::PostBroadcast(kConfigRefreshedBroadcast);
  return answered;
}

bool CConfiguration::IsLoaded() {
  return mClientAccessPeriods.IsLoaded() && mClientConfiguration.IsLoaded() &&
         mClientPrompts.IsLoaded() && mStartupNoticeConfiguration.IsLoaded();
}

int32_t CConfiguration::ThreadWorker() {
  constexpr int64_t kIntervalMicros = kRetryIntervalSeconds * 1000000;
  platform::RunLoop::Current()->AddTimer(kIntervalMicros, kIntervalMicros,
                                         [this] { RetryIfUnloaded(); });
  return HXThread::ThreadWorker();
}

void CConfiguration::RetryIfUnloaded() {
  if (IsLoaded()) {
    return;
  }
  LoadFromServer();
  HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
}
