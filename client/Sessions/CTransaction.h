// CTransaction: the record of one finished session as the server's
// "sessionend" takes it: who, under which reservation, from when, for how
// many minutes, and how the session ended. The historian sends it, and keeps
// it in a cache file while the server does not take it.
//
// Its place in the stored list is its creation time; the list removes a
// record only when every field matches (two may share a creation time). A
// plain value: each holder (the historian, the transaction list) guards its
// own copies. It carries the patron's password (the server's "sessionend"
// wants it), so it is never logged and reaches disk only in the encrypted
// 0600 cache files.

#ifndef RAVELO_CLIENT_SESSIONS_CTRANSACTION_H_
#define RAVELO_CLIENT_SESSIONS_CTRANSACTION_H_

#include <cstdint>

#include "client/Utilities/RVSerializableIndexedObject.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVMemoryFile;

class CTransaction : public RVSerializableIndexedObject {
 public:
  // How a session ended (the server's session end types).
  enum EndType : int32_t {
    kSessionEnded = 0,
    kHoldExpired = 1,           // a reserved hold expired without a log-on
    kEndedByAdministrator = 2,  // a queued or scheduled hold ended by an administrator's log-on
    kEndedByLibrarian = 3,      // the same, by a librarian's log-on
  };

  // Numbers 0, flags false, texts empty, both dates the base date.
  CTransaction();
  // Created now (the installed clock). A negative duration counts as 0.
  CTransaction(int32_t durationMinutes,
               bool express,
               const CString& logonId,
               const CString& password,
               bool serverAuthenticated,
               int32_t reservationId,
               int32_t reservationType,
               int32_t endType,
               const COleDateTime& startTime);
  CTransaction(const CTransaction& other) = default;
  CTransaction& operator=(const CTransaction& other) = default;
  ~CTransaction() override;

  // The ten fields in their fixed order (duration as Int32, creation time,
  // express, logon id, password, server-authenticated, reservation id,
  // reservation type, end type, start time).
  void Serialize(RVMemoryFile& archive, bool storing) override;
  // Created later than |other|.
  bool IsGreaterThan(const RVSerializableIndexedObject& other) const override;
  // Created at the same time as |other|.
  bool IsEqualTo(const RVSerializableIndexedObject& other) const override;

  uint32_t mDuration = 0;  // minutes
  COleDateTime mCreated;
  bool mExpress = false;
  CString mLogonId;
  CString mPassword;
  bool mServerAuthenticated = false;
  int32_t mReservationId = 0;
  int32_t mReservationType = 0;
  int32_t mEndType = kSessionEnded;
  COleDateTime mStartTime;
};

#endif  // RAVELO_CLIENT_SESSIONS_CTRANSACTION_H_
