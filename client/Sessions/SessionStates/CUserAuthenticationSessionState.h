// CUserAuthenticationSessionState ("UserAuthenticationSessionState"): a log-on
// is under way at the login window.
//
// A log-on takes two calls from the authorization plug-in. The first
// (AuthenticateAdmin, AuthenticateLibrarian, AuthenticateUser or
// RegisterExpressUser) checks who is logging on and whether they may, in the
// order the refusals are reported (configuration loaded, computer active,
// walk-ups allowed, access period, password, stand-alone allowed, holder of
// the reservation, express user, other sessions, quota and permissions,
// network account), records the network account the login window will use,
// and remembers which kind of log-on is pending with a work copy of the
// reservation. Nothing else changes: a refused first call leaves the pending
// log-on as it was, a successful one replaces it. The second call,
// AuthenticateComplete, fixes the session's duration, records a reservation
// the log-on ends, tells the server ("sessionstart") and moves the session to
// the in-progress state with the sub-state the kind calls for.
//
// Leaving the state in any way (completion, cancelling, the log-on time-out)
// drops the pending log-on, so AuthenticateComplete completes only what a
// first call of the same stay accepted.
//
// An administrator is whoever the system's own user and group databases put
// in the group named by the preference "Administrator Group" (default
// "sudo"), asked through platform::GetUserGroups(); no server, configuration
// or access period is consulted, so an administrator can log on while the
// server is away.
//
// The operations here are the state's own; what serves one road only (the
// walk-up, reserved, recovered and staff log-ons) sits in LogonRoads/, as
// free functions over the collaborators handed to them.
//
// Owned by the session, like every state (CSessionState says how states are
// called and locked). Passwords pass through here but are never logged.

#ifndef RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_
#define RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_

#include <cstdint>
#include <optional>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/SessionStates/CSessionState.h"
#include "client/Sessions/SessionStates/LogonRoads/StaffLogon.h"

class RVServerLink;

class CUserAuthenticationSessionState : public CSessionState {
 public:
  static constexpr char kName[] = "UserAuthenticationSessionState";
  // The preference naming the group whose members may log on as
  // administrators, and its default (see StaffLogon).
  static constexpr const char* kAdministratorGroupDomain = staff_logon::kAdministratorGroupDomain;
  static constexpr const char* kAdministratorGroupKey = staff_logon::kAdministratorGroupKey;
  static constexpr const char* kDefaultAdministratorGroup = staff_logon::kDefaultAdministratorGroup;
  // The log-on time-out used when the configuration gives none (0 or less).
  static constexpr int32_t kDefaultLogonTimeoutSeconds = 30;

  // The completion AuthenticateComplete runs.
  enum PendingLogon : int32_t {
    kPendingAdministrator = 0,
    kPendingImmediate = 1,
    kPendingLibrarian = 2,
    kPendingRecovered = 3,
    kPendingRecoveredStandalone = 4,
    kPendingReserved = 5,
  };

  CUserAuthenticationSessionState(CSession* session,
                                  CSessionData* sessionData,
                                  CSessionHistorian* historian,
                                  RVServerLink* serverLink);
  ~CUserAuthenticationSessionState() override;

  // --- First calls. Each returns false with the text to show in |message|
  // and changes nothing else, or records the pending log-on. ---
  bool AuthenticateAdmin(const char* logonId,
                         const char* password,
                         const char* domain,
                         CString& message) override;
  bool AuthenticateLibrarian(const char* logonId,
                             const char* password,
                             const char* domain,
                             CString& message) override;
  bool AuthenticateUser(const char* logonId,
                        const char* password,
                        const char* domain,
                        CString& message) override;
  // Asks the server for a new express account made from |logonIdSeed|; when
  // it cannot make one and stand-alone use is allowed, a local account (text
  // 60121 with the seed, a four-digit password) logs on without the server.
  // Then pending as a walk-up log-on.
  bool RegisterExpressUser(const CString& logonIdSeed, CString& message) override;

  // --- The second call. ---
  // Nothing pending: false with "Ravelo Error:  Please restart this
  // computer.", or with text 60022 when a reservation handed over during
  // the log-on dropped it (PopulateReservation). A completion refused with a message leaves the
  // state and the pending log-on as they are.
  bool AuthenticateComplete(CString& message) override;

  // Back to the recovered, semi-reserved or reserved state, whichever holds
  // the session's reservation.
  void CancelUserAuthentication() override;
  // The server cancels the log-on of the reservation's holder.
  bool Cancel(const CString& logonId, CString& message) override;

  // --- The log-on time-out, counted on the session data's log-on
  // stopwatch. ---
  // The login window begins a log-on while an earlier one is still here (a
  // patron the server refused, say): the time-out counts from this one, so
  // that the earlier one's never ends it halfway. With no log-on pending, a
  // walk-up hold (not a recovered one) is this attempt's: its start and its
  // hold time are renewed too, so a hold reused attempt after attempt never
  // hands one patron the time the others spent.
  void CommenceUserAuthentication() override;
  COleDateTimeSpan GetRemainingSpan() override;
  // Always: the log-on's own limit counts down.
  bool IsRemainingSpanRunning() override;
  int32_t GetRemainingSpanPercentage() override;
  COleDateTimeSpan GetElapsedSpan() override;
  // When the time is up: back to rest (as CancelUserAuthentication), then
  // the resting state's own answer, and "com.halvex.ravelo.sessiontimeout".
  bool IsExpired() override;

