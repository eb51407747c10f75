/*
 * Implements the reservation manager: it decides what the computer is held for when no session
 * runs, and it answers the server's pushed reservation verbs. GetReservation tries a due planned
 * reservation first, then the server's queued patron, then a semi-reserved hold for the next
 * planned reservation while patrons wait elsewhere, and otherwise releases the session. Whatever
 * it finds goes to the session control, followed by a status broadcast. Pushed verbs are looked up
 * in kVerbs and run inside the session's RunEvent. The slower follow-up work of the queue and
 * scheduled verbs goes to the manager's own loop by a zero-delay timer and is then posted back as
 * a session event. The session control pointer is shared atomically between threads, and mLifetime
 * lets late timers see that the manager is gone.
 */
#include "client/Reservations/CReservationManager.h"

#include <utility>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/RVServerLink.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Comms/RVVerbReply.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Reservations/RVSessionControl.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "platform/base/sequence_checker.h"
#include "platform/time/run_loop.h"

namespace {

// Server texts go to the log escaped, as arguments.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

using rv_verb::ErrorReply;
using rv_verb::ReadInteger;
using rv_verb::ReadString;
using rv_verb::StatusReply;

// The multiplication is done in 64 bits, so a large minute count cannot overflow before the result
// is saturated into int32; for example, 90 minutes gives 5400 seconds.
int32_t MinutesToSeconds(int32_t minutes) {
  return SaturateToInt32(static_cast<int64_t>(minutes) * 60);
}

// The status followed by its text.
std::unique_ptr<HXComEncodePacket> StatusAndTextReply(HXComDecodePacket& request, int32_t status) {
  // The status code is also the id of the string resource holding its text, so each status carries
  // its own text.
  return rv_verb::StatusAndTextReply(request, status, LoadString(static_cast<uint32_t>(status)));
}

}  // namespace

// Serves both as HandleVerb's dispatch table and as the list SetUpOnCurrentThread registers; a new
// verb needs an entry here and a larger array size in the declaration.
const CReservationManager::VerbEntry CReservationManager::kVerbs[5] = {
    {kVerbDeleteBlockReservation, &CReservationManager::HandleDeleteBlockReservationVerb},
    {kVerbNewBlockReservation, &CReservationManager::HandleNewBlockReservationVerb},
    {kVerbQueueReservation, &CReservationManager::HandleQueueReservationVerb},
    {kVerbScheduledReservation, &CReservationManager::HandleScheduleReservationVerb},
    {kVerbQueueState, &CReservationManager::OnQueueStateChange},
};

CReservationManager& CReservationManager::Instance() {
  // Made once, thread-safely, and never destroyed: threads use it until the
  // process ends.
  static CReservationManager* const instance = [] {
    // session_control stays null here; the session manager wires itself in later through
    // SetSessionControl, and Session() throws until it does.
    Collaborators collaborators;
    collaborators.server_link = &CRVComClient::Instance();
    collaborators.verb_manager = &RVVerbManager::Instance();
    collaborators.is_configuration_loaded = [] { return CConfiguration::Instance().IsLoaded(); };
    return new CReservationManager(std::move(collaborators));
  }();
  return *instance;
}

// mSessionControl and mPlannedReservationManager read from mCollaborators, which is declared
// before them in the class, so it is already built. mLifetime's value is never read; only whether
// it is still owned matters.
CReservationManager::CReservationManager(Collaborators collaborators)
    : mCollaborators(std::move(collaborators)),
      mSessionControl(mCollaborators.session_control),
      mPlannedReservationManager(mCollaborators.server_link),
      mLifetime(std::make_shared<int>(0)) {}

CReservationManager::~CReservationManager() {
  // The thread is stopped and joined before the lifetime token is dropped, so the manager's own
  // loop cannot fire a timer against a half-destroyed object.
  Stop();
  WaitForExit();
  // Timers still waiting on a loop that outlives the manager (a test's own
  // loop) find it gone and do nothing.
  mLifetime.reset();
}

