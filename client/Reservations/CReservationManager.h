// CReservationManager: decides what the computer is held for when no session
// runs, and receives the server's reservation commands. When asked
// (GetReservation) it makes a planned reservation whose start has come
// active, or else takes the server's queued patron, or else holds the
// computer semi-reserved for the next planned reservation while patrons wait
// in the server's queue, or else releases the computer; whatever it finds it
// hands to the session manager (RVSessionControl). It answers five pushed
// verbs ("deleteblockreservation", "newblockreservation",
// "queuereservation", "scheduledreservation", "queuestate") and owns the
// planned reservations, to which its look-ups forward.
//
// Ownership: one per daemon (Instance), made on first use and never
// destroyed; tests make their own with their collaborators. The session
// manager is wired in once at start-up (SetSessionControl), before Start.
//
// Threads: the verbs arrive on a push connection's thread, one at a time,
// and run as the session's events (RVSessionControl::RunEvent), on the
// session manager's loop; the slower work the queue and
// scheduled-reservation verbs ask for is timed on the manager's own thread
// (HXThread), by one-shot timers on its loop, and then queued as a session
// event too (RVSessionControl::PostEvent); GetReservation runs on its
// caller's thread, the session manager's loop. So every operation that
// changes what the computer is held for runs on that loop, one event at a
// time, and the manager needs no lock of its own: each such operation
// checks that it runs there (RAVELO_CHECK_SEQUENCE, bound by
// BindEventLoop). The planned reservations keep their list's lock: the end
// of the day reads them from the main thread, and the manager's thread
// refreshes them once as it starts.

#ifndef RAVELO_CLIENT_RESERVATIONS_CRESERVATIONMANAGER_H_
#define RAVELO_CLIENT_RESERVATIONS_CRESERVATIONMANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/Comms/RVVerbHandler.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CPlannedReservationManager.h"
#include "client/Reservations/RVReservationFlow.h"
#include "client/Reservations/RVReservationLookups.h"
#include "library/hx/HXThread.h"
#include "platform/base/sequence_checker.h"

class HXComDecodePacket;
class HXComEncodePacket;
class RVServerLink;
class RVSessionControl;
class RVVerbManager;

namespace platform {
class RunLoop;
}

