#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"

#include <algorithm>

#include "client/Comms/RVServerLink.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Configuration/FormatDuration.h"
#include "client/Reservations/RVReservationLookups.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CUser.h"
#include "client/Sessions/RVSessionEvents.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/CSessionStateUtilities.h"
#include "client/Sessions/SessionStates/LogonRoads/LogonNames.h"
#include "client/Sessions/SessionStates/LogonRoads/RecoveredLogon.h"
#include "client/Sessions/SessionStates/LogonRoads/ReservedLogon.h"
#include "client/Sessions/SessionStates/LogonRoads/StaffLogon.h"
#include "client/Sessions/SessionStates/LogonRoads/WalkUpLogon.h"
#include "client/Sessions/SessionStates/RestingStateRules.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/ElapsedTime.h"
#include "client/Utilities/Saturate.h"
#include "client/Utilities/ThrowLocatedException.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"

using logon_road::SameName;
using logon_road::TimeOfDay;
using logon_road::Trimmed;
using resting_state::SecondsBetween;
using resting_state::SpanOfSeconds;

namespace {

// A planned reservation set aside while an early start is tried: put back
// when the guard ends, unless Keep said the start went through.
class ReservationAside {
 public:
  ReservationAside(RVReservationLookups& lookups, int32_t reservationId, bool aside)
      : mLookups(lookups), mReservationId(reservationId), mAside(aside) {
    if (mAside) {
      mLookups.SetReservationAside(mReservationId);
    }
  }
  ~ReservationAside() {
    if (!mAside) {
      return;
    }
    // May run while a raise unwinds: nothing may leave it.
    try {
      mLookups.PutReservationBack(mReservationId);
    } catch (...) {
      ReportError("CUserAuthenticationSessionState - The reservation %ld was not put back.",
                  static_cast<long>(mReservationId));
    }
  }
  ReservationAside(const ReservationAside&) = delete;
  ReservationAside& operator=(const ReservationAside&) = delete;

  void Keep() { mAside = false; }

 private:
  RVReservationLookups& mLookups;
  int32_t mReservationId;
  bool mAside;
};

// What "sessionstart" says of a patron's session (a staff session says
// more, see StaffLogon).
constexpr int32_t kStartKindUser = 0;
// The server's status for a user who has a session on another computer.
constexpr int32_t kStatusSessionClashing = 565;

CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

// Two texts as one refusal, two blanks between them.
CString TwoTexts(uint32_t first, uint32_t second) {
  return LoadString(first) + CString(session_text::kTwoTextsSeparator) + LoadString(second);
}

// A stopwatch that never ran reads 0 here: the log-on must answer questions
// about its time-out even when it was entered without one.
int64_t SecondsOn(const CElapsedTime& stopwatch) {
  return stopwatch.IsStarted() ? resting_state::StopwatchSeconds(stopwatch) : 0;
}

}  // namespace

CUserAuthenticationSessionState::CUserAuthenticationSessionState(CSession* session,
                                                                 CSessionData* sessionData,
                                                                 CSessionHistorian* historian,
                                                                 RVServerLink* serverLink)
    : CSessionState(session, sessionData, historian, kName), mServerLink(serverLink) {}

CUserAuthenticationSessionState::~CUserAuthenticationSessionState() = default;

// ---- Bookkeeping ----

void CUserAuthenticationSessionState::SetPending(PendingLogon kind,
                                                 const CReservation& reservation,
                                                 bool standalone,
                                                 bool earlyStart,
                                                 const CReservation& nextReservation) {
  mPendingLogon = kind;
  mReservation = reservation;
  mStandalone = standalone;
  mEarlyStart = earlyStart;
  mNextReservation = nextReservation;
  mLocalExpressAccount = false;
}

void CUserAuthenticationSessionState::Leave(CSessionState* next) {
  mPendingLogon.reset();
  mLogonDisplaced = false;
  ChangeState(next);
}

CSessionState* CUserAuthenticationSessionState::RestingState() {
  const CReservation& reservation = mSessionData->GetReservation();
  if (reservation.mRecovered) {
    return &mSession->GetRecoveredState();
  }
  if (reservation.mSemiReservedHold) {
    return &mSession->GetSemiReservedState();
  }
  return &mSession->GetReservedState();
}

int32_t CUserAuthenticationSessionState::LogonTimeoutSeconds() {
  // Read literally, a time-out of 0 or less would let no log-on complete.
  const int32_t configured =
      mSessionData->GetConfiguration().GetClientConfiguration().GetLogonTimeout();
  return configured > 0 ? configured : kDefaultLogonTimeoutSeconds;
}

// ---- First calls ----

bool CUserAuthenticationSessionState::AuthenticateAdmin(const char* logonId,
                                                        const char* password,
                                                        const char* domain,
                                                        CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateAdmin", 0, kCategoryApplication);
  CReservation reservation;
  reservation.mLogonId = Trimmed(CString(logonId));
  reservation.mDuration = staff_logon::kSessionSeconds;
  // Only the system's own administrators: anyone else claiming an untimed,
  // unreported session at the login window is refused.
  if (!staff_logon::IsAdministrator(reservation.mLogonId)) {
    message = LoadString(session_text::kAdministratorOnly);
    return false;
  }
  if (!mSessionData->AuthenticateAdministrator(logonId, password, domain, message)) {
    return false;
  }
  SetPending(kPendingAdministrator, reservation, false, false, CReservation());
  return true;
}

