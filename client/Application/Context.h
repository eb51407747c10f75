// CContext: the daemon's start-up context. The plug-in port makes one when
// its first message arrives and runs Initialise before that message is
// handled: the string loader, the log, the cache folder, the watcher of the
// server's reachability, then Start, which brings up every other part of the
// daemon in a fixed order (network time off, the clock set from the server,
// notifications, configuration, session manager, reservation manager, state
// report, push listener, interface events, end of day) and registers the
// context for three pushed verbs: "changecontrol", "enablecomputer" and
// "startup".
//
// Afterwards it keeps the computer's clock in step with the server (every
// 300 seconds), refreshes the server link and the configuration when the
// server's host becomes reachable or the server asks for it, and keeps the
// network-available flag the plug-in's texts depend on.
//
// Ownership: RVDaemonMain makes one when the port's first message arrives
// and never deletes it in the daemon. It owns the
// parts it makes (the refresh worker, the state report, the listener, the
// watcher, the notification manager, the end-of-day check, the
// session-information thread and its host, and in tests the managers); the
// process-wide managers are reached through their Instance functions when
// Collaborators::process_wide_managers is set, as in the daemon, so that
// every part of the daemon sees the same ones. The destructor (tests, and a
// test build whose loop stops) stops every thread Start started, the
// process-wide ones too, the refresh worker first, then the listener, and
// destroys what the context made.
//
// Threads: the context is made on the main thread, which also serves the
// plug-in port, so nothing may hold it behind the server. The daemon starts
// it with InitialiseInBackground at the port's first message: the log, the
// cache folder and the network watch on the main thread, then the parts
// made (not started: the session manager publishes the session as loaded,
// which the ports' reads answer from, and the status item's port opens),
// then the server's part (the clock set from the server, the configuration
// loaded, the session recovered, the reservations, the state report and the
// listener started) on the refresh worker, and last, back on the main
// thread, the end-of-day check; the port hands a log-on over only once
// start-up has ended, since a first log-on must meet the server's clock, a
// loaded configuration and the recovered session. Initialise (tests) runs
// the same steps on the calling thread, waiting on the server. The reachability
// callback (NetworkStatusCallback) runs there too: it sets the network flag,
// posts the broadcast and asks for a refresh, nothing more. Every later
// server exchange of the context runs on the context's own refresh worker
// (an HXThread with its run loop): the refresh (RequestReset, the
// configuration reload, the resend pass), and the clock sync, both after a
// refresh and every 300 seconds. Refreshes asked while one is queued are
// folded into it, so a burst of pushes or network changes costs one more
// refresh, never a queue of them. The server's start-up step of the session
// manager (an idle computer reserved and handed its next reservation) is an
// event on the manager's loop; the worker asks for it after the refresh
// that precedes it and waits for it there, so the order "refresh, then the
// manager's step" holds and the manager's loop never waits on the refresh's
// exchanges. HandleVerb runs on the listener thread: "changecontrol" and
// "startup" ask the worker and reply at once, "enablecomputer" works on the
// listener thread through the locks of the configuration and the session
// manager.

#ifndef RAVELO_CLIENT_APPLICATION_CONTEXT_H_
#define RAVELO_CLIENT_APPLICATION_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVVerbHandler.h"
#include "client/Shared/RVSharedNames.h"
#include "client/Utilities/GetCachePath.h"
#include "platform/reachability/reachability.h"
#include "platform/time/run_loop.h"

class CConfiguration;
class CReservationManager;
class CRVServerPingThread;
class CSessionManager;
class HXComDecodePacket;
class HXComEncodePacket;
class HXLog;
class RVInterfaceEventManager;
class RVListener;
class RVServerLink;
class RVServerReachability;
class RVVerbManager;

class CContext final : public RVVerbHandler {
 public:
  // What the context works with. The daemon leaves every pointer null (the
  // process-wide objects); tests hand their own.
  struct Collaborators {
    // The server settings, whose host is watched and whose network flag the
    // reachability sets. Null: CRVServerInfo::Instance().
    CRVServerInfo* server_info = nullptr;
    // The server link: the server's time, RequestReset. Null:
    // CRVComClient::Instance().
    RVServerLink* server_link = nullptr;
    // The table of pushed verbs. Null: RVVerbManager::Instance().
    RVVerbManager* verb_manager = nullptr;
    // The settings the listener reads ("Client Port"). Null:
    // CRVServerInfo::PreferencesStore().
    CRVServerInfo::Store* preferences = nullptr;
    // The network the reachability watcher asks. Null: the machine's.
    std::shared_ptr<platform::ReachabilityNetwork> reachability_network;
    // True (the daemon): the configuration, the session manager, the
    // reservation manager and the interface events are the process-wide
    // objects, and the three pointers above must then be null (the
    // process-wide ones too). False (tests): the context makes its own over
    // the objects above.
    bool process_wide_managers = true;
    // Whether Initialise installs the daemon's string loader (the plug-in
    // bundle's texts). Tests that install their own set false.
    bool install_string_loader = true;
    // The push listener's local address; empty: every local address.
    std::string listener_bind_address;
    // Ends the process when the listener cannot listen. Empty:
    // RVListener::ExitProcess.
    std::function<void(int status)> exit_process;
    // Pauses start-up |seconds| between two tries of the cache folder.
    // Empty: waits on the injectable clock (platform/time/clock.h).
    std::function<void(int32_t seconds)> sleep;
  };