void CReservationManager::SetSessionControl(RVSessionControl* sessionControl) {
  mSessionControl.store(sessionControl);
}

// It throws rather than returning null, so a verb that arrives before wiring ends in its handler's
// catch and is answered with an error reply.
RVSessionControl& CReservationManager::Session() {
  RVSessionControl* control = mSessionControl.load();
  if (control == nullptr) {
    throw HXException("CReservationManager - The session manager is not wired in.");
  }
  return *control;
}

int32_t CReservationManager::ThreadWorker() {
  // Setting up on the manager's own thread before its loop runs makes mRunLoop that thread's loop,
  // where ScheduleOnManagerThread's timers fire.
  SetUpOnCurrentThread();
  return HXThread::ThreadWorker();
}

void CReservationManager::SetUpOnCurrentThread() {
  // The loop first: once a verb is registered it may ask for a timer.
  mRunLoop.store(platform::RunLoop::Current());
  // With no verb manager, as tests may build it, no verbs are registered, but the loop and the
  // refresh are still set up.
  if (mCollaborators.verb_manager != nullptr) {
    for (const VerbEntry& verb : kVerbs) {
      mCollaborators.verb_manager->RegisterHandler(verb.code, this);
    }
  }
  mPlannedReservationManager.UpdatePlannedReservations();
}

// ---- What the computer is held for ----

void CReservationManager::GetReservation() {
  // A due planned reservation wins over the queue; only when none is due does the default
  // |reservation| go on to the queue step.
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::GetReservation", 0, kCategoryApplication);
  CReservation reservation;
  if (GetScheduledReservation(reservation)) {
    PopulateReservation(reservation);
    return;
  }
  HoldForQueueOrRelease(reservation);
}

void CReservationManager::FetchQueuedReservation() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::FetchQueuedReservation", 0, kCategoryApplication);
  // The push held the computer for nobody; a walk-up that took that hold
  // before this fetch ran keeps it, and the server's queued patron stays
  // queued: a patron fetched now would find the computer taken and be lost.
  RVSessionQueries& session = Session().GetSession();
  // This only proceeds while the session is still reserved with a record of kind kNoReservation,
  // which is the bare hold the queue push made.
  if (!session.IsReserved() || session.GetReservation().mType != CReservation::kNoReservation) {
    ReportInfo(
        "CReservationManager::FetchQueuedReservation - The computer was taken meanwhile; the "
        "queued patron is not fetched.");
    return;
  }
  CReservation reservation;
  HoldForQueueOrRelease(reservation);
}

void CReservationManager::HoldForQueueOrRelease(CReservation& reservation) {
  // It starts true, so a failed or unanswered request counts as an empty queue and leads to a
  // release rather than a hold.
  bool queueEmpty = true;
  if (GetQueuedReservation(reservation, queueEmpty)) {
    PopulateReservation(reservation);
    return;
  }
  // Patrons wait for other computers: keep this one for the next planned
  // reservation rather than let a walk-up take it.
  if (!queueEmpty && mPlannedReservationManager.GetNextReservation(reservation)) {
    // The session is switched to semi-reserved before the hold is handed over, and
    // GetNextReservation has overwritten the untouched |reservation| from the failed queue step.
    Session().SemiReserve();
    PopulateSemiReservedHold(reservation);
    return;
  }
  // With no queued patron and no reason to hold, the computer is left free for walk-ups.
  Session().ReleaseSession();
}

void CReservationManager::PopulateSemiReservedHold(CReservation& reservation) {
  reservation.mSemiReservedHold = true;
  PopulateReservation(reservation);
}

void CReservationManager::PopulateReservation(const CReservation& reservation) {
  Session().PopulateReservation(reservation);
  // The server learns the computer's new state at once.
  HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
}

