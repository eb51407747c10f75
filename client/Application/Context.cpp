#include "client/Application/Context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/CRVServerPingThread.h"
#include "client/Comms/RVListener.h"
#include "client/Comms/RVServerReachability.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVDaemonSession.h"
#include "client/Daemon/RVEndOfDayShutdown.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Daemon/RVNotificationManager.h"
#include "client/Daemon/RVSessionInformation.h"
#include "client/Daemon/RVSessionInformationHost.h"
#include "client/Daemon/RVSessionStateReader.h"
#include "client/Daemon/SessionInfoThread.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/RVStateFolderMove.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/FileUtilities.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVLogger.h"
#include "client/Utilities/RVLogout.h"
#include "client/Utilities/RVStringLoader.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/mfc/COleDateTime.h"
#include "platform/actions/system_actions.h"
#include "platform/base/check.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"
#include "platform/time/clock.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr char kTimeFormat[] = "%Y-%m-%d %H:%M:%S";

CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

std::unique_ptr<HXComEncodePacket> StatusReply(HXComDecodePacket& request, int32_t status) {
  auto reply = std::make_unique<HXComServerSuccessPacket>(request);
  reply->EncodeInteger32(status);
  return reply;
}

std::unique_ptr<HXComEncodePacket> ErrorReply(HXComDecodePacket& request, const CString& reason) {
  return std::make_unique<HXComServerErrorPacket>(request, reason);
}

// A number setting of the cache folder's wait: stored as a number, or as the
// text of a whole decimal number, which is all the enabler tool can write;
// |fallback| when absent, anything else, or beyond 32 bits.
int32_t ReadNumberSetting(const char* key, int32_t fallback) {
  std::optional<int64_t> value = platform::Preferences::GetNumber(CContext::kDomain, key);
  if (!value) {
    const std::optional<std::string> text =
        platform::Preferences::GetString(CContext::kDomain, key);
    if (text && !text->empty() && text->size() <= 12) {
      char* end = nullptr;
      errno = 0;
      const long long parsed = std::strtoll(text->c_str(), &end, 10);
      const bool whole = errno == 0 && end != text->c_str() && *end == '\0' &&
                         text->find_first_of(" \t\n\r\f\v") == std::string::npos;
      if (whole) {
        value = parsed;
      }
    }
  }
  if (!value || *value < INT32_MIN || *value > INT32_MAX) {
    return fallback;
  }
  return static_cast<int32_t>(*value);
}

