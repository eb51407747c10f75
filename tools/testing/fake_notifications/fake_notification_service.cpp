// ravelo-fake-notifications: a stand-in for a desktop's notification
// service, for integration tests. It connects to the bus at the address it is
// given, takes the name org.freedesktop.Notifications, prints "ready" and
// then one line per call it serves, on standard output:
//
//   GetCapabilities <uid>
//   Notify <uid> <app> <replaces id> <icon> <summary> <body> <actions> <hints> <expiry> -> <id>
//   CloseNotification <uid> <id>
//
// fields separated by tabs, <uid> the caller's user as the bus saw it,
// <actions> the strings joined by "|", <hints> "name=value" pairs joined by
// "|" (byte and integer values only). Texts are written with "\\", "\t" and
// "\n" escaped (FakeNotificationRecord gives the same form to tests). Ids are
// handed out from 1 upwards.
//
//   ravelo-fake-notifications ADDRESS [CAPABILITY,CAPABILITY,...]
//
// The capabilities default to "actions,body,body-markup". It runs until it is
// killed or the bus goes away.

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/fake_notifications/fake_notification_record.h"

namespace {

std::vector<std::string> g_capabilities;
uint32_t g_last_id = 0;

void Emit(const std::vector<std::string>& fields) {
  printf("%s\n", notify_tool::FakeNotificationRecord(fields).c_str());
  fflush(stdout);
}

std::string CallerUid(sd_bus_message* message) {
  sd_bus_creds* creds = nullptr;
  uid_t uid = 0;
  std::string text = "?";
  if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds) >= 0 &&
      sd_bus_creds_get_euid(creds, &uid) >= 0)
    text = std::to_string(uid);
  sd_bus_creds_unref(creds);
  return text;
}

int GetCapabilities(sd_bus_message* message, void*, sd_bus_error*) {
  Emit({"GetCapabilities", CallerUid(message)});
  sd_bus_message* reply = nullptr;
  int result = sd_bus_message_new_method_return(message, &reply);
  if (result >= 0)
    result = sd_bus_message_open_container(reply, 'a', "s");
  for (const std::string& capability : g_capabilities) {
    if (result >= 0)
      result = sd_bus_message_append_basic(reply, 's', capability.c_str());
  }
  if (result >= 0)
    result = sd_bus_message_close_container(reply);
  if (result >= 0)
    result = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return result;
}

// The hints dictionary as "name=value|...".
int ReadHints(sd_bus_message* message, std::string* hints) {
  int result = sd_bus_message_enter_container(message, 'a', "{sv}");
  while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* name = nullptr;
    const char* type = nullptr;
    result = sd_bus_message_read(message, "s", &name);
    if (result >= 0)
      result = sd_bus_message_peek_type(message, nullptr, &type);
    std::string value = "?";
    if (result >= 0 && type && strcmp(type, "y") == 0) {
      uint8_t byte = 0;
      result = sd_bus_message_read(message, "v", "y", &byte);
      value = std::to_string(byte);
    } else if (result >= 0 && type && strcmp(type, "i") == 0) {
      int32_t number = 0;
      result = sd_bus_message_read(message, "v", "i", &number);
      value = std::to_string(number);
    } else if (result >= 0) {
      result = sd_bus_message_skip(message, "v");
    }
    if (result >= 0)
      result = sd_bus_message_exit_container(message);
    if (!hints->empty())
      *hints += "|";
    *hints += std::string(name ? name : "?") + "=" + value;
  }
  if (result >= 0)
    result = sd_bus_message_exit_container(message);
  return result;
}

int Notify(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* app = nullptr;
  uint32_t replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  char** actions = nullptr;
  int result = sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body);
  if (result >= 0)
    result = sd_bus_message_read_strv(message, &actions);
  std::string joined;
  for (char** action = actions; action && *action; ++action) {
    joined += (joined.empty() ? "" : "|") + std::string(*action);
    free(*action);
  }
  free(actions);
  std::string hints;
  if (result >= 0)
    result = ReadHints(message, &hints);
  int32_t expire = 0;
  if (result >= 0)
    result = sd_bus_message_read(message, "i", &expire);
  if (result < 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "bad Notify arguments");
  const uint32_t id = ++g_last_id;
  Emit({"Notify", CallerUid(message), app, std::to_string(replaces), icon, summary, body, joined,
        hints, std::to_string(expire), "-> " + std::to_string(id)});
  return sd_bus_reply_method_return(message, "u", id);
}

int CloseNotification(sd_bus_message* message, void*, sd_bus_error* error) {
  uint32_t id = 0;
  if (sd_bus_message_read(message, "u", &id) < 0)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "bad CloseNotification arguments");
  Emit({"CloseNotification", CallerUid(message), std::to_string(id)});
  return sd_bus_reply_method_return(message, "");
}

int GetServerInformation(sd_bus_message* message, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(message, "ssss", "ravelo-fake-notifications", "Ravelo", "1.0",
                                    "1.2");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", GetCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", CloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation",
                  "",
                  "ssss",
                  GetServerInformation,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s ADDRESS [CAPABILITY,...]\n", argv[0]);
    return 2;
  }
  std::stringstream capabilities(argc == 3 ? argv[2] : "actions,body,body-markup");
  for (std::string capability; std::getline(capabilities, capability, ',');) {
    if (!capability.empty())
      g_capabilities.push_back(capability);
  }

  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  int result = sd_bus_new(&bus);
  if (result >= 0)
    result = sd_bus_set_address(bus, argv[1]);
  if (result >= 0)
    result = sd_bus_set_bus_client(bus, 1);
  if (result >= 0)
    result = sd_bus_start(bus);
  if (result >= 0)
    result = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", kVtable, nullptr);
  if (result >= 0)
    result = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
  if (result < 0) {
    fprintf(stderr, "ravelo-fake-notifications: %s\n", strerror(-result));
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    result = sd_bus_process(bus, nullptr);
    if (result < 0)
      break;
    if (result == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
      break;
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
  return 0;
}
