// The names of the daemon's broadcasts (library/hx/HXBroadcastListener.h),
// each written once here for every poster and observer. They stand in the
// lowest of the daemon's own libraries, so that each library that posts or
// observes one (the server link, the settings, the reservations, the
// sessions, the daemon and its application) can include them.
//
// Constants only: any thread.

#ifndef RAVELO_CLIENT_UTILITIES_BROADCASTNAMES_H_
#define RAVELO_CLIENT_UTILITIES_BROADCASTNAMES_H_

// Something the server should hear about changed: the ping thread sends the
// state report now rather than at its next turn.
constexpr char kSendStatusBroadcast[] = "com.halvex.ravelo.sendstatus";
// What the log-on window shows changed: it asks for its texts again.
constexpr char kRefreshInterfaceBroadcast[] = "com.halvex.ravelo.refreshinterface";
// The server's settings were read anew (the log-on window refreshes too).
constexpr char kConfigRefreshedBroadcast[] = "com.halvex.ravelo.configrefreshed";
// The log-on in progress was called off.
constexpr char kSessionTimeoutBroadcast[] = "com.halvex.ravelo.sessiontimeout";
// The server link came back: the patron's log-on is checked again.
constexpr char kInitReauthenticateBroadcast[] = "com.halvex.ravelo.initreauthenticate";
// The session has a notice for the patron: the session's information shows.
constexpr char kReauthenticateBroadcast[] = "com.halvex.ravelo.reauthenticate";
// The session is about to end for inactivity: the warning shows.
constexpr char kInactivityWarningBroadcast[] = "com.halvex.ravelo.inactivitywarning";

#endif  // RAVELO_CLIENT_UTILITIES_BROADCASTNAMES_H_
