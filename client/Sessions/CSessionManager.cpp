#include "client/Sessions/CSessionManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/RVServerLink.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Comms/RVVerbReply.h"
#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Reservations/RVReservationFlow.h"
#include "client/Sessions/RVSessionDesktop.h"
#include "client/Sessions/RVSessionManagerHost.h"
#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVLogout.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CSingleLock.h"
#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/base/sequence_checker.h"
#include "platform/plist/preferences.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"

namespace {

// IDS_UNHANDLEDVERB: the text of the reply to a verb this handler does not
// know.
constexpr uint32_t kUnhandledVerbText = 60032;
// IDS_VERBREPLYTIMEOUT: the push could not run in time.
constexpr uint32_t kVerbReplyTimeoutText = 60033;
// IDS_SERVERISNOTAVAILABLE: a log-on withdrawn because the session was busy
// too long (with the server, nearly always).
constexpr uint32_t kServerNotAvailableText = 60020;

constexpr int64_t kMicrosPerSecond = 1000000;

// Outside text goes to the log escaped, as an argument.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

using rv_verb::ErrorReply;
using rv_verb::ReadInteger;
using rv_verb::ReadString;
using rv_verb::StatusAndTextReply;
using rv_verb::StatusReply;

// A request whose fields cannot be read is logged and refused with the
// decoder's reason.
std::unique_ptr<HXComEncodePacket> UndecodableReply(HXComDecodePacket& request,
                                                    const HXException& e) {
  ReportError("Failed to decode verb packet: %s", Esc(e.GetMessage()).c_str());
  return ErrorReply(request, e.GetMessage());
}

// An integer preference the way "%d" reads it: leading blanks, a sign and
// digits; anything else reads as 0. Settings written as numbers count too.
int64_t ReadIntegerPreference(const char* domain, const char* key) {
  if (std::optional<int64_t> number = platform::Preferences::GetNumber(domain, key)) {
    return *number;
  }
  std::optional<std::string> text = platform::Preferences::GetString(domain, key);
  if (!text) {
    return 0;
  }
  return std::strtoll(text->c_str(), nullptr, 10);
}

}  // namespace

const CSessionManager::VerbEntry CSessionManager::kVerbs[4] = {
    {kVerbCancelSession, &CSessionManager::OnCancelSession},
    {kVerbQuotaChanged, &CSessionManager::OnQuotaChanged},
    {kVerbChangeDuration, &CSessionManager::OnChangeDurationVerb},
    {kVerbServerContact, &CSessionManager::OnServerContact},
};

namespace {
// Set once Instance has made the daemon's manager.
std::atomic<CSessionManager*> gInstance{nullptr};
}  // namespace

CSessionManager* CSessionManager::InstanceIfMade() {
  return gInstance.load();
}

CSessionManager& CSessionManager::Instance() {
  // Made once, thread-safely, and never destroyed: threads use it until the
  // process ends.
  static CSessionManager* const instance = [] {
    CReservationManager& reservations = CReservationManager::Instance();
    Collaborators collaborators;
    collaborators.server_link = &CRVComClient::Instance();
    collaborators.configuration = &CConfiguration::Instance();
    collaborators.reservation_flow = &reservations;
    collaborators.reservation_lookups = &reservations;
    collaborators.verb_manager = &RVVerbManager::Instance();
    auto* manager = new CSessionManager(collaborators);
    reservations.SetSessionControl(manager);
    gInstance = manager;
    return manager;
  }();
  return *instance;
}

namespace {

SessionCollaborators MakeSessionCollaborators(const CSessionManager::Collaborators& c,
                                              CSessionHistorian* historian,
                                              RVDomainCredentials* credentials) {
  SessionCollaborators session;
  session.server_link = c.server_link;
  session.historian = historian;
  session.configuration = c.configuration;
  session.reservations = c.reservation_lookups;
  session.credentials = credentials;
  return session;
}

}  // namespace

CSessionManager::CSessionManager(const Collaborators& collaborators)
    : mCollaborators(collaborators),
      mHost(collaborators.host),
      mHistorian(collaborators.server_link),
      mSession(MakeSessionCollaborators(collaborators, &mHistorian, this)),
      mInactivityWarningTime(COleDateTime::GetCurrentTime()) {
  mEvents.SetEventEndHook([this] { PublishSnapshot(); });
  // Readers find the session as loaded until the recovery has run.
  PublishSnapshot();
}

CSessionManager::~CSessionManager() {
  Stop();
  WaitForExit();
  // A test's own loop outlives the manager: its timers must not fire into it.
  // Nor may an event queued on it run (the queue's end sees to that).
  if (platform::RunLoop* loop = mTimerLoop.load()) {
    loop->CancelTimer(mSecondTimer);
    loop->CancelTimer(mMinuteTimer);
  }
}

void CSessionManager::SetHost(RVSessionManagerHost* host) {
  mHost.store(host);
}

// ---- Start-up ----

bool CSessionManager::Start() {
  if (!HXThread::Start()) {
    return false;
  }
  // No log-on may reach the session before it is recovered. Each of the
  // steps waited for is bounded by the server time-out of its exchanges.
  std::unique_lock<std::mutex> lock(mStartMutex);
  mStartCondition.wait(lock, [this] { return mInitialized; });
  return true;
}

int32_t CSessionManager::ThreadWorker() {
  SetUpOnCurrentThread();
  return HXThread::ThreadWorker();
}

void CSessionManager::SetUpOnCurrentThread() {
  platform::RunLoop* loop = platform::RunLoop::Current();
  // From here on the session's events run on this loop; the recovery below
  // is the first of them.
  mEvents.Bind(loop);
  mSequence.Bind(loop);
  mSession.BindToLoop(loop);
  mCollaborators.reservation_flow->BindEventLoop(loop);
  {
    // Published before Start returns.
    RVSessionEvents::EventScope scope(mEvents);
    try {
      mHistorian.RecoverCurrentSession(mSession.IsRecoveredSessionSaved());
      OnInitializationComplete();
    } catch (const HXException& e) {
      ReportError("CSessionManager::ThreadWorker - HX Exception: %s.", Esc(e.GetMessage()).c_str());
    } catch (...) {
      ReportError("CSessionManager::ThreadWorker - General exception.");
    }
  }
  {
    std::lock_guard<std::mutex> lock(mStartMutex);
    mInitialized = true;
  }
  mStartCondition.notify_all();

  AddBroadcastObserver(kInitReauthenticateBroadcast);
  if (mCollaborators.verb_manager != nullptr) {
    for (const VerbEntry& verb : kVerbs) {
      mCollaborators.verb_manager->RegisterHandler(verb.code, this);
    }
  }
  mSecondTimer = loop->AddTimer(0, kMicrosPerSecond, [this] { OnRun(); });
  mMinuteTimer = loop->AddTimer(0, 60 * kMicrosPerSecond, [this] { OnMinuteTick(); });
  mTimerLoop.store(loop);
  if (RVSessionManagerHost* host = mHost.load()) {
    host->StartSessionInformation();
  }
}