  // Pushed-verb replies and texts.
  static constexpr int32_t kStatusNoError = 0;
  static constexpr uint32_t kUnhandledVerbText = 60032;  // IDS_UNHANDLEDVERB

  // Logged once every part has started.
  static constexpr char kStartedLogLine[] = "CContext::Start - The daemon has started.";

  // How long, in real milliseconds, the start-up waits for the push
  // listener's socket to listen before it goes on.
  static constexpr int64_t kListenWaitMs = 5000;

  // Clock sync.
  static constexpr int64_t kClockSyncIntervalSeconds = 300;

  // The cache folder's settings (domain "com.halvex.ravelo").
  static constexpr const char* kDomain = kRaveloPreferencesDomain;
  static constexpr char kCacheFolderKey[] = "Client Cache File Directory";
  static constexpr char kCachePathAttemptsKey[] = "Cache Path Attempts";
  static constexpr char kCachePathDelayKey[] = "Cache Path Delay";
  static constexpr int32_t kDefaultCachePathAttempts = 5;
  static constexpr int32_t kDefaultCachePathDelaySeconds = 10;
  // The cache folder when the setting is absent or names it; made (mode
  // 0700) when missing.
  static constexpr const char* kDefaultCacheFolder = ::kDefaultCacheFolder;

  // The reachability flags that mean the host can be reached.
  static constexpr int32_t kReachableFlags = 2 | 8;

  // On the main thread, whose run loop runs the context's timers.
  explicit CContext(Collaborators collaborators);
  // Stops and destroys what Start made (tests; the daemon's lives on).
  ~CContext();
  CContext(const CContext&) = delete;
  CContext& operator=(const CContext&) = delete;

  // The whole start-up, on the main thread, once, waiting on the server.
  // Returns 0.
  int32_t Initialise();

  // The start-up without waiting on the server, on the main thread, once:
  // the local steps and the parts made here, the server's part posted to
  // the refresh worker, and |started| called on this thread once it has all
  // ended (at once when already initialised). A context destroyed
  // meanwhile first waits for the server's part in hand; |started| is then
  // called only if that part had begun, and finishes nothing.
  void InitialiseInBackground(std::function<void()> started);

  // The second half of Initialise: the daemon's parts in order.
  void Start();

  // Sets the system clock from the server's time. Raises nothing.
  void ServerDateTimeSync();

  // Refreshes the server link, the configuration and the stored
  // transactions on the calling thread, and posts
  // "com.halvex.ravelo.refreshinterface". Raises nothing. False when the
  // configuration could not be had from the server (it did not answer).
  // The daemon calls it on the refresh worker only (RequestRefresh).
  bool OnRefresh();

  // What a refresh asked for does once the refresh has ended, before the
  // clock sync that closes it.
  enum RefreshFollowUp : uint32_t {
    kRefreshOnly = 0,
    // Posts "com.halvex.ravelo.sendstatus" (a state report).
    kSendStatusAfterRefresh = 1u << 0,
    // Then the session manager's start-up step, as an event on its loop.
    kServerStartupAfterRefresh = 1u << 1,
  };

  // Any thread; returns at once. Queues a refresh with |followUps| (bits of
  // RefreshFollowUp) and a clock sync after it on the refresh worker; the
  // sync is left to the next interval when the refresh could not have the
  // configuration (a server that did not answer it would only hold the
  // shared link another time-out). While
  // a refresh is queued and not yet begun, further asks join it (their
  // follow-ups too); one asked while a refresh runs queues one more. Before
  // Start, or once the context is stopping, the ask is logged and dropped.
  void RequestRefresh(uint32_t followUps);

  // The reachability callback: tracks the server's reachability in the
  // server settings' network flag; asks for a refresh when the host becomes
  // reachable; posts "com.halvex.ravelo.refreshinterface" on every change.
  // The first result and every change also go to the journal (a host that
  // cannot be reached as a warning).
  void NetworkStatusCallback(int32_t flags);

