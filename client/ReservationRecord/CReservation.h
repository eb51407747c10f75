// CReservation: one reservation of the computer: who holds it, of which kind,
// from when and for how long, and what the user may do with it.
//
// A plain value: every holder (the session data, the scheduled-reservation
// list, the reservation manager, the plug-in's port) keeps its own copy, and
// copies are made freely. It reaches disk only inside its owners' records,
// through Serialize, which writes one archive item per member in declaration
// order (16 texts, 12 bools, 7 integers and 1 date-time: 336 bytes plus the
// texts' ISO Latin-1 bytes).
//
// No lock: each copy belongs to one holder, which guards it with its own lock
// and hands copies to other threads. The members (CReservationFields) are
// public because the session and reservation classes read and write them
// directly.

#ifndef RAVELO_CLIENT_RESERVATIONRECORD_CRESERVATION_H_
#define RAVELO_CLIENT_RESERVATIONRECORD_CRESERVATION_H_

#include <cstdint>

#include "client/Utilities/RVSerializableObject.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVMemoryFile;

// The members of a reservation, each with its default, in the order the
// record stores them. A reservation is made from one, naming the members it
// sets:
//
//   CReservation({.mLogonId = id, .mStartTime = start,
//                 .mType = CReservation::kQueuedReservation});
//
// (designated initializers follow this order; the compiler refuses another).
// Every member states its default, so that naming some leaves the others at
// theirs without a warning.
struct CReservationFields {
  // The kind of a reservation. A value read from a file may be none of these;
  // it then passes none of the type tests.
  enum ReservationType : int32_t {
    kNoReservation = 0,         // the computer is held for nobody
    kImmediateReservation = 1,  // a walk-up log-on
    kQueuedReservation = 2,     // the server assigned a waiting patron
    kScheduledReservation = 4,  // booked in advance for one patron
    kBlockReservation = 8,      // a span booked with its own password and guest account
  };

  // The patron's alias, shown in place of the logon id.
  CString mAlias{};
  // True until the server has decided on the session.
  bool mStandAlone = true;
  // The server verified this log-on.
  bool mServerAuthenticated = false;
  // Seconds reserved.
  int32_t mDuration = 0;
  CString mFirstName{};
  // An account the server made on the spot.
  bool mExpress = false;
  // The session was recovered after the daemon restarted.
  bool mRecovered = false;
  CString mLastName{};
  // Seconds the session may last at most: the earliest of access-period
  // close, quota and next planned reservation.
  int32_t mMaxDuration = 0;
  // The network account for the operating system's log-in.
  CString mNetworkLogonId{};
  CString mNetworkPassword{};
  // Quota and permission checks are skipped.
  bool mPriority = false;
  // Without leading or trailing blanks.
  CString mLogonId{};
  // The password given at log-on.
  CString mPassword{};
  // The logon id as the user typed it.
  CString mTypedLogonId{};
  // Seconds the user may still use; -1 is unlimited.
  int32_t mQuota = -1;
  bool mSessionsLeft = true;
  // The server's id of a planned reservation; 0 otherwise.
  int32_t mReservationId = 0;
  // This planned reservation holds the computer semi-reserved.
  bool mSemiReservedHold = false;
  // Now, unless named.
  COleDateTime mStartTime = COleDateTime::GetCurrentTime();
  CString mStartupFile{};
  ReservationType mType = kNoReservation;
  // The server's two texts about the user's other active session, joined by
  // ": ".
  CString mActiveSessionText{};
  bool mHasActiveSession = false;
  // The fourth text of the server's user information; only kept.
  CString mUserInfoText{};
  bool mGroupPermission = false;
  // Not 0 while the user waits in the server's queue.
  int32_t mQueuedReservationSeconds = 0;
  bool mTypePermission = false;
  // Block reservations: description, owner, password and guest account.
  CString mDescription{};
  CString mOwner{};
  CString mBlockPassword{};
  bool mUseGuestAccount = false;
  // Without leading or trailing blanks.
  CString mGuestId{};
  CString mGuestPassword{};
  // Fields 9 and 10 of the server's queued-reservation reply; only kept.
  int32_t mQueueReplyValue = 0;
  bool mQueueReplyFlag = false;
};

class CReservation : public RVSerializableObject, public CReservationFields {
 public:
  // Every member at its default; the start time is now.
  CReservation() = default;
  // A reservation of the named members, every other one at its default. The
  // logon id and the guest id lose their leading and trailing white space;
  // the other texts are kept as given.
  explicit CReservation(CReservationFields fields);
  CReservation(const CReservation& other) = default;
  CReservation& operator=(const CReservation& other) = default;
  ~CReservation() override;

  // Every member back to its default; the start time becomes now.
  void Clear();

  // Writes or reads the 36 members in declaration order. A failed read
  // raises the archive's HXException; the members read before it keep their
  // new values.
  void Serialize(RVMemoryFile& archive, bool storing) override;

  bool IsNoReservation() const { return mType == kNoReservation; }
  bool IsImmediateReservation() const { return mType == kImmediateReservation; }
  bool IsQueuedReservation() const { return mType == kQueuedReservation; }
  bool IsScheduledReservation() const { return mType == kScheduledReservation; }
  bool IsBlockReservation() const { return mType == kBlockReservation; }
  // Scheduled or block.
  bool IsPlannedReservation() const {
    return mType == kScheduledReservation || mType == kBlockReservation;
  }

  bool IsServerAuthenticated() const { return mServerAuthenticated; }
  void SetServerAuthenticated(bool authenticated) { mServerAuthenticated = authenticated; }
  bool GetUseGuestAccount() const { return mUseGuestAccount; }
  CString GetDescription() const { return mDescription; }
  CString GetOwner() const { return mOwner; }
  CString GetBlockPassword() const { return mBlockPassword; }
  CString GetGuestId() const { return mGuestId; }
  CString GetGuestPassword() const { return mGuestPassword; }
};

#endif  // RAVELO_CLIENT_RESERVATIONRECORD_CRESERVATION_H_