void CSessionManager::OnInitializationComplete() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSessionManager::OnInitializationComplete", 0, kCategoryApplication);
  // Nobody is logged on yet: the login window must not offer a name.
  if (!platform::Preferences::SetString(kSharedDomain, kUserLoginIdKey, "")) {
    ReportError("CSessionManager::OnInitializationComplete - Cannot clear \"%s\": %s",
                kUserLoginIdKey, platform::Preferences::LastError().c_str());
  }
  mCollaborators.reservation_flow->UpdatePlannedReservations();
  if (mSession.Recover()) {
    if (mSession.IsInProgress()) {
      // Resumed at its desktop: the patron is logged on, as after a log-on.
      NameLoggedOnPatron();
    }
    return;
  }
  mCollaborators.reservation_flow->GetReservation();
}

namespace {

// A salted SHA-256 of |password|: enough to know the same password again
// without keeping it. Empty when the digest cannot be made (nothing then
// matches).
std::string PasswordDigest(const std::string& salt, const char* password) {
  const std::string text = salt + (password != nullptr ? password : "");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

// ---- The session ----

CSession& CSessionManager::GetSession() {
  return mSession;
}

bool CSessionManager::AuthenticateAdmin(const char* logonId,
                                        const char* password,
                                        const char* domain,
                                        CString& message) {
  HXTraceScope trace("CSessionManager::AuthenticateAdmin", 0, kCategoryApplication);
  return LogOnEvent("CSessionManager::AuthenticateAdmin", message,
                    [&] { return mSession.AuthenticateAdmin(logonId, password, domain, message); });
}

bool CSessionManager::AuthenticateLibrarian(const char* logonId,
                                            const char* password,
                                            const char* domain,
                                            CString& message) {
  HXTraceScope trace("CSessionManager::AuthenticateLibrarian", 0, kCategoryApplication);
  return LogOnEvent("CSessionManager::AuthenticateLibrarian", message, [&] {
    return mSession.AuthenticateLibrarian(logonId, password, domain, message);
  });
}

bool CSessionManager::AuthenticateUser(const char* logonId,
                                       const char* password,
                                       const char* domain,
                                       CString& message) {
  HXTraceScope trace("CSessionManager::AuthenticateUser", 0, kCategoryApplication);
  return LogOnEvent("CSessionManager::AuthenticateUser", message, [&] {
    if (RetriesUnheardLogOn(logonId, password)) {
      message.Empty();
      return true;
    }
    const bool accepted = mSession.AuthenticateUser(logonId, password, domain, message);
    if (!mUnheardLogOn) {
      // A refusal while an unheard completion waits keeps its patron's
      // password: a mistyped retry may be followed by the right one.
      mAcceptedPassword.reset();
    }
    if (accepted) {
      unsigned char salt[16];
      if (RAND_bytes(salt, sizeof(salt)) == 1) {
        AcceptedPassword remembered{
            logonId, std::string(reinterpret_cast<char*>(salt), sizeof(salt)), {}};
        remembered.digest = PasswordDigest(remembered.salt, password);
        if (!remembered.digest.empty())
          mAcceptedPassword = std::move(remembered);
      }
    }
    return accepted;
  });
}

bool CSessionManager::AuthenticateComplete(CString& message) {
  HXTraceScope trace("CSessionManager::AuthenticateComplete", 0, kCategoryApplication);
  return LogOnEvent("CSessionManager::AuthenticateComplete", message, [&] {
    if (mUnheardLogOn && mUnheardLogOn->passwordChecked) {
      // The patron's retry: their session began with the completion they
      // never heard; it is theirs, with no second start at the server.
      ReportInfo(
          "CSessionManager::AuthenticateComplete - The patron's retry takes over the session "
          "their unheard completion started.");
      mUnheardLogOn.reset();
      mAcceptedPassword.reset();
      message.Empty();
      return true;
    }
    const bool completed = mSession.AuthenticateComplete(message);
    if (completed) {
      // A new desktop begins: the next plug-in start is its own.
      mDesktopEndedWithoutPluginStart = false;
      NoteCompletionUnheard();
    } else if (mSession.TakeHoldSpent()) {
      // The held patron had no time left to run: the hold ends as the
      // server's cancel would end it, and the computer moves on.
      const CString patron = mSession.GetReservation().mLogonId;
      CString ignored;
      if (!CancelSession(patron, ignored)) {
        ReportError("CSessionManager::AuthenticateComplete - The spent hold could not be ended: %s",
                    Esc(ignored).c_str());
      }
    }
    return completed;
  });
}

bool CSessionManager::RegisterExpressUser(const CString& logonIdSeed, CString& message) {
  HXTraceScope trace("CSessionManager::RegisterExpressUser", 0, kCategoryApplication);
  return LogOnEvent("CSessionManager::RegisterExpressUser", message,
                    [&] { return mSession.RegisterExpressUser(logonIdSeed, message); });
}

bool CSessionManager::LogOnEvent(const char* what,
                                 CString& message,
                                 const std::function<bool()>& logOn) {
  // The log-on's time-out counts the patron, not the daemon: the wait behind
  // the events in hand and this call's own exchanges are given back to the
  // log-on, and no tick ends it while the call is on its way.
  platform::Clock& clock = platform::GetClock();
  // A call the port queued as an event of its own arrived when it was
  // queued: its wait behind the events in hand is the daemon's too.
  const int64_t queuedAt = RVSessionEvents::CallerQueuedAtMicros();
  const int64_t now = clock.MonotonicMicros();
  const int64_t arrived = queuedAt >= 0 && queuedAt < now ? queuedAt : now;
  ++mLogonCallsInFlight;
  struct InFlight {
    std::atomic<int>& count;
    ~InFlight() { --count; }
  } inFlight{mLogonCallsInFlight};
  bool result = false;
  if (!mEvents.Run(
          what,
          [&] {
            RAVELO_CHECK_SEQUENCE(mSequence);
            const int64_t started = clock.MonotonicMicros();
            mSession.DiscountLogonSeconds((started - arrived) / kMicrosPerSecond);
            result = logOn();
            mSession.DiscountLogonSeconds((clock.MonotonicMicros() - started) / kMicrosPerSecond);
          },
          RVSessionEvents::OnLateStart::kWithdraw)) {
    // Withdrawn before it started: the login window hears a refusal, and
    // nothing of it can happen behind the window's back.
    message = LoadString(kServerNotAvailableText);
    return false;
  }
  return result;
}

bool CSessionManager::RunEvent(const char* what, std::function<void()> event) {
  return mEvents.Run(what, std::move(event), RVSessionEvents::OnLateStart::kWithdraw);
}

void CSessionManager::PostEvent(const char* what, std::function<void()> event) {
  mEvents.Post(what, std::move(event));
}

bool CSessionManager::ChangeDuration(int32_t seconds, const CString& logonId, CString& message) {
  HXTraceScope trace("CSessionManager::ChangeDuration", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  return mSession.ChangeDuration(seconds, logonId, message);
}

void CSessionManager::ExtendSession(bool flag) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSessionManager::ExtendSession", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  mSession.Extend(flag);
}

void CSessionManager::OnQueueStateChange(bool flag, bool& handled) {
  HXTraceScope trace("CSessionManager::OnQueueStateChange", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  mSession.OnQueueStateChange(flag, handled);
}

bool CSessionManager::OnScheduledReservation(int32_t action, const COleDateTime& start) {
  HXTraceScope trace("CSessionManager::OnScheduledReservation", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  return mSession.OnScheduledReservation(action, start);
}

void CSessionManager::PopulateReservation(const CReservation& reservation) {
  HXTraceScope trace("CSessionManager::PopulateReservation", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  mSession.PopulateReservation(reservation);
  Post(kRefreshInterfaceBroadcast);
}

void CSessionManager::SemiReserve() {
  HXTraceScope trace("CSessionManager::SemiReserve", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  mSession.SemiReserve();
  Post(kRefreshInterfaceBroadcast);
}

void CSessionManager::ReleaseSession() {
  HXTraceScope trace("CSessionManager::ReleaseSession", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (mSession.IsReserved()) {
    mSession.Release();
  }
  Post(kRefreshInterfaceBroadcast);
}

void CSessionManager::ReAuthenticateOnServerContact() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  mSession.ReAuthenticateOnServerContact();
}

void CSessionManager::SendTransactionsToServer() {
  HXTraceScope trace("CSessionManager::SendTransactionsToServer", 0, kCategoryApplication);
  // On the historian's own thread, never as an event: a log-on never waits
  // for a resend, and the historian runs one pass at a time.
  mHistorian.RequestResend();
}

void CSessionManager::SetDomainUserName(const CString& logonId) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  mNetworkLogonId = logonId;
}

void CSessionManager::SetDomainPassword(const CString& password) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  mNetworkPassword = password;
}

CString CSessionManager::GetNetworkLogin() {
  return Snapshot()->networkLogonId;
}

CString CSessionManager::GetNetworkPassword() {
  return Snapshot()->networkPassword;
}

bool CSessionManager::CommenceUserAuthentication() {
  HXTraceScope trace("CSessionManager::CommenceUserAuthentication", 0, kCategoryApplication);
  // Withdrawn when it cannot start in time: the login window then holds
  // nothing, and its cancel finds nothing to end.
  return mEvents.Run(
      "CSessionManager::CommenceUserAuthentication", [this] { CommenceOnLoop(); },
      RVSessionEvents::OnLateStart::kWithdraw);
}

void CSessionManager::CommenceOnLoop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // A hold without a reservation is a hand-over on its way (a completion, the
  // server's start-up, enable-computer, a queued patron's fetch): the log-on
  // takes the computer as from idle, so it is never a log-on for nobody. The
  // hand-over that lands later finds the log-on under way.
  const bool heldForNobody = IsHeldForNobody();
  if ((mSession.IsIdle() && !mSession.IsExpired()) || heldForNobody) {
    // A walk-up: the computer is reserved for whoever logs on now.
    const CClientConfiguration& config = mCollaborators.configuration->GetClientConfiguration();
    const CReservation walkUp({.mDuration = config.GetMaxReservationDuration(),
                               .mExpress = config.IsExpressLogonAllowed(),
                               .mStartTime = COleDateTime::GetCurrentTime(),
                               .mType = CReservation::kImmediateReservation});
    if (heldForNobody && mSession.IsSemiReserved()) {
      mSession.Complete();  // back to reserved, which times the walk-up's hold
    }
    mSession.Reserve();
    mSession.PopulateReservation(walkUp);
  }
  mSession.CommenceUserAuthentication();
}

void CSessionManager::CancelUserAuthentication() {
  HXTraceScope trace("CSessionManager::CancelUserAuthentication", 0, kCategoryApplication);
  // A cancel is never lost: when it cannot start in time it stays queued
  // and ends the hold in its turn, before any later log-on.
  mEvents.Run(
      "CSessionManager::CancelUserAuthentication", [this] { CancelOnLoop(); },
      RVSessionEvents::OnLateStart::kKeep);
}

void CSessionManager::CancelOnLoop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (mUnheardLogOn) {
    // The login window's cancel after the answer it gave up on: the session
    // that completion started waits for its patron's retry or its time-out,
    // and there is nothing else to undo.
    ReportInfo(
        "CSessionManager::CancelUserAuthentication - The session of an unheard completion waits "
        "for its patron; nothing to cancel.");
    return;
  }
  mSession.CancelUserAuthentication();
  const CReservation reservation = mSession.GetReservation();
  if (reservation.IsImmediateReservation() && !reservation.mRecovered) {
    // The walk-up reservation was only for this log-on.
    CompleteHold(reservation);
  }
}

bool CSessionManager::CancelSession(const CString& logonId, CString& message) {
  HXTraceScope trace("CSessionManager::CancelSession", 0, kCategoryApplication);
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  if (const std::optional<CReservation> saved = mSession.ClearSavedHoldOfStaffSession(logonId)) {
    // The patron's hold waits behind a staff session in the saved session
    // only: the cancel ends it there, and the staff session goes on. The
    // planned list still offers the reservation (the hold had not begun it):
    // written off there too, or the staff session's end or a restart with
    // the server away would hold the computer for it again.
    ReportInfo(
        "CSessionManager::CancelSession - The hold saved for %s before the staff session "
        "is cancelled.",
        Esc(logonId).c_str());
    mCollaborators.reservation_flow->WriteOff(*saved);
    message.Empty();
    return true;
  }
  const bool cancelled = mSession.Cancel(logonId, message);
  const CReservation cancelledHold = mSession.GetReservation();
  if (cancelled) {
    CompleteHold(cancelledHold);
    Post(kRefreshInterfaceBroadcast);
  }
  return cancelled;
}

void CSessionManager::Complete() {
  RVSessionEvents::EventScope scope(mEvents);
  CompleteHold(mSession.GetReservation());
}

void CSessionManager::CompleteHold(const CReservation& reservation) {
  if (EndHold(reservation)) {
    HandOver();
  }
}

bool CSessionManager::EndHold(const CReservation& reservation) {
  HXTraceScope trace("CSessionManager::Complete", 0, kCategoryApplication);
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (reservation.mType != CReservation::kNoReservation) {
    mCollaborators.reservation_flow->Complete(reservation);
  }
  // The caller decided on what the session held before this event's own
  // steps (the planned reservation's completion above); a hand-over that
  // landed since (a queued patron fetched for a walk-up
  // that then timed out) is the computer's next reservation, not part of
  // what ends here.
  if (!SameHold(reservation, mSession.GetReservation())) {
    ReportInfo("CSessionManager::Complete - The session was handed a new reservation; it stays.");
    mLogoutPending = false;
    return false;
  }
  mSession.Complete();
  ForgetEndedSession();
  return true;
}

void CSessionManager::HandOver() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  mCollaborators.reservation_flow->GetReservation();
  mLogoutPending = false;
}

bool CSessionManager::SameHold(const CReservation& a, const CReservation& b) {
  return a.mType == b.mType && a.mReservationId == b.mReservationId && a.mLogonId == b.mLogonId &&
         a.mStartTime == b.mStartTime;
}

bool CSessionManager::IsHeldForNobody() {
  if (mSession.GetReservationType() != CReservation::kNoReservation) {
    return false;
  }
  // The reserved state reports a hold without a reservation as its own
  // server state; the semi-reserved state is empty only between its two
  // hand-over steps.
  return mSession.IsSemiReserved() || mSession.GetServerState() == kClientStateReservedForNobody;
}

void CSessionManager::ForgetEndedSession() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // The next patron starts with a clean slate: no earlier warning counts
  // against them, and nobody can read the last patron's network account
  // or retry into the ended session.
  mUnheardLogOn.reset();
  mAcceptedPassword.reset();
  mInactivityWarned = false;
  mInactivityWarningTime = COleDateTime::GetCurrentTime();
  mNetworkLogonId.Empty();
  mNetworkPassword.Empty();
}