bool CUserAuthenticationSessionState::AuthenticateLibrarian(const char* logonId,
                                                            const char* password,
                                                            const char* domain,
                                                            CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateLibrarian", 0,
                     kCategoryApplication);
  CString serverLogonId(logonId);
  CString givenPassword(password);
  bool standalone = false;
  bool nameChanged = false;
  CString verification;
  if (!mSessionData->AuthenticateHalvexUser(serverLogonId, givenPassword, CHalvexUser::kProctor,
                                            standalone, nameChanged, verification)) {
    message = LoadString(session_text::kLibrarianOnly);
    return false;
  }
  CReservation reservation({.mDuration = staff_logon::kSessionSeconds,
                            .mLogonId = serverLogonId,
                            .mPassword = givenPassword,
                            .mStartTime = COleDateTime::GetCurrentTime(),
                            .mType = CReservation::kImmediateReservation});
  if (standalone ||
      !CSessionStateUtilities::GetUserInfoAndEnvironment(reservation, *mServerLink, false, 0)) {
    message = LoadString(session_text::kStandaloneLibrarianNotAllowed);
    return false;
  }
  return Accept(kPendingLibrarian, reservation, domain, false, message, /*express=*/false);
}

bool CUserAuthenticationSessionState::AuthenticateUser(const char* logonId,
                                                       const char* password,
                                                       const char* domain,
                                                       CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateUser", 0, kCategoryApplication);
  const CReservation held = mSessionData->GetReservation();
  if (!ValidateLogon(held, message)) {
    return false;
  }
  const CString typedLogonId(logonId);
  const CString givenPassword(password);
  if (held.mRecovered && mSessionData->IsLocalAccount()) {
    // An account made here, which the server cannot know: never asked about,
    // its stored password alone resumes it, whether the server is back or
    // not.
    return AuthenticateRecovered(typedLogonId, Trimmed(typedLogonId), givenPassword, domain,
                                 /*standalone=*/true, message);
  }
  CString serverLogonId(logonId);
  CString verifiedPassword(password);
  bool standalone = false;
  bool nameChanged = false;
  CString verification;
  if (!mSessionData->AuthenticateHalvexUser(serverLogonId, verifiedPassword, CHalvexUser::kUser,
                                            standalone, nameChanged, verification)) {
    if (!held.mStandAlone) {
      // A recovered session that began with the server keeps the password
      // it began with: the server's refusal does not lock its own holder
      // out. Nobody else, and no other hold (which may carry the password
      // of a log-on the server refused), gets past a refusal.
      if (!held.mRecovered || !recovered_logon::IsHolder(held, typedLogonId, serverLogonId) ||
          held.mPassword != givenPassword) {
        message = LoadString(session_text::kInvalidLogonIdOrPassword);
        return false;
      }
      standalone = false;
    } else if (held.mExpress) {
      message = FormatResource(session_text::kInvalidExpressLogonIdOrPassword,
                               LoadString(session_text::kDefaultLogonIdPrompt),
                               LoadString(session_text::kDefaultPasswordPrompt));
      return false;
    } else {
      message = verification;
      return false;
    }
  }

  if (!held.mRecovered) {
    if (held.IsQueuedReservation() || held.IsPlannedReservation()) {
      // An express reservation without the server goes on stand-alone too:
      // nobody checked it, so it must not count as checked by the server.
      return AuthenticateReserved(typedLogonId, serverLogonId, givenPassword, domain, standalone,
                                  message);
    }
    return AuthenticateImmediate(typedLogonId, serverLogonId, givenPassword, domain, standalone,
                                 message);
  }
  if (!held.mStandAlone) {
    return AuthenticateRecovered(typedLogonId, serverLogonId, givenPassword, domain, standalone,
                                 message);
  }
  return AuthenticateRecoveredStandalone(typedLogonId, serverLogonId, givenPassword, domain,
                                         standalone, message);
}

bool CUserAuthenticationSessionState::ValidateLogon(const CReservation& reservation,
                                                    CString& message) {
  CConfiguration& configuration = mSessionData->GetConfiguration();
  const CClientConfiguration& client = configuration.GetClientConfiguration();
  if (!configuration.IsLoaded()) {
    message = TwoTexts(session_text::kAdministratorOnly, session_text::kConfigurationNotLoaded);
    return false;
  }
  if (!client.IsActive()) {
    message = TwoTexts(session_text::kAdministratorOnly, session_text::kComputerDisabled);
    return false;
  }
  if (reservation.IsImmediateReservation() && !client.IsImmediateReservationAllowed()) {
    message = LoadString(session_text::kImmediateReservationsNotAllowed);
    return false;
  }
  if (configuration.GetClientAccessPeriods().IsOpen(true) || reservation.IsBlockReservation()) {
    return true;
  }
  message = LoadString(session_text::kOutsideAccessPeriod);
  return false;
}

