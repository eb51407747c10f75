// CSessionManager: the owner of the daemon's one session. It holds the
// CSession and the CSessionHistorian, runs a worker thread whose two timers
// drive the session over time (a one-second tick for expiry, inactivity and
// automatic extension; a one-minute tick that saves the session, checkpoints a
// patron's session and resends finished sessions), answers four verbs the
// Ravelo server pushes ("cancelsession", "changeduration", "quotachanged",
// "servercontact"), and offers the operations the plug-in port, the start-up
// context and the reservation manager call.
//
// Ownership: one per daemon (Instance), made on first use and never
// destroyed; tests make their own over fakes (Collaborators). The manager
// implements RVSessionControl for the reservation manager and
// RVDomainCredentials for the session's user.
//
// Threads: any thread may call any public operation. Every operation that
// changes the session or what the computer is held for is one of the
// session's events (RVSessionEvents): it runs on the manager's loop, one at a
// time, in the order they arrive; a caller on another thread waits for it
// (a log-on or push that cannot start within the queue's limit is withdrawn
// and refused), a caller already on the loop runs it at once. So the plug-in
// port's log-ons, cancels and "PluginStartup", the server's pushes (the four
// verbs here and the reservation manager's five), the ticks and the
// broadcasts never meet halfway; the hand-over after a completion is queued
// behind the event that ended the hold.
//
// Reads: at the end of every event (and of the ticks, the observed
// broadcasts, the start-up's recovery and each operation the reservation
// manager calls) the manager publishes a snapshot of the session
// (RVSessionSnapshot) on the loop, before the event's caller hears it ended
// and before the broadcasts the event posted go out. The plug-in port's
// reads, the status item and the session-information thread answer from
// Snapshot() on their own threads and never take an engine lock, so they
// never wait behind an event that holds those locks across a server
// exchange. The engine's own logic (inside events) reads the live session.
//
// The manager has no lock of its own: its fields change only inside the
// session's events, on the manager's loop, one event at a time, and every
// operation that changes them checks that it runs there
// (RAVELO_CHECK_SEQUENCE; on in debug and sanitizer builds). The daemon's
// stop saves and ends the session through events too. No caller waits for
// an event while it holds an engine lock (the session's, the scheduled
// list's). The resend passes run on the historian's own thread, never as
// events.
//
// Start-up: Start returns only once the thread body has handled the last
// run's checkpoint and recovered the saved session, so no log-on can reach the
// session before it is recovered.

#ifndef RAVELO_CLIENT_SESSIONS_CSESSIONMANAGER_H_
#define RAVELO_CLIENT_SESSIONS_CSESSIONMANAGER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/Comms/RVVerbHandler.h"
#include "client/Reservations/RVSessionControl.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/RVDomainCredentials.h"
#include "client/Sessions/RVSessionEvents.h"
#include "client/Sessions/RVSessionSnapshot.h"
#include "client/Shared/RVSharedNames.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXThread.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"
#include "platform/base/sequence_checker.h"
#include "platform/time/run_loop.h"

class CConfiguration;
class CReservation;
class HXComDecodePacket;
class HXComEncodePacket;
class RVReservationFlow;
class RVReservationLookups;
class RVServerLink;
class RVSessionManagerHost;
class RVVerbManager;