bool CReservationManager::GetScheduledReservation(CReservation& reservation) {
  HXTraceScope trace("CReservationManager::GetScheduledReservation", 0, kCategoryApplication);
  return mPlannedReservationManager.GetPlannedReservation(reservation);
}

bool CReservationManager::GetQueuedReservation(CReservation& reservation, bool& queueEmpty) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::GetQueuedReservation", 0, kCategoryApplication);
  // It is reset on entry, so every exit other than status 561 leaves it true.
  queueEmpty = true;
  try {
    RVServerLink::ReplyPacket reply = mCollaborators.server_link->GetQueuedReservation();
    // A null reply means the server gave no answer: there is no patron, and the queue counts as
    // empty.
    if (!reply) {
      return false;
    }
    const int32_t status = ReadInteger(*reply);
    if (status == kStatusQueueNotEmpty) {
      queueEmpty = false;
      return false;
    }
    if (status != kStatusNoError) {
      return false;
    }
    // The fields are read in the order the reply carries them; reading them in any other order
    // would shift every later value.
    const CString logonId = ReadString(*reply);
    const CString alias = ReadString(*reply);
    const CString firstNames = ReadString(*reply);
    const CString lastName = ReadString(*reply);
    const int32_t minutes = ReadInteger(*reply);
    const int32_t express = ReadInteger(*reply);
    const int32_t priority = ReadInteger(*reply);
    const int32_t queueReplyValue = ReadInteger(*reply);
    const int32_t queueReplyFlag = ReadInteger(*reply);
    ReportDebug(4,
                "CReservationManager::CreateQueuedReservation - LogonId:'%s'. Alias: '%s'. "
                "FirstNames: '%s'. LastName: '%s'. Duration: '%ld'.",
                Esc(logonId).c_str(), Esc(alias).c_str(), Esc(firstNames).c_str(),
                Esc(lastName).c_str(), static_cast<long>(minutes));
    // Express is set only for exactly 1, while priority and the queue flag accept any nonzero
    // value. The start is now, because the patron takes the computer at once.
    reservation = CReservation({.mAlias = alias,
                                .mDuration = MinutesToSeconds(minutes),
                                .mFirstName = firstNames,
                                .mExpress = express == 1,
                                .mLastName = lastName,
                                .mPriority = priority != 0,
                                .mLogonId = logonId,
                                .mStartTime = COleDateTime::GetCurrentTime(),
                                .mType = CReservation::kQueuedReservation,
                                .mQueueReplyValue = queueReplyValue,
                                .mQueueReplyFlag = queueReplyFlag != 0});
    return true;
  } catch (const HXException& e) {
    ReportError("CReservationManager::LoadFromServer - HXException: %s",
                Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CReservationManager::LoadFromServer - General exception");
  }
  return false;
}

void CReservationManager::Complete(const CReservation& reservation) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (reservation.IsPlannedReservation()) {
    // Force is false, so a block reservation is marked pending deletion only once its end has
    // passed.
    mPlannedReservationManager.Complete(reservation, false);
  }
}

void CReservationManager::WriteOff(const CReservation& reservation) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (reservation.IsPlannedReservation()) {
    mPlannedReservationManager.WriteOff(reservation.mReservationId);
  }
}

// There is no sequence check here, since the list takes its own lock; the look-ups below run from
// any thread the same way.
void CReservationManager::UpdatePlannedReservations() {
  mPlannedReservationManager.UpdatePlannedReservations();
}

// ---- Look-ups ----

DurationLimit CReservationManager::GetTimeToNextReservation(const COleDateTime& from) {
  return mPlannedReservationManager.GetTimeToNextReservation(from);
}

bool CReservationManager::GetNextStartTime(COleDateTime& start) {
  return mPlannedReservationManager.GetNextStartTime(start);
}

bool CReservationManager::GetNextReservation(CReservation& reservation) {
  return mPlannedReservationManager.GetNextReservation(reservation);
}