bool CUserAuthenticationSessionState::AuthenticateImmediate(const CString& typedLogonId,
                                                            const CString& logonId,
                                                            const CString& password,
                                                            const char* domain,
                                                            bool standalone,
                                                            CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateImmediate", 0,
                     kCategoryApplication);
  CConfiguration& configuration = mSessionData->GetConfiguration();
  const CClientConfiguration& client = configuration.GetClientConfiguration();
  if (standalone && !client.IsStandaloneAllowed()) {
    message = LoadString(session_text::kStandaloneNotAllowed);
    return false;
  }
  CReservation reservation = mSessionData->GetReservation();
  CReservation next;
  reservation.mLogonId = Trimmed(logonId);
  reservation.mPassword = password;
  reservation.mTypedLogonId = typedLogonId;
  ApplyClientConfiguration(reservation);

  bool earlyStart = false;
  if (!standalone) {
    // The user's own planned reservation, close enough ahead, is taken over
    // now with its own duration and priority.
    if (walk_up_logon::FindEarlyStart(mSessionData->GetReservationLookups(), reservation, logonId,
                                      client.GetMaxReservationDuration(), next)) {
      earlyStart = true;
      reservation.mDuration = next.mDuration;
      reservation.mPriority = next.mPriority;
    }
    if (!CSessionStateUtilities::GetUserInfoAndEnvironment(reservation, *mServerLink, earlyStart,
                                                           earlyStart ? next.mDuration : 0)) {
      // Without the user's information the server-side checks cannot be
      // made, and the planned reservation cannot be taken over safely.
      earlyStart = false;
      next = CReservation();
    } else {
      if (!CSessionStateUtilities::CheckExpressUser(reservation, configuration, message)) {
        return false;
      }
      if (CSessionStateUtilities::CheckActiveSession(reservation, message)) {
        return false;
      }
      if (!CSessionStateUtilities::CheckUsage(reservation, configuration, message)) {
        return false;
      }
    }
  }
  return Accept(kPendingImmediate, reservation, domain, standalone, message, reservation.mExpress,
                earlyStart, next);
}

bool CUserAuthenticationSessionState::AuthenticateReserved(const CString& typedLogonId,
                                                           const CString& logonId,
                                                           const CString& password,
                                                           const char* domain,
                                                           bool standalone,
                                                           CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateReserved", 0,
                     kCategoryApplication);
  if (standalone &&
      !mSessionData->GetConfiguration().GetClientConfiguration().IsStandaloneAllowed()) {
    message = LoadString(session_text::kStandaloneNotAllowed);
    return false;
  }
  CReservation reservation = mSessionData->GetReservation();
  const CString given = Trimmed(logonId);
  if (reservation.IsBlockReservation()) {
    // Without a guest account a block takes anybody; with one, only its guest.
    reservation.mLogonId = reservation.mUseGuestAccount ? Trimmed(reservation.mGuestId) : given;
  }
  if (!SameName(reservation.mLogonId, given)) {
    message = LoadString(session_text::kReservedForDifferentUser);
    return false;
  }
  reservation.mPassword = password;
  reservation.mTypedLogonId = typedLogonId;
  ApplyClientConfiguration(reservation);
  if (!standalone && !reserved_logon::CheckWithServer(*mSessionData, *mSession, *mServerLink,
                                                      reservation, false, message)) {
    return false;
  }
  return Accept(kPendingReserved, reservation, domain, standalone, message);
}

bool CUserAuthenticationSessionState::AuthenticateRecovered(const CString& typedLogonId,
                                                            const CString& logonId,
                                                            const CString& password,
                                                            const char* domain,
                                                            bool standalone,
                                                            CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateRecovered", 0,
                     kCategoryApplication);
  CReservation reservation = mSessionData->GetReservation();
  if (!recovered_logon::CheckHolder(reservation, typedLogonId, logonId, password, standalone,
                                    message)) {
    return false;
  }
  reservation.mPassword = password;
  return Accept(kPendingRecovered, reservation, domain, false, message);
}

bool CUserAuthenticationSessionState::AuthenticateRecoveredStandalone(const CString& typedLogonId,
                                                                      const CString& logonId,
                                                                      const CString& password,
                                                                      const char* domain,
                                                                      bool standalone,
                                                                      CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateRecoveredStandalone", 0,
                     kCategoryApplication);
  CReservation reservation = mSessionData->GetReservation();
  // While the server is away the password the session began with is the
  // only check there is: without it, anybody who knows the holder's logon
  // id could take the session over.
  if (!recovered_logon::CheckHolder(reservation, typedLogonId, logonId, password, standalone,
                                    message)) {
    return false;
  }
  reservation.mLogonId = Trimmed(logonId);
  reservation.mPassword = password;
  if (!standalone && !reserved_logon::CheckWithServer(*mSessionData, *mSession, *mServerLink,
                                                      reservation, true, message)) {
    return false;
  }
  return Accept(kPendingRecoveredStandalone, reservation, domain, standalone, message);
}

void CUserAuthenticationSessionState::ApplyClientConfiguration(CReservation& reservation) {
  const CClientConfiguration& client = mSessionData->GetConfiguration().GetClientConfiguration();
  reservation.mNetworkLogonId = client.GetNetworkLogonId();
  reservation.mNetworkPassword = client.GetNetworkPassword();
  reservation.mStartupFile = client.GetStartupFile();
  reservation.mGroupPermission = client.HasGroupPermission();
  reservation.mTypePermission = client.HasTypePermission();
}

