/*
 * Connects to the given bus, exports PowerOff and Reboot at the login1 manager path, takes the
 * login1 name, then serves the bus on its own thread. Each call is recorded under mutex_ and
 * answered as answer_ says; the destructor sets stop_, joins the thread, then releases the slot
 * and the bus.
 */
#include "tests/support/fake_logind.h"

#include <string.h>

namespace ravelo_test {
namespace {

constexpr char kName[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kInterface[] = "org.freedesktop.login1.Manager";
// Serve waits at most 50 ms per round, which bounds how long the destructor waits for stop_ to be
// seen.
constexpr uint64_t kPollUs = 50 * 1000;

}  // namespace

FakeLogind::FakeLogind(const std::string& bus_address) {
  static const sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("PowerOff", "b", "", &FakeLogind::OnPowerCall, 0),
      SD_BUS_METHOD("Reboot", "b", "", &FakeLogind::OnPowerCall, 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus* bus = nullptr;
  // An empty address or a failed bus leaves thread_ unstarted, so serving() reads false.
  if (bus_address.empty() || sd_bus_new(&bus) < 0)
    return;
  if (sd_bus_set_address(bus, bus_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, &slot_, kPath, kInterface, kManagerVtable, this) < 0 ||
      sd_bus_request_name(bus, kName, 0) < 0) {
    // On any failure the slot (null unless the vtable was added) and the bus are released; bus_
    // stays null.
    sd_bus_slot_unref(slot_);
    slot_ = nullptr;
    sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
  // Started only after bus_ is set, since Serve reads it.
  thread_ = std::thread([this] { Serve(); });
}

FakeLogind::~FakeLogind() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeLogind::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeLogind::OnPowerCall(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  FakeLogind* self = static_cast<FakeLogind*>(userdata);
  int interactive = 0;
  int r = sd_bus_message_read(message, "b", &interactive);
  if (r < 0)
    return r;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->calls_.push_back(std::string(sd_bus_message_get_member(message)) +
                           "(interactive=" + (interactive ? "true" : "false") + ")");
  }
  switch (self->answer_.load()) {
    case Answer::kAccept:
      return sd_bus_reply_method_return(message, "");
    case Answer::kRefuse:
      return sd_bus_error_set(error, "org.freedesktop.login1.OperationInProgress",
                              "There's already a shutdown or sleep operation in progress");
    case Answer::kSilent:
      return 1;  // handled, and never answered
  }
  return 1;
}

void FakeLogind::Serve() {
  while (!stop_) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return;
    // A positive result means a message was handled, so the loop processes again before waiting.
    if (r > 0)
      continue;
    sd_bus_wait(bus_, kPollUs);
  }
}

}  // namespace ravelo_test
