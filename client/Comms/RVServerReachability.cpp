/*
 * Builds the platform reachability watcher from the collaborators. The host is read from the
 * server info at each check, the platform's log lines become warnings, and flags reach the
 * callback as plain integers.
 */
#include "client/Comms/RVServerReachability.h"

#include <string>
#include <utility>

#include "library/hx/Log.h"

RVServerReachability::Collaborators RVServerReachability::ProductionCollaborators() {
  Collaborators collaborators;
  collaborators.server_info = &CRVServerInfo::Instance();
  return collaborators;
}

RVServerReachability::RVServerReachability(Collaborators collaborators, Callback callback)
    : mCollaborators(std::move(collaborators)) {
  platform::ReachabilityOptions options;
  options.network = mCollaborators.network;
  CRVServerInfo* server_info = mCollaborators.server_info;
  // The lambda captures the plain pointer, not the struct, so it does not depend on where
  // mCollaborators lives. PeekHostAddress leaves the host-changed flag for the server link to
  // take.
  options.host = [server_info] { return server_info->PeekHostAddress().ToUtf8(); };
  // The platform's lines are finished, their outside text already escaped.
  options.log = [](const std::string& line) {
    ReportWarning("RVServerReachability - %s", line.c_str());
  };
  mWatcher = std::make_unique<platform::ReachabilityWatcher>(
      std::move(options), [callback = std::move(callback)](platform::ReachabilityFlags flags) {
        // With an empty callback, results are dropped.
        if (callback)
          callback(static_cast<int32_t>(flags));
      });
}

RVServerReachability::~RVServerReachability() = default;

void RVServerReachability::CheckNow() {
  mWatcher->CheckNow();
}
