/*
 * Answers the state report and the daemon's session questions. Session data comes from a snapshot
 * fetched at each call, and configuration calls go straight to CConfiguration. GetStateReport
 * takes its whole report from one snapshot through ReportOf.
 */
#include "client/Daemon/RVSessionStateReader.h"

#include "client/Configuration/CConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/RVSessionSnapshot.h"

bool RVSessionStateReader::IsConfigurationLoaded() {
  return mConfiguration->IsLoaded();
}

RVStateReport RVSessionStateReader::ReportOf(const RVSessionSnapshot& snapshot) {
  const CReservation& reservation = snapshot.reservation;
  RVStateReport report;
  report.client_state = snapshot.serverState;
  // The reservation type goes out as its integer value.
  report.reservation_type = static_cast<int32_t>(reservation.mType);
  report.start_time = reservation.mStartTime;
  report.logon_id = reservation.mLogonId;
  report.alias = reservation.mAlias;
  report.duration_seconds = reservation.mDuration;
  report.reservation_id = reservation.mReservationId;
  return report;
}

RVStateReport RVSessionStateReader::GetStateReport() {
  // One snapshot feeds the whole report, so its fields cannot mix two events.
  return ReportOf(*mSnapshot());
}

void RVSessionStateReader::DisableConfiguration() {
  mConfiguration->GetClientConfiguration().Disable();
}

CReservation RVSessionStateReader::GetReservation() {
  // Returns a copy of the reservation, taken from the snapshot fetched for this call.
  return mSnapshot()->reservation;
}

bool RVSessionStateReader::IsInProgress() {
  return mSnapshot()->inProgress;
}
