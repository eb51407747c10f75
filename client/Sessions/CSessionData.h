// CSessionData: what every state of the session shares: the configuration,
// the stopwatches and counters of the running session, the reservation it
// runs under, the user, and the recoverable part that is kept in the cache
// file "RVClientSessionData.bin" so that a session survives a restart of the
// daemon (CSession::Recover reads it back).
//
// The file holds the session stopwatch's seconds at the save, the name of
// the state that saved it (the reserved state saves its own name, a running
// session the recovered state's, Reset an empty one), the reservation's 36
// fields, then whether the session runs on a local account (a bool), then
// the account the log-on gave the desktop (a text). It loads whole or not at
// all: a missing, damaged or short file leaves elapsed 0, an empty name and
// the default reservation. The last two items may be missing (a file of an
// older daemon, which also ignores them): they then read as "not local" and
// "no account known".
//
// Owned by value by the CSession, which hands the states a pointer to it.
// No lock of its own: every call runs under the session's lock, on whichever
// thread holds it. The collaborators are not owned and outlive it.

#ifndef RAVELO_CLIENT_SESSIONS_CSESSIONDATA_H_
#define RAVELO_CLIENT_SESSIONS_CSESSIONDATA_H_

#include <cstdint>
#include <optional>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CUser.h"
#include "client/Utilities/ElapsedTime.h"
#include "client/Utilities/RVSerializableObject.h"
#include "library/mfc/CString.h"

class CConfiguration;
class CSessionHistorian;
class RVDomainCredentials;
class RVMemoryFile;
class RVReservationLookups;
class RVServerLink;

// What the session, its data and its states work with; none is owned. Every
// pointer is set: production wires the daemon's objects, tests their fakes.
struct SessionCollaborators {
  RVServerLink* server_link = nullptr;
  CSessionHistorian* historian = nullptr;
  CConfiguration* configuration = nullptr;
  RVReservationLookups* reservations = nullptr;
  RVDomainCredentials* credentials = nullptr;
  // The session's loop checker, which the user's operations check with;
  // set by the session. Null: no check.
  const platform::SequenceChecker* sequence = nullptr;
};

class CSessionData {
 public:
  // The persistent part: the record of "RVClientSessionData.bin".
  class CRecoverableSessionData : public RVSerializableObject {
   public:
    // |reservation| is the owning session data's; not owned.
    explicit CRecoverableSessionData(CReservation* reservation);
    // Elapsed seconds (Int32), state name (String), the reservation, the
    // local-account flag (Bool; absent reads as false), the desktop's
    // account (String; absent reads as empty).
    void Serialize(RVMemoryFile& archive, bool storing) override;

    int32_t mElapsedSeconds = 0;
    CString mStateName;
    CReservation* mReservation;
    bool mLocalAccount = false;
    CString mDesktopAccount;
  };

  static constexpr char kFileName[] = "RVClientSessionData.bin";

  // Stopwatches stopped, flags false, numbers 0, the default reservation;
  // then the file is loaded.
  explicit CSessionData(const SessionCollaborators& collaborators);
  CSessionData(const CSessionData&) = delete;
  CSessionData& operator=(const CSessionData&) = delete;
  ~CSessionData();

  CReservation& GetReservation() { return mReservation; }
  // The session runs on an account made here because the server could not
  // make one (a local express account): the server cannot know it, so it is
  // never checked with the server, and only its stored password resumes it
  // after a restart. Saved with the session; Reset clears it.
  bool IsLocalAccount() const { return mRecoverableData.mLocalAccount; }
  void SetLocalAccount(bool local) { mRecoverableData.mLocalAccount = local; }
  void SetReservation(const CReservation& reservation) { mReservation = reservation; }

  // The account the running session's log-on gave the desktop (the name the
  // login window logged in: the network account, a block's guest account or
  // the patron's own); empty when not known (no session, a staff session,
  // or a session saved by an older daemon). Saved with the session, so that
  // a restarted daemon can tell whether the session's desktop is still at
  // the console; Reset clears it.
  const CString& GetDesktopAccount() const { return mRecoverableData.mDesktopAccount; }
  void SetDesktopAccount(const CString& account) { mRecoverableData.mDesktopAccount = account; }
  // The account the last domain authentication handed to the login window
  // (AuthenticateUser, AuthenticateAdministrator); not saved.
  const CString& GetLogonAccount() const { return mLogonAccount; }