bool CReservationManager::ScheduledReservationActive(CReservation& reservation) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::ScheduledReservationActive", 0, kCategoryApplication);
  // The log-on calls this under the session's lock: the list's lock alone.
  return mPlannedReservationManager.MakeNextReservationActive(reservation);
}

bool CReservationManager::IsPlannedReservationListed(int32_t reservationId) {
  return mPlannedReservationManager.IsListed(reservationId);
}

void CReservationManager::SetReservationAside(int32_t reservationId) {
  // Setting aside changes what may be held, so it must run on the session's loop like the other
  // flow operations.
  RAVELO_CHECK_SEQUENCE(mSequence);
  mPlannedReservationManager.SetReservationAside(reservationId);
}

void CReservationManager::PutReservationBack(int32_t reservationId) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  mPlannedReservationManager.PutReservationBack(reservationId);
}

// ---- Work on the manager's thread ----

void CReservationManager::ScheduleOnManagerThread(const char* what, std::function<void()> work) {
  // The loop is read at call time; it stays null until the manager's thread has set up, and the
  // work is then dropped with only a log line.
  platform::RunLoop* loop = mRunLoop.load();
  std::weak_ptr<int> alive = mLifetime;
  // |this| is used only after |alive| has been checked, both when the timer fires and again when
  // the session event runs, since either may come after the manager is gone.
  auto timer = [this, alive, what, work = std::move(work)] {
    if (alive.expired()) {
      return;
    }
    // The work changes what the computer is held for: it runs as one of the
    // session's events, behind those already queued.
    RVSessionControl* control = mSessionControl.load();
    if (control == nullptr) {
      ReportError("CReservationManager::%s - The session manager is not wired in.", what);
      return;
    }
    // The timer only hops threads; the work itself waits behind the session's queued events, so it
    // never meets a log-on or hand-over halfway.
    control->PostEvent(what, [alive, what, work] {
      if (alive.expired()) {
        return;
      }
      // An exception here would leave the loop and end the daemon; the
      // server's next push or the next session end tries again.
      try {
        work();
      } catch (const HXException& e) {
        ReportError("CReservationManager::%s - HXException: %s", what, Esc(e.GetMessage()).c_str());
      } catch (...) {
        ReportError("CReservationManager::%s - General exception", what);
      }
    });
  };
  // A zero return from AddTimer is taken as failure; the work is then not run, only logged.
  if (loop == nullptr || loop->AddTimer(0, 0, std::move(timer)) == 0) {
    ReportError("CReservationManager::%s - The manager's thread is not running.", what);
  }
}

void CReservationManager::UpdateScheduledReservations(int32_t action, const COleDateTime& start) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::UpdateScheduledReservations", 0, kCategoryApplication);
  // The list is refreshed first, so the session's later decision reads the server's current
  // reservations.
  mPlannedReservationManager.UpdatePlannedReservations();
  // An added reservation was told to the session before the refresh, by the
  // verb; a removal is told now, so the session recomputes its hold from the
  // refreshed list.
  if (action != RVSessionControl::kReservationAdded) {
    Session().OnScheduledReservation(action, start);
  }
}

// ---- The verbs ----

std::unique_ptr<HXComEncodePacket> CReservationManager::HandleVerb(uint32_t verb,
                                                                   HXComDecodePacket& request) {
  // A linear search over the five entries; the first matching code wins.
  for (const VerbEntry& entry : kVerbs) {
    if (entry.code == verb) {
      // Each push is one of the session's events: it never meets a log-on
      // or a hand-over halfway.
      std::unique_ptr<HXComEncodePacket> reply;
      // RunEvent takes a callable with no result, so the handler's reply is carried out through
      // the captured |reply|.
      const auto handle = [&] { reply = (this->*entry.handler)(request); };
      RVSessionControl* control = mSessionControl.load();
      if (control == nullptr) {
        handle();  // no session to wait for: the handler refuses the push itself
      } else if (!control->RunEvent("CReservationManager::HandleVerb", handle)) {
        // When RunEvent gives false, the handler has not produced a reply, and the push is
        // answered with the time-out text instead.
        return ErrorReply(request, LoadString(kVerbReplyTimeoutText));
      }
      return reply;
    }
  }
  ReportError("CReservationManager::HandleVerb - Unexpected verb: %s",
              Esc(request.GetVerbName()).c_str());
  return ErrorReply(request, LoadString(kUnhandledVerbText));
}

std::unique_ptr<HXComEncodePacket> CReservationManager::HandleDeleteBlockReservationVerb(
    HXComDecodePacket& request) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::HandleDeleteBlockReservationVerb", 0,
                     kCategoryApplication);
  try {
    // The id is read before the refresh, so a malformed request fails before any server traffic.
    const int32_t reservationId = ReadInteger(request);
    mPlannedReservationManager.UpdatePlannedReservations();
    RVSessionQueries& session = Session().GetSession();
    const CReservation current = session.GetReservation();
    // Only a block reservation can be deleted this way: a walk-up or queued
    // session's id of 0 never matches.
    if (current.IsBlockReservation() && current.mReservationId == reservationId) {
      CString reason;
      // A running session is cut to zero duration. A semi-reserved hold is told of a change with
      // action 0 at the current time. Any other state is cancelled, and a time-out broadcast
      // follows only when a reserved session was in fact cancelled.
      if (session.IsInProgress()) {
        Session().ChangeDuration(0, current.mLogonId, reason);
      } else if (session.IsSemiReserved()) {
        Session().OnScheduledReservation(0, COleDateTime::GetCurrentTime());
      } else {
        const bool wasReserved = session.IsReserved();
        const bool cancelled = Session().CancelSession(current.mLogonId, reason);
        if (wasReserved && cancelled) {
          HXBroadcastListener::PostBroadcast(kSessionTimeoutBroadcast);
        }
      }
    } else if (session.IsIdle()) {
      // An idle computer is told as well, because the deleted reservation may have been the one
      // its hold was computed for.
      Session().OnScheduledReservation(0, COleDateTime::GetCurrentTime());
    }
    return StatusAndTextReply(request, kStatusNoError);
  } catch (const HXException& e) {
    ReportError("CReservationManager::HandleDeleteBlockReservationVerb - HXException: %s",
                Esc(e.GetMessage()).c_str());
    return ErrorReply(request, e.GetMessage());
  }
}

std::unique_ptr<HXComEncodePacket> CReservationManager::HandleNewBlockReservationVerb(
    HXComDecodePacket& request) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::HandleNewBlockReservationVerb", 0, kCategoryApplication);
  try {
    const int32_t reservationId = ReadInteger(request);
    mPlannedReservationManager.UpdatePlannedReservations();
    CReservation next;
    // Only a new block that comes next in the refreshed list is told to the session; a later one
    // cannot change the current hold.
    if (mPlannedReservationManager.GetNextReservation(next) &&
        next.mReservationId == reservationId) {
      // The new block is the next reservation: the session may shorten its
      // hold for it.
      Session().OnScheduledReservation(RVSessionControl::kReservationAdded, next.mStartTime);
    }
    return StatusAndTextReply(request, kStatusNoError);
  } catch (const HXException& e) {
    ReportError("CReservationManager::HandleNewBlockReservationVerb - General exception.");
    return ErrorReply(request, e.GetMessage());
  }
}

