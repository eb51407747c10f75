// RVStateReportSource: what the state report reads of the daemon above the
// server link, and the one thing it changes there. The state report lives in
// client/Comms, below the configuration and the session engine, so it sees
// them only through this interface: whether the configuration is loaded, the
// computer's state as plain values, and "disable the configuration" when the
// server does not know this computer.
//
// The daemon implements it over its configuration holder and its session
// manager's session and hands it to CRVServerPingThread at start-up; tests
// give a fake. The implementation outlives the state report.
//
// Called only on the state report's thread, one call at a time; an
// implementation must not wait on the session's events (the daemon's reads
// the session's last published snapshot, and the configuration through its
// own locks), so a report is never held behind a server exchange.

#ifndef RAVELO_CLIENT_COMMS_RVSTATEREPORTSOURCE_H_
#define RAVELO_CLIENT_COMMS_RVSTATEREPORTSOURCE_H_

#include <cstdint>

#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

// The computer's state as "setpcstate" reports it: the session's server state
// (a ClientState number) and, from the session and its reservation, the rest
// of the long form. Only |client_state| counts for an idle computer.
struct RVStateReport {
  int32_t client_state = 0;
  int32_t reservation_type = 0;
  COleDateTime start_time;
  CString logon_id;
  CString alias;
  // The session's duration in seconds; the report sends whole minutes.
  int32_t duration_seconds = 0;
  int32_t reservation_id = 0;
};

class RVStateReportSource {
 public:
  virtual ~RVStateReportSource() = default;

  // True when the computer's configuration has been loaded (from the server
  // or its cache files).
  virtual bool IsConfigurationLoaded() = 0;
  // The session's state and reservation, read now.
  virtual RVStateReport GetStateReport() = 0;
  // The server does not know this computer: the configuration becomes
  // inactive and is saved.
  virtual void DisableConfiguration() = 0;
};

#endif  // RAVELO_CLIENT_COMMS_RVSTATEREPORTSOURCE_H_
