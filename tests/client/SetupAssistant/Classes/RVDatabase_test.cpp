/*
 * Tests RVDatabase, the assistant's layer over the database connection, against scripted test
 * servers on loopback. The fixture fakes this computer's host name, starts servers that record
 * each request, and connects a fresh RVDatabase. Tests compare the verbs and field lines each
 * operation sends, and check how replies, empty tables, faults, timeouts and a missing connection
 * turn into nullopt, false, zero or a Registration value. Further tests cover case-insensitive
 * branch matching, non-ASCII text, replacing a connection, a full registration against the sample
 * database, and the message for an unreadable keys file.
 */
#include "client/SetupAssistant/Classes/RVDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/ProtocolKeys.h"
#include "platform/base/path_root.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "tests/RaveloCom/RaveloComTestUtil.h"
#include "tests/support/program.h"
#include "tests/support/refusing_port.h"
#include "tests/support/test_root.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using ravelocom_test::FieldLines;
using ravelocom_test::ParseOrDie;
using Registration = RVDatabase::Registration;
using Strings = std::vector<std::string>;

// The short host name the client must send; SetUp gives the fake host this name plus a domain, so
// the requests show that the domain is dropped.
constexpr char kHost[] = "circ-desk-01";
// Generous limit for tests that do not measure time; the timing tests pass their own 300 ms.
constexpr std::chrono::milliseconds kTimeout{5000};

// A small library's database: two branches, groups and types of both (in
// the server's spelling), this computer registered once.
constexpr char kLibrary[] = R"(
verb BranchListDetail
  reply; table branch_id branch; row int32 7 string North; row int32 8 string South; end
verb BranchGet
  when 1 North;  reply; table branch_id branch; row int32 7 string North; end
  otherwise;     reply; table branch_id branch; end
verb ComputerGroupListDetail
  reply; table computer_group branch
    row string Adults string North
    row string Children string South
    row string Teens string NORTH
    row string Staff string north-east
  end
verb ComputerTypeListDetail
  reply; table computer_type branch
    row string Catalogue string north
    row string Internet string South
  end
verb ComputerGroupGet
  when 1 Adults 2 7;  reply; table computer_group ravelo_server; row string Adults string rv1.library.example; end
  when 1 Adults 2 0;  reply; table computer_group ravelo_server; row string Adults string rv0.library.example; end
  otherwise;          reply; table computer_group ravelo_server; end
verb ServiceTypeGet
  reply; table service_type port; row string HXRaveloSvr int32 2351; end
verb ComputerGet
  reply; table display_name computer_type branch computer_group ravelo_server
    row string "Desk 1" string Catalogue string North string Adults string rv1.library.example
  end
verb ComputerDisplayNameCheck
  reply; table exists; row int32 0; end
verb ComputerInsert
  reply; table inserted; row int32 1; end
)";

// Every verb the assistant sends, answered with one table (or fault) given
// as scenario lines.
std::string EveryVerb(const std::string& response) {
  // Builds one scenario entry per verb, each answered with the same lines; for "close" every entry
  // reads "verb X", a newline, then "  close".
  std::string text;
  for (const char* verb : {"BranchListDetail", "BranchGet", "ComputerGroupListDetail",
                           "ComputerTypeListDetail", "ComputerGroupGet", "ServiceTypeGet",
                           "ComputerGet", "ComputerDisplayNameCheck", "ComputerInsert"}) {
    text += std::string("verb ") + verb + "\n  " + response + "\n";
  }
  return text;
}

std::string S(const std::string& text) {
  return "field 10 0 string \"" + text + "\"";
}

class DatabaseTest : public ::testing::Test {
 protected:
  // The fake host reports "circ-desk-01.library.example", while every expected request carries
  // only "circ-desk-01".
  void SetUp() override {
    host_.host_name = std::string(kHost) + ".library.example";
    platform::SetHostInfoForTesting(&host_);
  }
  // The client is destroyed first while its servers still run, then each server is stopped, and
  // the host-info override is cleared last so it does not leak into other tests.
  void TearDown() override {
    database_.reset();
    for (auto& server : servers_)
      server->Stop();
    platform::SetHostInfoForTesting(nullptr);
  }

  // Port 0 lets the system pick a free port, read back through GetPort. EXPECT is used because
  // gtest's fatal ASSERT cannot appear in a function that returns a value. Servers are kept in
  // start order, which is how tests index servers_.
  test_server::TestServer& StartServer(const std::string& scenario) {
    servers_.push_back(std::make_unique<test_server::TestServer>(ParseOrDie(scenario)));
    std::string error;
    EXPECT_TRUE(servers_.back()->Start(0, &error)) << error;
    return *servers_.back();
  }