bool CUserAuthenticationSessionState::Accept(PendingLogon kind,
                                             const CReservation& reservation,
                                             const char* domain,
                                             bool standalone,
                                             CString& message,
                                             std::optional<bool> express,
                                             bool earlyStart,
                                             const CReservation& nextReservation) {
  // The network account is recorded only once every check has passed.
  if (!mSessionData->AuthenticateUser(reservation.mLogonId.c_str(), reservation.mPassword.c_str(),
                                      reservation.mNetworkLogonId.c_str(),
                                      reservation.mNetworkPassword.c_str(), domain,
                                      express.value_or(reservation.mExpress), message)) {
    return false;
  }
  SetPending(kind, reservation, standalone, earlyStart, nextReservation);
  return true;
}

bool CUserAuthenticationSessionState::RegisterExpressUser(const CString& logonIdSeed,
                                                          CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::RegisterExpressUser", 0,
                     kCategoryApplication);
  if (logonIdSeed.IsEmpty()) {
    message = LoadString(session_text::kInvalidExpressLogonId);
    return false;
  }
  if (!ValidateLogon(mSessionData->GetReservation(), message)) {
    return false;
  }
  CString logonId;
  CString password;
  const bool created =
      walk_up_logon::CreateExpressAccount(*mServerLink, logonIdSeed, logonId, password);

  bool localAccount = false;
  if (!created) {
    if (!mSessionData->GetConfiguration().GetClientConfiguration().IsStandaloneAllowed()) {
      message = LoadString(session_text::kStandaloneNotAllowed);
      return false;
    }
    logonId = FormatResource(session_text::kStandaloneExpressLogonId, logonIdSeed, logonIdSeed);
    password = CSessionStateUtilities::GenerateExpressPassword();
    localAccount = true;
  }
  const CString trimmed = Trimmed(logonId);
  // The server cannot know a local account: it logs on without the server.
  if (!AuthenticateImmediate(trimmed, trimmed, password, "", localAccount, message)) {
    return false;
  }
  mLocalExpressAccount = localAccount;
  return true;
}

// ---- Completion ----

bool CUserAuthenticationSessionState::AuthenticateComplete(CString& message) {
  HXTraceScope trace("CUserAuthenticationSessionState::AuthenticateComplete", 0,
                     kCategoryApplication);
  if (!mPendingLogon) {
    message = mLogonDisplaced ? LoadString(session_text::kReservedForDifferentUser)
                              : CString(session_text::kRestartComputer);
    return false;
  }
  switch (*mPendingLogon) {
    case kPendingAdministrator:
      return CompleteAdmin();
    case kPendingImmediate:
      return CompleteImmediate(message);
    case kPendingLibrarian:
      return CompleteLibrarian();
    case kPendingRecovered:
      return CompleteRecovered();
    case kPendingRecoveredStandalone:
      return CompleteRecoveredStandalone(message);
    case kPendingReserved:
      return CompleteReserved(message);
  }
  message = session_text::kRestartComputer;
  return false;
}

bool CUserAuthenticationSessionState::CompleteAdmin() {
  EndReservationHeldForStaff(CTransaction::kEndedByAdministrator);
  staff_logon::StampStart(mReservation);
  mSessionData->SetReservation(mReservation);
  mSessionData->GetSessionTime().Start();
  staff_logon::AnnounceStart(*mServerLink, mSessionData->GetReservation(),
                             staff_logon::kStartKindAdministrator);
  staff_logon::NoteNextReservationToday(*mSessionData, *mSession);
  mSession->SetTitle(LoadString(session_text::kIconInfoTitle));
  mSession->SetPrompt(LoadString(session_text::kIconInfoPromptAdmin));
  mSession->SetReason(CString());
  CInProgressSessionState& inProgress = mSession->GetInProgressState();
  inProgress.ChangeSubState(&inProgress.GetAdminAuthenticatedSubState(), nullptr);
  Leave(&inProgress);
  ReportDebug(4, "CUserAuthenticationSessionState::AuthenticateAdmin - Administrator logged on");
  return true;
}

bool CUserAuthenticationSessionState::CompleteLibrarian() {
  staff_logon::NoteNextReservationToday(*mSessionData, *mSession);
  EndReservationHeldForStaff(CTransaction::kEndedByLibrarian);
  staff_logon::StampStart(mReservation);
  mSessionData->SetReservation(mReservation);
  mSessionData->GetSessionTime().Start();
  staff_logon::SaveCheckpoint(*mHistorian, mSessionData->GetReservation());
  staff_logon::AnnounceStart(*mServerLink, mSessionData->GetReservation(),
                             staff_logon::kStartKindLibrarian);
  CInProgressSessionState& inProgress = mSession->GetInProgressState();
  inProgress.ChangeSubState(&inProgress.GetLibrarianAuthenticatedSubState(), nullptr);
  Leave(&inProgress);
  ReportDebug(4, "CUserAuthenticationSessionState::AuthenticateLibrarian - Librarian logged on");
  return true;
}