class CReservationManager : public HXThread,
                            public RVVerbHandler,
                            public RVReservationLookups,
                            public RVReservationFlow {
 public:
  // What the manager works with. None is owned; each outlives the manager.
  struct Collaborators {
    // The server: "getqueuedreservation" and the planned reservations'
    // requests.
    RVServerLink* server_link = nullptr;
    // The table the verbs are registered in when the thread starts.
    RVVerbManager* verb_manager = nullptr;
    // The session manager; may also be wired later by SetSessionControl.
    RVSessionControl* session_control = nullptr;
    // Whether the configuration has been loaded ("queuereservation" is
    // refused before).
    std::function<bool()> is_configuration_loaded;
  };

  // The daemon's manager, made on first use with the process-wide server
  // client, verb table and configuration.
  static CReservationManager& Instance();

  // Builds the planned reservations, which read the scheduled-reservation
  // file.
  explicit CReservationManager(Collaborators collaborators);
  CReservationManager(const CReservationManager&) = delete;
  CReservationManager& operator=(const CReservationManager&) = delete;
  // Stops the thread and waits for it (tests; the daemon's lives on).
  ~CReservationManager() override;

  // Wires the session manager in; once, at start-up, before any verb.
  void SetSessionControl(RVSessionControl* sessionControl);

  // RVReservationFlow.
  void GetReservation() override;
  // Only planned reservations (scheduled or block) are completed, never
  // forced.
  void Complete(const CReservation& reservation) override;
  void WriteOff(const CReservation& reservation) override;
  void UpdatePlannedReservations() override;
  void BindEventLoop(platform::RunLoop* loop) override { mSequence.Bind(loop); }

  // RVReservationLookups: forwarded to the planned reservations.
  DurationLimit GetTimeToNextReservation(const COleDateTime& from) override;
  bool GetNextStartTime(COleDateTime& start) override;
  bool GetNextReservation(CReservation& reservation) override;
  bool ScheduledReservationActive(CReservation& reservation) override;
  void SetReservationAside(int32_t reservationId) override;
  void PutReservationBack(int32_t reservationId) override;
  bool IsPlannedReservationListed(int32_t reservationId) override;

  // The planned reservation whose start has come, made active.
  bool GetScheduledReservation(CReservation& reservation);
  // The server's queued patron for this computer. |queueEmpty| becomes false
  // only when the server reports patrons waiting for other computers (561).
  bool GetQueuedReservation(CReservation& reservation, bool& queueEmpty);

  // RVVerbHandler: the five verbs above, on a push connection's thread. A code
  // outside them gets the error reply with text 60032.
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb, HXComDecodePacket& request) override;

  // What ThreadWorker does before it runs its loop, done on the calling
  // thread instead: takes the calling thread's loop for the manager's
  // timers, registers the verbs and refreshes the planned reservations.
  // Tests that run the loop themselves (RunUntilIdle) call it in place of
  // Start.
  void SetUpOnCurrentThread();

  // Text ids and the statuses the verbs answer with.
  static constexpr int32_t kStatusNoError = 0;
  static constexpr int32_t kStatusClientBusy = 543;      // "seClientBusy"
  static constexpr int32_t kStatusQueueNotEmpty = 561;   // "seQueueNotEmpty"
  static constexpr uint32_t kUnhandledVerbText = 60032;  // IDS_UNHANDLEDVERB
  // IDS_VERBREPLYTIMEOUT: the session's events did not let the push run in
  // time.
  static constexpr uint32_t kVerbReplyTimeoutText = 60033;

 protected:
  int32_t ThreadWorker() override;

 private:
  using VerbMethod =
      std::unique_ptr<HXComEncodePacket> (CReservationManager::*)(HXComDecodePacket& request);
  struct VerbEntry {
    uint32_t code;
    VerbMethod handler;
  };
  // The verbs in the order they are registered.
  static const VerbEntry kVerbs[5];

  // GetReservation without its first step (no planned reservation is made
  // active): the queue-reservation verb's fetch, on the manager's thread.
  void FetchQueuedReservation();
  // Refreshes the planned reservations and, for a removal, tells the
  // session afterwards; as a session event.
  void UpdateScheduledReservations(int32_t action, const COleDateTime& start);
  // The steps GetReservation and FetchQueuedReservation share.
  void HoldForQueueOrRelease(CReservation& reservation);
  // Hands |reservation|, marked as a semi-reserved hold, to the session.
  void PopulateSemiReservedHold(CReservation& reservation);
  // Hands |reservation| to the session and posts
  // "com.halvex.ravelo.sendstatus".
  void PopulateReservation(const CReservation& reservation);
  // Runs |work| on the manager's loop at once, by a one-shot timer; |what|
  // names the timer in the log.
  void ScheduleOnManagerThread(const char* what, std::function<void()> work);

  std::unique_ptr<HXComEncodePacket> HandleDeleteBlockReservationVerb(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> HandleNewBlockReservationVerb(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> HandleQueueReservationVerb(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> HandleScheduleReservationVerb(HXComDecodePacket& request);
  std::unique_ptr<HXComEncodePacket> OnQueueStateChange(HXComDecodePacket& request);

  RVSessionControl& Session();

  // The session's loop, on which alone what the computer is held for
  // changes.
  platform::SequenceChecker mSequence;
  Collaborators mCollaborators;
  std::atomic<RVSessionControl*> mSessionControl;
  CPlannedReservationManager mPlannedReservationManager;
  // The loop of the manager's thread; null until it has set up.
  std::atomic<platform::RunLoop*> mRunLoop{nullptr};
  // Timers hold it weakly, so one that fires after the manager is gone does
  // nothing.
  std::shared_ptr<int> mLifetime;
};

#endif  // RAVELO_CLIENT_RESERVATIONS_CRESERVATIONMANAGER_H_
