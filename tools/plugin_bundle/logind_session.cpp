/*
 * Wraps the logind calls the two tools need: seat0's active session comes from sd-login, while
 * idle state and termination go over a system-bus connection opened anew in each call.
 * QueryIdleSeconds turns a session id into its object path with GetSession, reads the IdleHint and
 * IdleSinceHintMonotonic properties, and passes them with the current monotonic time to
 * IdleSecondsFrom, the only pure function here. Each failing step writes its reason into *error
 * and returns nullopt or false; on success *error is left as it was.
 */
#include "tools/plugin_bundle/logind_session.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/bus/sd_bus_handles.h"

namespace plugin_tools {
namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";

using Bus = platform::BusHandle;
using Message = platform::BusMessageHandle;
using platform::BusError;

// Takes a malloc'd C string from sd-login, copies it and frees the original; a null pointer gives
// an empty string.
std::string FreeString(char* text) {
  std::string copy = text != nullptr ? text : "";
  free(text);
  return copy;
}

Bus OpenSystemBus(std::string* error) {
  sd_bus* bus = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result < 0) {
    *error = std::string("cannot reach the system bus: ") + strerror(-result);
    return nullptr;
  }
  return Bus(bus);
}

// The object path logind gives |session|.
std::optional<std::string> SessionPath(sd_bus* bus,
                                       const std::string& session,
                                       std::string* error) {
  BusError bus_error;
  sd_bus_message* raw = nullptr;
  // Turns the session id into logind's object path for it; the property reads need that path.
  int result = sd_bus_call_method(bus, kService, kManagerPath, kManagerInterface, "GetSession",
                                  bus_error.get(), &raw, "s", session.c_str());
  Message reply(raw);
  if (result < 0) {
    *error = "GetSession: " + bus_error.Describe(result);
    return std::nullopt;
  }
  const char* path = nullptr;
  result = sd_bus_message_read(reply.get(), "o", &path);
  if (result < 0 || path == nullptr) {
    *error = "GetSession: malformed reply";
    return std::nullopt;
  }
  // The path points into the reply message, so it is copied before the reply goes out of scope.
  return std::string(path);
}

}  // namespace

std::optional<std::string> ActiveUserSessionOnSeat0(std::string* error) {
  char* raw_session = nullptr;
  uid_t uid = 0;
  int result = sd_seat_get_active("seat0", &raw_session, &uid);
  std::string session = FreeString(raw_session);
  // An empty id is treated like a failed lookup, so callers never get an empty session.
  if (result < 0 || session.empty()) {
    *error = "no active session on seat0";
    return std::nullopt;
  }
  char* raw_class = nullptr;
  result = sd_session_get_class(session.c_str(), &raw_class);
  std::string session_class = FreeString(raw_class);
  // The login screen's own session also sits on the seat; it is nobody's.
  if (result < 0 || session_class != "user") {
    *error = "the active session on seat0 is not a user's";
    return std::nullopt;
  }
  return session;
}

int64_t IdleSecondsFrom(bool idle_hint, uint64_t idle_since_usec, uint64_t now_usec) {
  // A zero timestamp or one later than now yields 0. Without the second test, the unsigned
  // subtraction below would wrap to a huge value.
  if (!idle_hint || idle_since_usec == 0 || idle_since_usec > now_usec) {
    return 0;
  }
  // Whole seconds, rounded down: since 5,000,000 and now 65,500,000 give 60,500,000 µs, so 60.
  uint64_t seconds = (now_usec - idle_since_usec) / 1000000;
  // The daemon reads the number into an int.
  return seconds > INT32_MAX ? INT32_MAX : static_cast<int64_t>(seconds);
}

std::optional<int64_t> QueryIdleSeconds(const std::string& session, std::string* error) {
  Bus bus = OpenSystemBus(error);
  if (!bus) {
    return std::nullopt;
  }
  std::optional<std::string> path = SessionPath(bus.get(), session, error);
  if (!path) {
    return std::nullopt;
  }
  int idle_hint = 0;  // D-Bus booleans arrive as int
  BusError hint_error;
  int result = sd_bus_get_property_trivial(bus.get(), kService, path->c_str(), kSessionInterface,
                                           "IdleHint", hint_error.get(), 'b', &idle_hint);
  if (result < 0) {
    *error = "IdleHint: " + hint_error.Describe(result);
    return std::nullopt;
  }
  uint64_t since = 0;
  BusError since_error;
  result = sd_bus_get_property_trivial(bus.get(), kService, path->c_str(), kSessionInterface,
                                       "IdleSinceHintMonotonic", since_error.get(), 't', &since);
  if (result < 0) {
    *error = "IdleSinceHintMonotonic: " + since_error.Describe(result);
    return std::nullopt;
  }
  // logind stamps the hint with CLOCK_MONOTONIC, so the difference must be
  // taken on that clock too.
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Converts to microseconds: tv_sec 12 and tv_nsec 345,678,000 give 12,345,678.
  uint64_t now_usec =
      static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  return IdleSecondsFrom(idle_hint != 0, since, now_usec);
}

bool TerminateSession(const std::string& session, std::string* error) {
  Bus bus = OpenSystemBus(error);
  if (!bus) {
    return false;
  }
  BusError bus_error;
  int result =
      sd_bus_call_method(bus.get(), kService, kManagerPath, kManagerInterface, "TerminateSession",
                         bus_error.get(), nullptr, "s", session.c_str());
  if (result < 0) {
    *error = "TerminateSession: " + bus_error.Describe(result);
    return false;
  }
  return true;
}

}  // namespace plugin_tools