  // A server with |scenario| and the database connected to it.
  void Connect(const std::string& scenario) {
    test_server::TestServer& server = StartServer(scenario);
    // A fatal failure here returns only from Connect, so the calling test goes on against an
    // unconnected client and fails on its own checks.
    ASSERT_TRUE(database_->ConnectToDatabase("127.0.0.1", server.GetPort(), kTimeout));
  }

  // Each request of the first server as its verb and field lines.
  std::vector<std::pair<std::string, Strings>> Requests(size_t server = 0) {
    std::vector<std::pair<std::string, Strings>> requests;
    for (const test_server::RecordedRequest& r : servers_[server]->GetRequests())
      requests.emplace_back(r.verb, FieldLines(r.fields));
    return requests;
  }

  platform::FakeHostInfo host_;
  std::vector<std::unique_ptr<test_server::TestServer>> servers_;
  // Each test starts with an unconnected client; tests that loop replace it to begin every round
  // from a fresh state.
  std::unique_ptr<RVDatabase> database_ = std::make_unique<RVDatabase>();
};

// One RVDatabase operation: call performs it and checks its result, and requests lists every
// request it must send as verb and field lines, in order.
struct OperationCase {
  const char* name;
  std::function<void(RVDatabase&)> call;  // checks the result too
  std::vector<std::pair<std::string, Strings>> requests;
};