bool CSessionManager::OnQueuedReservation(int32_t seconds, bool& reserved) {
  HXTraceScope trace("CSessionManager::OnQueuedReservation", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  RAVELO_CHECK_SEQUENCE(mSequence);
  reserved = false;
  if (mSession.IsIdle() || mSession.IsSemiReserved()) {
    if (WholeSeconds(mSession.GetRemainingSpan()) < seconds) {
      return false;
    }
    if (mSession.IsIdle()) {
      mSession.Reserve();
    } else {
      mSession.Complete();
    }
    reserved = true;
    return true;
  }
  if (mSession.IsExtended()) {
    // The extension ends: a patron waits for this computer.
    mSession.CancelExtension();
    Post(kSendStatusBroadcast);
    return true;
  }
  return false;
}

void CSessionManager::OnEnableComputer() {
  HXTraceScope trace("CSessionManager::OnEnableComputer", 0, kCategoryApplication);
  // A raise reaches the start-up context, which logs it; an event that
  // cannot start in time stays queued and runs in its turn.
  mEvents.Run(
      "CSessionManager::OnEnableComputer",
      [this] {
        RAVELO_CHECK_SEQUENCE(mSequence);
        if (!mSession.IsIdle()) {
          return;
        }
        mSession.Reserve();
        mCollaborators.reservation_flow->GetReservation();
      },
      RVSessionEvents::OnLateStart::kKeep);
}

void CSessionManager::OnServerStartup() {
  HXTraceScope trace("CSessionManager::OnServerStartup", 0, kCategoryApplication);
  // A raise reaches the start-up context, which logs it; an event that
  // cannot start in time stays queued and runs in its turn.
  mEvents.Run(
      "CSessionManager::OnServerStartup",
      [this] {
        RAVELO_CHECK_SEQUENCE(mSequence);
        if (!mSession.IsIdle()) {
          Post(kSendStatusBroadcast);
          return;
        }
        mSession.Reserve();
        mCollaborators.reservation_flow->GetReservation();
      },
      RVSessionEvents::OnLateStart::kKeep);
}

void CSessionManager::PluginStartup() {
  HXTraceScope trace("CSessionManager::PluginStartup", 0, kCategoryApplication);
  // A log-out is never lost: when it cannot start in time it stays queued
  // and ends the session in its turn.
  mEvents.Run(
      "CSessionManager::PluginStartup", [this] { PluginStartupOnLoop(); },
      RVSessionEvents::OnLateStart::kKeep);
}

void CSessionManager::PluginStartupOnLoop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // Whoever logs on next gets their own network account, never the last one.
  mNetworkLogonId.Empty();
  mNetworkPassword.Empty();
  if (!mPluginStartedBefore) {
    mPluginStartedBefore = true;
    ReportInfo("System booting. Ignoring.");
    return;
  }
  ReportInfo("User logged out or plugin was relaunched.");
  mSession.Save();
  bool ended = false;
  const bool lateForEndedDesktop = std::exchange(mDesktopEndedWithoutPluginStart, false);
  if (lateForEndedDesktop) {
    // The start that follows a desktop whose session a retried log-out has
    // already completed: what the computer holds now (the hold the hand-over
    // fetched, a later patron's log-on) is not that desktop's to end.
    ReportInfo(
        "CSessionManager::PluginStartup - The ended desktop's session was completed already; "
        "nothing more ends.");
  } else if (mSession.GetStateName() == CUserAuthenticationSessionState::kName) {
    // The login window started again in the middle of a log-on whose cancel
    // went with the window that began it: no desktop ran, so only that
    // log-on ends, as the window's cancel would end it. A walk-up's hold is
    // completed and handed over once; a patron's reservation stays held for
    // them. Completing here would end nothing in this state and still hand
    // over, asking the server for the next patron while this one holds the
    // computer.
    ReportInfo("CSessionManager::PluginStartup - A log-on was under way; it is cancelled.");
    CancelOnLoop();
  } else {
    // The plug-in's port waits for this answer: the ended session is stored
    // at once and sent by the historian's own thread, and the computer's next
    // reservation is fetched by an event of its own, queued behind this one.
    // A log-on that arrives meanwhile is queued behind the hand-over, so the
    // hand-over has landed before it begins.
    CSessionHistorian::Forwarding forward(mHistorian);
    ended = EndHold(mSession.GetReservation());
  }
  if (ended) {
    mEvents.Post("CSessionManager::HandOver", [this] { HandOver(); });
  }
  if (mCollaborators.configuration->GetClientConfiguration().IsRebootOnLogoff()) {
    platform::GetSystemActions().Restart();
  }
}

void CSessionManager::StartSession() {
  HXTraceScope trace("CSessionManager::StartSession", 0, kCategoryApplication);
  mEvents.Run(
      "CSessionManager::StartSession", [this] { StartSessionOnLoop(); },
      RVSessionEvents::OnLateStart::kKeep);
}

void CSessionManager::StartSessionOnLoop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (mUnheardLogOn) {
    // Its desktop came after all: the session is the desktop's.
    ReportInfo(
        "CSessionManager::StartSession - The desktop takes over the session of an unheard "
        "completion.");
    mUnheardLogOn.reset();
  }
  mAcceptedPassword.reset();
  // Saved now rather than at the first minute's tick; a session that
  // cannot be saved is told once, at its start.
  const uint64_t failedBefore = RVArchive::FailedSavesOnThisThread();
  SaveCheckpoint();
  if (RVArchive::FailedSavesOnThisThread() != failedBefore) {
    // For the administrator too: the journal shows it whether or not the
    // file log is on (or can be written).
    ReportToJournal(
        platform::LogPriority::kError,
        "CSessionManager::StartSession - The session cannot be saved: an orderly stop sends its "
        "end, but a crash or a power cut would lose it.");
  }
  if (RVSessionManagerHost* host = mHost.load()) {
    // The host reads the snapshot: once this event's is published.
    RVSessionEvents::AtEventEnd([host] { host->MarkCurrentWarningsShown(); });
  }
  NameLoggedOnPatron();
}

