// ClientState: what the computer is doing, as the number the state report
// sends to the server with "setpcstate" and the session's states answer from
// GetServerState. The numbers are the server's, so they are fixed.
//
// Plain constants; any thread.

#ifndef RAVELO_CLIENT_UTILITIES_CLIENTSTATE_H_
#define RAVELO_CLIENT_UTILITIES_CLIENTSTATE_H_

#include <cstdint>

enum ClientState : int32_t {
  kClientStateNotConfigured = 0,      // the configuration is not loaded
  kClientStateIdle = 1,               // free
  kClientStateReserved = 2,           // held for a reservation, or a log-on runs
  kClientStateInUse = 3,              // a user's session
  kClientStateExtended = 4,           // a session extended beyond its booking
  kClientStateAdministrator = 5,      // an administrator's session
  kClientStateSemiReserved = 6,       // held for a planned reservation while patrons queue
  kClientStateLibrarian = 7,          // a librarian's session
  kClientStateReservedForNobody = 8,  // reserved without a reservation
};

#endif  // RAVELO_CLIENT_UTILITIES_CLIENTSTATE_H_