std::unique_ptr<HXComEncodePacket> CReservationManager::HandleScheduleReservationVerb(
    HXComDecodePacket& request) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::HandleScheduleReservationVerb", 0, kCategoryApplication);
  std::unique_ptr<HXComEncodePacket> reply;
  int32_t action = 0;
  COleDateTime start;  // a null start stays the base date
  try {
    // If reading the action or the start fails, the handler answers with an error and schedules no
    // refresh.
    action = ReadInteger(request);
    request.DecodeDateTime(&start);
    ReportDebug(4, "CReservationManager::HandleScheduleReservationVerb - Action: %d", action);
    ReportDebug(4, "CReservationManager::HandleScheduleReservationVerb - Start time: %s",
                start.Format("%Y-%m-%d %H:%M:%S").c_str());
    int32_t status = kStatusNoError;
    // Only additions are checked with the session before the answer. A refusal answers
    // kStatusClientBusy, but the refresh below is still scheduled.
    if (action == RVSessionControl::kReservationAdded &&
        !Session().OnScheduledReservation(action, start)) {
      status = kStatusClientBusy;  // it would come too early for the session
    }
    reply = StatusAndTextReply(request, status);
  } catch (const HXException& e) {
    ReportError("CReservationManager::OnScheduledReservation - General exception");
    return ErrorReply(request, e.GetMessage());
  }
  // The timer's payload: the action and the start's OLE date.
  const double startDate = start;
  // The start travels as its OLE date double and is rebuilt on the manager's thread, since only
  // plain values are captured.
  ScheduleOnManagerThread("OnUpdateScheduledReservationsTimer", [this, action, startDate] {
    UpdateScheduledReservations(action, COleDateTime(startDate));
  });
  return reply;
}

std::unique_ptr<HXComEncodePacket> CReservationManager::HandleQueueReservationVerb(
    HXComDecodePacket& request) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::HandleQueueReservationVerb", 0, kCategoryApplication);
  std::unique_ptr<HXComEncodePacket> reply;
  bool fetch = false;
  try {
    // The pushed duration is in minutes; for example, 30 becomes 1800 seconds for the session.
    const int32_t seconds = MinutesToSeconds(ReadInteger(request));
    // An unset function counts as not loaded, so a manager built without it refuses every queue
    // push with busy.
    const bool loaded =
        mCollaborators.is_configuration_loaded && mCollaborators.is_configuration_loaded();
    // The session sets |fetch| when it took the computer for the queued patron; the reply is sent
    // first, and the fetch happens later.
    if (loaded && Session().OnQueuedReservation(seconds, fetch)) {
      reply = StatusReply(request, kStatusNoError);
    } else {
      reply = StatusAndTextReply(request, kStatusClientBusy);
    }
  } catch (const HXException& e) {
    ReportError("CReservationManager::OnQueuedReservation - General exception");
    return ErrorReply(request, e.GetMessage());
  }
  // The session reserved an idle computer (or completed a semi-reserved one)
  // for the queued patron: fetch who it is, off the listener thread.
  if (fetch) {
    ScheduleOnManagerThread("OnFetchQueuedReservationTimer", [this] { FetchQueuedReservation(); });
  }
  return reply;
}

std::unique_ptr<HXComEncodePacket> CReservationManager::OnQueueStateChange(
    HXComDecodePacket& request) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CReservationManager::OnQueueStateChange", 0, kCategoryApplication);
  try {
    // State 0 is passed to the session as true and followed by a status broadcast. Any other state
    // matters only when a planned reservation is next, and then the session may ask for a
    // semi-reserved hold for it.
    const int32_t state = ReadInteger(request);
    bool hold = false;
    CReservation next;
    if (state == 0) {
      Session().OnQueueStateChange(true, hold);
      HXBroadcastListener::PostBroadcast(kSendStatusBroadcast);
    } else if (mPlannedReservationManager.GetNextReservation(next)) {
      Session().OnQueueStateChange(false, hold);
      if (hold) {
        PopulateSemiReservedHold(next);
      }
    }
    return StatusReply(request, kStatusNoError);
  } catch (...) {
    ReportError("CReservationManager::OnQueueStateChange - General exception");
    return ErrorReply(request, LoadString(kUnhandledVerbText));
  }
}
