/*
 * Turns a reservation into archive items and back. Serialize walks the members in one fixed order
 * and hands each one to a helper for its type. The storing flag makes each helper either write or
 * read, so a single list of calls sets the record layout in both directions. The constructor also
 * trims the two ids.
 */
#include "client/ReservationRecord/CReservation.h"

#include <utility>

#include "client/Utilities/RVMemoryFile.h"

namespace {

// One routine for both directions keeps the order of storing and loading the
// same by construction.
void SerializeText(RVMemoryFile& archive, bool storing, CString& value) {
  if (storing) {
    archive.WriteString(value);
  } else {
    archive.ReadString(value);
  }
}

void SerializeBool(RVMemoryFile& archive, bool storing, bool& value) {
  if (storing) {
    archive.WriteBool(value);
  } else {
    archive.ReadBool(value);
  }
}

void SerializeInt(RVMemoryFile& archive, bool storing, int32_t& value) {
  if (storing) {
    archive.WriteInt32(value);
  } else {
    archive.ReadInt32(value);
  }
}

void SerializeDate(RVMemoryFile& archive, bool storing, COleDateTime& value) {
  if (storing) {
    archive.WriteDateTime(value);
  } else {
    archive.ReadDateTime(value);
  }
}

}  // namespace

CReservation::CReservation(CReservationFields fields) : CReservationFields(std::move(fields)) {
  // Only these two ids are trimmed, at both ends: " jsmith " becomes "jsmith", while mTypedLogonId
  // keeps what was typed.
  for (CString* text : {&mLogonId, &mGuestId}) {
    text->TrimLeft();
    text->TrimRight();
  }
}

CReservation::~CReservation() = default;

// The defaults come from CReservationFields' initializers, so a new member needs no change here.
void CReservation::Clear() {
  *this = CReservation();
}

void CReservation::Serialize(RVMemoryFile& archive, bool storing) {
  // This order is the stored layout. Moving, adding or removing a call here makes records written
  // before the change load into the wrong members.
  SerializeText(archive, storing, mAlias);
  SerializeBool(archive, storing, mStandAlone);
  SerializeBool(archive, storing, mServerAuthenticated);
  SerializeInt(archive, storing, mDuration);
  SerializeText(archive, storing, mFirstName);
  SerializeBool(archive, storing, mExpress);
  SerializeBool(archive, storing, mRecovered);
  SerializeText(archive, storing, mLastName);
  SerializeInt(archive, storing, mMaxDuration);
  SerializeText(archive, storing, mNetworkLogonId);
  SerializeText(archive, storing, mNetworkPassword);
  SerializeBool(archive, storing, mPriority);
  SerializeText(archive, storing, mLogonId);
  SerializeText(archive, storing, mPassword);
  SerializeText(archive, storing, mTypedLogonId);
  SerializeInt(archive, storing, mQuota);
  SerializeBool(archive, storing, mSessionsLeft);
  SerializeInt(archive, storing, mReservationId);
  SerializeBool(archive, storing, mSemiReservedHold);
  // The only date-time item in the record.
  SerializeDate(archive, storing, mStartTime);
  SerializeText(archive, storing, mStartupFile);
  // The enum goes through an int32_t because the helper takes one. On loading, any stored integer
  // is cast back, so 3 becomes a type that passes none of the type tests.
  int32_t type = mType;
  SerializeInt(archive, storing, type);
  mType = static_cast<ReservationType>(type);
  SerializeText(archive, storing, mActiveSessionText);
  SerializeBool(archive, storing, mHasActiveSession);
  SerializeText(archive, storing, mUserInfoText);
  SerializeBool(archive, storing, mGroupPermission);
  SerializeInt(archive, storing, mQueuedReservationSeconds);
  SerializeBool(archive, storing, mTypePermission);
  SerializeText(archive, storing, mDescription);
  SerializeText(archive, storing, mOwner);
  SerializeText(archive, storing, mBlockPassword);
  SerializeBool(archive, storing, mUseGuestAccount);
  SerializeText(archive, storing, mGuestId);
  SerializeText(archive, storing, mGuestPassword);
  SerializeInt(archive, storing, mQueueReplyValue);
  SerializeBool(archive, storing, mQueueReplyFlag);
}