bool CSessionManager::RetriesUnheardLogOn(const char* logonId, const char* password) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (!mUnheardLogOn || !mAcceptedPassword || logonId == nullptr ||
      mUnheardLogOn->logonId.CompareNoCase(logonId) != 0) {
    return false;
  }
  const std::string digest = PasswordDigest(mAcceptedPassword->salt, password);
  if (digest.size() != mAcceptedPassword->digest.size() ||
      CRYPTO_memcmp(digest.data(), mAcceptedPassword->digest.data(), digest.size()) != 0) {
    return false;
  }
  ReportInfo("CSessionManager::AuthenticateUser - The patron of an unheard completion is back.");
  mUnheardLogOn->passwordChecked = true;
  // The patron's password is taken: their completion, which follows at
  // once, gets a whole log-on's time, however long the daemon's work held
  // the password back.
  mUnheardLogOn->untilMicros =
      std::max(mUnheardLogOn->untilMicros,
               platform::GetClock().MonotonicMicros() + UnheardWaitSeconds() * kMicrosPerSecond);
  return true;
}

int64_t CSessionManager::UnheardWaitSeconds() {
  const int32_t configured =
      mCollaborators.configuration->GetClientConfiguration().GetLogonTimeout();
  return configured > 0 ? configured : CUserAuthenticationSessionState::kDefaultLogonTimeoutSeconds;
}

void CSessionManager::NoteCompletionUnheard() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  const int64_t deadline = platform::CurrentCallerDeadline();
  const int64_t now = platform::GetClock().MonotonicMicros();
  if (deadline == platform::kNoDeadline || now < deadline) {
    return;  // its caller hears it
  }
  const int64_t seconds = UnheardWaitSeconds();
  UnheardLogOn unheard;
  unheard.logonId =
      mAcceptedPassword ? mAcceptedPassword->logonId : mSession.GetReservation().mLogonId;
  unheard.untilMicros = now + seconds * kMicrosPerSecond;
  mUnheardLogOn = unheard;
  ReportError(
      "CSessionManager::AuthenticateComplete - The log-on completed after the login window gave "
      "up; its session waits %lld s for the patron.",
      static_cast<long long>(seconds));
}

void CSessionManager::EndUnheardLogOnWhenDue() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (!mUnheardLogOn || platform::GetClock().MonotonicMicros() < mUnheardLogOn->untilMicros) {
    return;
  }
  if (mLogonCallsInFlight > 0 || mEvents.CallersWaiting() > 0) {
    // A call of the login window is on its way (the patron's retry may be
    // among them): its wait behind the daemon's work is not the patron's.
    return;
  }
  mUnheardLogOn.reset();
  mAcceptedPassword.reset();
  const CReservation ending = mSession.GetReservation();
  ReportInfo(
      "CSessionManager::OnRun - The patron of an unheard completion did not come back; the "
      "session ends.");
  // As a log-out ends it: stored at once, sent by the historian's thread,
  // the next reservation fetched by an event of its own.
  bool ended = false;
  {
    CSessionHistorian::Forwarding forward(mHistorian);
    ended = EndHold(ending);
  }
  if (ended) {
    mEvents.Post("CSessionManager::HandOver", [this] { HandOver(); });
  }
}

void CSessionManager::NameLoggedOnPatron() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  const CString logonId = mSession.GetReservation().mLogonId;
  if (!platform::Preferences::SetString(kSharedDomain, kUserLoginIdKey, logonId.c_str())) {
    ReportError("CSessionManager::StartSession - Cannot set \"%s\": %s", kUserLoginIdKey,
                platform::Preferences::LastError().c_str());
  }
  Post(kSendStatusBroadcast);
}