void PrintTo(const OperationCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<OperationCase>& OperationCases() {
  static const std::vector<OperationCase> cases = {
      {"IsComputerRegistered",
       [](RVDatabase& db) { EXPECT_EQ(Registration::kRegistered, db.IsComputerRegistered()); },
       {{"ComputerGet", {S(kHost)}}}},
      {"GetComputerServer",
       [](RVDatabase& db) { EXPECT_EQ("rv1.library.example", db.GetComputerServer()); },
       {{"ComputerGet", {S(kHost)}}}},
      {"GetBranchList",
       [](RVDatabase& db) {
         // Names come from the branch column of BranchListDetail, in row order.
         EXPECT_EQ(Strings({"North", "South"}), db.GetBranchList());
       },
       {{"BranchListDetail", {}}}},
      {"GetBranchGroupList",
       [](RVDatabase& db) {
         // The request carries a null branch id, so filtering happens in the client: "North"
         // matches "North" and "NORTH" but not "South" or "north-east", giving Adults and Teens.
         EXPECT_EQ(Strings({"Adults", "Teens"}), db.GetBranchGroupList("North"));
       },
       {{"ComputerGroupListDetail", {"field 5 0 null int32"}}}},
      {"GetBranchTypeList",
       [](RVDatabase& db) { EXPECT_EQ(Strings({"Catalogue"}), db.GetBranchTypeList("NORTH")); },
       {{"ComputerTypeListDetail", {"field 5 0 null int32"}}}},
      {"GetComputerSummary",
       [](RVDatabase& db) {
         EXPECT_EQ(RVDatabase::ComputerSummary(
                       {"Desk 1", "Catalogue", "North", "Adults", "rv1.library.example"}),
                   db.GetComputerSummary());
       },
       {{"ComputerGet", {S(kHost)}}}},
      {"GetGroupServer",
       [](RVDatabase& db) {
         // Two steps: BranchGet turns "North" into branch id 7, and ComputerGroupGet with Adults
         // and 7 hits the rule that answers rv1.
         EXPECT_EQ("rv1.library.example", db.GetGroupServer("Adults", "North"));
       },
       {{"BranchGet", {S("North")}}, {"ComputerGroupGet", {S("Adults"), "field 5 0 int32 7"}}}},
      {"GetGroupServerOfAnUnknownBranch",
       [](RVDatabase& db) {
         // BranchGet for "West" falls to the otherwise rule and returns no rows; the client then
         // sends branch id 0, and the Adults-0 rule answers rv0.
         EXPECT_EQ("rv0.library.example", db.GetGroupServer("Adults", "West"));
       },
       {{"BranchGet", {S("West")}}, {"ComputerGroupGet", {S("Adults"), "field 5 0 int32 0"}}}},
      {"GetServerPort",
       [](RVDatabase& db) { EXPECT_EQ(2351, db.GetServerPort()); },
       {{"ServiceTypeGet", {S("HXRaveloSvr")}}}},
      {"IsDisplayNameTaken",
       [](RVDatabase& db) { EXPECT_FALSE(db.IsDisplayNameTaken("Desk 2", "North", "Adults")); },
       {{"ComputerDisplayNameCheck", {S("Desk 2"), S("North"), S("Adults"), S(kHost)}}}},
      {"RegisterComputerWhenRegistered",
       [](RVDatabase& db) {
         // kLibrary already holds a ComputerGet row for this host, so RegisterComputer returns
         // false after that one lookup and never sends ComputerInsert.
         EXPECT_FALSE(db.RegisterComputer("North", "Adults", "Catalogue", "By the door", "Desk 2"));
       },
       {{"ComputerGet", {S(kHost)}}}},
  };
  return cases;
}

class DatabaseOperationTest : public DatabaseTest,
                              public ::testing::WithParamInterface<OperationCase> {};

// Besides the requests, the first request's peer application must be RVDatabase::kApplicationName.
TEST_P(DatabaseOperationTest, SendsItsQueriesWithTheirParametersAndReadsTheReply) {
  Connect(kLibrary);
  GetParam().call(*database_);
  EXPECT_EQ(GetParam().requests, Requests());
  std::vector<test_server::RecordedRequest> recorded = servers_[0]->GetRequests();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(RVDatabase::kApplicationName, recorded[0].peer_application);
}

INSTANTIATE_TEST_SUITE_P(Operations,
                         DatabaseOperationTest,
                         ::testing::ValuesIn(OperationCases()),
                         [](const ::testing::TestParamInfo<OperationCase>& info) {
                           return info.param.name;
                         });

TEST_F(DatabaseTest, RegisteringAnUnregisteredComputerInsertsItsRecord) {
  // No display_name rows means no record, so the insert follows with the host name first and the
  // five arguments reordered to branch, group, type, description and display name.
  Connect(
      "verb ComputerGet; reply; table display_name; end\n"
      "verb ComputerInsert; reply; table inserted; end");
  EXPECT_TRUE(database_->RegisterComputer("North", "Adults", "Catalogue", "By the door", "Desk 2"));
  EXPECT_EQ(
      (std::vector<std::pair<std::string, Strings>>{
          {"ComputerGet", {S(kHost)}},
          {"ComputerInsert",
           {S(kHost), S("North"), S("Adults"), S("Catalogue"), S("By the door"), S("Desk 2")}}}),
      Requests());
}

// Registration depends only on the number of ComputerGet rows: zero means not registered, one
// means registered, and two or more mean several records.
TEST_F(DatabaseTest, RegisteredMeansExactlyOneRecord) {
  struct Case {
    const char* rows;
    Registration registration;
  };
  const Case cases[] = {
      {"", Registration::kNotRegistered},
      {"row string A", Registration::kRegistered},
      {"row string A; row string B", Registration::kSeveralRecords},
      {"row string A; row string B; row string C", Registration::kSeveralRecords},
  };
  Connect("verb ComputerGet; reply; table display_name; end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // SetScenario swaps the replies on the running server, so every round reuses one connection.
    servers_[0]->SetScenario(ParseOrDie(
        std::string("verb ComputerGet; reply; table display_name; ") + c.rows + "; end"));
    EXPECT_EQ(c.registration, database_->IsComputerRegistered());
  }
  // An error reply is no answer, which is a different result from an empty table.
  servers_[0]->SetScenario(ParseOrDie("verb ComputerGet; error \"Database offline.\""));
  EXPECT_EQ(Registration::kNoAnswer, database_->IsComputerRegistered());
}

// Each reply here has two rows, and every operation must read only the first.
TEST_F(DatabaseTest, OperationsThatPickARowTakeTheFirst) {
  Connect(R"(
verb ComputerGet
  reply; table display_name computer_type branch computer_group ravelo_server
    row string "Desk 1" string Catalogue string North string Adults string rv1.example
    row string "Desk 9" string Internet string South string Teens string rv2.example
  end
verb ComputerGroupGet
  reply; table ravelo_server; row string rv1.example; row string rv2.example; end
verb BranchGet
  reply; table branch_id; row int32 7; row int32 8; end
verb ComputerDisplayNameCheck
  reply; table exists; row int32 0; row int32 1; end
)");
  EXPECT_EQ("rv1.example", database_->GetComputerServer());
  EXPECT_EQ("Desk 1", database_->GetComputerSummary()->display_name);
  EXPECT_EQ("rv1.example", database_->GetGroupServer("Adults", "North"));
  // The last request is ComputerGroupGet, and its second field carries 7, from BranchGet's first
  // row rather than its second (8).
  EXPECT_EQ("field 5 0 int32 7", Requests().back().second[1]);
  // The first exists cell is 0, so the name counts as free even though the second row holds 1.
  EXPECT_FALSE(database_->IsDisplayNameTaken("Desk 1", "North", "Adults"));
}

// Branch names are compared whole and without regard to case: "North-East" matches only
// "north-east", and "West" matches nothing, which is an empty list rather than nullopt.
TEST_F(DatabaseTest, GroupsAndTypesAreThoseOfTheBranchIgnoringCase) {
  Connect(kLibrary);
  EXPECT_EQ(Strings({"Adults", "Teens"}), database_->GetBranchGroupList("north"));
  EXPECT_EQ(Strings({"Children"}), database_->GetBranchGroupList("SOUTH"));
  EXPECT_EQ(Strings({"Staff"}), database_->GetBranchGroupList("North-East"));
  EXPECT_EQ(Strings(), database_->GetBranchGroupList("West"));
  EXPECT_EQ(Strings({"Internet"}), database_->GetBranchTypeList("south"));
}

// The group filter must also fold case beyond ASCII, matching "nørrebro" against "NØRREBRO".
TEST_F(DatabaseTest, TextsOutsideAsciiTravelAsLatin1AndComeBackAsUtf8) {
  Connect(R"(
verb BranchListDetail; reply; table branch; row string "Nørrebro"; row string "Île"; end
verb ComputerGroupListDetail
  reply; table computer_group branch; row string "Børn" string "NØRREBRO"; end
)");
  EXPECT_EQ(Strings({"Nørrebro", "Île"}), database_->GetBranchList());
  EXPECT_EQ(Strings({"Børn"}), database_->GetBranchGroupList("nørrebro"));
}

TEST_F(DatabaseTest, ATableWithoutRowsIsAnAnswer) {
  Connect(
      EveryVerb("reply; table branch computer_group computer_type display_name "
                "ravelo_server port exists branch_id; end"));
  EXPECT_EQ(Strings(), database_->GetBranchList());
  EXPECT_EQ(Strings(), database_->GetBranchGroupList("North"));
  EXPECT_EQ(Strings(), database_->GetBranchTypeList("North"));
  EXPECT_EQ(Registration::kNotRegistered, database_->IsComputerRegistered());
  // An empty ComputerGet table gives a default ComputerSummary, not nullopt.
  EXPECT_EQ(RVDatabase::ComputerSummary(), database_->GetComputerSummary());
  EXPECT_FALSE(database_->IsDisplayNameTaken("Desk 1", "North", "Adults"));
  // An empty ServiceTypeGet table yields port 0.
  EXPECT_EQ(0, database_->GetServerPort());
  // No server to store: the assistant's unreachable-database case.
  EXPECT_EQ(std::nullopt, database_->GetComputerServer());
  EXPECT_EQ(std::nullopt, database_->GetGroupServer("Adults", "North"));
}

TEST_F(DatabaseTest, AnEmptyServerAddressIsNoServer) {
  // An empty, a blank and a null server cell; a null cell already carries its type, so "string "
  // is prepended only when the line does not start with "null".
  for (const char* address : {"\"\"", "\"   \"", "null string"}) {
    SCOPED_TRACE(address);
    std::string scenario = std::string("verb ComputerGet; reply; table ravelo_server; row ") +
                           (std::string(address).rfind("null", 0) == 0 ? "" : "string ") + address +
                           "; end\n" + "verb BranchGet; reply; table branch_id; end\n" +
                           "verb ComputerGroupGet; reply; table ravelo_server; row " +
                           (std::string(address).rfind("null", 0) == 0 ? "" : "string ") + address +
                           "; end";
    // A fresh client and a new server each round; the old server is stopped at the end of the
    // round.
    database_ = std::make_unique<RVDatabase>();
    Connect(scenario);
    EXPECT_EQ(std::nullopt, database_->GetComputerServer());
    EXPECT_EQ(std::nullopt, database_->GetGroupServer("Adults", "North"));
    servers_.back()->Stop();
  }
}

TEST_F(DatabaseTest, FailuresGiveNoneFalseOrZero) {
  // An error reply, a reply with no table, a table lacking the expected column, and a closed
  // connection must each map to the failure value of every operation.
  const char* faults[] = {
      "error \"Stored query failed.\"",
      "reply; int32 5",                             // no table
      "reply; table unexpected; row int32 1; end",  // no expected column
      "close",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    database_ = std::make_unique<RVDatabase>();
    Connect(EveryVerb(fault));
    EXPECT_EQ(std::nullopt, database_->GetBranchList());
    EXPECT_EQ(std::nullopt, database_->GetBranchGroupList("North"));
    EXPECT_EQ(std::nullopt, database_->GetBranchTypeList("North"));
    EXPECT_EQ(std::nullopt, database_->GetComputerServer());
    EXPECT_EQ(std::nullopt, database_->GetGroupServer("Adults", "North"));
    EXPECT_EQ(0, database_->GetServerPort());
    EXPECT_FALSE(database_->IsDisplayNameTaken("Desk 1", "North", "Adults"));
    EXPECT_FALSE(database_->RegisterComputer("North", "Adults", "Catalogue", "", "Desk 1"));
    // For the table-without-expected-column fault, the summary and the registration state are left
    // unchecked.
    if (std::string(fault).find("unexpected") == std::string::npos) {
      EXPECT_EQ(std::nullopt, database_->GetComputerSummary());
      EXPECT_EQ(Registration::kNoAnswer, database_->IsComputerRegistered());
    }
    servers_.back()->Stop();
  }
}

// The exists cell counts as taken when it reads as a non-zero number, whatever its type: string
// "1", int32 1 and int8 -1 are taken, while 0, "0" and null are not.
TEST_F(DatabaseTest, TakenReadsTheExistsCellAsANumberOfAnyType) {
  struct Case {
    const char* cell;
    bool taken;
  };
  const Case cases[] = {
      {"string \"1\"", true},  {"int32 1", true}, {"int32 0", false},
      {"string \"0\"", false}, {"int8 -1", true}, {"null int32", false},
  };
  Connect("verb ComputerDisplayNameCheck; reply; table exists; end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    servers_[0]->SetScenario(
        ParseOrDie(std::string("verb ComputerDisplayNameCheck; reply; table exists; row ") +
                   c.cell + "; end"));
    EXPECT_EQ(c.taken, database_->IsDisplayNameTaken("Desk 1", "North", "Adults"));
  }
}

