#include "client/Daemon/RVSessionStateReader.h"

#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"

bool RVSessionStateReader::IsConfigurationLoaded() {
  return mConfiguration->IsLoaded();
}

RVStateReport RVSessionStateReader::GetStateReport() {
  RVStateReport report;
  report.client_state = mSession->GetServerState();
  const CReservation reservation = mSession->GetReservation();
  report.reservation_type = static_cast<int32_t>(reservation.mType);
  report.start_time = mSession->GetStartTime();
  report.logon_id = reservation.mLogonId;
  report.alias = reservation.mAlias;
  report.duration_seconds = mSession->GetDuration();
  report.reservation_id = reservation.mReservationId;
  return report;
}

void RVSessionStateReader::DisableConfiguration() {
  mConfiguration->GetClientConfiguration().Disable();
}

CReservation RVSessionStateReader::GetReservation() {
  return mSession->GetReservation();
}

bool RVSessionStateReader::IsInProgress() {
  return mSession->IsInProgress();
}