void CSessionManager::AttemptToExtendSession() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  HXTraceScope trace("CSessionManager::AttemptToExtendSession", 0, kCategoryApplication);
  RVSessionEvents::EventScope scope(mEvents);
  const CReservation reservation = mSession.GetReservation();
  if (reservation.IsBlockReservation()) {
    return;
  }
  bool flag = false;
  const bool allowed =
      mCollaborators.server_link->IsSessionExtensionAllowed(reservation.mLogonId, &flag);
  if (allowed && (flag || reservation.mDuration < reservation.mMaxDuration)) {
    ExtendSession(flag);
  }
}

// ---- The ticks ----

bool CSessionManager::HasSendFailed() {
  RVSessionManagerHost* host = mHost.load();
  return host != nullptr && host->HasSendFailed();
}

void CSessionManager::OnRun() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // One event: its end publishes the time left and the warnings' flags.
  RVSessionEvents::EventScope scope(mEvents);
  try {
    RunAutomaticExtension();
    // The server does not hear from the computer: it cannot know of the
    // extension either.
    if (mSession.IsExtended() && HasSendFailed()) {
      mSession.CancelExtension();
    }
    RetryForcedLogOut();
    EndUnheardLogOnWhenDue();
    CheckExpiry();
    CheckInactivity();
  } catch (const HXException& e) {
    ReportError("CSessionManager::OnRun - HX Exception: %s.", Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionManager::OnRun - General exception.");
  }
}

void CSessionManager::RunAutomaticExtension() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // Only a session in progress: a recovered one inside its re-log-on window
  // has nobody logged on to extend for, and must not spend the attempt.
  if (!mSession.IsInProgress() || !mSession.IsTimeCritical() || mSession.IsStandalone()) {
    return;
  }
  // An expired session is logged out, not extended (one whose stopwatch
  // never ran reads as expired).
  if (mSession.IsExpired()) {
    return;
  }
  if (mSession.IsExtended()) {
    mSession.CancelExtension();
    return;
  }
  // A failed report must not use up the session's one attempt.
  if (HasSendFailed() || mSession.TestAndSetFirstCall()) {
    return;
  }
  ReportDebug(5, "Attempting to extend session.");
  AttemptToExtendSession();
  ReportDebug(
      5, mSession.IsExtended() ? "Server allowed extension." : "Server did not allow extension.");
}

void CSessionManager::CheckExpiry() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if ((mLogonCallsInFlight > 0 || mEvents.CallersWaiting() > 0) &&
      mSession.GetStateName() == CUserAuthenticationSessionState::kName) {
    return;  // the patron's call is on its way: its wait is not theirs
  }
  if (!mSession.IsExpired() || mLogoutPending) {
    return;
  }
  if (mSession.IsRecovered() && EndRecoveredDesktop()) {
    return;
  }
  if (mSession.IsReserved() || mSession.IsIdle()) {
    const CReservation expired = mSession.GetReservation();
    CompleteHold(expired);
    Post(kRefreshInterfaceBroadcast);
    return;
  }
  // A running session ends with the patron's desktop; PluginStartup then
  // completes it.
  MarkLogOutPending();
  if (RVLogout::ForceLogOut() == RVLogout::LogOutResult::kNobodyLoggedIn) {
    // No desktop to end, so no plug-in start will follow.
    ReportInfo("CSessionManager::OnRun - Nobody is logged in; completing the expired session.");
    Complete();
    Post(kRefreshInterfaceBroadcast);
  }
}

bool CSessionManager::EndRecoveredDesktop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // The re-log-on window has passed. When the session's own account still
  // has a desktop (it logged on again by a road that bypassed the login
  // window's module, or logind answered late at start), that desktop is
  // logged out as at expiry, and the recovered session ends with it (at the
  // plug-in's start, or when a later try finds the desktop gone). Any other
  // desktop, an administrator's above all, is left alone.
  const CString account = mSession.GetDesktopAccount();
  if (account.IsEmpty()) {
    return false;
  }
  const session_desktop::ConsoleAnswer console = session_desktop::WhoIsAtConsole(account);
  if (console.desktop != session_desktop::ConsoleDesktop::kSessionsOwn) {
    return false;
  }
  ReportInfo(
      "CSessionManager::OnRun - The recovered session's desktop ('%s') is still there; logging it "
      "out.",
      EscapeForLog(console.name.c_str()).c_str());
  MarkLogOutPending();
  if (RVLogout::ForceLogOut() == RVLogout::LogOutResult::kNobodyLoggedIn) {
    mLogoutPending = false;
    return false;  // gone meanwhile: completed as for nobody at the console
  }
  return true;
}

void CSessionManager::MarkLogOutPending() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  mLogoutPending = true;
  mForcedLogOuts = 1;
  mLastForcedLogOutMicros = platform::GetClock().MonotonicMicros();
  mLastForcedLogOutErrorMicros = mLastForcedLogOutMicros;
}

void CSessionManager::RetryForcedLogOut() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (!mLogoutPending) {
    return;
  }
  const int64_t now = platform::GetClock().MonotonicMicros();
  if (now - mLastForcedLogOutMicros < kForcedLogOutRetrySeconds * kMicrosPerSecond) {
    return;
  }
  // The plug-in has not started again since the last log-out. While the
  // session's desktop is still at the console the session is not completed
  // (the computer must never be reported free while a patron uses it): the
  // log-out is tried again at the same pace, and said as an error once an
  // hour, not at every try.
  const session_desktop::ConsoleAnswer console =
      session_desktop::WhoIsAtConsole(mSession.GetDesktopAccount());
  if (console.desktop == session_desktop::ConsoleDesktop::kSessionsOwn) {
    ++mForcedLogOuts;
    mLastForcedLogOutMicros = now;
    if (mForcedLogOuts == 2 ||
        now - mLastForcedLogOutErrorMicros >= kForcedLogOutErrorSeconds * kMicrosPerSecond) {
      mLastForcedLogOutErrorMicros = now;
      ReportError(
          "CSessionManager::OnRun - The desktop of '%s' outlived %d forced log-out(s); the "
          "computer stays in use, and the log-out is tried again every %d seconds.",
          EscapeForLog(console.name.c_str()).c_str(), mForcedLogOuts - 1,
          static_cast<int>(kForcedLogOutRetrySeconds));
    }
    if (RVLogout::ForceLogOut() != RVLogout::LogOutResult::kNobodyLoggedIn) {
      return;
    }
  }
  ReportInfo(
      "CSessionManager::OnRun - The session's desktop is gone (at the console: %s); "
      "completing the session.",
      session_desktop::Describe(console.desktop));
  // The login window comes back for the desktop that went: its start ends
  // nothing more, since the session is completed here.
  mDesktopEndedWithoutPluginStart = true;
  Complete();
  Post(kRefreshInterfaceBroadcast);
}

