/*
 * Tests switching the console log-in right's mechanism list between the three loginwindow names
 * and their Ravelo counterparts. RewriteMechanisms is checked as a pure function on plist arrays.
 * SetEnabled is checked for the failure it logs when its directory is gone.
 */
#include "client/LoginRight/RVEnabler.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/base/system_log.h"
#include "platform/plist/authorization_rights.h"
#include "platform/testing/recording_system_log.h"

namespace {

using platform::PlistValue;

// Wraps each string as a plist value, so expected and actual arrays compare element by element.
PlistValue::Array Names(const std::vector<std::string>& names) {
  PlistValue::Array array;
  for (const std::string& name : names)
    array.push_back(PlistValue(name));
  return array;
}

// Only whole, exact names swap, each at its own index and in both directions. Names already in the
// wanted form, near misses and an empty list come back unchanged.
TEST(RVEnablerTest, RewritesExactlyTheThreeNamesInPlace) {
  struct Case {
    std::vector<std::string> before;
    bool enable;
    std::vector<std::string> after;
  } cases[] = {
      {{"A", "loginwindow:login", "B", "loginwindow:success", "loginwindow:done"},
       true,
       {"A", "Ravelo:rv_login", "B", "Ravelo:rv_success", "Ravelo:rv_done"}},
      {{"Ravelo:rv_done", "Ravelo:rv_login", "Ravelo:rv_success"},
       false,
       {"loginwindow:done", "loginwindow:login", "loginwindow:success"}},
      // Already in the wanted state, or not one of the names: unchanged.
      {{"Ravelo:rv_login", "loginwindow:other"}, true, {"Ravelo:rv_login", "loginwindow:other"}},
      {{"loginwindow:login"}, false, {"loginwindow:login"}},
      {{"loginwindow:loginx", "xloginwindow:login", "LOGINWINDOW:login", "loginwindow:login\n",
        "loginwindow:", "Ravelo:rv_"},
       true,
       {"loginwindow:loginx", "xloginwindow:login", "LOGINWINDOW:login", "loginwindow:login\n",
        "loginwindow:", "Ravelo:rv_"}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the input list that produced it.
    SCOPED_TRACE(testing::PrintToString(c.before));
    EXPECT_EQ(RVEnabler::RewriteMechanisms(Names(c.before), c.enable), Names(c.after));
  }
}

// An integer and a dictionary keep their places, and only the string between them is rewritten.
TEST(RVEnablerTest, EntriesThatAreNotTextsStayWhereTheyAre) {
  PlistValue::Array mixed = {int64_t{1}, "loginwindow:done", PlistValue::Dictionary{{"a", "b"}}};
  PlistValue::Array expected = {int64_t{1}, "Ravelo:rv_done", PlistValue::Dictionary{{"a", "b"}}};
  EXPECT_EQ(RVEnabler::RewriteMechanisms(mixed, true), expected);
}

// Removing the resolved directory makes SetEnabled fail. It logs two lines, the right's name with
// status 3 and then a reason, and the rights database is not created.
TEST(RVEnablerTest, AFailedSwitchIsReportedWithItsStatusAndReason) {
  std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
  platform::RecordingSystemLog log;
  // Captures the log for the call and restores the default right after, before the assertions.
  platform::SetSystemLogForTesting(&log);
  EXPECT_FALSE(RVEnabler().SetEnabled(true));
  platform::SetSystemLogForTesting(nullptr);
  ASSERT_EQ(log.texts().size(), 2u);
  EXPECT_EQ(log.texts()[0], "Failed to set rights for system.login.console (3)");
  EXPECT_NE(log.texts()[1].find("does not exist"), std::string::npos) << log.texts()[1];
  EXPECT_FALSE(std::filesystem::exists(platform::AuthorizationRights::DatabasePath()));
}

}  // namespace