// Connecting again drops the first connection: the first server records no request.
TEST_F(DatabaseTest, ASecondConnectionReplacesTheFirst) {
  Connect("verb BranchListDetail; reply; table branch; row string First; end");
  Connect("verb BranchListDetail; reply; table branch; row string Second; end");
  EXPECT_EQ(Strings({"Second"}), database_->GetBranchList());
  EXPECT_EQ(0u, servers_[0]->GetRequestCount());

  // A failed connection replaces it too: nothing goes to the old server.
  ravelo_test::RefusingPort refusing;
  EXPECT_FALSE(database_->ConnectToDatabase("127.0.0.1", refusing.port(), kTimeout));
  EXPECT_EQ(std::nullopt, database_->GetBranchList());
  EXPECT_EQ(1u, servers_[1]->GetRequestCount());
}

// Before ConnectToDatabase succeeds, each operation returns its failure value without throwing.
TEST_F(DatabaseTest, WithoutAConnectionEveryOperationFails) {
  EXPECT_EQ(std::nullopt, database_->GetBranchList());
  EXPECT_EQ(Registration::kNoAnswer, database_->IsComputerRegistered());
  EXPECT_EQ(0, database_->GetServerPort());
  EXPECT_FALSE(database_->RegisterComputer("North", "Adults", "Catalogue", "", "Desk 1"));
}

