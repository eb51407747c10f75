/*
 * Puts the RVSessionInformation reads behind two implementations. The live reader forwards each
 * session test to a CSession, which answers at the moment of the call. The published reader
 * answers each test from a snapshot it asks the session manager for afresh on every call. The
 * warning prompts are forwarded by RVPromptedSessionInformation to CClientPrompts for both.
 * Nothing ties one call to the next, so two reads in a row may see different states.
 */
#include "client/Daemon/RVSessionInformation.h"

#include "client/Configuration/CClientPrompts.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/RVSessionSnapshot.h"

bool RVLiveSessionInformation::IsInProgress() {
  // Each method is one separate query to the session.
  return mSession.IsInProgress();
}

bool RVLiveSessionInformation::IsExtended() {
  return mSession.IsExtended();
}

bool RVLiveSessionInformation::IsTimeCritical() {
  return mSession.IsTimeCritical();
}

bool RVLiveSessionInformation::IsTimeLow() {
  return mSession.IsTimeLow();
}

bool RVLiveSessionInformation::IsExpired() {
  return mSession.IsExpired();
}

bool RVLiveSessionInformation::IsAdministratorSession() {
  return mSession.IsAdministratorSession();
}

bool RVLiveSessionInformation::IsLibrarianSession() {
  return mSession.IsLibrarianSession();
}

COleDateTimeSpan RVLiveSessionInformation::GetRemainingSpan() {
  return mSession.GetRemainingSpan();
}

int32_t RVLiveSessionInformation::GetRemainingSpanPercentage() {
  return mSession.GetRemainingSpanPercentage();
}

CString RVLiveSessionInformation::GetMessageText() {
  return mSession.GetMessageText();
}

CString RVLiveSessionInformation::GetLastMessage() {
  return mSession.GetLastMessage();
}

// ---- From the published snapshot ----

std::shared_ptr<const RVSessionSnapshot> RVPublishedSessionInformation::Snapshot() const {
  // Called once per method, so IsInProgress followed by GetRemainingSpan may read two different
  // snapshots.
  return mManager.Snapshot();
}

bool RVPublishedSessionInformation::IsInProgress() {
  // Dereferenced without a null test; this relies on the manager always returning a snapshot.
  return Snapshot()->inProgress;
}

bool RVPublishedSessionInformation::IsExtended() {
  return Snapshot()->extended;
}

bool RVPublishedSessionInformation::IsTimeCritical() {
  return Snapshot()->timeCritical;
}

bool RVPublishedSessionInformation::IsTimeLow() {
  return Snapshot()->timeLow;
}

bool RVPublishedSessionInformation::IsExpired() {
  return Snapshot()->expired;
}

bool RVPublishedSessionInformation::IsAdministratorSession() {
  return Snapshot()->administrator;
}

bool RVPublishedSessionInformation::IsLibrarianSession() {
  return Snapshot()->librarian;
}

COleDateTimeSpan RVPublishedSessionInformation::GetRemainingSpan() {
  // Unlike the stored fields, the time left is computed by the snapshot when it is asked for.
  return Snapshot()->RemainingSpan();
}

int32_t RVPublishedSessionInformation::GetRemainingSpanPercentage() {
  // A stored value, so it keeps the published figure while GetRemainingSpan counts down.
  return Snapshot()->remainingPercentage;
}

CString RVPublishedSessionInformation::GetMessageText() {
  return Snapshot()->messageText;
}

CString RVPublishedSessionInformation::GetLastMessage() {
  return Snapshot()->lastMessage;
}

CString RVPromptedSessionInformation::GetWarningTimeLow(const COleDateTimeSpan& remaining) {
  // The caller supplies the time left; only the prompt text comes from the configuration.
  return mPrompts.GetWarningTimeLow(remaining);
}

CString RVPromptedSessionInformation::GetWarningTimeCritical(const COleDateTimeSpan& remaining) {
  return mPrompts.GetWarningTimeCritical(remaining);
}

CString RVPromptedSessionInformation::GetWarningEnteringExtendedMode() {
  return mPrompts.GetWarningEnteringExtendedMode();
}

CString RVPromptedSessionInformation::GetWarningExitingExtendedMode() {
  return mPrompts.GetWarningExitingExtendedMode();
}

CString RVPromptedSessionInformation::GetWarningUserInactivity() {
  return mPrompts.GetWarningUserInactivity();
}

CString RVPromptedSessionInformation::GetClockStartupPrompt() {
  return mPrompts.GetClockStartupPrompt();
}