class CSessionManager : public HXThread,
                        public RVVerbHandler,
                        public HXBroadcastListener,
                        public RVSessionControl,
                        public RVDomainCredentials {
 public:
  // What the manager works with. None is owned; each outlives the manager.
  struct Collaborators {
    // The server: the session's requests, "canextend" and the historian's
    // "sessionend".
    RVServerLink* server_link = nullptr;
    // The client configuration and the rest of the server's records.
    CConfiguration* configuration = nullptr;
    // The reservation manager: what the computer is held for next, and the
    // planned reservations' look-ups the session's states ask.
    RVReservationFlow* reservation_flow = nullptr;
    RVReservationLookups* reservation_lookups = nullptr;
    // The daemon's session-information thread and state-report flag; may be
    // wired later by SetHost. Null: no session-information thread, and the
    // state report counts as never failed.
    RVSessionManagerHost* host = nullptr;
    // The table the four verbs are registered in when the thread starts;
    // null registers nothing.
    RVVerbManager* verb_manager = nullptr;
  };

  // The session pushes the manager answers, with their codes.
  static constexpr int32_t kStatusNoError = 0;
  static constexpr int32_t kStatusCannotCancel = 542;          // the session was not ended
  static constexpr int32_t kStatusCannotChangeDuration = 545;  // the duration was not changed

  // The preference the login window reads for the patron's name.
  static constexpr char kSharedDomain[] = "com.halvex.ravelo.shared";
  static constexpr char kUserLoginIdKey[] = "User Login ID";
  // The idle time-out that overrides the configuration's, when above 0.
  static constexpr const char* kDaemonDomain = kRaveloPreferencesDomain;
  static constexpr char kIdleTimeoutOverrideKey[] = "Client Idle Timeout Override";

  // The authorization plug-in's tool that prints the console user's idle
  // seconds. A system path: resolved under the path root before it runs.
  static constexpr const char* kInactivityToolPath =
      "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/RaveloInactivity";
  // How long the inactivity tool may run before it is killed (it then counts
  // as 0 idle seconds).
  static constexpr int64_t kInactivityToolTimeLimitMs = 5000;
  // How often the idle time is asked for, in seconds of the wall clock.
  static constexpr int kInactivityCheckSeconds = 10;
  // How long after the inactivity warning the patron is logged out.
  static constexpr double kInactivityGraceSeconds = 30.0;
  // A forced log-out the desktop outlives (no plug-in start follows) is tried
  // again this long after the last try, for as long as the session's desktop
  // is at the console (the session stays, so the computer is reported in
  // use); an error says so once in this many seconds. Once the desktop is
  // gone the session is completed as for nobody at the console.
  static constexpr int64_t kForcedLogOutRetrySeconds = 60;
  static constexpr int64_t kForcedLogOutErrorSeconds = 3600;

  // The daemon's manager, made on first use with the process-wide server
  // client, configuration, reservation manager and verb table, and wired into
  // the reservation manager as its session control. The host is wired with
  // SetHost before Start.
  static CSessionManager& Instance();
  // The daemon's manager when Instance has made it, else null; makes
  // nothing. For the daemon's stop, which must not start an engine.
  static CSessionManager* InstanceIfMade();

  // Builds the historian and the session (which loads the saved session
  // data). Nothing runs until Start or SetUpOnCurrentThread.
  explicit CSessionManager(const Collaborators& collaborators);
  CSessionManager(const CSessionManager&) = delete;
  CSessionManager& operator=(const CSessionManager&) = delete;
  // Stops the thread and waits for it (tests; the daemon's lives on).
  ~CSessionManager() override;

  // Wires the daemon's host in; once, at start-up, before Start.
  void SetHost(RVSessionManagerHost* host);

  // Starts the manager's thread and returns once the saved session has been
  // recovered (see the top of this file). False when the thread could not
  // be started.
  bool Start() override;

  // What the thread body does before it runs its loop, done on the calling
  // thread and its loop instead: the checkpoint, the recovery, the broadcast,
  // the verbs, both timers and the session-information thread. Tests that run
  // the loop themselves (RunUntilIdle, in virtual time) call it in place of
  // Start.
  void SetUpOnCurrentThread();

  // --- The session (no lock) ---
  CSession& GetSession() override;
  CSessionHistorian& GetHistorian() { return mHistorian; }

  // --- The plug-in port ---
  // The log-ons: trace, as an event, the session's operation of the same
  // name.
  bool AuthenticateAdmin(const char* logonId,
                         const char* password,
                         const char* domain,
                         CString& message);
  bool AuthenticateLibrarian(const char* logonId,
                             const char* password,
                             const char* domain,
                             CString& message);
  bool AuthenticateUser(const char* logonId,
                        const char* password,
                        const char* domain,
                        CString& message);
  bool AuthenticateComplete(CString& message);
  bool RegisterExpressUser(const CString& logonIdSeed, CString& message);
  // The login window appears: an idle computer is reserved for a walk-up.
  // False when it was withdrawn before it started (its caller's limit came
  // first): nothing was held, and the caller must not report it as done.
  bool CommenceUserAuthentication();
  // The login window goes away without a log-on: a walk-up reservation that
  // was not recovered is finished.
  void CancelUserAuthentication();
  // The network account of the last domain authentication; empty once its
  // session has completed or the plug-in has started again, as the last
  // snapshot holds it. Any thread.
  CString GetNetworkLogin();
  CString GetNetworkPassword();
  // On each start of the authorization plug-in: the first after the daemon
  // started is the boot; every later one completes the session (a patron
  // logged out) and restarts the computer when the configuration says so.
  // The ended session's "sessionend" is stored and sent by the historian's
  // thread, and the next reservation fetched on the manager's thread, so the
  // plug-in's port does not wait for the server.
  void PluginStartup();
  // The log-on has completed and the patron's desktop starts.
  void StartSession();

  // --- The start-up context ---
  // "enablecomputer": an idle computer is reserved and handed its next
  // reservation.
  void OnEnableComputer();
  // The server is back: an idle computer is reserved and handed its next
  // reservation; any other asks for a state report.
  void OnServerStartup();
  // Asks the historian for a resend pass of finished sessions; returns at
  // once (the pass runs on the historian's thread).
  void SendTransactionsToServer();

  // --- What readers read ---
  // The snapshot published at the end of the last event. Any thread; takes
  // no engine lock and never waits for an event.
  std::shared_ptr<const RVSessionSnapshot> Snapshot() const { return mSnapshot.Get(); }

  // --- The session's events ---
  // RVSessionControl: any thread, holding no engine lock (see the top of
  // this file and RVSessionEvents).
  bool RunEvent(const char* what, std::function<void()> event) override;
  void PostEvent(const char* what, std::function<void()> event) override;
  // The queue, for tests that drive the loop in step with callers on other
  // threads.
  RVSessionEvents& GetEvents() { return mEvents; }

  // --- RVSessionControl (the reservation manager, inside an event) ---
  void PopulateReservation(const CReservation& reservation) override;
  void SemiReserve() override;
  void ReleaseSession() override;
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;
  bool OnQueuedReservation(int32_t seconds, bool& reserved) override;
  void OnQueueStateChange(bool flag, bool& handled) override;
  // Ends the reserved (or recovered, or logging-on) session of |logonId|;
  // a running session is only shortened by its state. The result is the
  // session's; true also completes it.
  bool CancelSession(const CString& logonId, CString& message) override;
  bool ChangeDuration(int32_t seconds, const CString& logonId, CString& message) override;

  // --- RVDomainCredentials (the session's user) ---
  void SetDomainUserName(const CString& logonId) override;
  void SetDomainPassword(const CString& password) override;

  // --- The session over time ---
  // Ends the session: completes its planned reservation, completes the
  // session, and hands the computer its next reservation. On the manager's
  // loop.
  void Complete();
  // The server may extend the running session (asked once per session).
  void AttemptToExtendSession();
  void ExtendSession(bool flag);
  // The server heard from the computer again: a stand-alone log-on is
  // checked again.
  void ReAuthenticateOnServerContact();
  // The one-second tick and the minute tick; each runs on the manager's
  // thread from its timer. Never raises.
  void OnRun();
  void OnMinuteTick();
  // The minute tick's saves without its sending: the session data, and the
  // checkpoint of a session in progress. One of the session's events, so it
  // waits for an operation in hand and sees no half-made change (false, and
  // nothing saved, when it cannot start within the queue's limit). The
  // daemon calls it, from a thread of its stop, when it is stopped. Never
  // raises: false when a step raised (logged) or a cache file could not be
  // written (RVArchive logs it; it is counted on the loop's thread, see
  // RVArchive::FailedSavesOnThisThread, so the result is what tells).
  bool SaveSessionData();
  // The daemon's stop, when SaveSessionData failed (a full or read-only
  // state folder): a patron's session in progress is ended and its end sent
  // over |link| (a link of the stop's own: the engine's is shut by then),
  // so that a restart finds no session owed. The session's older saved
  // copies (its data, its checkpoint) are removed first: they would report
  // it again; when one cannot be, nothing is sent and the next start reports
  // the session from it. An end the server does not take is stored, which
  // may succeed once those copies are gone. No checkpoint is written after.
  // True when nothing is owed: no such session, or its end sent or stored.
  bool EndSessionAtStop(RVServerLink& link);

  // --- RVVerbHandler (a push connection's thread; each verb runs as a session event) ---
  // 'SCnS', 'SChD', 'SChQ' and 'SCon'; any other code gets the error reply
  // with text 60032.
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb, HXComDecodePacket& request) override;

 protected:
  int32_t ThreadWorker() override;
  // "com.halvex.ravelo.initreauthenticate": ReAuthenticateOnServerContact.
  void BroadcastHandler(const CString& name) override;

 private:
  using VerbMethod =
      std::unique_ptr<HXComEncodePacket> (CSessionManager::*)(HXComDecodePacket& request);
  struct VerbEntry {
    uint32_t code;
    VerbMethod handler;
  };
  // The verbs, in the order they are registered.
  static const VerbEntry kVerbs[4];

  std::unique_ptr<HXComEncodePacket> OnCancelSession(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnChangeDurationVerb(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnQuotaChanged(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnServerContact(HXComDecodePacket& request);

  // The thread body's first steps: the checkpoint, then the recovery.
  void OnInitializationComplete();
  // The one-second tick's steps.
  void RunAutomaticExtension();
  void CheckExpiry();
  void CheckInactivity();
  // A forced log-out starts: pending, one try made now.
  void MarkLogOutPending();
  // The recovered session's window has passed: when its own account still
  // has a desktop at the console, that desktop is logged out (pending, as
  // at expiry) and true is returned; false leaves the session to be
  // completed.
  bool EndRecoveredDesktop();
  // The patron is logged on: the login window's "User Login ID" names them,
  // and a state report is asked for.
  void NameLoggedOnPatron();
  // A log-out still pending a retry interval after its last try is tried
  // again, or, after the last try, the session is completed.
  void RetryForcedLogOut();
  // The idle limit in seconds: the override preference when above 0, else
  // the configuration's.
  int64_t IdleLimitSeconds();
  // The idle seconds the inactivity tool prints; 0 when it cannot tell.
  int64_t ReadIdleSeconds();
  // Writes the checkpoint of a session in progress (not an administrator's).
  void SaveCheckpoint();
  // Complete, for a caller that decided to end |reservation|: when a
  // hand-over has replaced it meanwhile, the new reservation stays and
  // nothing is completed.
  void CompleteHold(const CReservation& reservation);
  // CompleteHold's two steps: EndHold completes the planned reservation and
  // the session (false, and nothing completed, when a hand-over has replaced
  // |reservation|); HandOver fetches what the computer is held for next.
  bool EndHold(const CReservation& reservation);
  void HandOver();
  // The bodies of the plug-in port's events, on the manager's loop.
  void CommenceOnLoop();
  void CancelOnLoop();
  void PluginStartupOnLoop();
  void StartSessionOnLoop();
  // The patron's retry of a log-on whose completion they never heard: true
  // when |logonId| and |password| are theirs.
  bool RetriesUnheardLogOn(const char* logonId, const char* password);
  // A completion that ended after its caller's limit waits for its patron.
  void NoteCompletionUnheard();
  // How long an unheard completion's session waits for its patron: the
  // log-on's time-out.
  int64_t UnheardWaitSeconds();
  // Ends the session of an unheard completion whose patron did not come
  // back in time; a tick's work.
  void EndUnheardLogOnWhenDue();
  // A log-on event: |logOn| on the loop; refused with the server's
  // unavailable text when the event was withdrawn.
  bool LogOnEvent(const char* what, CString& message, const std::function<bool()>& logOn);
  // The session rests in a hold without a reservation: a hand-over is on
  // its way.
  bool IsHeldForNobody();
  // |a| and |b| are the same hold (type, id, holder and start).
  static bool SameHold(const CReservation& a, const CReservation& b);
  // Forgets what belonged to the session that just ended.
  void ForgetEndedSession();
  // Posts |name| to its observers once the event in hand has ended and its
  // snapshot is published (at once outside events), so an observer that
  // reads the snapshot on hearing it sees the change it announces.
  static void Post(const char* name);
  // Takes the session's snapshot and publishes it: the end of each event.
  void PublishSnapshot();
  bool HasSendFailed();
  // The bodies of SaveSessionData and EndSessionAtStop, as events.
  bool SaveSessionDataOnLoop();
  bool EndSessionAtStopOnLoop(RVServerLink& link);

  Collaborators mCollaborators;
  std::atomic<RVSessionManagerHost*> mHost;
  CSessionHistorian mHistorian;
  CSession mSession;
  bool mLogoutPending = false;
  // The forced log-outs tried for the pending log-out, and when (monotonic
  // microseconds) the last one was.
  int mForcedLogOuts = 0;
  int64_t mLastForcedLogOutMicros = 0;
  // When the last error about a desktop outliving its log-outs was logged.
  int64_t mLastForcedLogOutErrorMicros = 0;
  CString mNetworkLogonId;
  CString mNetworkPassword;
  COleDateTime mInactivityWarningTime;
  bool mInactivityWarned = false;
  // Whether the plug-in has started since the daemon did.
  bool mPluginStartedBefore = false;
  // Log-on calls made and not yet ended (waiting for their event, or in
  // it); any thread.
  std::atomic<int> mLogonCallsInFlight{0};
  // A forced log-out's retry completed the session once its desktop was
  // gone, and the plug-in start that the login window's return brings has
  // not come yet: that start ends nothing. Cleared by it, and by a log-on
  // that completes (a new desktop, whose own start it will be).
  bool mDesktopEndedWithoutPluginStart = false;
  // The patron's password the last accepted user log-on gave, as a salted
  // digest: all a completion the login window never heard needs to take
  // that patron's retry into their session.
  struct AcceptedPassword {
    CString logonId;
    std::string salt;
    std::string digest;
  };
  std::optional<AcceptedPassword> mAcceptedPassword;
  // A completion that ended after its caller's limit: the session started
  // (its start is at the server) but the login window gave up and no desktop
  // comes for it. It waits for the log-on time-out: the same patron's retry
  // (the password again, then the completion) or a session start takes it
  // over; otherwise it is ended and its end sent.
  struct UnheardLogOn {
    CString logonId;
    int64_t untilMicros = 0;
    bool passwordChecked = false;
  };
  std::optional<UnheardLogOn> mUnheardLogOn;
  // Set by EndSessionAtStop: the session's end went out, and no
  // checkpoint of it may be written any more.
  bool mEndedAtStop = false;

  // Start waits for the thread body's first steps.
  std::mutex mStartMutex;
  std::condition_variable mStartCondition;
  bool mInitialized = false;

  // The loop the timers run on and their ids; set once by
  // SetUpOnCurrentThread.
  std::atomic<platform::RunLoop*> mTimerLoop{nullptr};
  // The last snapshot published, and how many have been taken.
  RVSessionSnapshotSlot mSnapshot;
  uint64_t mSnapshotsTaken = 0;
  // The session's events, on the same loop once it is set up.
  RVSessionEvents mEvents;
  // That loop, for the checks that the manager's state changes only there.
  platform::SequenceChecker mSequence;
  platform::TimerId mSecondTimer = 0;
  platform::TimerId mMinuteTimer = 0;
};

#endif  // RAVELO_CLIENT_SESSIONS_CSESSIONMANAGER_H_