  // The extension-attempted flag: no further automatic extension is to be
  // tried. TestAndSetFlag returns it and sets it.
  bool TestAndSetFlag();
  void SetFlag() { mExtensionAttempted = true; }
  void ClearFlag() { mExtensionAttempted = false; }
  bool IsFlagSet() const { return mExtensionAttempted; }

  int32_t GetWaitSeconds() const { return mWaitSeconds; }
  void SetWaitSeconds(int32_t seconds) { mWaitSeconds = seconds; }

  // How long the computer is held for the reservation: queued, the
  // configuration's queued-reservation time-out; scheduled, its
  // scheduled-reservation time-out; block, the reservation's duration; any
  // other type 0.
  int32_t GetReservationTimeout() const;

  // Writes the file with |stateName| and the session stopwatch's seconds (0
  // when it is not running). A file that cannot be written is logged by the
  // archive; the session goes on.
  void Save(const CString& stateName);
  // A staff session saves nothing of its own, so the file still holds the
  // hold from before its log-on. When that saved hold is |logonId|'s, the
  // file is cleared (a restart then cannot bring the hold back) and the
  // hold is returned; nullopt when the file holds no hold of theirs. The
  // session in memory is not touched.
  std::optional<CReservation> ClearSavedHoldOf(const CString& logonId);
  // Stops the session, log-on and lock stopwatches, clears the
  // extension-attempted flag and the wait, resets the reservation, and saves
  // with an empty name.
  void Reset();
  // Reset, then the user is forgotten.
  void Clear();

  // The domain authentication of an administrator; always true.
  bool AuthenticateAdministrator(const char* logonId,
                                 const char* password,
                                 const char* domain,
                                 CString& message);
  // The domain authentication of a user: with the configuration's logon
  // type 0 and not an express user, the patron's own logon id and password;
  // otherwise the network account, and an empty network logon id fails
  // with text 60042.
  bool AuthenticateUser(const char* logonId,
                        const char* password,
                        const char* networkLogonId,
                        const char* networkPassword,
                        const char* domain,
                        bool express,
                        CString& message);
  // The server's verification (CUser::AuthenticateHalvexUser).
  bool AuthenticateHalvexUser(CString& logonId,
                              CString& password,
                              int32_t level,
                              bool& standAlone,
                              bool& nameChanged,
                              CString& message);

  CConfiguration& GetConfiguration() { return *mConfiguration; }
  RVReservationLookups& GetReservationLookups() { return *mReservationLookups; }
  CUser& GetUser() { return mUser; }

  // Stopwatch of the current session, reservation hold or idle window.
  CElapsedTime& GetSessionTime() { return mSessionTime; }
  // Stopwatch of the current log-on.
  CElapsedTime& GetLogonTime() { return mLogonTime; }
  // Stopwatch of the workstation lock.
  CElapsedTime& GetLockTime() { return mLockTime; }
  bool IsLocked() const { return mLocked; }
  void SetLocked(bool locked) { mLocked = locked; }
  int32_t GetIdleWindow() const { return mIdleWindow; }
  void SetIdleWindow(int32_t seconds) { mIdleWindow = seconds; }
  int32_t GetLockLength() const { return mLockLength; }
  void SetLockLength(int32_t seconds) { mLockLength = seconds; }

  // What the file held at start, or the last Save wrote.
  int32_t GetSavedElapsedSeconds() const { return mRecoverableData.mElapsedSeconds; }
  const CString& GetSavedStateName() const { return mRecoverableData.mStateName; }

 private:
  void Load();

  CConfiguration* mConfiguration;
  CElapsedTime mSessionTime;
  CElapsedTime mLogonTime;
  bool mExtensionAttempted = false;
  bool mLocked = false;
  int32_t mIdleWindow = 0;
  int32_t mLockLength = 0;
  CElapsedTime mLockTime;
  int32_t mWaitSeconds = 0;
  CReservation mReservation;
  RVReservationLookups* mReservationLookups;
  CUser mUser;
  CString mLogonAccount;
  CRecoverableSessionData mRecoverableData;
};

#endif  // RAVELO_CLIENT_SESSIONS_CSESSIONDATA_H_