bool CUserAuthenticationSessionState::CompleteImmediate(CString& message) {
  CReservation work = mReservation;
  work.mStandAlone = mStandalone;
  work.mServerAuthenticated = !mStandalone;
  // The log-on counts the access period's end minute as open, but a walk-up
  // in it, or one whose planned successor is already due, has no time left
  // to run: it is refused, rather than started and ended at the next tick
  // with a 0-minute session for the server.
  DurationLimit limit = CSessionStateUtilities::GetMaximumDuration(work, *mSessionData);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  if (limit.seconds <= 0 && limit.reason == DurationLimit::kAccessPeriod && work.mStartTime < now) {
    // The hold began before the opening (the login window stood open): the
    // session is the log-on's, and starts now, inside the opening.
    work.mStartTime = now;
    limit = CSessionStateUtilities::GetMaximumDuration(work, *mSessionData);
  }
  if (limit.seconds <= 0 && limit.reason == DurationLimit::kAccessPeriod) {
    message = LoadString(session_text::kOutsideAccessPeriod);
    return false;
  }
  if (limit.seconds <= 0 && limit.reason == DurationLimit::kPlannedReservation) {
    // The patron whose own reservation is due is not told the computer is
    // somebody else's.
    CReservation next;
    const bool own = mSessionData->GetReservationLookups().GetNextReservation(next) &&
                     next.mLogonId.CompareNoCase(work.mLogonId) == 0;
    message = LoadString(own ? session_text::kPriorScheduledReservation
                             : session_text::kReservedForDifferentUser);
    return false;
  }
  // Made active only once the server accepts the session: a patron it
  // refuses (logged on elsewhere) keeps the reservation. Meanwhile it is set
  // aside, so that the limit runs to its end rather than its start; the
  // guard puts it back on every way out but an accepted start, a raise
  // included, so it is never left aside until a restart.
  ReservationAside aside(mSessionData->GetReservationLookups(), mNextReservation.mReservationId,
                         mEarlyStart);
  if (mEarlyStart) {
    // The session runs to the end of the planned reservation it takes over.
    const int64_t toEnd =
        SecondsBetween(work.mStartTime, mNextReservation.mStartTime) + mNextReservation.mDuration;
    work.mDuration = TakeOverCap(work, toEnd);
  }
  // What a refused start puts back: the hold before the log-on, as it was
  // saved.
  const CReservation before = mSessionData->GetReservation();
  const CString savedStateName = mSessionData->GetSavedStateName();
  const CString accountBefore = mSessionData->GetDesktopAccount();
  mSessionData->SetLocalAccount(mLocalExpressAccount);
  RecordDesktopAccount(work);
  if (!StartSession(work, message)) {
    // Nothing of the refused patron stays behind: not the reservation (with
    // their password, priority and duration), nor a saved session a restart
    // would end with the server.
    mSessionData->SetReservation(before);
    mSessionData->SetLocalAccount(false);
    mSessionData->SetDesktopAccount(accountBefore);
    mSessionData->Save(savedStateName);
    return false;
  }
  if (mEarlyStart) {
    aside.Keep();
    CReservation active = mNextReservation;
    mSessionData->GetReservationLookups().ScheduledReservationActive(active);
    const CString start = TimeOfDay(mNextReservation.mStartTime);
    mSession->SetLastMessage(FormatResource(session_text::kScheduledStartingEarly, start, start));
  }
  // A local express account runs untimed by the server but is never checked
  // again: the server cannot know it.
  SelectSubState(!mStandalone || mLocalExpressAccount);
  Leave(&mSession->GetInProgressState());
  ReportDebug(4,
              "CUserAuthenticationSessionState::AuthenticateImmediate - Session duration is %ld "
              "minute(s).",
              static_cast<long>(mSessionData->GetReservation().mDuration / 60));
  return true;
}

bool CUserAuthenticationSessionState::CompleteRecovered() {
  // The server already knows this session: no "sessionstart".
  RecordDesktopAccount(mReservation);
  ResumeSessionTimer();
  SetSessionTexts(DurationLimit::kNoLimit);
  SelectSubState(true);
  Leave(&mSession->GetInProgressState());
  ReportDebug(4,
              "CUserAuthenticationSessionState::AuthenticateRecovered - Session duration is %ld "
              "minute(s).",
              static_cast<long>(mSessionData->GetReservation().mDuration / 60));
  return true;
}

bool CUserAuthenticationSessionState::CompleteRecoveredStandalone(CString& message) {
  CReservation work = mReservation;
  work.mStandAlone = mStandalone;
  work.mServerAuthenticated = !mStandalone;
  RecordDesktopAccount(work);
  ResumeSessionTimer();
  if (mStandalone) {
    CString ignored;
    StartSession(work, ignored);
    const int64_t used = SecondsOn(mSessionData->GetSessionTime());
    const int32_t critical =
        mSessionData->GetConfiguration().GetClientConfiguration().GetTimeCriticalMark();
    if (work.mDuration <= used + critical) {
      message = LoadString(session_text::kCannotUseMachine) +
                LoadString(session_text::kUserHasNoQuotaMinutes);
      return false;
    }
  } else {
    mSessionData->SetReservation(work);
    SetSessionTexts(DurationLimit::kNoLimit);
  }
  SelectSubState(!mStandalone);
  Leave(&mSession->GetInProgressState());
  ReportDebug(4,
              "CUserAuthenticationSessionState::AuthenticateRecoveredStandalone - Session duration "
              "is %ld minute(s).",
              static_cast<long>(mSessionData->GetReservation().mDuration / 60));
  return true;
}