void CSessionManager::CheckInactivity() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (!mSession.IsInProgress() || mSession.IsAdministratorSession() ||
      mSession.IsLibrarianSession() ||
      mSession.GetReservationType() == CReservation::kBlockReservation || mLogoutPending) {
    return;
  }
  const COleDateTime now = COleDateTime::GetCurrentTime();
  if (now.GetSecond() % kInactivityCheckSeconds != 0) {
    return;
  }
  const int64_t limit = IdleLimitSeconds();
  if (limit <= 0) {
    return;  // no idle limit: nobody is logged out for inactivity
  }
  if (ReadIdleSeconds() <= limit) {
    mInactivityWarned = false;
    return;
  }
  if (!mInactivityWarned) {
    Post(kInactivityWarningBroadcast);
    mInactivityWarned = true;
    mInactivityWarningTime = now;
    return;
  }
  if ((now - mInactivityWarningTime).GetTotalSeconds() < kInactivityGraceSeconds) {
    return;
  }
  // The same road as at expiry: the session stays in progress while its
  // desktop is there, so the computer is never reported free or untimed
  // under a patron who is still at it; "PluginStartup" completes it, or a
  // retry that finds the desktop gone.
  MarkLogOutPending();
  if (RVLogout::ForceLogOut() == RVLogout::LogOutResult::kNobodyLoggedIn) {
    ReportInfo("CSessionManager::OnRun - Nobody is logged in; the computer moves on.");
    Complete();
    Post(kRefreshInterfaceBroadcast);
  }
}

int64_t CSessionManager::IdleLimitSeconds() {
  const int64_t override = ReadIntegerPreference(kDaemonDomain, kIdleTimeoutOverrideKey);
  if (override > 0) {
    return override;
  }
  return mCollaborators.configuration->GetClientConfiguration().GetIdleTimeout();
}

int64_t CSessionManager::ReadIdleSeconds() {
  const platform::ToolResult result = platform::GetSystemActions().RunTool(
      platform::ResolvePath(kInactivityToolPath), {}, kInactivityToolTimeLimitMs);
  if (!result.started || result.timed_out) {
    return 0;
  }
  int idle = 0;
  if (std::sscanf(result.output.c_str(), "%d", &idle) != 1) {
    return 0;
  }
  return idle;
}

void CSessionManager::SaveCheckpoint() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  if (mSession.IsInProgress() && !mSession.IsAdministratorSession() && !mEndedAtStop) {
    const CReservation r = mSession.GetReservation();
    const int32_t minutes =
        SaturateToInt32(static_cast<int64_t>(WholeSeconds(mSession.GetElapsedSpan())) / 60 + 1);
    mHistorian.SaveCurrentSession(r.mLogonId, r.mPassword, r.mServerAuthenticated, r.mStartTime,
                                  minutes, r.mType, 0, r.mReservationId, r.mExpress);
  }
}

void CSessionManager::OnMinuteTick() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  try {
    mSession.Save();
    // On the loop every completion runs on, so a checkpoint is never
    // written after its session has ended.
    SaveCheckpoint();
    mHistorian.RequestResend();
  } catch (const HXException& e) {
    ReportError("CSessionManager::OnMinuteTick - HX Exception: %s.", Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionManager::OnMinuteTick - General exception.");
  }
}

bool CSessionManager::SaveSessionData() {
  HXTraceScope trace("CSessionManager::SaveSessionData", 0, kCategoryApplication);
  // One of the session's events: it waits for the one in hand (whose
  // exchange the stop has cut short) and sees no half-made change.
  bool saved = false;
  if (!mEvents.Run(
          "CSessionManager::SaveSessionData", [&] { saved = SaveSessionDataOnLoop(); },
          RVSessionEvents::OnLateStart::kWithdraw)) {
    ReportError("CSessionManager::SaveSessionData - The session was busy too long; not saved.");
    return false;
  }
  return saved;
}

bool CSessionManager::SaveSessionDataOnLoop() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  try {
    // Counted on this thread, the loop's: the stop that asked is told by
    // the result, not by its own thread's count.
    const uint64_t failedBefore = RVArchive::FailedSavesOnThisThread();
    mSession.Save();
    SaveCheckpoint();
    // What a resend pass under way has sent since its last batch.
    mHistorian.SaveSentTransactions();
    return RVArchive::FailedSavesOnThisThread() == failedBefore;
  } catch (const HXException& e) {
    ReportError("CSessionManager::SaveSessionData - HX Exception: %s.",
                Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionManager::SaveSessionData - General exception.");
  }
  return false;
}

bool CSessionManager::EndSessionAtStop(RVServerLink& link) {
  HXTraceScope trace("CSessionManager::EndSessionAtStop", 0, kCategoryApplication);
  bool owesNothing = false;
  if (!mEvents.Run(
          "CSessionManager::EndSessionAtStop", [&] { owesNothing = EndSessionAtStopOnLoop(link); },
          RVSessionEvents::OnLateStart::kWithdraw)) {
    ReportError("CSessionManager::EndSessionAtStop - The session was busy too long; not ended.");
    return false;
  }
  return owesNothing;
}