  int32_t GetServerState() override;
  bool IsReserved() override;
  // A reservation handed over while the log-on runs (the log-on began on a
  // hold whose hand-over was still on its way): it replaces the walk-up
  // hold and its hold time starts, so a later time-out or cancel rests
  // held for it. A pending patron's log-on is dropped: only the
  // reservation's holder may log on now, through a new first call. A
  // pending staff log-on stays; it ends the hold when it completes.
  void PopulateReservation(const CReservation& reservation) override;
  bool OnScheduledReservation(int32_t action, const COleDateTime& start) override;

  // For tests: the pending kind, if any, and the work reservation.
  std::optional<PendingLogon> GetPendingLogonForTesting() const { return mPendingLogon; }
  const CReservation& GetWorkReservationForTesting() const { return mReservation; }
  bool IsStandaloneForTesting() const { return mStandalone; }
  bool IsEarlyStartForTesting() const { return mEarlyStart; }

 private:
  // What a successful first call records.
  void SetPending(PendingLogon kind,
                  const CReservation& reservation,
                  bool standalone,
                  bool earlyStart,
                  const CReservation& nextReservation);
  // Every change of state goes through here: it drops the pending log-on.
  void Leave(CSessionState* next);
  // The resting state that holds the session's reservation.
  CSessionState* RestingState();

  // --- The checks of a first call. ---
  bool ValidateLogon(const CReservation& reservation, CString& message);
  bool AuthenticateImmediate(const CString& typedLogonId,
                             const CString& logonId,
                             const CString& password,
                             const char* domain,
                             bool standalone,
                             CString& message);
  bool AuthenticateReserved(const CString& typedLogonId,
                            const CString& logonId,
                            const CString& password,
                            const char* domain,
                            bool standalone,
                            CString& message);
  bool AuthenticateRecovered(const CString& typedLogonId,
                             const CString& logonId,
                             const CString& password,
                             const char* domain,
                             bool standalone,
                             CString& message);
  bool AuthenticateRecoveredStandalone(const CString& typedLogonId,
                                       const CString& logonId,
                                       const CString& password,
                                       const char* domain,
                                       bool standalone,
                                       CString& message);
  void ApplyClientConfiguration(CReservation& reservation);
  // Every check passed: the session data records the network account of
  // the log-on (for an express user, or |express| when given), and the log-on
  // becomes pending as |kind|. False, with nothing pending changed, when
  // the account is refused.
  bool Accept(PendingLogon kind,
              const CReservation& reservation,
              const char* domain,
              bool standalone,
              CString& message,
              std::optional<bool> express = std::nullopt,
              bool earlyStart = false,
              const CReservation& nextReservation = CReservation());

  // --- The completions. ---
  bool CompleteAdmin();
  bool CompleteLibrarian();
  bool CompleteImmediate(CString& message);
  bool CompleteRecovered();
  bool CompleteRecoveredStandalone(CString& message);
  bool CompleteReserved(CString& message);
  // The reservation the computer held ends with the staff log-on:
  // a recovered session is reported over, a queued or scheduled hold ended
  // as |endType|.
  void EndReservationHeldForStaff(int32_t endType);
  // Makes |reservation| the session's (its duration cut to the maximum),
  // saves it as a running session before the server hears of it, then sends
  // "sessionstart". False, with the text in |message|, only when the server
  // reports the user's session elsewhere (565); the caller decides what that
  // refuses and what it puts back.
  bool StartSession(CReservation& reservation, CString& message);
  void SetSessionTexts(int32_t reason);
  // The session data keeps the account the login window logs |work|'s
  // patron in to (the block's guest account when it uses one, else the
  // account the domain authentication named), so that a restarted daemon
  // knows the desktop as the session's.
  void RecordDesktopAccount(const CReservation& work);
  void SelectSubState(bool serverAuthenticated);
  void EndRecoveredSession();
  void EndHeldReservation(int32_t endType);
  void ResumeSessionTimer();
  // The duration of a session that takes over a reservation whose end is
  // |toEnd| seconds away from the session's start, within the configuration's
  // maximum reservation duration (reserved_logon::TakeOverCap).
  // Whether a session for |held| started at |now| would have any time to
  // run under the access periods and the planned reservations.
  bool HasTimeToRun(const CReservation& held, const COleDateTime& now);
  int32_t TakeOverCap(const CReservation& work, int64_t toEnd);

  int32_t LogonTimeoutSeconds();
  // Seconds until the log-on times out or the next planned reservation
  // begins, whichever comes first.
  int64_t RemainingSeconds();

  std::optional<PendingLogon> mPendingLogon;
  // A hand-over dropped the pending log-on during this stay.
  bool mLogonDisplaced = false;
  CReservation mReservation;
  bool mStandalone = false;
  bool mEarlyStart = false;
  // The express account made here when the server could not make one: it
  // runs without the server, and no later server contact can check it.
  bool mLocalExpressAccount = false;
  CReservation mNextReservation;
  RVServerLink* mServerLink;  // not owned
};

#endif  // RAVELO_CLIENT_SESSIONS_SESSIONSTATES_CUSERAUTHENTICATIONSESSIONSTATE_H_
