// The work behind the assistant's pages, without a window: the test server
// as the database, a recording launcher in place of the enabler tool (it
// stores what the tool would).

#include "client/SetupAssistant/Classes/RVSetupSteps.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/SetupAssistant/Classes/RVDatabase.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "platform/actions/privileged_launch.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

// The domain the store writes and the test reads back directly.
constexpr char kDomain[] = "com.halvex.ravelo";
// The test server's replies, one table per verb. ComputerGet is left out: each test appends its
// own. "Catalogue" is listed only under Riverside, so Central has a group but no type.
constexpr char kTables[] = R"(
verb BranchListDetail
  reply; table branch; row string "Central"; end
verb ComputerGroupListDetail
  reply; table computer_group branch; row string "Adults" string "Central"; end
verb ComputerTypeListDetail
  reply; table computer_type branch; row string "Catalogue" string "Riverside"; end
verb BranchGet
  reply; table branch_id branch; row int32 1 string "Central"; end
verb ComputerGroupGet
  reply; table computer_group ravelo_server; row string "Adults" string "rv.library.example"; end
verb ServiceTypeGet
  reply; table service_type port; row string "HXRaveloSvr" int32 2400; end
verb ComputerDisplayNameCheck
  reply; table exists; row int32 0; end
verb ComputerInsert
  reply; table computer_id; row int32 7; end
)";

std::optional<std::string> Stored(const std::string& key) {
  return platform::Preferences::GetString(kDomain, key);
}

class SetupStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stores what a two-argument run asks for, in this process. Single-argument switch runs have
    // no effect.
    launcher_.on_run = [](const std::vector<std::string>& args) {
      if (args.size() == 2)
        platform::Preferences::SetString(kDomain, args[0], args[1]);
    };
    // Replaces the default timeout of 30 for the connects in these tests.
    ASSERT_TRUE(platform::Preferences::SetString(kDomain, "Database Timeout", "5"));
  }

  // Serves |computer_get| with the tables and connects to it.
  RVSetupSteps::ConnectOutcome Serve(const std::string& computer_get) {
    // The scenario is kTables followed by |computer_get|. Start(0) takes a free port, which is
    // stored directly as "Database Port" so that Connect reaches this server.
    test_server::Scenario scenario;
    std::string error;
    EXPECT_TRUE(test_server::ParseScenario(kTables + computer_get, "steps", &scenario, &error))
        << error;
    // Replacing |server_| destroys the previous server.
    server_ = std::make_unique<test_server::TestServer>(std::move(scenario));
    EXPECT_TRUE(server_->Start(0, &error)) << error;
    platform::Preferences::SetString(kDomain, "Database Port", std::to_string(server_->GetPort()));
    return steps_.Connect("127.0.0.1");
  }

  size_t RequestsOf(const std::string& verb) const {
    size_t count = 0;
    // The bool comparison adds 1 for each matching request.
    for (const auto& request : server_->GetRequests())
      count += request.verb == verb;
    return count;
  }
  size_t Inserts() const { return RequestsOf("ComputerInsert"); }

  platform::RecordingPrivilegedLauncher launcher_;
  // No cannot-proceed callback is given.
  RVPreferences preferences_{{&launcher_, nullptr}};
  RVDatabase database_;
  int announced_ = 0;
  // Built after the database and preferences it points to; |announced_| counts announcements of
  // touched settings.
  RVSetupSteps steps_{{&database_, &preferences_, [this] { ++announced_; }}};
  std::unique_ptr<test_server::TestServer> server_;
};

TEST_F(SetupStepsTest, TheComputerGetAnswerDecidesTheRoad) {
  struct Case {
    const char* name;
    const char* computer_get;
    bool skipped;
    std::optional<RVAlert> alert;
    std::optional<std::string> server;
  };
  // No row means the computer is not registered and the pages follow. A row skips to the end with
  // kAlreadyRegistered and stores that server; with two rows the first wins. An empty name stops
  // with kDatabaseLost.
  const Case cases[] = {
      {"none", "verb ComputerGet\n reply; table ravelo_server; end\n", false, std::nullopt,
       std::nullopt},
      {"one", "verb ComputerGet\n reply; table ravelo_server; row string a.example; end\n", true,
       rvalerts::kAlreadyRegistered, "a.example"},
      {"two",
       "verb ComputerGet\n reply; table ravelo_server; row string b.example; row string "
       "c.example; end\n",
       true, rvalerts::kAlreadyRegistered, "b.example"},
      // Registered, but the server's name is empty: nothing is stored, and the
      // step stops with the one fatal alert.
      {"no server", "verb ComputerGet\n reply; table ravelo_server; row string \"\"; end\n", false,
       rvalerts::kDatabaseLost, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed each time, so Stored shows only this case's write.
    platform::Preferences::Remove(kDomain, "Server Address");
    announced_ = 0;
    RVSetupSteps::ConnectOutcome outcome = Serve(c.computer_get);
    EXPECT_EQ(c.skipped, outcome.skipped);
    // Only kDatabaseLost stops the step.
    EXPECT_EQ(c.alert != rvalerts::kDatabaseLost, outcome.proceed);
    EXPECT_EQ(c.alert, outcome.alert);
    EXPECT_EQ(c.server, Stored("Server Address"));
    // One announcement exactly when a server was stored.
    EXPECT_EQ(c.server ? 1 : 0, announced_);
  }
}

TEST_F(SetupStepsTest, AnEmptyOrUnreachableDatabaseKeepsThePage) {
  // Blank after trimming, or containing a control character (0x01, DEL): each is refused before
  // any connect.
  for (const char* address : {"", "   ", " \t\n ", "db\x01.example", "db.example\x7f"}) {
    SCOPED_TRACE(testing::PrintToString(address));
    EXPECT_EQ(rvalerts::kNoDatabaseAddress, steps_.Connect(address).alert);
  }
  // Port 1 with no test server behind it: the connect fails, the alert is not fatal, and the page
  // stays.
  platform::Preferences::SetString(kDomain, "Database Port", "1");
  RVSetupSteps::ConnectOutcome outcome = steps_.Connect("127.0.0.1");
  EXPECT_FALSE(outcome.proceed);
  EXPECT_EQ(rvalerts::kConnectFailed, outcome.alert);
  EXPECT_FALSE(outcome.alert->fatal);
}

TEST_F(SetupStepsTest, ListsServersAndRegistrationOnce) {
  Serve("verb ComputerGet\n reply; table ravelo_server; end\n");
  RVSetupSteps::ListOutcome branches = steps_.LoadBranches();
  EXPECT_EQ(std::vector<std::string>{"Central"}, branches.items);
  // Central has a group but no type.
  EXPECT_EQ(rvalerts::kNoTypes, steps_.LoadGroupsAndTypes("Central").alert);

  // Stores the group's server from ComputerGroupGet and the port from ServiceTypeGet, with one
  // announcement for both.
  EXPECT_TRUE(steps_.StoreGroupServer({"Central", "Adults", "T"}).proceed);
  EXPECT_EQ("rv.library.example", Stored("Server Address"));
  EXPECT_EQ("2400", Stored("Server Port"));
  EXPECT_EQ(1, announced_);

  // An empty display name is refused before any insert.
  EXPECT_EQ(rvalerts::kNoDisplayName, steps_.Register("Central", "Adults", "T", "", "").alert);
  EXPECT_EQ(0u, Inserts());
  EXPECT_TRUE(steps_.Register("Central", "Adults", "T", "d", "PC 1").proceed);
  EXPECT_TRUE(steps_.registered());
  // Once registered, Register goes on with no second insert, even with an empty name.
  EXPECT_TRUE(steps_.Register("Central", "Adults", "T", "d", "").proceed);
  EXPECT_EQ(1u, Inserts());
}

// Blanks around the address are dropped, for connecting and for storing.
TEST_F(SetupStepsTest, BlanksAroundTheAddressDoNotCount) {
  Serve("verb ComputerGet\n reply; table ravelo_server; end\n");
  EXPECT_TRUE(steps_.Connect("  127.0.0.1\t").proceed);
  steps_.SaveDatabaseAddress(" 127.0.0.1  ");
  EXPECT_EQ("127.0.0.1", Stored("Database Address"));
  // An address of blanks only is stored as an empty string, not removed.
  steps_.SaveDatabaseAddress("   ");
  EXPECT_EQ("", Stored("Database Address"));
}

// Once registered, the record's branch, group and type are the ones whose
// server is stored: another choice is refused before anything is asked or
// stored, and the page is told the registered one.
TEST_F(SetupStepsTest, AfterRegisteringOnlyTheRegisteredChoiceGoesOn) {
  Serve("verb ComputerGet\n reply; table ravelo_server; end\n");
  const RVSetupSteps::Choice registered = {"Central", "Adults", "T"};
  // Before, any choice goes on.
  EXPECT_TRUE(steps_.ChooseBranch("Riverside").proceed);
  ASSERT_TRUE(steps_.StoreGroupServer(registered).proceed);
  ASSERT_TRUE(steps_.Register("Central", "Adults", "T", "d", "PC 1").proceed);
  // Overwritten directly, so the checks below show that refused choices leave it alone.
  platform::Preferences::SetString(kDomain, "Server Address", "as.registered.example");
  announced_ = 0;
  // Counted now, to show that refused choices ask the server nothing.
  const size_t asked = RequestsOf("ComputerGroupGet");

  EXPECT_EQ(rvalerts::kChoiceRegistered, steps_.ChooseBranch("Riverside").alert);
  EXPECT_EQ(registered, steps_.ChooseBranch("Riverside").registered);
  const RVSetupSteps::Choice others[] = {
      {"Riverside", "Adults", "T"}, {"Central", "Children", "T"}, {"Central", "Adults", "Other"}};
  for (const RVSetupSteps::Choice& other : others) {
    SCOPED_TRACE(other.branch + "/" + other.group + "/" + other.type);
    RVSetupSteps::ChoiceOutcome stored = steps_.StoreGroupServer(other);
    EXPECT_FALSE(stored.proceed);
    EXPECT_EQ(rvalerts::kChoiceRegistered, stored.alert);
    EXPECT_FALSE(stored.alert->fatal);
    EXPECT_EQ(registered, stored.registered);
    RVSetupSteps::Outcome again =
        steps_.Register(other.branch, other.group, other.type, "d", "PC 1");
    EXPECT_FALSE(again.proceed);
    EXPECT_EQ(rvalerts::kChoiceRegistered, again.alert);
  }
  EXPECT_EQ(asked, RequestsOf("ComputerGroupGet"));
  EXPECT_EQ("as.registered.example", Stored("Server Address"));
  EXPECT_EQ(0, announced_);
  EXPECT_EQ(1u, Inserts());

  // The registered choice itself goes on.
  EXPECT_TRUE(steps_.ChooseBranch("Central").proceed);
  // The registered choice asks again and overwrites the address with the group's server.
  EXPECT_TRUE(steps_.StoreGroupServer(registered).proceed);
  EXPECT_EQ("rv.library.example", Stored("Server Address"));
  EXPECT_TRUE(steps_.Register("Central", "Adults", "T", "d", "PC 1").proceed);
  EXPECT_EQ(1u, Inserts());
}

}  // namespace
