// The one resolver of host names to IPv4 addresses, bounded in time.
//
// The system's resolver has no time-out of its own: with a name server that
// does not answer, getaddrinfo can hold its caller for tens of seconds. Every
// look-up of the server link, the reachability ping, the reachability
// watcher, the push listener and the setup assistant's database client goes
// through ResolveIPv4Within, which runs the look-up on a short-lived thread
// of its own and gives up after the caller's time-out; the thread then ends
// on its own and its result is dropped. A dotted address stands for itself
// and starts no thread.
//
// The look-up itself is a seam: tests replace it (a name server that never
// answers, or one that answers from a table) with SetNameLookupForTesting.
//
// Any thread may call.

#ifndef RAVELO_PLATFORM_REACHABILITY_NAME_RESOLVER_H_
#define RAVELO_PLATFORM_REACHABILITY_NAME_RESOLVER_H_

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A blocking look-up: the IPv4 addresses of a host name, dotted, in the
// resolver's order; empty when the name is not known.
using NameLookup = std::function<std::vector<std::string>(const std::string& host)>;

// The system's look-up (getaddrinfo), without a bound.
std::vector<std::string> SystemLookUpIPv4(const std::string& host);

// The addresses of |host| through the installed look-up, waiting as long as
// it takes: only for callers that asked for no time-out.
std::vector<std::string> ResolveIPv4(const std::string& host);

// The addresses of |host|: a dotted IPv4 address gives itself (in its usual
// form); a name is looked up and given up on (empty) after |timeout_ms|
// milliseconds (0 or less: not waited for at all). |timed_out|, when given,
// tells a look-up that took too long from a name that is not known.
std::vector<std::string> ResolveIPv4Within(const std::string& host,
                                           int64_t timeout_ms,
                                           bool* timed_out = nullptr);

// The first address of ResolveIPv4Within, as a socket address; false when
// there is none.
bool ResolveFirstIPv4Within(const std::string& host,
                            int64_t timeout_ms,
                            in_addr* address,
                            bool* timed_out = nullptr);

// Replaces the look-up for the rest of the process; empty restores the
// system's. Tests only, before the threads that resolve start.
void SetNameLookupForTesting(NameLookup lookup);

}  // namespace platform

#endif  // RAVELO_PLATFORM_REACHABILITY_NAME_RESOLVER_H_
