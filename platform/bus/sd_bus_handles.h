// Owning handles for sd-bus objects, so that every way out of a function
// releases them: the one set that the platform's bus code (logind, bus
// signals) and the small programs (the notice helper, the bundle's tools)
// use. Header only: a program that talks D-Bus includes it without linking
// the platform library.
//
// One thread uses each handle, as sd-bus itself requires.

#ifndef RAVELO_PLATFORM_BUS_SD_BUS_HANDLES_H_
#define RAVELO_PLATFORM_BUS_SD_BUS_HANDLES_H_

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>
#include <string>

namespace platform {

struct BusCloser {
  // Flushes what is queued, then closes: a signal emitted just before the
  // handle goes is still sent.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusHandle = std::unique_ptr<sd_bus, BusCloser>;
using BusMessageHandle = std::unique_ptr<sd_bus_message, BusMessageUnref>;

// Owns an sd_bus_error for one call.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }

  sd_bus_error* get() { return &error_; }
  const sd_bus_error* get() const { return &error_; }

  // The peer's message when it sent an error, else the meaning of |result|
  // (a negative errno).
  std::string Describe(int result) const {
    if (error_.message != nullptr)
      return error_.message;
    return strerror(-result);
  }

  // The error's name and message ("org.freedesktop.DBus.Error.ServiceUnknown:
  // ..."), else the meaning of |result|.
  std::string DescribeWithName(int result) const {
    if (!sd_bus_error_is_set(&error_))
      return strerror(-result);
    return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_BUS_SD_BUS_HANDLES_H_
