// Helpers of the reservation manager's tests: the server's
// "getqueuedreservation" reply in the test server's field syntax, and the
// session manager's calls by name, and a verb's reply as one line.

#ifndef RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONMANAGERTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONMANAGERTESTSUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/support/client/Reservations/FakeSessionControl.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace reservations_test {

// The fields of a "getqueuedreservation" reply with status 0.
struct QueuedPatron {
  std::string logon_id = "queued1";
  std::string alias = "Q";
  std::string first_names = "Quinn";
  std::string last_name = "Ueue";
  int32_t minutes = 45;
  int32_t express = 0;
  int32_t priority = 0;
  int32_t queue_reply_value = 0;
  int32_t queue_reply_flag = 0;
};

inline std::string QueuedReply(const QueuedPatron& p) {
  // One field a line.
  auto integer = [](int32_t value) { return "\nint32 " + std::to_string(value); };
  auto text = [](const std::string& value) { return "\nstring " + Quoted(value); };
  return "int32 0" + text(p.logon_id) + text(p.alias) + text(p.first_names) + text(p.last_name) +
         integer(p.minutes) + integer(p.express) + integer(p.priority) +
         integer(p.queue_reply_value) + integer(p.queue_reply_flag);
}

inline std::vector<std::string> CallNames(const std::vector<FakeSessionControl::Call>& calls) {
  std::vector<std::string> names;
  for (const FakeSessionControl::Call& call : calls) {
    names.push_back(call.name);
  }
  return names;
}

// A verb's reply as "status" or "status|text", "error: reason" for an error
// reply, or "no reply: why".
inline std::string ReplyText(const test_server::PushResult& result) {
  if (!result.replied) {
    return "no reply: " + result.text;
  }
  if (result.error_reply) {
    return "error: " + result.text;
  }
  const uint32_t int32_code = test_server::Field::Int32(0).type_code;
  std::string text;
  for (const test_server::Field& field : result.fields) {
    text += (text.empty() ? "" : "|") +
            (field.type_code == int32_code ? std::to_string(field.integer) : field.text);
  }
  return text;
}

}  // namespace reservations_test

#endif  // RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONMANAGERTESTSUPPORT_H_
