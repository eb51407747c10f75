// RVSessionStateReader: the daemon's side of the state report's and the
// daemon parts' reading seams, over the configuration holder and the
// session: whether the configuration is loaded, the session's state and
// reservation as the report sends them, disabling the configuration when the
// server does not know this computer, and the session's reservation and
// whether it is in progress for the server messages and the end of day.
//
// The daemon makes one at start-up over its configuration holder and the
// session manager's session (neither owned; both outlive it). Any thread may
// call: every value is read through the session's or the record's own lock,
// one call at a time, so a report taken while the session changes may mix
// values from before and after the change, as each call is whole.

#ifndef RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_
#define RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_

#include "client/Comms/RVStateReportSource.h"
#include "client/Daemon/RVDaemonSession.h"

class CConfiguration;
class CSession;

class RVSessionStateReader final : public RVStateReportSource, public RVDaemonSession {
 public:
  RVSessionStateReader(CConfiguration* configuration, CSession* session)
      : mConfiguration(configuration), mSession(session) {}
  RVSessionStateReader(const RVSessionStateReader&) = delete;
  RVSessionStateReader& operator=(const RVSessionStateReader&) = delete;

  // RVStateReportSource
  bool IsConfigurationLoaded() override;
  RVStateReport GetStateReport() override;
  void DisableConfiguration() override;

  // RVDaemonSession
  CReservation GetReservation() override;
  bool IsInProgress() override;

 private:
  CConfiguration* const mConfiguration;
  CSession* const mSession;
};

#endif  // RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_