TEST_F(DatabaseTest, APortOutsideItsRangeOrAnUnknownHostDoesNotConnect) {
  // Ports 0, -1 and 65536 lie outside 1 to 65535, so no connection is made.
  for (int32_t port : {0, -1, 65536}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(database_->ConnectToDatabase("127.0.0.1", port, kTimeout));
  }
  // Names under .invalid never resolve, and an empty host name must fail as well.
  EXPECT_FALSE(database_->ConnectToDatabase("ravelo-database.invalid", 2355, kTimeout));
  EXPECT_FALSE(database_->ConnectToDatabase("", 2355, kTimeout));
}

// Real time: the limit is the client's own, on sockets.
TEST_F(DatabaseTest, ASilentServerFailsWithinTheDatabaseTimeout) {
  const std::chrono::milliseconds timeout{300};
  test_server::TestServer& server = StartServer("verb BranchListDetail; silent");
  ASSERT_TRUE(database_->ConnectToDatabase("127.0.0.1", server.GetPort(), timeout));
  int64_t start = ravelo_test::MonotonicMs();
  EXPECT_EQ(std::nullopt, database_->GetBranchList());
  int64_t elapsed = ravelo_test::MonotonicMs() - start;
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 5000);
}

// With a listening socket that is never accepted, the kernel still completes the connection, so
// ConnectToDatabase must time out while waiting for the server's first words.
TEST_F(DatabaseTest, AServerSilentFromTheStartFailsTheConnectionWithinTheDatabaseTimeout) {
  // Listens (the kernel completes the connection) but never says a word.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Binding to port 0 on loopback lets the system pick a port, and getsockname reads it back into
  // address.
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(fd, 4));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  int64_t start = ravelo_test::MonotonicMs();
  EXPECT_FALSE(database_->ConnectToDatabase("127.0.0.1", ntohs(address.sin_port),
                                            std::chrono::milliseconds(300)));
  int64_t elapsed = ravelo_test::MonotonicMs() - start;
  close(fd);
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 5000);
}