bool CUserAuthenticationSessionState::CompleteReserved(CString& message) {
  CReservation work = mReservation;
  const COleDateTime bookedStart = work.mStartTime;
  const COleDateTime now = COleDateTime::GetCurrentTime();
  if (!work.IsBlockReservation() && !HasTimeToRun(work, now)) {
    // The log-on counts the closing minute as open, but a session started
    // now would end at the next tick as 0 minutes for the server, spending
    // the patron's turn on nothing: refused as a walk-up is, and the hold
    // ends.
    message = LoadString(session_text::kOutsideAccessPeriod);
    mSession->NoteHoldSpent();
    return false;
  }
  if (work.mSemiReservedHold) {
    // The user logs on before the planned reservation's start: the server
    // must still hold it.
    CReservation active = work;
    if (!mSessionData->GetReservationLookups().ScheduledReservationActive(active)) {
      message = LoadString(session_text::kInvalidScheduledReservation);
      work.mStartTime = now;
      mSessionData->SetReservation(work);
      return false;
    }
    const int64_t toStart = SecondsBetween(now, work.mStartTime);
    if (work.IsBlockReservation()) {
      // The block's end stays where it was.
      work.mDuration = SaturateToInt32(int64_t{work.mDuration} + toStart);
    } else {
      work.mDuration = TakeOverCap(work, toStart + work.mDuration);
    }
    if (now < work.mStartTime) {
      work.mStartTime = now;
    }
    mSessionData->GetSessionTime().Start();
  } else if (work.IsBlockReservation()) {
    // Only the rest of the block is left. A block that ended while its
    // patron was logging on leaves nothing: no session of no time starts,
    // and the hold's end moves the computer on.
    const int64_t rest = SecondsBetween(now, work.mStartTime) + work.mDuration;
    if (rest <= 0) {
      message = LoadString(session_text::kInvalidScheduledReservation);
      return false;
    }
    work.mDuration = SaturateToInt32(rest);
    work.mStartTime = now;
    mSessionData->SetReservation(work);
    mSessionData->GetSessionTime().Start();
  } else if (work.IsQueuedReservation()) {
    // The full duration counts from the log-on; the hold was waiting.
    mSessionData->SetWaitSeconds(SaturateToInt32(SecondsBetween(work.mStartTime, now)));
    work.mStartTime = now;
    mSessionData->SetReservation(work);
    mSessionData->GetSessionTime().Start();
  }
  // A scheduled reservation without a hold keeps its start and its running
  // stopwatch: its time counts from the reservation's start.
  work.mStandAlone = mStandalone;
  work.mServerAuthenticated = !mStandalone;
  RecordDesktopAccount(work);
  // A clashing session elsewhere does not refuse a reserved log-on.
  CString ignored;
  StartSession(work, ignored);
  if (work.mSemiReservedHold) {
    const CString start = TimeOfDay(bookedStart);
    mSession->SetLastMessage(FormatResource(session_text::kScheduledStartingEarly, start, start) +
                             CString("\n\n") + mSession->GetLastMessage());
  }
  SelectSubState(!mStandalone);
  Leave(&mSession->GetInProgressState());
  ReportDebug(4,
              "CUserAuthenticationSessionState::AuthenticateReserved - Session duration is %ld "
              "minute(s).",
              static_cast<long>(mSessionData->GetReservation().mDuration / 60));
  return true;
}

bool CUserAuthenticationSessionState::HasTimeToRun(const CReservation& held,
                                                   const COleDateTime& now) {
  // A queued patron's time, and an early start's, counts from now; a
  // scheduled reservation's from its start, which may have passed.
  CReservation probe = held;
  if (probe.IsQueuedReservation() || probe.mSemiReservedHold || now < probe.mStartTime) {
    probe.mStartTime = now;
  }
  const DurationLimit limit = CSessionStateUtilities::GetMaximumDuration(probe, *mSessionData);
  if (limit.reason == DurationLimit::kNoLimit) {
    return true;
  }
  return int64_t{limit.seconds} - SecondsBetween(probe.mStartTime, now) > 0;
}

int32_t CUserAuthenticationSessionState::TakeOverCap(const CReservation& work, int64_t toEnd) {
  return reserved_logon::TakeOverCap(
      work, toEnd,
      mSessionData->GetConfiguration().GetClientConfiguration().GetMaxReservationDuration());
}

void CUserAuthenticationSessionState::EndReservationHeldForStaff(int32_t endType) {
  const CReservation& held = mSessionData->GetReservation();
  if (held.mRecovered) {
    EndRecoveredSession();
  } else if (staff_logon::EndsHeldReservation(held)) {
    EndHeldReservation(endType);
  }
}

