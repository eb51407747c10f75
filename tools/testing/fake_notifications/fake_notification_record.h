// The line ravelo-fake-notifications prints for each call it serves, written
// once for the program and the tests that read it.
//
// Thread-safe: a pure function.

#ifndef RAVELO_TOOLS_TESTING_FAKE_NOTIFICATIONS_FAKE_NOTIFICATION_RECORD_H_
#define RAVELO_TOOLS_TESTING_FAKE_NOTIFICATIONS_FAKE_NOTIFICATION_RECORD_H_

#include <string>
#include <vector>

namespace notify_tool {

// |fields| joined by tabs, each with "\\", tab and newline written as "\\\\",
// "\\t" and "\\n", so that one call is always one line.
std::string FakeNotificationRecord(const std::vector<std::string>& fields);

}  // namespace notify_tool

#endif  // RAVELO_TOOLS_TESTING_FAKE_NOTIFICATIONS_FAKE_NOTIFICATION_RECORD_H_