// The assistant's pages in their order, against the sample database.
TEST_F(DatabaseTest, TheSampleDatabaseCarriesTheAssistantThroughRegistration) {
  test_server::Scenario sample;
  std::string error;
  // RAVELO_DATABASE_SAMPLE names the sample scenario file given to the build.
  ASSERT_TRUE(test_server::LoadScenarioFile(RAVELO_DATABASE_SAMPLE, &sample, &error)) << error;
  servers_.push_back(std::make_unique<test_server::TestServer>(std::move(sample)));
  ASSERT_TRUE(servers_.back()->Start(0, &error)) << error;
  ASSERT_TRUE(database_->ConnectToDatabase("127.0.0.1", servers_.back()->GetPort(), kTimeout));

  EXPECT_EQ(Registration::kNotRegistered, database_->IsComputerRegistered());
  EXPECT_EQ(Strings({"Central", "Riverside"}), database_->GetBranchList());
  EXPECT_EQ(Strings({"Adults", "Children"}), database_->GetBranchGroupList("Central"));
  EXPECT_EQ(Strings({"Public Internet", "Catalogue"}), database_->GetBranchTypeList("Central"));
  EXPECT_EQ("127.0.0.2", database_->GetGroupServer("Adults", "Riverside"));
  EXPECT_EQ(2351, database_->GetServerPort());
  EXPECT_TRUE(database_->IsDisplayNameTaken("Reading Room PC 2", "Central", "Adults"));
  EXPECT_FALSE(database_->IsDisplayNameTaken("Reading Room PC 1", "Central", "Adults"));
  EXPECT_TRUE(database_->RegisterComputer("Central", "Adults", "Public Internet", "By the window",
                                          "Reading Room PC 1"));
  EXPECT_EQ(RVDatabase::ComputerSummary(
                {"Reading Room PC 1", "Public Internet", "Central", "Adults", "127.0.0.1"}),
            database_->GetComputerSummary());
  EXPECT_EQ(Registration::kRegistered, database_->IsComputerRegistered());
}

// Four states of the keys file: a missing file and a readable plist give no message; an unreadable
// file gives a message mentioning root; a symlink in its place gives a message naming the path.
TEST_F(DatabaseTest, AKeysFileThatCannotBeReadIsNamed) {
  const std::string keys = platform::ResolvePath(ProtocolKeys::kKeysFilePath);
  unlink(keys.c_str());
  EXPECT_EQ("", RVDatabase::UnreadableKeysFileMessage());
  ravelo_test::WriteFileUnderRoot(ProtocolKeys::kKeysFilePath, "<plist><dict/></plist>", 0600);
  EXPECT_EQ("", RVDatabase::UnreadableKeysFileMessage());
  // Root can read a file even with mode 0, so the unreadable case is checked only for other users.
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(keys.c_str(), 0));
    EXPECT_NE(std::string::npos, RVDatabase::UnreadableKeysFileMessage().find("as root"));
  }
  // A link in its place is never read either.
  unlink(keys.c_str());
  // The link target is itself readable, so the message must come from the file being a link, not
  // from failing to read it.
  ASSERT_EQ(0, symlink("/etc/hostname", keys.c_str()));
  std::string message = RVDatabase::UnreadableKeysFileMessage();
  EXPECT_NE(std::string::npos, message.find(keys)) << message;
  EXPECT_NE(std::string::npos, message.find("Run the Setup Assistant as root.")) << message;
}

}  // namespace