bool CUserAuthenticationSessionState::StartSession(CReservation& reservation, CString& message) {
  const DurationLimit limit =
      CSessionStateUtilities::GetMaximumDuration(reservation, *mSessionData);
  int32_t reason = DurationLimit::kNoLimit;
  if (!reservation.IsBlockReservation() && limit.seconds < reservation.mDuration) {
    reservation.mDuration = limit.seconds;
    reason = limit.reason;
  }
  reservation.mMaxDuration =
      reservation.IsBlockReservation() ? reservation.mDuration : limit.seconds;
  mSessionData->SetReservation(reservation);
  SetSessionTexts(reason);
  // Saved before the server hears of it: a daemon stopped during the
  // exchange finds the session at its next start and ends it with the
  // server, which may already hold it open.
  mSessionData->Save(CRecoveredSessionState::kName);

  const CReservation& started = mSessionData->GetReservation();
  try {
    RVServerLink::ReplyPacket reply = mServerLink->SessionStart(
        reservation.mLogonId,
        reservation.mAlias.IsEmpty() ? reservation.mLogonId : reservation.mAlias,
        started.mStartTime, started.mDuration / 60, reservation.mType, kStartKindUser,
        mSessionData->GetWaitSeconds() / 60,
        reservation.IsBlockReservation() && reservation.mUseGuestAccount);
    int32_t status = 0;
    // Decode answers true for a null field.
    if (!reply || reply->DecodeInteger32(&status)) {
      ThrowLocatedException(__FILE__, __LINE__, "CUserAuthenticationSessionState::StartSession",
                            "Invalid packet format. Error code not found.");
    }
    if (status != 0) {
      CString text;
      reply->DecodeString(&text);
      ReportInfo("CUserAuthenticationSessionState::StartSession - Ravelo Server error: %s (%s).",
                 Esc(LoadString(static_cast<uint32_t>(status))).c_str(), Esc(text).c_str());
      if (status == kStatusSessionClashing) {
        message = FormatResource(session_text::kUserHasActiveSession, text, text);
        return false;
      }
    }
  } catch (...) {
    // The session starts all the same: an unreachable server never refuses
    // one.
    ReportError("CUserAuthenticationSessionState::StartSession - Failed to send SessionStart.");
  }
  return true;
}

void CUserAuthenticationSessionState::SetSessionTexts(int32_t reason) {
  if (reason < DurationLimit::kNoLimit || reason > DurationLimit::kPlannedReservation) {
    return;
  }
  const CReservation& reservation = mSessionData->GetReservation();
  const int32_t remaining =
      SaturateToInt32(int64_t{reservation.mDuration} - SecondsOn(mSessionData->GetSessionTime()));
  const CString left = FormatDuration(remaining);
  mSession->SetPrompt(FormatResource(session_text::kIconInfoPrompt, left, left));
  if (reason == DurationLimit::kNoLimit) {
    mSession->SetTitle(LoadString(session_text::kIconInfoTitle));
    mSession->SetReason(CString());
    return;
  }
  mSession->SetTitle(LoadString(session_text::kIconInfoTitleReducedDuration));
  if (reason == DurationLimit::kAccessPeriod) {
    const CClientAccessPeriods& periods = mSessionData->GetConfiguration().GetClientAccessPeriods();
    COleDateTime closing;
    bool alwaysOpen = false;
    if (periods.GetClosingTime(&closing, reservation.mStartTime, &alwaysOpen) && !alwaysOpen) {
      CString text;
      periods.FormatClosingTime(&text, reservation.mStartTime, closing);
      mSession->SetReason(FormatResource(session_text::kReasonSessionReducedAccess, text, text));
    }
  } else if (reason == DurationLimit::kQuota) {
    mSession->SetReason(LoadString(session_text::kReasonSessionReducedQuota));
  } else {
    COleDateTime start;
    if (mSessionData->GetReservationLookups().GetNextStartTime(start)) {
      const CString text = TimeOfDay(start);
      mSession->SetReason(FormatResource(session_text::kReasonSessionReducedScheduled, text, text));
    } else {
      mSession->SetReason(CString());
    }
  }
}

void CUserAuthenticationSessionState::RecordDesktopAccount(const CReservation& work) {
  // What the login window asks for once the first call is accepted
  // ("ShouldUseBlockGuestAccount", then "GetBlockGuestLogin" or
  // "GetNetworkLogin").
  mSessionData->SetDesktopAccount(work.mUseGuestAccount ? work.mGuestId
                                                        : mSessionData->GetLogonAccount());
}

void CUserAuthenticationSessionState::SelectSubState(bool serverAuthenticated) {
  CInProgressSessionState& inProgress = mSession->GetInProgressState();
  if (serverAuthenticated) {
    inProgress.ChangeSubState(&inProgress.GetAuthenticatedSubState(), nullptr);
    return;
  }
  // A new stand-alone session tries again to reach the server, whatever
  // became of the last one's attempts.
  CStandAloneSubState& standalone = inProgress.GetStandAloneSubState();
  inProgress.ChangeSubState(&standalone, nullptr);
  standalone.ClearReAuthenticationFailed();
}

void CUserAuthenticationSessionState::EndRecoveredSession() {
  resting_state::RecordEnd(*mHistorian, mSessionData->GetReservation(),
                           mSessionData->GetSavedElapsedSeconds() / 60, CTransaction::kSessionEnded,
                           [this] { mSessionData->Reset(); });
}