bool FolderOpens(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

// Makes |path| and any missing folder above it; the last one gets |mode|,
// those above the usual 0755 of a system folder.
bool MakeFolders(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Sleeps |seconds| on the installed clock: real time with the system clock,
// virtual time with a manual one (woken by each of its jumps).
void SleepOnClock(int32_t seconds) {
  const int64_t deadline =
      platform::GetClock().MonotonicMicros() + static_cast<int64_t>(seconds) * kMicrosPerSecond;
  std::mutex mutex;
  std::condition_variable moved;
  const int observer = platform::AddClockChangeObserver([&] {
    std::lock_guard<std::mutex> lock(mutex);
    moved.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    const int64_t left = deadline - platform::GetClock().MonotonicMicros();
    if (left <= 0) {
      break;
    }
    moved.wait_for(lock, std::chrono::microseconds(std::min<int64_t>(left, kMicrosPerSecond)));
  }
  lock.unlock();
  platform::RemoveClockChangeObserver(observer);
}

void InstallDaemonStringLoader() {
  // Installed once and never destroyed: any thread may load texts until the
  // process ends.
  static RVStringLoader* const loader = new RVStringLoader();
  SetStringLoader(loader);
}

// What the notification manager reads of the session. It is made before the
// session manager (the start-up's order), so it reads through this until
// the session exists; no push reaches it before the listener starts, by
// which time the session is in place.
class LateDaemonSession final : public RVDaemonSession {
 public:
  void Set(RVDaemonSession* session) { mSession.store(session); }

  CReservation GetReservation() override {
    RVDaemonSession* session = mSession.load();
    return session != nullptr ? session->GetReservation() : CReservation();
  }
  bool IsInProgress() override {
    RVDaemonSession* session = mSession.load();
    return session != nullptr && session->IsInProgress();
  }

 private:
  std::atomic<RVDaemonSession*> mSession{nullptr};
};

}  // namespace

// The context's own thread for the server exchanges of refreshes and clock
// syncs: its loop runs them one at a time. Stopped and joined by the
// context before anything it calls goes away.
class CContext::RefreshWorker final : public HXThread {
 public:
  ~RefreshWorker() override {
    Stop();
    WaitForExit();
  }
};

// What the context made, in the order it made them; destroyed in reverse.
struct CContext::OwnedParts {
  LateDaemonSession notificationSession;
  std::unique_ptr<RVNotificationManager> notifications;
  // Only when the managers are not the process-wide ones.
  std::unique_ptr<CConfiguration> configuration;
  std::unique_ptr<CReservationManager> reservationManager;
  std::unique_ptr<CSessionManager> sessionManager;
  // The session as the state report, the notices and the end of day read it.
  std::unique_ptr<RVSessionStateReader> stateReader;
  std::unique_ptr<CRVServerPingThread> stateReport;
  // The published snapshot, for the status item and the warnings.
  std::unique_ptr<RVPublishedSessionInformation> sessionInformation;
  std::unique_ptr<SessionInfoThread> sessionInfoThread;
  std::unique_ptr<RVSessionInformationHost> sessionInfoHost;
  std::unique_ptr<RVListener> listener;
  std::unique_ptr<RVInterfaceEventManager> interfaceEvents;
  std::unique_ptr<RVConfigurationEndOfDaySettings> endOfDaySettings;
  std::unique_ptr<RVEndOfDayShutdown> endOfDay;
};

CContext::CContext(Collaborators collaborators)
    : mCollaborators(std::move(collaborators)),
      mServerInfo(mCollaborators.server_info != nullptr ? mCollaborators.server_info
                                                        : &CRVServerInfo::Instance()),
      mServerLink(mCollaborators.server_link != nullptr ? mCollaborators.server_link
                                                        : &CRVComClient::Instance()),
      mVerbManager(mCollaborators.verb_manager != nullptr ? mCollaborators.verb_manager
                                                          : &RVVerbManager::Instance()),
      mRunLoop(platform::RunLoop::Current()),
      mOwned(std::make_unique<OwnedParts>()),
      mSelf(std::make_shared<CContext*>(this)) {
  // The process-wide managers talk to the process-wide link, settings and
  // verb table; the context must not watch or serve others beside them.
  RAVELO_CHECK(!mCollaborators.process_wide_managers ||
               (mCollaborators.server_info == nullptr && mCollaborators.server_link == nullptr &&
                mCollaborators.verb_manager == nullptr));
}

CContext::~CContext() {
  // A background start-up's end, queued on this thread, finds nothing.
  mSelf.reset();
  mReachability.reset();
  // The worker first: it calls into every manager, and once it is gone the
  // listener's "startup" and "changecontrol" find their asks dropped. A
  // refresh in hand ends with its exchange (bounded by the server's
  // time-out); its session step, if any, with the manager's event.
  StopRefreshWorker();

  // The threads stop first, the listener (which runs the verbs) before all,
  // then those that call into the others; only then does anything go away.
  OwnedParts& owned = *mOwned;
  if (owned.listener) {
    owned.listener->Stop();
    owned.listener->WaitForExit();
  }
  for (HXThread* thread : std::initializer_list<HXThread*>{
           mReservationManager, mSessionManager, owned.sessionInfoThread.get(),
           owned.stateReport.get(), mConfiguration}) {
    if (thread != nullptr) {
      thread->Stop();
      thread->WaitForExit();
    }
  }
  owned.endOfDay.reset();
  owned.endOfDaySettings.reset();
  owned.interfaceEvents.reset();
  owned.listener.reset();
  owned.sessionInfoHost.reset();
  owned.sessionInfoThread.reset();
  owned.sessionInformation.reset();
  owned.stateReport.reset();
  owned.notificationSession.Set(nullptr);
  owned.stateReader.reset();
  owned.sessionManager.reset();
  owned.reservationManager.reset();
  owned.configuration.reset();
  owned.notifications.reset();
  mOwned.reset();
  mLog.reset();
}

int32_t CContext::Initialise() {
  if (mInitialised) {
    return 0;
  }
  mInitialised = true;
  InitialiseLocally();
  Start();
  return 0;
}

void CContext::InitialiseLocally() {
  if (mCollaborators.install_string_loader) {
    InstallDaemonStringLoader();
  }
  const std::string logFilePath = RVLogger::GetLogFilePath();
  PrepareLogFolder(logFilePath);
  mLog = RVLogger::StartLogs(logFilePath.c_str());

  WaitForCacheFolder(mCollaborators.sleep ? mCollaborators.sleep : SleepOnClock);
  PrepareCacheFolder();
  RVLogger::SetLogFileGroupAndMode(logFilePath.c_str(), RVLogger::GetLoggingGroup().c_str());

  ReportInfo("Starting network monitor.");
  StartNetworkMonitor();
}

void CContext::InitialiseInBackground(std::function<void()> started) {
  if (mInitialised) {
    started();
    return;
  }
  mInitialised = true;
  InitialiseLocally();
  StartRefreshWorker();
  MakeParts();
  platform::RunLoop* worker = GetRefreshLoop();
  // The server's part on the refresh worker: a refresh asked meanwhile (a
  // network change, a push) waits behind it there, in the order start-up
  // needs. The end comes back to this thread, which owns the end of day.
  auto finish = [self = std::weak_ptr<CContext*>(mSelf), started] {
    if (std::shared_ptr<CContext*> context = self.lock()) {
      (*context)->StartOnOwnThread();
    }
    started();
  };
  auto startEngine = [this, loop = mRunLoop, finish] {
    StartEngine();
    if (!loop->Post(finish)) {
      ReportError("CContext::InitialiseInBackground - The main thread has ended.");
    }
  };
  if (worker == nullptr || !worker->Post(startEngine)) {
    // No worker: the old way, on this thread.
    ReportError("CContext::InitialiseInBackground - Starting on the main thread.");
    StartEngine();
    StartOnOwnThread();
    started();
  }
}

void CContext::StartNetworkMonitor() {
  RVServerReachability::Collaborators watcher;
  watcher.server_info = mServerInfo;
  watcher.network = mCollaborators.reachability_network;
  mReachability = std::make_unique<RVServerReachability>(
      std::move(watcher), [this](int32_t flags) { NetworkStatusCallback(flags); });
}

void CContext::Start() {
  StartRefreshWorker();
  MakeParts();
  StartEngine();
  StartOnOwnThread();
}

void CContext::StartRefreshWorker() {
  // The clock sync's interval and every refresh run here, so their
  // exchanges never hold the ports.
  auto worker = std::make_unique<RefreshWorker>();
  if (worker->Start()) {
    worker->GetQueue()->AddTimer(kClockSyncIntervalSeconds * kMicrosPerSecond,
                                 kClockSyncIntervalSeconds * kMicrosPerSecond,
                                 [this] { ServerDateTimeSync(); });
  } else {
    ReportError("CContext::Start - The refresh thread could not be started.");
  }
  std::lock_guard<std::mutex> lock(mRefreshMutex);
  mRefreshWorker = std::move(worker);
}

void CContext::MakeParts() {
  OwnedParts& owned = *mOwned;
  const bool processWide = mCollaborators.process_wide_managers;

  // The server's messages to the user.
  owned.notifications =
      std::make_unique<RVNotificationManager>(&owned.notificationSession, mVerbManager);

  // The configuration, not loaded yet (StartEngine loads it).
  if (processWide) {
    mConfiguration = &CConfiguration::Instance();
  } else {
    owned.configuration = std::make_unique<CConfiguration>(mServerLink, mServerInfo);
    mConfiguration = owned.configuration.get();
  }

  // The session manager, not started: until StartEngine has run its
  // recovery it publishes the session as loaded, which the ports' reads
  // answer from. With it the daemon's side of it: the state report (started
  // in StartEngine) whose failure flag it reads, and the session-information
  // thread, started here so that the status item is answered from the
  // first.
  if (processWide) {
    mSessionManager = &CSessionManager::Instance();
    mReservationManager = &CReservationManager::Instance();
  } else {
    CConfiguration* configuration = mConfiguration;
    CReservationManager::Collaborators reservations;
    reservations.server_link = mServerLink;
    reservations.verb_manager = mVerbManager;
    reservations.is_configuration_loaded = [configuration] { return configuration->IsLoaded(); };
    owned.reservationManager = std::make_unique<CReservationManager>(std::move(reservations));
    mReservationManager = owned.reservationManager.get();

    CSessionManager::Collaborators sessions;
    sessions.server_link = mServerLink;
    sessions.configuration = mConfiguration;
    sessions.reservation_flow = mReservationManager;
    sessions.reservation_lookups = mReservationManager;
    sessions.verb_manager = mVerbManager;
    owned.sessionManager = std::make_unique<CSessionManager>(sessions);
    mSessionManager = owned.sessionManager.get();
  }
  mReservationManager->SetSessionControl(mSessionManager);
  CSessionManager* sessionManager = mSessionManager;
  owned.stateReader = std::make_unique<RVSessionStateReader>(
      mConfiguration, [sessionManager] { return sessionManager->Snapshot(); });
  owned.notificationSession.Set(owned.stateReader.get());
  owned.stateReport = std::make_unique<CRVServerPingThread>(mServerLink, owned.stateReader.get());
  owned.sessionInformation = std::make_unique<RVPublishedSessionInformation>(
      *mSessionManager, mConfiguration->GetClientPrompts());
  owned.sessionInfoThread =
      std::make_unique<SessionInfoThread>(*owned.sessionInformation, []() -> std::optional<uid_t> {
        const std::optional<platform::UserSession> user =
            platform::GetSystemActions().ConsoleUser();
        return user ? std::optional<uid_t>(user->uid) : std::nullopt;
      });
  CRVServerPingThread* stateReport = owned.stateReport.get();
  owned.sessionInfoHost = std::make_unique<RVSessionInformationHost>(
      *owned.sessionInfoThread, [stateReport] { return stateReport->HasSendFailed(); });
  mSessionManager->SetHost(owned.sessionInfoHost.get());
  owned.sessionInfoHost->StartSessionInformation();

  // The plug-in's refresh flags.
  if (processWide) {
    mInterfaceEvents = &RVInterfaceEventManager::Instance();
  } else {
    owned.interfaceEvents = std::make_unique<RVInterfaceEventManager>();
    mInterfaceEvents = owned.interfaceEvents.get();
  }
}

void CContext::StartEngine() {
  OwnedParts& owned = *mOwned;

  // The clock is the server's from now on: set here, before the session is
  // recovered, then kept in step on the refresh worker.
  RVLogout::DisableNTP();
  ServerDateTimeSync();

  // The configuration, loaded from the server (or its cache files) before
  // the session manager's first event.
  mConfiguration->Start();

  // The session's recovery.
  mSessionManager->Start();

  // The reservations and the state report.
  mReservationManager->Start();
  owned.stateReport->Start();

  // 9: the server's pushes.
  RVListener::Collaborators listener;
  listener.server_info = mServerInfo;
  listener.preferences = mCollaborators.preferences != nullptr ? mCollaborators.preferences
                                                               : &CRVServerInfo::PreferencesStore();
  listener.verb_manager = mVerbManager;
  listener.exit_process =
      mCollaborators.exit_process ? mCollaborators.exit_process : &RVListener::ExitProcess;
  listener.bind_address = mCollaborators.listener_bind_address;
  owned.listener = std::make_unique<RVListener>(std::move(listener));
  mListener = owned.listener.get();
  mListener->Start();
  // "Started" then means a push reaches the daemon. The wait is on this
  // worker, never the ports' thread, and short: the socket listens at once
  // or the listener ends the process.
  if (!mListener->WaitUntilListening(kListenWaitMs)) {
    ReportWarning("CContext::Start - The push listener is not listening yet.");
  }

  for (uint32_t code : {kVerbChangeControl, kVerbEnableComputer, kVerbStartup}) {
    mVerbManager->RegisterHandler(code, this);
  }
}

void CContext::StartOnOwnThread() {
  OwnedParts& owned = *mOwned;
  // The end of the day, whose checks run on this (the main) thread's loop.
  owned.endOfDaySettings = std::make_unique<RVConfigurationEndOfDaySettings>(mConfiguration);
  RVEndOfDayShutdown::Collaborators endOfDay;
  endOfDay.settings = owned.endOfDaySettings.get();
  endOfDay.session = owned.stateReader.get();
  endOfDay.reservations = mReservationManager;
  owned.endOfDay = std::make_unique<RVEndOfDayShutdown>(endOfDay);
  ReportInfo("%s", kStartedLogLine);
}

CRVServerPingThread* CContext::GetStateReport() const {
  return mOwned != nullptr ? mOwned->stateReport.get() : nullptr;
}

void CContext::ServerDateTimeSync() {
  HXTraceScope trace("CContext::ServerDateTimeSync", 0, kCategoryApplication);
  try {
    const COleDateTime serverTime = mServerLink->GetServerDateTime();
    ReportDebug(4, "CContext::ServerDateTimeSync - Server time: %s",
                serverTime.Format(kTimeFormat).c_str());
    const COleDateTime localTime = COleDateTime::GetCurrentTime();
    const int32_t seconds = WholeSeconds(serverTime - localTime);
    ReportInfo("CContext::ServerDateTimeSync - Adjusting clock %d seconds.", seconds);

    // Seconds move, the microseconds stay; set also when nothing moves.
    const int64_t wallMicros = platform::GetClock().WallMicros();
    if (!platform::GetSystemActions().SetClock(wallMicros +
                                               static_cast<int64_t>(seconds) * kMicrosPerSecond)) {
      ReportError("CContext::ServerDateTimeSync - Failed to set system time: %d.", errno);
      return;
    }
    const COleDateTime newTime = localTime + COleDateTimeSpan(0, 0, 0, seconds);
    ReportInfo("CContext::ServerDateTimeSync - Clock set from %s to %s.",
               localTime.Format(kTimeFormat).c_str(), newTime.Format(kTimeFormat).c_str());
  } catch (const HXException& e) {
    ReportError("CContext::ServerDateTimeSync - Exception: %s", Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CContext::ServerDateTimeSync - General exception.");
  }
}

bool CContext::OnRefresh() {
  HXTraceScope trace("CContext::OnRefresh", 0, kCategoryApplication);
  bool answered = true;
  try {
    mServerLink->RequestReset();
    if (mConfiguration != nullptr) {
      answered = mConfiguration->LoadFromServer();
    }
    if (mSessionManager != nullptr) {
      mSessionManager->SendTransactionsToServer();
    }
  } catch (const HXException& e) {
    ReportError("CContext::OnRefresh - Exception: %s", Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CContext::OnRefresh - General exception");
  }
  HXBroadcastListener::PostBroadcast(kRefreshInterfaceBroadcast);
  return answered;
}

void CContext::RequestRefresh(uint32_t followUps) {
  std::lock_guard<std::mutex> lock(mRefreshMutex);
  if (mRefreshStopped || mRefreshWorker == nullptr || mRefreshWorker->GetQueue() == nullptr) {
    ReportWarning("CContext::RequestRefresh - No refresh thread; the refresh is dropped.");
    return;
  }
  mRefreshFollowUps |= followUps;
  if (mRefreshQueued) {
    return;
  }
  // Posted under the lock, so that it never lands after the stop below.
  if (mRefreshWorker->GetQueue()->Post([this] { RunRequestedRefresh(); })) {
    mRefreshQueued = true;
  } else {
    mRefreshFollowUps = 0;
    ReportError("CContext::RequestRefresh - The refresh thread has ended; the refresh is dropped.");
  }
}

void CContext::RunRequestedRefresh() {
  uint32_t followUps = 0;
  {
    std::lock_guard<std::mutex> lock(mRefreshMutex);
    mRefreshQueued = false;
    followUps = std::exchange(mRefreshFollowUps, 0);
    // Queued before the stop but not begun: the stop waits for no more
    // exchanges than the one in hand.
    if (mRefreshStopped) {
      return;
    }
  }
  const bool answered = OnRefresh();
  if ((followUps & kSendStatusAfterRefresh) != 0) {
    HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
  }
  if ((followUps & kServerStartupAfterRefresh) != 0 && mSessionManager != nullptr) {
    // An event on the manager's loop; waiting for it here keeps the next
    // refresh behind it, and holds neither the ports nor the manager's loop.
    try {
      mSessionManager->OnServerStartup();
    } catch (const HXException& e) {
      ReportError("CContext::OnServerStartup - HX Exception: %s.", Esc(e.GetMessage()).c_str());
    } catch (...) {
      ReportError("CContext::OnServerStartup - General exception.");
    }
  }
  // A server that did not answer the refresh will not answer the clock
  // either: asking would only hold the shared link one time-out more, in
  // front of a log-on's exchange. The interval's sync tries again.
  if (!answered) {
    ReportInfo(
        "CContext::RunRequestedRefresh - The server did not answer the refresh; the clock is "
        "synced at the next interval.");
    return;
  }
  ServerDateTimeSync();
}

void CContext::StopRefreshWorker() {
  {
    std::lock_guard<std::mutex> lock(mRefreshMutex);
    mRefreshStopped = true;
  }
  // Outside the lock: the refresh in hand takes it when it begins.
  if (mRefreshWorker != nullptr) {
    mRefreshWorker->Stop();
    mRefreshWorker->WaitForExit();
  }
}

platform::RunLoop* CContext::GetRefreshLoop() const {
  return mRefreshWorker != nullptr ? mRefreshWorker->GetQueue() : nullptr;
}

void CContext::NetworkStatusCallback(int32_t flags) {
  ReportInfo("Network status changed, flags: %d", flags);
  const bool reachable = (flags & kReachableFlags) != 0;
  if (!mReachabilityJournalled || reachable != mServerInfo->IsNetworkAvailable()) {
    mReachabilityJournalled = true;
    const CString host = mServerInfo->PeekHostAddress();
    if (reachable) {
      ReportToJournal(platform::LogPriority::kInfo, "The Ravelo server's host %s can be reached.",
                      EscapeForLog(host.c_str()).c_str());
    } else {
      ReportToJournal(platform::LogPriority::kWarning,
                      "The Ravelo server's host %s cannot be reached: the login window shows "
                      "this computer out of order until it can.",
                      EscapeForLog(host.c_str()).c_str());
    }
  }
  if (reachable == mServerInfo->IsNetworkAvailable()) {
    return;
  }
  mServerInfo->SetNetworkAvailable(reachable ? 1 : 0);
  if (reachable) {
    RequestRefresh(kRefreshOnly);
  }
  HXBroadcastListener::PostBroadcast(kRefreshInterfaceBroadcast);
}

std::unique_ptr<HXComEncodePacket> CContext::HandleVerb(uint32_t verb, HXComDecodePacket& request) {
  using VerbMethod = std::unique_ptr<HXComEncodePacket> (CContext::*)(HXComDecodePacket&);
  static constexpr struct {
    uint32_t code;
    VerbMethod handler;
  } kVerbs[] = {
      {kVerbChangeControl, &CContext::OnChangeControl},
      {kVerbEnableComputer, &CContext::OnEnableComputer},
      {kVerbStartup, &CContext::OnServerStartup},
  };
  for (const auto& entry : kVerbs) {
    if (entry.code == verb) {
      return (this->*entry.handler)(request);
    }
  }
  // Registered for the three codes only; a fourth would be a wiring mistake,
  // which the server hears about rather than the daemon stopping.
  ReportError("CContext::HandleVerb - Unexpected verb: %s", Esc(request.GetVerbName()).c_str());
  return ErrorReply(request, LoadString(kUnhandledVerbText));
}

std::unique_ptr<HXComEncodePacket> CContext::OnChangeControl(HXComDecodePacket& request) {
  HXTraceScope trace("CContext::OnChangeControl", 0, kCategoryApplication);
  RequestRefresh(kSendStatusAfterRefresh);
  return StatusReply(request, kStatusNoError);
}

std::unique_ptr<HXComEncodePacket> CContext::OnServerStartup(HXComDecodePacket& request) {
  HXTraceScope trace("CContext::OnServerStartup", 0, kCategoryApplication);
  RequestRefresh(kSendStatusAfterRefresh | kServerStartupAfterRefresh);
  return StatusReply(request, kStatusNoError);
}

std::unique_ptr<HXComEncodePacket> CContext::OnEnableComputer(HXComDecodePacket& request) {
  HXTraceScope trace("CContext::OnEnableComputer", 0, kCategoryApplication);
  try {
    int32_t enable = 0;
    request.DecodeInteger32(&enable);
    CClientConfiguration& configuration = mConfiguration->GetClientConfiguration();
    if (enable != 0) {
      configuration.Enable();
      mSessionManager->OnEnableComputer();
    } else {
      configuration.Disable();
    }
    HXBroadcastListener::PostBroadcast(kRefreshInterfaceBroadcast);
    return StatusReply(request, kStatusNoError);
  } catch (const HXException& e) {
    ReportError("Failed to decode verb packet: %s", Esc(e.GetMessage()).c_str());
    return ErrorReply(request, e.GetMessage());
  } catch (...) {
    ReportError("CContext::OnEnableComputer - General exception");
    return ErrorReply(request, LoadString(kUnhandledVerbText));
  }
}

bool CContext::WaitForCacheFolder(const std::function<void(int32_t seconds)>& sleep) {
  const std::optional<std::string> folder = GetConfiguredCacheFolder();
  if (!folder) {
    return true;
  }
  const std::string path = platform::ResolvePath(*folder);
  const int32_t attempts = ReadNumberSetting(kCachePathAttemptsKey, kDefaultCachePathAttempts);
  const int32_t delay = ReadNumberSetting(kCachePathDelayKey, kDefaultCachePathDelaySeconds);
  for (int32_t failed = 1; failed <= attempts; ++failed) {
    if (FolderOpens(path)) {
      return true;
    }
    ReportWarning("Unable to open Cache folder (%s), failed %d time(s) so far.",
                  EscapeForLog(folder->c_str()).c_str(), failed);
    if (failed < attempts) {
      sleep(delay > 0 ? delay : 0);
    }
  }
  ReportError(
      "Failed to open Cache folder, this location is critical for correct Ravelo Client "
      "operation.");
  return false;
}

void CContext::PrepareLogFolder(const std::string& logFilePath) {
  const std::string defaultFile = platform::ResolvePath(RVLogger::kDefaultLogFilePath);
  const std::string defaultFolder = defaultFile.substr(0, defaultFile.rfind('/'));
  const size_t slash = logFilePath.rfind('/');
  bool enabled = false;
  if (slash == std::string::npos || logFilePath.substr(0, slash) != defaultFolder ||
      !RVLogger::IsLoggingEnabled(&enabled) || !enabled || FolderOpens(defaultFolder)) {
    return;
  }
  // No log yet to tell of a failure: the sink's own open fails next.
  MakeFolders(defaultFolder, 0755);
}

void CContext::PrepareCacheFolder() {
  const std::optional<std::string> configured = GetConfiguredCacheFolder();
  std::vector<std::pair<const char*, std::string>> folders;
  if (configured) {
    folders.emplace_back("cache", platform::ResolvePath(*configured));
  } else {
    folders.emplace_back("cache", platform::ResolvePath(kDefaultCacheFolder));
    folders.emplace_back("state", platform::ResolvePath(kDefaultStateFolder));
  }
  for (const auto& [what, folder] : folders) {
    if (!configured && !FolderOpens(folder)) {
      if (MakeFolders(folder, 0700)) {
        ReportInfo("CContext::PrepareCacheFolder - Created the %s folder %s.", what,
                   EscapeForLog(folder.c_str()).c_str());
      } else {
        ReportError("CContext::PrepareCacheFolder - Failed to create the %s folder %s: %s.", what,
                    EscapeForLog(folder.c_str()).c_str(), strerror(errno));
      }
    }
    const int removed = RVFile::RemoveAbandonedTemporaryFiles(folder, kCacheFilePrefix);
    if (removed > 0) {
      ReportInfo(
          "CContext::PrepareCacheFolder - Removed %d unfinished cache file(s) of an earlier run.",
          removed);
    }
  }
  // Before the engine loads any of them.
  const RVStateFolderMove::Outcome moved = RVStateFolderMove::MoveStateFiles();
  if (moved.moved + moved.merged > 0) {
    ReportInfo(
        "CContext::PrepareCacheFolder - Moved %d state file(s) from the cache folder to the state "
        "folder (%d merged with a newer one).",
        moved.moved + moved.merged, moved.merged);
  }
  if (moved.failed > 0) {
    ReportError(
        "CContext::PrepareCacheFolder - %d state file(s) stay in the cache folder; the next start "
        "tries again.",
        moved.failed);
  }
}
