// Runs the ravelo-test-server program itself, as integration tests and
// demonstrations do, and talks to it through the daemon's request client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/RaveloCom/RVClient.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/CArray.h"
#include "library/mfc/COleDateTime.h"
#include "tests/support/program.h"
#include "tests/support/refusing_port.h"
#include "tests/support/test_root.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

// Both are macros the build defines; the sample scenario is the one ScenarioTest also checks
// against the daemon's verbs.
constexpr char kBinary[] = RAVELO_TEST_SERVER_BINARY;
constexpr char kSample[] = RAVELO_TEST_SERVER_SOURCE_DIR "/scenarios/small-library.scenario";

// The test server program as a child of this test.
class Child : public ravelo_test::ChildProcess {
 public:
  // Each Child runs the built test server binary; its arguments are given to Start.
  Child() : ChildProcess(kBinary) {}
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searching resumes one character past each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Decodes the next 32-bit integer of a reply; the start value -12345 equals no status any case
// expects.
int32_t Status(HXComDecodePacket& reply) {
  int32_t status = -12345;
  reply.DecodeInteger32(&status);
  return status;
}

// The sample scenario served by the program, every verb of the daemon's
// request client sent to it, and the record it wrote.
TEST(EndToEndTest, ExchangesEveryVerbWithTheSampleScenario) {
  // The record path sits in a scratch directory and is read only after the server has finished.
  const std::string record = ravelo_test::MakeScratchDir() + "/record.txt";
  Child server;
  // With --port 0 no port is fixed in advance: the program's first output line names the one it
  // listens on, which must be positive.
  ASSERT_TRUE(server.Start({"--scenario", kSample, "--port", "0", "--record", record}));
  std::string port_line;
  ASSERT_TRUE(server.ReadLine(&port_line)) << server.Err();
  const int port = std::stoi(port_line);
  ASSERT_GT(port, 0);

  // The daemon's own request client, so requests use its framing and field types; its timeout is
  // the child helper's wait, so a silent server fails the case after that wait.
  HXComRVClient client("RaveloClient", "127.0.0.1", static_cast<uint32_t>(port), 0);
  client.SetTimeoutMillis(ravelo_test::ChildProcess::kWaitMs);
  const CString pc("PC-01");
  const COleDateTime start(2026, 1, 5, 9, 0, 0);

  HXComRVClient::CClientConfig config;
  client.GetClientConfig(pc, 8, &config);
  EXPECT_EQ(0, config.mResult);
  EXPECT_STREQ("Reading Room PC 1", config.mDisplayName.c_str());
  EXPECT_STREQ("Main Library", config.mBranchName.c_str());
  EXPECT_TRUE(config.mActive);
  EXPECT_EQ(HXComRVClient::CClientConfig::kLibrarianLogonAllowed, config.mConfigFlags);
  EXPECT_EQ(-1, config.mPowerOff);
  EXPECT_EQ(3003u, config.mPromptsCrc);

  auto access = client.GetAccessTime(pc);
  EXPECT_EQ(0, Status(*access));
  std::unique_ptr<HXComTable> periods = access->DecodeTable();
  EXPECT_EQ(7u, periods->GetNumRows());
  // Stepping through every row leaves the table on its last one, so the two column reads below
  // check the final period.
  while (periods->GetRow()) {
  }
  EXPECT_EQ(7, periods->ColumnByName("day_of_week")->AsInteger32());
  EXPECT_EQ(1440, periods->ColumnByName("end_min")->AsInteger32());

  std::unique_ptr<HXComTable> prompts = client.GetClientPrompts(pc);
  EXPECT_EQ(11u, prompts->GetNumRows());

  auto notice = client.GetStartupNotice(pc);
  EXPECT_EQ(0, Status(*notice));
  CString caption;
  notice->DecodeString(&caption);
  EXPECT_STREQ("Acceptable use", caption.c_str());

  CString text;
  // The expected status of each logon comes from the sample scenario; the wrong password gets 521
  // along with its text.
  EXPECT_EQ(0, client.UserPasswordVerify("patron1", "1234", "User", &text));
  EXPECT_EQ(0, client.UserPasswordVerify("librarian1", "5678", "Proctor", &text));
  EXPECT_EQ(521, client.UserPasswordVerify("patron1", "wrong", "User", &text));
  EXPECT_STREQ("Unknown logon id or wrong password.", text.c_str());

  HXComRVClient::CUserInfo patron;
  client.GetUserInfo(pc, "patron1", 8, start, &patron);
  EXPECT_EQ(0, patron.mResult);
  EXPECT_STREQ("Pat", patron.mFirstName.c_str());
  EXPECT_EQ(COleDateTime(2026, 1, 5, 9, 0, 0), patron.mReservationInfo.mStartTime);
  // The quotas come from the sample; the librarian gets -1 for both, unlike the patron.
  EXPECT_EQ(2, patron.mQuotas.GetRemainingSessions());
  EXPECT_EQ(90, patron.mQuotas.GetRemainingMinutes());

  HXComRVClient::CUserInfo librarian;
  client.GetUserInfo(pc, "librarian1", 8, start, &librarian);
  EXPECT_STREQ("Lee", librarian.mFirstName.c_str());
  EXPECT_EQ(-1, librarian.mQuotas.GetRemainingSessions());
  EXPECT_EQ(-1, librarian.mQuotas.GetRemainingMinutes());

  EXPECT_EQ(0, Status(*client.SessionStart(pc, "patron1", "Pat R.", start, 60, 1, 0, 0, false)));
  EXPECT_EQ(0, Status(*client.SetPCState(pc, 2, "8.3.1", "Debian")));
  EXPECT_EQ(0, Status(*client.SetPCState(pc, 3, "8.3.1", "Debian", 1, start, 60, "patron1",
                                         "Pat R.", 0)));
  // The CanExtend reply carries two integers in turn: the status 0, then 1.
  auto extend = client.CanExtend(pc, "patron1");
  EXPECT_EQ(0, Status(*extend));
  EXPECT_EQ(1, Status(*extend));
  // The server's time depends on when the case runs, so only its year is checked.
  auto clock = client.RaveloServerTimeSynch();
  COleDateTime server_time;
  EXPECT_FALSE(clock->DecodeDateTime(&server_time));
  EXPECT_GT(server_time.GetYear(), 2000);
  // The sample answers GetQueuedReservation with 523; CancelQueuedReservation only has to return a
  // reply.
  EXPECT_EQ(523, Status(*client.GetQueuedReservation(pc)));
  EXPECT_NE(nullptr, client.CancelQueuedReservation("patron1"));
  EXPECT_EQ(0, Status(*client.AssetHold(pc, 15, start, "patron1", "")));
  // One reservation id, 17, which the record check at the end finds sent as a one-column table.
  CArray<int32_t> ids;
  ids.SetAtGrow(0, 17);
  std::unique_ptr<HXComTable> scheduled = client.GetScheduledReservations(pc, ids);
  EXPECT_EQ(0u, scheduled->GetNumRows());
  EXPECT_EQ(17u, scheduled->GetNumColumns());
  EXPECT_EQ(0, Status(*client.ScheduledReservationActive(pc, 17, 0)));
  auto express = client.CreateExpressUser("seed");
  EXPECT_EQ(0, Status(*express));
  CString express_id;
  express->DecodeString(&express_id);
  EXPECT_STREQ("express1001", express_id.c_str());
  EXPECT_EQ(
      0, Status(*client.SessionEnd(pc, "patron1", "1234", true, start, 42, 1, 1, false, 0, false)));

  // The serving program runs until stopped; status 0 after Terminate shows the stop is handled as
  // a normal end, and the record is read only after it.
  server.Terminate();
  EXPECT_EQ(0, server.Finish()) << server.Err();

  const std::string written = ReadFile(record);
  // 21 is one request per client call above, counting each repeated verb every time it was sent.
  EXPECT_EQ(21u, Count(written, "request ")) << written;
  // The first request is numbered 1 and recorded under its verb's name, along with the peer it
  // came from.
  EXPECT_NE(std::string::npos, written.find("request 1 \"getclientconfig\""));
  EXPECT_NE(std::string::npos, written.find("peer \"")) << written;
  // The librarian's id and password arrive scrambled and appear in the record in plain text with
  // the scrambled marker, while the role text is sent unscrambled.
  EXPECT_NE(std::string::npos, written.find("field 10 1 string scrambled \"librarian1\"\n"
                                            "field 10 1 string scrambled \"5678\"\n"
                                            "field 10 0 string \"Proctor\"\n"));
  EXPECT_NE(std::string::npos,
            written.find("field 13 0 table reservation_id; row int32 17; end\n"));
}

// --push sends typed fields (from arguments and a file) and prints the reply.
TEST(EndToEndTest, PushSendsTypedFieldsAndPrintsTheReply) {
  // Here the server runs inside this process, so its recorded requests can be read directly while
  // the program under test is the pushing client.
  test_server::Scenario scenario;
  std::string error;
  ASSERT_TRUE(test_server::ParseScenario(
      "verb sendmessage; status 0\nverb cancelsession; error \"No session\"", "s", &scenario,
      &error));
  test_server::TestServer daemon(std::move(scenario));
  ASSERT_TRUE(daemon.Start(0, &error)) << error;
  const std::string target = "127.0.0.1:" + std::to_string(daemon.GetPort());
  const std::string fields_file = ravelo_test::MakeScratchDir() + "/fields.txt";
  // A field file allows # comments and a table spread over lines; it is read after the argument
  // fields, so the table becomes the third field.
  std::ofstream(fields_file) << "# more fields\ntable id\n  row int32 7\nend\n";

  Child push;
  ASSERT_TRUE(push.Start({"--push", target, "sendmessage", "string \"Closing soon\"",
                          "datetime 2026-01-05 17:45:00", "--push-fields", fields_file}));
  EXPECT_EQ(0, push.Finish()) << push.Err();
  // A reply is printed as "reply success" followed by each field in record form.
  EXPECT_EQ("reply success\nfield 5 0 int32 0\n", push.Out());
  ASSERT_EQ(1u, daemon.GetRequestCount());
  const test_server::RecordedRequest request = daemon.GetRequests()[0];
  EXPECT_EQ("sendmessage", request.verb);
  // A push identifies itself by kPushApplicationName as the peer application.
  EXPECT_EQ(test_server::TestServer::kPushApplicationName, request.peer_application);
  ASSERT_EQ(3u, request.fields.size());
  EXPECT_EQ("field 10 0 string \"Closing soon\"", test_server::FieldLine(request.fields[0]));
  EXPECT_EQ("field 9 0 datetime 2026-01-05 17:45:00", test_server::FieldLine(request.fields[1]));
  EXPECT_EQ("field 13 0 table id; row int32 7; end", test_server::FieldLine(request.fields[2]));

  Child refused;
  // An error response still exits 0, because a reply arrived; it is printed with its text.
  ASSERT_TRUE(refused.Start({"--push", target, "cancelsession", "string patron1"}));
  EXPECT_EQ(0, refused.Finish()) << refused.Err();
  EXPECT_EQ("reply error \"No session\"\n", refused.Out());

  // A port that refuses connections: the program prints why no reply came and exits 1, unlike the
  // usage-error status 2 below.
  ravelo_test::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  Child unanswered;
  ASSERT_TRUE(unanswered.Start({"--push", "127.0.0.1:" + std::to_string(refusing.port()),
                                "servercontact", "--timeout", "2000"}));
  EXPECT_EQ(1, unanswered.Finish());
  EXPECT_EQ("no reply: Connection refused.\n", unanswered.Out());
}

TEST(EndToEndTest, BadScenarioIsRefusedWithItsLine) {
  const std::string path = ravelo_test::MakeScratchDir() + "/bad.scenario";
  std::ofstream(path) << "verb getclientconfig\n  status 0\n  in32 5\n";
  Child server;
  ASSERT_TRUE(server.Start({"--scenario", path}));
  EXPECT_EQ(2, server.Finish());
  EXPECT_NE(std::string::npos, server.Err().find(path + ":3: unknown field type 'in32'"))
      << server.Err();
  EXPECT_EQ("", server.Out());
}

// The record path is a symbolic link to a file; the server ends by itself with status 1 and the
// target keeps its text.
TEST(EndToEndTest, RecordIsNeverWrittenThroughASymbolicLink) {
  const std::string dir = ravelo_test::MakeScratchDir();
  std::ofstream(dir + "/target.txt") << "keep";
  ASSERT_EQ(0, symlink((dir + "/target.txt").c_str(), (dir + "/record.txt").c_str()));
  Child server;
  ASSERT_TRUE(server.Start({"--scenario", kSample, "--record", dir + "/record.txt"}));
  EXPECT_EQ(1, server.Finish());
  EXPECT_EQ("keep", ReadFile(dir + "/target.txt"));
}

TEST(EndToEndTest, UsageErrorsAndHelp) {
  Child wrong;
  // 99999 is above the largest port number, a usage error with status 2.
  ASSERT_TRUE(wrong.Start({"--port", "99999"}));
  EXPECT_EQ(2, wrong.Finish());
  EXPECT_NE(std::string::npos, wrong.Err().find("--port: '99999' is not a port number"));

  Child help;
  // Help goes to stdout with status 0.
  ASSERT_TRUE(help.Start({"--help"}));
  EXPECT_EQ(0, help.Finish());
  EXPECT_NE(std::string::npos, help.Out().find("usage:"));
}

}  // namespace