bool CSessionManager::EndSessionAtStopOnLoop(RVServerLink& link) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  try {
    if (!mSession.IsInProgress() || mSession.IsAdministratorSession() || mEndedAtStop) {
      return true;
    }
    const CReservation r = mSession.GetReservation();
    const int32_t minutes =
        SaturateToInt32(static_cast<int64_t>(WholeSeconds(mSession.GetElapsedSpan())) / 60 + 1);
    if (!RVArchive::RemoveFile(CSessionHistorian::kCurrentSessionFileName) ||
        !RVArchive::RemoveFile(CSessionData::kFileName)) {
      ReportError(
          "CSessionManager::EndSessionAtStop - An older copy of the session cannot be removed; "
          "the next start reports the session from it.");
      return false;
    }
    mEndedAtStop = true;
    const CTransaction end(minutes, r.mExpress, r.mLogonId, r.mPassword, r.mServerAuthenticated,
                           r.mReservationId, r.mType, 0, r.mStartTime);
    bool sent = false;
    try {
      sent = link.SessionEnd(r.mLogonId, r.mPassword, r.mServerAuthenticated, r.mStartTime, minutes,
                             r.mType, r.mReservationId, r.mExpress, false, 0);
    } catch (const HXException& e) {
      ReportError("CSessionManager::EndSessionAtStop - The end was not sent: %s.",
                  Esc(e.GetMessage()).c_str());
    }
    if (sent) {
      ReportInfo(
          "CSessionManager::EndSessionAtStop - The session could not be saved; its end "
          "was sent.");
      return true;
    }
    const uint64_t failedBefore = RVArchive::FailedSavesOnThisThread();
    mHistorian.GetTransactions().AddTransaction(end);
    if (RVArchive::FailedSavesOnThisThread() == failedBefore) {
      ReportInfo(
          "CSessionManager::EndSessionAtStop - The session's end is stored; it is sent "
          "after the next start.");
      return true;
    }
    ReportError(
        "CSessionManager::EndSessionAtStop - The session's end could be neither sent nor saved; "
        "it is lost.");
  } catch (const HXException& e) {
    ReportError("CSessionManager::EndSessionAtStop - HX Exception: %s.",
                Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionManager::EndSessionAtStop - General exception.");
  }
  return false;
}

void CSessionManager::BroadcastHandler(const CString& name) {
  RAVELO_CHECK_SEQUENCE(mSequence);
  RVSessionEvents::EventScope scope(mEvents);
  // Runs on the manager's loop: a raise here would end the daemon.
  try {
    if (name == kInitReauthenticateBroadcast) {
      ReAuthenticateOnServerContact();
    }
  } catch (const HXException& e) {
    ReportError("CSessionManager::BroadcastHandler - HX Exception: %s.",
                Esc(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionManager::BroadcastHandler - General exception.");
  }
}

void CSessionManager::Post(const char* name) {
  RVSessionEvents::AtEventEnd([name] { HXBroadcastListener::PostBroadcast(name); });
}

void CSessionManager::PublishSnapshot() {
  RAVELO_CHECK_SEQUENCE(mSequence);
  // On the loop, between events: the session and the network account are
  // of one moment.
  auto snapshot = std::make_shared<RVSessionSnapshot>();
  snapshot->sequence = ++mSnapshotsTaken;
  mSession.FillSnapshot(*snapshot);
  snapshot->networkLogonId = mNetworkLogonId;
  snapshot->networkPassword = mNetworkPassword;
  mSnapshot.Publish(std::move(snapshot));
}

// ---- The server's verbs ----

std::unique_ptr<HXComEncodePacket> CSessionManager::HandleVerb(uint32_t verb,
                                                               HXComDecodePacket& request) {
  HXTraceScope trace("CSessionManager::HandleVerb", 0, kCategoryApplication);
  for (const VerbEntry& entry : kVerbs) {
    if (entry.code == verb) {
      // Each push is one of the session's events.
      std::unique_ptr<HXComEncodePacket> reply;
      if (!mEvents.Run(
              "CSessionManager::HandleVerb", [&] { reply = (this->*entry.handler)(request); },
              RVSessionEvents::OnLateStart::kWithdraw)) {
        return ErrorReply(request, LoadString(kVerbReplyTimeoutText));
      }
      return reply;
    }
  }
  return ErrorReply(request, LoadString(kUnhandledVerbText));
}

std::unique_ptr<HXComEncodePacket> CSessionManager::OnCancelSession(HXComDecodePacket& request) {
  HXTraceScope trace("CSessionManager::OnCancelSession", 0, kCategoryApplication);
  try {
    const CString logonId = ReadString(request);
    const bool wasReserved = mSession.IsReserved();
    CString message;
    if (!CancelSession(logonId, message)) {
      return StatusAndTextReply(request, kStatusCannotCancel, message);
    }
    if (wasReserved) {
      Post(kSessionTimeoutBroadcast);
    }
    return StatusReply(request, kStatusNoError);
  } catch (const HXException& e) {
    return UndecodableReply(request, e);
  }
}

std::unique_ptr<HXComEncodePacket> CSessionManager::OnChangeDurationVerb(
    HXComDecodePacket& request) {
  HXTraceScope trace("CSessionManager::OnChangeDurationVerb", 0, kCategoryApplication);
  int32_t minutes = 0;
  CString logonId;
  try {
    minutes = ReadInteger(request);
    logonId = ReadString(request);
  } catch (const HXException& e) {
    return UndecodableReply(request, e);
  }
  try {
    // Multiplied in 64 bits: a huge push is clamped, never wrapped round.
    const int32_t seconds = SaturateToInt32(static_cast<int64_t>(minutes) * 60);
    CString message;
    std::unique_ptr<HXComEncodePacket> reply =
        ChangeDuration(seconds, logonId, message)
            ? StatusReply(request, kStatusNoError)
            : StatusAndTextReply(request, kStatusCannotChangeDuration, message);
    Post(kSendStatusBroadcast);
    return reply;
  } catch (const HXException& e) {
    ReportError("CSessionManager::OnChangeDurationVerb - %s", Esc(e.GetMessage()).c_str());
    return ErrorReply(request, e.GetMessage());
  } catch (...) {
    ReportError("CSessionManager::OnChangeDurationVerb - General exception");
    return ErrorReply(request, "CSessionManager::OnChangeDurationVerb - General exception");
  }
}

std::unique_ptr<HXComEncodePacket> CSessionManager::OnQuotaChanged(HXComDecodePacket& request) {
  HXTraceScope trace("CSessionManager::OnQuotaChanged", 0, kCategoryApplication);
  try {
    const CString logonId = ReadString(request);
    mSession.QuotaChanged(logonId);
    return StatusReply(request, kStatusNoError);
  } catch (const HXException& e) {
    return UndecodableReply(request, e);
  }
}

std::unique_ptr<HXComEncodePacket> CSessionManager::OnServerContact(HXComDecodePacket& request) {
  HXTraceScope trace("CSessionManager::OnServerContact", 0, kCategoryApplication);
  ReAuthenticateOnServerContact();
  return StatusReply(request, kStatusNoError);
}