void CUserAuthenticationSessionState::EndHeldReservation(int32_t endType) {
  resting_state::RecordEnd(*mHistorian, mSessionData->GetReservation(),
                           SaturateToInt32(SecondsOn(mSessionData->GetSessionTime()) / 60), endType,
                           [this] { mSessionData->Reset(); });
}

void CUserAuthenticationSessionState::ResumeSessionTimer() {
  mSessionData->GetSessionTime().StartWithOffset(
      0, SaturateToInt32(SecondsBetween(mSessionData->GetReservation().mStartTime,
                                        COleDateTime::GetCurrentTime())));
}

// ---- Cancelling and the log-on time-out ----

void CUserAuthenticationSessionState::CancelUserAuthentication() {
  HXTraceScope trace("CUserAuthenticationSessionState::CancelUserAuthentication", 0,
                     kCategoryApplication);
  Leave(RestingState());
}

bool CUserAuthenticationSessionState::Cancel(const CString& logonId, CString& message) {
  if (resting_state::HoldsReservationOf(*mSessionData, logonId)) {
    CancelUserAuthentication();
    return true;
  }
  return CSessionState::Cancel(logonId, message);
}

void CUserAuthenticationSessionState::CommenceUserAuthentication() {
  mSessionData->GetLogonTime().Start();
  if (mPendingLogon) {
    return;  // the log-on under way keeps its reservation and its start
  }
  // A walk-up hold the login window takes for a new attempt (the cancel of
  // the last one never came) belongs to this attempt: whoever logs on now
  // does not start with the time of everyone before them spent.
  CReservation held = mSessionData->GetReservation();
  if (held.IsImmediateReservation() && !held.mRecovered) {
    held.mStartTime = COleDateTime::GetCurrentTime();
    mSessionData->SetReservation(held);
    mSessionData->GetSessionTime().Start();
  }
}

COleDateTimeSpan CUserAuthenticationSessionState::GetRemainingSpan() {
  return SpanOfSeconds(RemainingSeconds());
}

bool CUserAuthenticationSessionState::IsRemainingSpanRunning() {
  return true;
}

int64_t CUserAuthenticationSessionState::RemainingSeconds() {
  const int64_t untilNext =
      resting_state::SecondsToNextReservation(*mSessionData, COleDateTime::GetCurrentTime());
  const int64_t logonLeft = LogonTimeoutSeconds() - SecondsOn(mSessionData->GetLogonTime());
  return std::min(untilNext, logonLeft);
}

int32_t CUserAuthenticationSessionState::GetRemainingSpanPercentage() {
  const int64_t timeout = LogonTimeoutSeconds();
  const int64_t percentage = 100 - SecondsOn(mSessionData->GetLogonTime()) * 100 / timeout;
  return static_cast<int32_t>(std::clamp<int64_t>(percentage, 0, 100));
}

COleDateTimeSpan CUserAuthenticationSessionState::GetElapsedSpan() {
  return SpanOfSeconds(SecondsOn(mSessionData->GetLogonTime()));
}

bool CUserAuthenticationSessionState::IsExpired() {
  if (RemainingSeconds() > 0) {
    return false;
  }
  mSession->NoteLogonRanOut();
  Leave(RestingState());
  const bool expired = mSession->IsExpired();
  // Heard once the event in hand has published the ended log-on.
  RVSessionEvents::AtEventEnd([] { HXBroadcastListener::PostBroadcast(kSessionTimeoutBroadcast); });
  return expired;
}

int32_t CUserAuthenticationSessionState::GetServerState() {
  return mSessionData->GetReservation().mRecovered ? kClientStateInUse : kClientStateReserved;
}

bool CUserAuthenticationSessionState::IsReserved() {
  return true;
}

void CUserAuthenticationSessionState::PopulateReservation(const CReservation& reservation) {
  HXTraceScope trace("CUserAuthenticationSessionState::PopulateReservation", 0,
                     kCategoryApplication);
  // As the reserved state holds it: the hold is timed from its start.
  mSessionData->SetReservation(reservation);
  mSessionData->GetSessionTime().StartWithOffset(
      0, SaturateToInt32(SecondsBetween(reservation.mStartTime, COleDateTime::GetCurrentTime())));
  mSession->GetReservedState().Save();
  if (mPendingLogon && *mPendingLogon != kPendingAdministrator &&
      *mPendingLogon != kPendingLibrarian) {
    ReportInfo(
        "CUserAuthenticationSessionState::PopulateReservation - A reservation arrived during the "
        "log-on; the pending log-on is dropped.");
    mPendingLogon.reset();
    mLogonDisplaced = true;
  }
}

bool CUserAuthenticationSessionState::OnScheduledReservation(int32_t action,
                                                             const COleDateTime& start) {
  HXTraceScope trace("CUserAuthenticationSessionState::OnScheduledReservation", 0,
                     kCategoryApplication);
  if (action != 1) {
    return true;
  }
  // The same rule as while the computer is held for the reservation.
  return resting_state::FitsAfterHeldReservation(*mSessionData, start);
}
