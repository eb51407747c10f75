// RVSessionStateReader: the daemon's side of the state report's and the
// daemon parts' reading seams, over the configuration holder and the
// session's published snapshot (RVSessionSnapshot.h): whether the
// configuration is loaded, the session's state and reservation as the report
// sends them, disabling the configuration when the server does not know this
// computer, and the session's reservation and whether it is in progress for
// the server messages and the end of day.
//
// The session is read only from the last snapshot the session manager
// published, never through the session's lock: an event holds that lock
// across its server exchange, and the state report, the end-of-day check and
// the server messages must not stand still while the server takes its time.
// They see the session as the last event left it; each report is taken whole
// from one snapshot.
//
// The daemon makes one at start-up over its configuration holder and a
// source of snapshots (the session manager's; neither owned; both outlive
// it). Any thread may call: the source hands out immutable snapshots, and
// the configuration records guard themselves with locks no server exchange
// holds.

#ifndef RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_
#define RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_

#include <functional>
#include <memory>
#include <utility>

#include "client/Comms/RVStateReportSource.h"
#include "client/Daemon/RVDaemonSession.h"

class CConfiguration;
struct RVSessionSnapshot;

class RVSessionStateReader final : public RVStateReportSource, public RVDaemonSession {
 public:
  // The last snapshot published (CSessionManager::Snapshot); never null.
  // Called on the reader's caller's thread; must not wait on the engine.
  using SnapshotSource = std::function<std::shared_ptr<const RVSessionSnapshot>()>;

  RVSessionStateReader(CConfiguration* configuration, SnapshotSource snapshot)
      : mConfiguration(configuration), mSnapshot(std::move(snapshot)) {}
  RVSessionStateReader(const RVSessionStateReader&) = delete;
  RVSessionStateReader& operator=(const RVSessionStateReader&) = delete;

  // RVStateReportSource
  bool IsConfigurationLoaded() override;
  RVStateReport GetStateReport() override;
  void DisableConfiguration() override;

  // RVDaemonSession
  CReservation GetReservation() override;
  bool IsInProgress() override;

  // The report |snapshot| makes: its server state and its reservation's
  // fields.
  static RVStateReport ReportOf(const RVSessionSnapshot& snapshot);

 private:
  CConfiguration* const mConfiguration;
  const SnapshotSource mSnapshot;
};

#endif  // RAVELO_CLIENT_DAEMON_RVSESSIONSTATEREADER_H_
