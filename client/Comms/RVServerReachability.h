// RVServerReachability: watches whether the Ravelo server's host can be
// reached, and tells the daemon on the run loop of the thread that made it
// (the main thread) with the platform's reachability flags: 2 when the host
// can be reached, 0 when not. The first result is always told, later ones
// only when they change; the daemon shows the login window out of order
// while the flags say unreachable.
//
// The host is the one the server link uses at the time of each check
// (CRVServerInfo::PeekHostAddress, which leaves the host-changed flag to the
// link), so a redirect from the server or an adopted push address is
// followed at the next check, at most 10 seconds later. How the host is
// checked, and when, is platform::ReachabilityWatcher's business
// (platform/reachability/reachability.h); failures it reports go to the daemon's log as
// warnings.
//
// The daemon's start-up makes one and keeps it for the life of the process.
// Make, use and destroy it on one thread; the callback runs there and must
// not destroy it.

#ifndef RAVELO_CLIENT_COMMS_RVSERVERREACHABILITY_H_
#define RAVELO_CLIENT_COMMS_RVSERVERREACHABILITY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "client/Comms/CRVServerInfo.h"
#include "platform/reachability/reachability.h"

class RVServerReachability {
 public:
  using Callback = std::function<void(int32_t flags)>;

  // What the watcher works with. Tests replace any of them.
  struct Collaborators {
    // Whose current host is watched. Required; not owned, outlives the
    // watcher.
    CRVServerInfo* server_info = nullptr;
    // Null: the computer's own network. Tests pass a
    // platform::FakeReachabilityNetwork.
    std::shared_ptr<platform::ReachabilityNetwork> network;
  };

  static Collaborators ProductionCollaborators();

  // Starts watching on the calling thread's run loop; |callback| hears the
  // first result as soon as that loop has it.
  RVServerReachability(Collaborators collaborators, Callback callback);
  ~RVServerReachability();
  RVServerReachability(const RVServerReachability&) = delete;
  RVServerReachability& operator=(const RVServerReachability&) = delete;

  // Checks again at once, resolving the host afresh: for a caller that
  // knows the host has just changed.
  void CheckNow();

 private:
  Collaborators mCollaborators;
  std::unique_ptr<platform::ReachabilityWatcher> mWatcher;
};

#endif  // RAVELO_CLIENT_COMMS_RVSERVERREACHABILITY_H_
