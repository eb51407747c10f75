/*
 * Carries the computer's configuration record over the wire. The constructor gives every field a
 * default, DoDecode reads the fields that follow a status of 0, and DoEncode writes them back in
 * the same sequence. The packet carries no field names, so the two methods must list the fields in
 * one order and with matching types; a mismatch throws or shifts every later field. Strings,
 * signed 32-bit integers, unsigned 32-bit checksums and one-byte flags are mixed, so each read
 * uses the helper that matches its wire type.
 */
#include "library/RaveloCom/CClientConfig.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"

// Numbers start at 0 and flags at false, except mPowerOff at -1. A record with a nonzero status
// keeps these values, and an encoded default record carries them.
HXComRVClient::CClientConfig::CClientConfig()
    : mMaxDuration(0),
      mSecurityButtons(0),
      mReservationTypes(0),
      mMinScheduledPeriod(0),
      mMaxScheduledPeriod(0),
      mMaxScheduledReservations(0),
      mScheduledTimeout(0),
      mQueueTimeout(0),
      mIdleTimeout(0),
      mLogonTimeout(0),
      mLogonType(0),
      mEarlyMark(0),
      mCriticalMark(0),
      mStandaloneAllowed(false),
      mStartupToBeUsed(false),
      mGroupPermission(false),
      mTypePermission(false),
      mActive(false),
      mLockTimeout(0),
      mRebootOnLogoff(false),
      mConfigFlags(0),
      mStartupNoticeCrc(0),
      mAccessTimeCrc(0),
      mPowerOff(-1),
      mPromptsCrc(0) {}

HXComRVClient::CClientConfig::~CClientConfig() = default;

// Each read assigns at once. A null field that throws midway leaves the earlier fields decoded and
// the later ones at their prior values. The wire order differs from the declaration order: the
// group name follows the network logon fields, and the branch name comes after the five flags.
void HXComRVClient::CClientConfig::DoDecode(HXComDecodePacket& packet) {
  mDisplayName = ReadString(packet, "mDisplayName");
  mTypeName = ReadString(packet, "mTypeName");
  mThirdText = ReadString(packet, "mThirdText");
  mStartupFile = ReadString(packet, "mStartupFile");
  mNetworkLogonId = ReadString(packet, "mNetworkLogonId");
  mNetworkPassword = ReadString(packet, "mNetworkPassword");
  mGroupName = ReadString(packet, "mGroupName");
  mMaxDuration = ReadInteger32(packet, "mMaxDuration");
  mSecurityButtons = ReadInteger32(packet, "mSecurityButtons");
  mReservationTypes = ReadInteger32(packet, "mReservationTypes");
  mMinScheduledPeriod = ReadInteger32(packet, "mMinScheduledPeriod");
  mMaxScheduledPeriod = ReadInteger32(packet, "mMaxScheduledPeriod");
  mMaxScheduledReservations = ReadInteger32(packet, "mMaxScheduledReservations");
  mScheduledTimeout = ReadInteger32(packet, "mScheduledTimeout");
  mQueueTimeout = ReadInteger32(packet, "mQueueTimeout");
  mIdleTimeout = ReadInteger32(packet, "mIdleTimeout");
  mLogonTimeout = ReadInteger32(packet, "mLogonTimeout");
  mLogonType = ReadInteger32(packet, "mLogonType");
  mEarlyMark = ReadInteger32(packet, "mEarlyMark");
  mCriticalMark = ReadInteger32(packet, "mCriticalMark");
  // ReadFlag treats only 1 as true, so a 2 here decodes as false and encodes back as 0.
  mStandaloneAllowed = ReadFlag(packet, "mStandaloneAllowed");
  mStartupToBeUsed = ReadFlag(packet, "mStartupToBeUsed");
  mGroupPermission = ReadFlag(packet, "mGroupPermission");
  mTypePermission = ReadFlag(packet, "mTypePermission");
  mActive = ReadFlag(packet, "mActive");
  mBranchName = ReadString(packet, "mBranchName");
  mLockTimeout = ReadInteger32(packet, "mLockTimeout");
  mRebootOnLogoff = ReadFlag(packet, "mRebootOnLogoff");
  mConfigFlags = ReadInteger32(packet, "mConfigFlags");
  // The checksums travel unsigned; mPowerOff between them is signed because it can carry -1.
  mStartupNoticeCrc = ReadUInteger32(packet, "mStartupNoticeCrc");
  mAccessTimeCrc = ReadUInteger32(packet, "mAccessTimeCrc");
  mPowerOff = ReadInteger32(packet, "mPowerOff");
  mPromptsCrc = ReadUInteger32(packet, "mPromptsCrc");
}

// Mirrors DoDecode type for type, with flags written as 1 or 0.
void HXComRVClient::CClientConfig::DoEncode(HXComEncodePacket& packet) const {
  packet.EncodeString(mDisplayName.c_str());
  packet.EncodeString(mTypeName.c_str());
  packet.EncodeString(mThirdText.c_str());
  packet.EncodeString(mStartupFile.c_str());
  // These two are the only fields written with the extra true argument.
  packet.EncodeString(mNetworkLogonId.c_str(), true);
  packet.EncodeString(mNetworkPassword.c_str(), true);
  packet.EncodeString(mGroupName.c_str());
  packet.EncodeInteger32(mMaxDuration);
  packet.EncodeInteger32(mSecurityButtons);
  packet.EncodeInteger32(mReservationTypes);
  packet.EncodeInteger32(mMinScheduledPeriod);
  packet.EncodeInteger32(mMaxScheduledPeriod);
  packet.EncodeInteger32(mMaxScheduledReservations);
  packet.EncodeInteger32(mScheduledTimeout);
  packet.EncodeInteger32(mQueueTimeout);
  packet.EncodeInteger32(mIdleTimeout);
  packet.EncodeInteger32(mLogonTimeout);
  packet.EncodeInteger32(mLogonType);
  packet.EncodeInteger32(mEarlyMark);
  packet.EncodeInteger32(mCriticalMark);
  packet.EncodeUInteger8(mStandaloneAllowed ? 1 : 0);
  packet.EncodeUInteger8(mStartupToBeUsed ? 1 : 0);
  packet.EncodeUInteger8(mGroupPermission ? 1 : 0);
  packet.EncodeUInteger8(mTypePermission ? 1 : 0);
  packet.EncodeUInteger8(mActive ? 1 : 0);
  packet.EncodeString(mBranchName.c_str());
  packet.EncodeInteger32(mLockTimeout);
  packet.EncodeUInteger8(mRebootOnLogoff ? 1 : 0);
  packet.EncodeInteger32(mConfigFlags);
  packet.EncodeUInteger32(mStartupNoticeCrc);
  packet.EncodeUInteger32(mAccessTimeCrc);
  packet.EncodeInteger32(mPowerOff);
  packet.EncodeUInteger32(mPromptsCrc);
}
