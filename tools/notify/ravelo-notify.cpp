// ravelo-notify: puts one notice on the desktop of the user it runs as, or
// takes one down, through the freedesktop notification service
// (org.freedesktop.Notifications) on that user's session bus. The daemon runs
// it as the console user, since root cannot use another user's session bus;
// its command line and exit statuses are in platform/notices/notify_helper.h.
//
// A notice is sent with "Notify": the application name "Ravelo", the header
// as summary, the message as body (escaped when the service reads bodies as
// markup), the button as the one action, and an expiry in milliseconds (0:
// never). A notice that stays up is sent as critical, which services keep on
// screen until the user dismisses it; a timed one as normal. "show" prints
// the id the service returned, which "close" later passes to
// "CloseNotification".

#include <errno.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/sd_bus_handles.h"
#include "platform/notices/notify_helper.h"
#include "tools/notify/notification_text.h"

namespace {

using platform::NotifyHelperExit;
using platform::NotifyHelperRequest;

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kApplication[] = "Ravelo";
constexpr char kActionKey[] = "dismiss";
// Each call's own limit; the daemon kills the whole program after 5 seconds.
constexpr uint64_t kCallTimeoutUsec = 2000000;
constexpr uint8_t kUrgencyNormal = 1;
constexpr uint8_t kUrgencyCritical = 2;

using Bus = platform::BusHandle;
using Message = platform::BusMessageHandle;
using platform::BusError;

int Fail(NotifyHelperExit status, const std::string& why) {
  printf("%s\n", why.c_str());
  return static_cast<int>(status);
}

// Whether a failed call means nobody serves notifications on this bus.
bool NoService(int result, const sd_bus_error* error) {
  static const char* const kAbsent[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
      "org.freedesktop.DBus.Error.Disconnected"};
  if (result == -ETIMEDOUT || result == -ECONNRESET || result == -ENOTCONN)
    return true;
  return std::any_of(std::begin(kAbsent), std::end(kAbsent),
                     [&](const char* name) { return sd_bus_error_has_name(error, name); });
}

int CallFailed(const char* what, int result, BusError& error) {
  return Fail(
      NoService(result, error.get()) ? NotifyHelperExit::kNoService : NotifyHelperExit::kRefused,
      std::string(what) + " failed: " + error.DescribeWithName(result));
}

// What the service can do ("body-markup", "actions", ...); false when the
// call failed, with the exit status in |*status|.
bool Capabilities(sd_bus* bus, std::vector<std::string>* capabilities, int* status) {
  BusError error;
  sd_bus_message* raw = nullptr;
  int result = sd_bus_call_method(bus, kService, kPath, kInterface, "GetCapabilities", error.get(),
                                  &raw, "");
  Message reply(raw);
  if (result < 0) {
    *status = CallFailed("GetCapabilities", result, error);
    return false;
  }
  char** strings = nullptr;
  result = sd_bus_message_read_strv(reply.get(), &strings);
  if (result < 0) {
    *status = Fail(NotifyHelperExit::kRefused, "GetCapabilities answered strangely");
    return false;
  }
  for (char** s = strings; s && *s; ++s) {
    capabilities->push_back(*s);
    free(*s);
  }
  free(strings);
  return true;
}

int Show(sd_bus* bus, const NotifyHelperRequest& request) {
  std::vector<std::string> capabilities;
  int status = 0;
  if (!Capabilities(bus, &capabilities, &status))
    return status;
  const bool markup =
      std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
  const std::string summary = notify_tool::ValidUtf8(request.header);
  std::string body = notify_tool::ValidUtf8(request.message);
  if (markup)
    body = notify_tool::EscapeMarkup(body);
  const std::string button = notify_tool::ValidUtf8(request.button);
  const uint8_t urgency = request.expire_ms == 0 ? kUrgencyCritical : kUrgencyNormal;

  sd_bus_message* raw = nullptr;
  int result = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kInterface, "Notify");
  Message call(raw);
  if (result >= 0)
    result = sd_bus_message_append(call.get(), "susss", kApplication, 0u, "", summary.c_str(),
                                   body.c_str());
  if (result >= 0) {
    result = button.empty()
                 ? sd_bus_message_append(call.get(), "as", 0)
                 : sd_bus_message_append(call.get(), "as", 2, kActionKey, button.c_str());
  }
  if (result >= 0)
    result = sd_bus_message_append(call.get(), "a{sv}", 1, "urgency", "y", urgency);
  if (result >= 0)
    result = sd_bus_message_append(call.get(), "i", request.expire_ms);
  if (result < 0)
    return Fail(NotifyHelperExit::kRefused,
                std::string("cannot build Notify: ") + strerror(-result));

  BusError error;
  raw = nullptr;
  result = sd_bus_call(bus, call.get(), kCallTimeoutUsec, error.get(), &raw);
  Message reply(raw);
  if (result < 0)
    return CallFailed("Notify", result, error);
  uint32_t id = 0;
  if (sd_bus_message_read(reply.get(), "u", &id) < 0 || id == 0)
    return Fail(NotifyHelperExit::kRefused, "Notify answered without an id");
  printf("%u\n", id);
  return static_cast<int>(NotifyHelperExit::kDone);
}

int Close(sd_bus* bus, const NotifyHelperRequest& request) {
  BusError error;
  sd_bus_message* raw = nullptr;
  int result = sd_bus_call_method(bus, kService, kPath, kInterface, "CloseNotification",
                                  error.get(), &raw, "u", request.id);
  Message reply(raw);
  if (result < 0)
    return CallFailed("CloseNotification", result, error);
  return static_cast<int>(NotifyHelperExit::kDone);
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  std::optional<NotifyHelperRequest> request =
      platform::ParseNotifyHelperArgs(std::vector<std::string>(argv + 1, argv + argc), &why);
  if (!request)
    return Fail(NotifyHelperExit::kUsage, why);

  sd_bus* raw = nullptr;
  int result = sd_bus_new(&raw);
  Bus bus(raw);
  const std::string address = notify_tool::UnixSocketAddress(request->bus_socket);
  if (result >= 0)
    result = sd_bus_set_address(bus.get(), address.c_str());
  if (result >= 0)
    result = sd_bus_set_bus_client(bus.get(), 1);
  if (result >= 0)
    result = sd_bus_start(bus.get());
  if (result < 0) {
    return Fail(NotifyHelperExit::kNoBus, "cannot reach the session bus at " + request->bus_socket +
                                              ": " + strerror(-result));
  }
  int status = request->kind == NotifyHelperRequest::Kind::kShow ? Show(bus.get(), *request)
                                                                 : Close(bus.get(), *request);
  fflush(stdout);
  return status;
}