  // 'SChC', 'SEnC' and 'SStU'; any other code gets the error reply with text
  // 60032.
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb, HXComDecodePacket& request) override;

  // The cache-folder wait of start-up: when "Client Cache File Directory" is
  // set, tries to open it "Cache Path Attempts" times, |sleep|ing "Cache Path
  // Delay" seconds between tries. Both are numbers, or texts of whole
  // decimal numbers (as the enabler tool writes them). Returns whether the
  // folder opened.
  static bool WaitForCacheFolder(const std::function<void(int32_t seconds)>& sleep);

  // When "Client Cache File Directory" is absent: makes the default cache
  // and state folders under the root (mode 0700) when missing. Then, in the
  // folders in use, removes the temporary files of saves that a process now
  // gone left behind, and moves the state files an older daemon kept in the
  // cache folder to the state folder (RVStateFolderMove).
  static void PrepareCacheFolder();
  // Makes the default log folder (mode 0755) when the log goes there and it
  // is missing, so that the log has its first line even where no service
  // manager made the folder. Another folder is the administrator's.
  static void PrepareLogFolder(const std::string& logFilePath);

  // The daemon's parts, for the plug-in port; null before Start.
  CConfiguration* GetConfiguration() const { return mConfiguration; }
  CSessionManager* GetSessionManager() const { return mSessionManager; }
  CReservationManager* GetReservationManager() const { return mReservationManager; }
  RVInterfaceEventManager* GetInterfaceEventManager() const { return mInterfaceEvents; }
  CRVServerPingThread* GetStateReport() const;
  RVListener* GetListener() const { return mListener; }
  CRVServerInfo& GetServerInfo() const { return *mServerInfo; }
  RVServerLink& GetServerLink() const { return *mServerLink; }
  // The refresh worker's loop (tests, to wait until it has done what was
  // due); null before Start.
  platform::RunLoop* GetRefreshLoop() const;

 private:
  struct OwnedParts;

  std::unique_ptr<HXComEncodePacket> OnChangeControl(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnEnableComputer(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnServerStartup(HXComDecodePacket& request);
  class RefreshWorker;
  // Initialise's steps that wait on no server: the string loader, the log,
  // the cache folder, the network watch. The calling (main) thread.
  void InitialiseLocally();
  // Makes and starts the refresh worker with its clock-sync interval.
  void StartRefreshWorker();
  // Makes the daemon's parts without a server exchange: the notices, the
  // configuration and the managers (none started), the state reader and
  // report, the session information (started: the status item's port) and
  // the interface events. The main thread.
  void MakeParts();
  // The parts that wait on the server, in their order: the clock, the
  // configuration's load, the session's recovery, the reservations, the
  // state report, the listener, then the context's verbs. The refresh
  // worker (or, from Start, the calling thread).
  void StartEngine();
  // The end-of-day check, on the main thread's loop.
  void StartOnOwnThread();
  // One queued refresh, on the worker: the refresh, its follow-ups, the clock
  // sync. What a follow-up raises is logged ("<step> - HX Exception: %s.")
  // and the rest still runs.
  void RunRequestedRefresh();
  void StartNetworkMonitor();
  // Stops and joins the refresh worker; later asks are dropped.
  void StopRefreshWorker();

  Collaborators mCollaborators;
  CRVServerInfo* mServerInfo;
  RVServerLink* mServerLink;
  RVVerbManager* mVerbManager;
  platform::RunLoop* const mRunLoop;
  bool mInitialised = false;
  // Whether the journal has heard the host's reachability yet. Main thread.
  bool mReachabilityJournalled = false;

  // The refresh asks: guarded by mRefreshMutex. Queued: a refresh is posted
  // to the worker and has not begun; its follow-ups gather in
  // mRefreshFollowUps. Stopped: the worker is stopping or gone.
  std::mutex mRefreshMutex;
  bool mRefreshQueued = false;
  bool mRefreshStopped = false;
  uint32_t mRefreshFollowUps = 0;
  std::unique_ptr<RefreshWorker> mRefreshWorker;

  std::unique_ptr<HXLog> mLog;
  std::unique_ptr<RVServerReachability> mReachability;
  // What the context made; torn down in reverse order.
  std::unique_ptr<OwnedParts> mOwned;
  // What a background start-up's end finds the context through; reset
  // first on destruction. Main thread.
  std::shared_ptr<CContext*> mSelf;
  RVListener* mListener = nullptr;
  CConfiguration* mConfiguration = nullptr;
  CSessionManager* mSessionManager = nullptr;
  CReservationManager* mReservationManager = nullptr;
  RVInterfaceEventManager* mInterfaceEvents = nullptr;
};

#endif  // RAVELO_CLIENT_APPLICATION_CONTEXT_H_
