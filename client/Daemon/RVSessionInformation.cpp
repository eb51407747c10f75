#include "client/Daemon/RVSessionInformation.h"

#include "client/Configuration/CClientPrompts.h"
#include "client/Sessions/CSession.h"

bool RVLiveSessionInformation::IsInProgress() {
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

CString RVLiveSessionInformation::GetWarningTimeLow(const COleDateTimeSpan& remaining) {
  return mPrompts.GetWarningTimeLow(remaining);
}

CString RVLiveSessionInformation::GetWarningTimeCritical(const COleDateTimeSpan& remaining) {
  return mPrompts.GetWarningTimeCritical(remaining);
}

CString RVLiveSessionInformation::GetWarningEnteringExtendedMode() {
  return mPrompts.GetWarningEnteringExtendedMode();
}

CString RVLiveSessionInformation::GetWarningExitingExtendedMode() {
  return mPrompts.GetWarningExitingExtendedMode();
}

CString RVLiveSessionInformation::GetWarningUserInactivity() {
  return mPrompts.GetWarningUserInactivity();
}

CString RVLiveSessionInformation::GetClockStartupPrompt() {
  return mPrompts.GetClockStartupPrompt();
}
