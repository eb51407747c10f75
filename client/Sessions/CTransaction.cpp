/*
 * Builds one finished-session record, writes or reads it as a fixed sequence of archive items, and
 * orders it against other records. Serialize runs the same SerializeItem calls for storing and for
 * loading, so the order of those calls is the file layout. IsGreaterThan and IsEqualTo look at
 * mCreated alone, so two records created at the same moment compare equal even when every other
 * field differs.
 */
#include "client/Sessions/CTransaction.h"

#include <algorithm>

#include "client/Utilities/RVArchiveItem.h"

CTransaction::CTransaction() = default;

// mCreated is stamped from the current clock here, not taken from startTime. The std::max runs
// before the cast, so durationMinutes of -5 becomes 0 rather than wrapping to a huge unsigned
// count.
CTransaction::CTransaction(int32_t durationMinutes,
                           bool express,
                           const CString& logonId,
                           const CString& password,
                           bool serverAuthenticated,
                           int32_t reservationId,
                           int32_t reservationType,
                           int32_t endType,
                           const COleDateTime& startTime)
    : mDuration(static_cast<uint32_t>(std::max<int32_t>(durationMinutes, 0))),
      mCreated(COleDateTime::GetCurrentTime()),
      mExpress(express),
      mLogonId(logonId),
      mPassword(password),
      mServerAuthenticated(serverAuthenticated),
      mReservationId(reservationId),
      mReservationType(reservationType),
      mEndType(endType),
      mStartTime(startTime) {}

CTransaction::~CTransaction() = default;

void CTransaction::Serialize(RVMemoryFile& archive, bool storing) {
  // The duration travels as a signed item; minutes never reach 2^31.
  int32_t duration = static_cast<int32_t>(mDuration);
  SerializeItem(archive, storing, duration);
  // On a store this round trip leaves mDuration unchanged; on a load it takes the value just read.
  mDuration = static_cast<uint32_t>(duration);
  // Each item keeps its place in the sequence: moving one would make files already written load
  // into the wrong fields.
  SerializeItem(archive, storing, mCreated);
  SerializeItem(archive, storing, mExpress);
  SerializeItem(archive, storing, mLogonId);
  SerializeItem(archive, storing, mPassword);
  SerializeItem(archive, storing, mServerAuthenticated);
  SerializeItem(archive, storing, mReservationId);
  SerializeItem(archive, storing, mReservationType);
  SerializeItem(archive, storing, mEndType);
  SerializeItem(archive, storing, mStartTime);
}

bool CTransaction::IsGreaterThan(const RVSerializableIndexedObject& other) const {
  // |other| must really be a CTransaction, because this downcast is unchecked; the same holds for
  // IsEqualTo.
  return mCreated > static_cast<const CTransaction&>(other).mCreated;
}

bool CTransaction::IsEqualTo(const RVSerializableIndexedObject& other) const {
  return mCreated == static_cast<const CTransaction&>(other).mCreated;
}
