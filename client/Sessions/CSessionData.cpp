/*
 * Keeps what the session's states share and the record that lets a session survive a restart. Load
 * runs at construction, reads the cache file into a scratch record and copies it in only when the
 * whole read succeeds. Save writes the state name and the session stopwatch's seconds with the
 * live reservation, which the recoverable record points at. Reset writes an empty name, and
 * ClearSavedHoldOf rewrites the file without touching the session in memory. The domain
 * authentications note the account they hand on, then defer to the user object.
 */
#include "client/Sessions/CSessionData.h"

#include "client/Configuration/CConfiguration.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVArchiveItem.h"
#include "client/Utilities/RVCachePath.h"
#include "library/hx/Misc.h"

CSessionData::CRecoverableSessionData::CRecoverableSessionData(CReservation* reservation)
    : mReservation(reservation) {}

void CSessionData::CRecoverableSessionData::Serialize(RVMemoryFile& archive, bool storing) {
  // Items are read back in the order they were written, with the reservation's own fields between
  // the name and the two later items.
  SerializeItem(archive, storing, mElapsedSeconds);
  SerializeItem(archive, storing, mStateName);
  mReservation->Serialize(archive, storing);
  // Added last, one after the other, so that an older daemon reads the file
  // as before (it leaves what follows its own items unread); its own files
  // end earlier and read as "not local" and "no account known".
  const auto more = [&] {
    // When storing this is always true, so both items are written. When loading it is true only
    // while unread bytes remain, so a file ending right after the reservation reads as not local
    // with no account.
    return storing || archive.GetPosition() < archive.GetBuffer().GetSize();
  };
  if (more()) {
    SerializeItem(archive, storing, mLocalAccount);
  } else {
    mLocalAccount = false;
  }
  if (more()) {
    SerializeItem(archive, storing, mDesktopAccount);
  } else {
    mDesktopAccount.Empty();
  }
}

CSessionData::CSessionData(const SessionCollaborators& collaborators)
    : mConfiguration(collaborators.configuration),
      mReservationLookups(collaborators.reservations),
      mUser(collaborators.server_link, collaborators.credentials, collaborators.sequence),
      mRecoverableData(&mReservation) {
  Load();
}

CSessionData::~CSessionData() = default;

void CSessionData::Load() {
  // Read into a scratch record first: a file that fails half-way must not
  // leave a half-read reservation or state name behind.
  CReservation reservation;
  CRecoverableSessionData loaded(&reservation);
  if (!RVArchive::LoadFromFile(RVCachePath(kFileName), loaded)) {
    return;
  }
  // Fields are copied one by one so that mRecoverableData keeps pointing at mReservation, not at
  // the scratch reservation.
  mReservation = reservation;
  mRecoverableData.mElapsedSeconds = loaded.mElapsedSeconds;
  mRecoverableData.mStateName = loaded.mStateName;
  mRecoverableData.mLocalAccount = loaded.mLocalAccount;
  mRecoverableData.mDesktopAccount = loaded.mDesktopAccount;
}

bool CSessionData::TestAndSetFlag() {
  // The first call after a Reset or ClearFlag returns false; every later call returns true.
  const bool attempted = mExtensionAttempted;
  mExtensionAttempted = true;
  return attempted;
}

int32_t CSessionData::GetReservationTimeout() const {
  const CClientConfiguration& configuration = mConfiguration->GetClientConfiguration();
  // Queued is tested first, then scheduled, then block, so a reservation answering to more than
  // one type gets the first match.
  if (mReservation.IsQueuedReservation()) {
    return configuration.GetQueuedReservationTimeout();
  }
  if (mReservation.IsScheduledReservation()) {
    return configuration.GetScheduledReservationTimeout();
  }
  if (mReservation.IsBlockReservation()) {
    return mReservation.mDuration;
  }
  return 0;
}

void CSessionData::Save(const CString& stateName) {
  mRecoverableData.mStateName = stateName;
  // Reset stops the stopwatch before saving, so its file records 0 elapsed seconds.
  mRecoverableData.mElapsedSeconds = mSessionTime.IsStarted() ? mSessionTime.GetTotalSeconds() : 0;
  RVArchive::SaveToFile(RVCachePath(kFileName), mRecoverableData);
}

std::optional<CReservation> CSessionData::ClearSavedHoldOf(const CString& logonId) {
  CReservation saved;
  CRecoverableSessionData loaded(&saved);
  // Gives nullopt for an empty id, a failed read, an empty saved name (nothing saved, as after
  // Reset) or another holder. The match ignores case, so "ABC" matches "abc".
  if (logonId.IsEmpty() || !RVArchive::LoadFromFile(RVCachePath(kFileName), loaded) ||
      loaded.mStateName.IsEmpty() || saved.mLogonId.CompareNoCase(logonId) != 0) {
    return std::nullopt;
  }
  CReservation none;
  // A default record (elapsed 0, empty name, default reservation) is the same shape Reset saves.
  // mRecoverableData is untouched, so a later Save writes the live session again.
  CRecoverableSessionData cleared(&none);
  RVArchive::SaveToFile(RVCachePath(kFileName), cleared);
  return saved;
}

void CSessionData::Reset() {
  mSessionTime.Stop();
  mLogonTime.Stop();
  mLockTime.Stop();
  mExtensionAttempted = false;
  mWaitSeconds = 0;
  mReservation.Clear();
  mRecoverableData.mLocalAccount = false;
  mRecoverableData.mDesktopAccount.Empty();
  Save(CString());
}

void CSessionData::Clear() {
  Reset();
  mUser.Clear();
}

bool CSessionData::AuthenticateAdministrator(const char* logonId,
                                             const char* password,
                                             const char* domain,
                                             CString& message) {
  // Set before the call, so it names the attempted account even when authentication fails.
  mLogonAccount = CString(logonId);
  return mUser.AuthenticateDomainUser(logonId, password, domain, true, message);
}

bool CSessionData::AuthenticateUser(const char* logonId,
                                    const char* password,
                                    const char* networkLogonId,
                                    const char* networkPassword,
                                    const char* domain,
                                    bool express,
                                    CString& message) {
  if (mConfiguration->GetClientConfiguration().GetLogonType() == 0 && !express) {
    mLogonAccount = CString(logonId);
    return mUser.AuthenticateDomainUser(logonId, password, domain, false, message);
  }
  // Fails before mLogonAccount is set, so the previous account stays.
  if (networkLogonId == nullptr || networkLogonId[0] == '\0') {
    message = LoadString(session_text::kInvalidNetworkLogonIdOrPassword);
    return false;
  }
  mLogonAccount = CString(networkLogonId);
  // A null domain is passed as empty text here only; the first branch passes it unchanged.
  return mUser.AuthenticateDomainUser(networkLogonId, networkPassword,
                                      domain == nullptr ? "" : domain, false, message);
}

bool CSessionData::AuthenticateHalvexUser(CString& logonId,
                                          CString& password,
                                          int32_t level,
                                          bool& standAlone,
                                          bool& nameChanged,
                                          CString& message) {
  HXTraceScope trace("CSessionData::AuthenticateHalvexUser", 0, kCategoryApplication);
  return mUser.AuthenticateHalvexUser(logonId, password, level, standAlone, nameChanged, message);
}
