/*
 * Drives every request of the request client against the in-process test server and checks what
 * travels and what is logged. The case table pairs each operation with its verb, the field lines
 * the server should record, and a line the trace must contain. One scenario holds a reply for each
 * verb, shaped so that each call reads back only what its method reads. The single-call tests then
 * cover passwords and control characters in the trace, null and short replies, error replies,
 * time-outs, dropped connections and a refused port. Each checks the exception type the caller
 * sees and, where shown, that the client still serves the next request.
 */
#include "library/RaveloCom/RVClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/CArray.h"
#include "library/mfc/COleDateTime.h"
#include "tests/RaveloCom/RaveloComTestUtil.h"
#include "tests/support/refusing_port.h"

namespace {

using ravelocom_test::CaptureLog;
using ravelocom_test::FieldLines;
using ravelocom_test::ServerTest;

// One reply per verb, enough for each operation to read what it reads.
constexpr char kScenario[] = R"(
verb getclientconfig;            status 515 "10.1.1.9"
verb sessionstart;               status 0
verb sessionend;                 status 0
verb raveloservertimesynch;      reply; datetime 2026-01-05 10:00:00
verb setpcstate;                 status 0
verb getqueuedreservation;       status 523
verb cancelqueuedreservation;    status 0
verb assethold;                  status 0
verb canextend;                  status 0; int32 1
verb userpasswordverify;         status 0 "PATRON1"
verb getclientprompts;           reply; table prompt_id prompt; row int32 12 string "Card number"; end
verb getuserinfo;                status 521 "Unknown logon id."
verb getaccesstime;              status 538
verb getscheduledreservations;   reply; table action reservation_id; row int32 2 int32 17; end
verb scheduledreservationactive; status 0
verb createexpressuser;          status 0; string "express1"; string "4821"
verb getstartupnotice;           status 559 "No notice."
)";

// kStart and kStartLine describe the same moment and must change together. The number after
// "field" is the type code: 9 for datetime here, 10 for string, 5 for int32.
const COleDateTime kStart(2026, 1, 5, 9, 30, 0);
constexpr char kStartLine[] = "field 9 0 datetime 2026-01-05 09:30:00";
constexpr char kPcLine[] = "field 10 0 string \"PC-01\"";
const CString kPc("PC-01");

// The Int32 at the read position of a returned reply.
int32_t Status(HXComDecodePacket& reply) {
  // The sentinel stays if the read writes nothing. The decoder's return value is ignored, and each
  // call moves the read position on, so calling Status twice reads two consecutive integers.
  int32_t status = -12345;
  reply.DecodeInteger32(&status);
  return status;
}

// call runs the operation and checks the reply it reads. fields lists the request's fields in
// sending order. log_line only has to appear somewhere in the captured trace.
struct OperationCase {
  const char* name;
  std::function<void(HXComRVClient&)> call;
  const char* verb;
  std::vector<std::string> fields;
  const char* log_line;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const OperationCase& c, std::ostream* os) {
  *os << c.name;
}

// Each id is appended at the current size, so the array keeps the order of the list. An empty list
// gives an empty array.
CArray<int32_t> Ids(std::initializer_list<int32_t> ids) {
  CArray<int32_t> array;
  for (int32_t id : ids) {
    array.SetAtGrow(array.GetSize(), id);
  }
  return array;
}

const std::vector<OperationCase>& Cases() {
  // Built on the first call, which happens while the parameterised suite is being registered, so
  // the lambdas must not touch fixture state.
  static const std::vector<OperationCase> cases = {
      {"GetClientConfig",
       [](HXComRVClient& c) {
         HXComRVClient::CClientConfig config;
         c.GetClientConfig(kPc, 8, &config);
         EXPECT_EQ(515, config.mResult);
         EXPECT_STREQ("10.1.1.9", config.mMessage.c_str());
       },
       "getclientconfig",
       {kPcLine, "field 5 0 int32 8"},
       "GetClientConfig PC='PC-01'"},
      {"SessionStart",
       [](HXComRVClient& c) {
         // The trailing bool travels as an int32, so true becomes the final "int32 1" after the 5.
         auto reply = c.SessionStart(kPc, "patron1", "Pat R.", kStart, 60, 1, 0, 5, true);
         EXPECT_EQ(0, Status(*reply));
       },
       "sessionstart",
       {kPcLine, "field 10 0 string \"patron1\"", "field 10 0 string \"Pat R.\"", kStartLine,
        "field 5 0 int32 60", "field 5 0 int32 1", "field 5 0 int32 0", "field 5 0 int32 5",
        "field 5 0 int32 1"},
       "SessionStart PCName='PC-01', LogonID ='patron1'"},
      {"SessionEnd",
       [](HXComRVClient& c) {
         // The password travels unscrambled as the third field. The bools become int32 1 after the
         // session id's place and around 77, false becoming the trailing 0. The expected trace
         // line stops at the duration, leaving the password out.
         auto reply =
             c.SessionEnd(kPc, "patron1", "secret", true, kStart, 45, 1, 3, true, 77, false);
         EXPECT_EQ(0, Status(*reply));
       },
       "sessionend",
       {kPcLine, "field 10 0 string \"patron1\"", "field 10 0 string \"secret\"",
        "field 5 0 int32 1", kStartLine, "field 5 0 int32 45", "field 5 0 int32 1",
        "field 5 0 int32 3", "field 5 0 int32 1", "field 5 0 int32 77", "field 5 0 int32 0"},
       "SessionEnd PCName='PC-01', LogonID ='patron1', Duration = 45"},
      {"RaveloServerTimeSynch",
       [](HXComRVClient& c) {
         // This reply carries no status, only a datetime, so the date is the first field read.
         auto reply = c.RaveloServerTimeSynch();
         COleDateTime date;
         EXPECT_FALSE(reply->DecodeDateTime(&date));
         EXPECT_EQ(COleDateTime(2026, 1, 5, 10, 0, 0), date);
       },
       "raveloservertimesynch",
       {},
       "RaveloServerTimeSynch"},
      {"SetPCStateShort",
       [](HXComRVClient& c) {
         // The four-argument form sends just the name, state and two texts. The ten-argument form
         // below adds reservation, start, duration and user fields, and its trace adds user,
         // duration and reservation id.
         auto reply = c.SetPCState(kPc, 2, "8.3.1", "Debian GNU/Linux 12 (6.1.0)");
         EXPECT_EQ(0, Status(*reply));
       },
       "setpcstate",
       {kPcLine, "field 5 0 int32 2", "field 10 0 string \"8.3.1\"",
        "field 10 0 string \"Debian GNU/Linux 12 (6.1.0)\""},
       "SetPCState PCName='PC-01', State = 2"},
      {"SetPCStateLong",
       [](HXComRVClient& c) {
         auto reply =
             c.SetPCState(kPc, 3, "8.3.1", "Debian", 1, kStart, 60, "patron1", "Pat R.", 42);
         EXPECT_EQ(0, Status(*reply));
       },
       "setpcstate",
       {kPcLine, "field 5 0 int32 3", "field 10 0 string \"8.3.1\"", "field 10 0 string \"Debian\"",
        "field 5 0 int32 1", kStartLine, "field 5 0 int32 60", "field 10 0 string \"patron1\"",
        "field 10 0 string \"Pat R.\"", "field 5 0 int32 42"},
       "SetPCState PCName='PC-01', State = 3, User= 'patron1', Duration = 60 , ReservationId = 42"},
      {"GetQueuedReservation",
       [](HXComRVClient& c) {
         auto reply = c.GetQueuedReservation(kPc);
         EXPECT_EQ(523, Status(*reply));
       },
       "getqueuedreservation",
       {kPcLine},
       "GetQueuedReservation PC Name='PC-01'"},
      {"CancelQueuedReservation",
       [](HXComRVClient& c) { EXPECT_NE(nullptr, c.CancelQueuedReservation("patron1")); },
       "cancelqueuedreservation",
       {"field 10 0 string \"patron1\""},
       "CancelQueuedReservation User Logon ID='patron1'"},
      {"AssetHold",
       [](HXComRVClient& c) {
         auto reply = c.AssetHold(kPc, 15, kStart, "patron1", "Held at the desk");
         EXPECT_EQ(0, Status(*reply));
       },
       "assethold",
       {kPcLine, "field 5 0 int32 15", kStartLine, "field 10 0 string \"patron1\"",
        "field 10 0 string \"Held at the desk\""},
       "AssetHold: PC Name='PC-01', Duration = 15, User=patron1"},
      {"CanExtend",
       [](HXComRVClient& c) {
         // The first read is the status 0 and the second is the int32 1 that follows it in the
         // scenario.
         auto reply = c.CanExtend(kPc, "patron1");
         EXPECT_EQ(0, Status(*reply));
         EXPECT_EQ(1, Status(*reply));
       },
       "canextend",
       {kPcLine, "field 10 0 string \"patron1\""},
       "CanExtend: PC Name='PC-01' User = 'patron1'"},
      {"UserPasswordVerify",
       [](HXComRVClient& c) {
         // The text starts out non-empty to show that the call overwrites it. Logon id and
         // password go out with the scrambled bit set, while the access level goes out plain. The
         // recorded lines show the values after the server has unscrambled them.
         CString text("left over");
         EXPECT_EQ(0, c.UserPasswordVerify("patron1", "1234", "User", &text));
         EXPECT_STREQ("PATRON1", text.c_str());
       },
       "userpasswordverify",
       {"field 10 1 string scrambled \"patron1\"", "field 10 1 string scrambled \"1234\"",
        "field 10 0 string \"User\""},
       "UserPasswordVerify User='patron1', AccessLevel='User'"},
      {"UserPasswordVerifyEmptyPassword",
       [](HXComRVClient& c) {
         CString text;
         // An empty password is still sent as a scrambled field rather than left out.
         EXPECT_EQ(0, c.UserPasswordVerify("librarian1", "", "Proctor", &text));
       },
       "userpasswordverify",
       {"field 10 1 string scrambled \"librarian1\"", "field 10 1 string scrambled \"\"",
        "field 10 0 string \"Proctor\""},
       "UserPasswordVerify User='librarian1', AccessLevel='Proctor'"},
      {"GetClientPrompts",
       [](HXComRVClient& c) {
         std::unique_ptr<HXComTable> table = c.GetClientPrompts(kPc);
         ASSERT_NE(nullptr, table);
         ASSERT_EQ(1u, table->GetNumRows());
         // GetRow moves to the first row, which must happen before any column is read.
         table->GetRow();
         EXPECT_EQ(12, table->ColumnByName("prompt_id")->AsInteger32());
         EXPECT_STREQ("Card number", table->ColumnByName("prompt")->AsString().c_str());
       },
       "getclientprompts",
       {kPcLine},
       "GetClientPrompts Pc='PC-01'"},
      {"GetUserInfo",
       [](HXComRVClient& c) {
         HXComRVClient::CUserInfo info;
         c.GetUserInfo(kPc, "patron1", 8, kStart, &info);
         EXPECT_EQ(521, info.mResult);
         EXPECT_STREQ("Unknown logon id.", info.mMessage.c_str());
       },
       "getuserinfo",
       {kPcLine, "field 10 0 string \"patron1\"", "field 5 0 int32 8", kStartLine},
       "GetUserInfo User ='patron1'"},
      {"GetAccessTime",
       [](HXComRVClient& c) {
         auto reply = c.GetAccessTime(kPc);
         EXPECT_EQ(538, Status(*reply));
       },
       "getaccesstime",
       {kPcLine},
       "GetAccessTime PC ='PC-01'"},
      {"GetScheduledReservations",
       [](HXComRVClient& c) {
         // The ids travel as a table field (code 13) with one reservation_id column and one row
         // per id. An empty id list still sends the table, with no rows.
         std::unique_ptr<HXComTable> table = c.GetScheduledReservations(kPc, Ids({17, 18}));
         ASSERT_NE(nullptr, table);
         ASSERT_TRUE(table->GetRow());
         EXPECT_EQ(2, table->ColumnByName("action")->AsInteger32());
         EXPECT_EQ(17, table->ColumnByName("reservation_id")->AsInteger32());
       },
       "getscheduledreservations",
       {kPcLine, "field 13 0 table reservation_id; row int32 17; row int32 18; end"},
       "GetScheduledReservations Computer = 'PC-01'"},
      {"GetScheduledReservationsNone",
       [](HXComRVClient& c) { EXPECT_NE(nullptr, c.GetScheduledReservations(kPc, Ids({}))); },
       "getscheduledreservations",
       {kPcLine, "field 13 0 table reservation_id; end"},
       "GetScheduledReservations Computer = 'PC-01'"},
      {"ScheduledReservationActive",
       [](HXComRVClient& c) {
         auto reply = c.ScheduledReservationActive(kPc, 17, 1);
         EXPECT_EQ(0, Status(*reply));
       },
       "scheduledreservationactive",
       {kPcLine, "field 5 0 int32 17", "field 5 0 int32 1"},
       "ScheduledReservationActive Id=17, Pc = 'PC-01', IsBlockReservation=1"},
      {"CreateExpressUser",
       [](HXComRVClient& c) {
         // The reply holds a status, then the logon string, then a second string that this check
         // does not read.
         auto reply = c.CreateExpressUser("seed42");
         EXPECT_EQ(0, Status(*reply));
         CString logon;
         reply->DecodeString(&logon);
         EXPECT_STREQ("express1", logon.c_str());
       },
       "createexpressuser",
       {"field 10 0 string \"seed42\""},
       "CreateExpressUser LogonIdSeed ='seed42'"},
      {"GetStartupNotice",
       [](HXComRVClient& c) {
         auto reply = c.GetStartupNotice(kPc);
         EXPECT_EQ(559, Status(*reply));
       },
       "getstartupnotice",
       {kPcLine},
       "GetStartupNotice, PcName = PC-01"},
  };
  return cases;
}

class RVClientOperationTest : public ServerTest,
                              public ::testing::WithParamInterface<OperationCase> {};

// Every operation: the verb, each field's type code, scrambled bit and value
// in the order they travel, the trace line, and the reading of the reply.
TEST_P(RVClientOperationTest, SendsTheFieldsInOrderAndReadsTheReply) {
  // Each case gets a fresh server and client from StartServer, so the request count only covers
  // this one call.
  const OperationCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartServer(kScenario));
  CaptureLog log;

  c.call(*client_);

  ASSERT_EQ(1u, server_->GetRequestCount());
  const test_server::RecordedRequest request = LastRequest();
  EXPECT_EQ(c.verb, request.verb);
  // The peer application name is the one that StartServer passes when it builds the client.
  EXPECT_EQ("RaveloClient", request.peer_application);
  // An empty decode error means the server parsed every field of the request.
  EXPECT_EQ("", request.decode_error);
  EXPECT_EQ(c.fields, FieldLines(request.fields));
  EXPECT_NE(std::string::npos, log.Text().find(c.log_line)) << log.Text();
}

// The case names become test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(AllVerbs,
                         RVClientOperationTest,
                         ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OperationCase>& info) {
                           return std::string(info.param.name);
                         });

class RVClientTest : public ServerTest {};

TEST_F(RVClientTest, PasswordsNeverReachTheLog) {
  ASSERT_NO_FATAL_FAILURE(StartServer(kScenario));
  CaptureLog log;
  CString text;
  // Each password is distinctive, so finding it anywhere in the trace means it leaked. Both a
  // scrambled field and the plain SessionEnd field are covered.
  client_->UserPasswordVerify("patron1", "pw-9876", "User", &text);
  client_->SessionEnd(kPc, "patron1", "pw-5432", true, kStart, 1, 1, 1, false, 0, false);
  EXPECT_EQ(std::string::npos, log.Text().find("pw-9876"));
  EXPECT_EQ(std::string::npos, log.Text().find("pw-5432"));
}

TEST_F(RVClientTest, ControlCharactersInTracedTextsAreEscaped) {
  ASSERT_NO_FATAL_FAILURE(StartServer(kScenario));
  CaptureLog log;
  // The newline is written into the trace as the two characters backslash and n, so the name
  // cannot start a line of its own.
  client_->GetQueuedReservation("PC\nforged line");
  EXPECT_NE(std::string::npos, log.Text().find("GetQueuedReservation PC Name='PC\\nforged line'"))
      << log.Text();
}

TEST_F(RVClientTest, UserPasswordVerifyReadsNullStatusAsZeroAndNullTextAsEmpty) {
  // A null status reads as 0 and a null text as empty, which replaces the preset text.
  ASSERT_NO_FATAL_FAILURE(StartServer("verb userpasswordverify; reply; null int32; null string"));
  CString text("left over");
  EXPECT_EQ(0, client_->UserPasswordVerify("patron1", "1234", "User", &text));
  EXPECT_STREQ("", text.c_str());
}

TEST_F(RVClientTest, UserPasswordVerifyReadsTheTextWhateverTheStatus) {
  // The text is read even for a non-zero status, so the caller gets the message with it.
  ASSERT_NO_FATAL_FAILURE(StartServer("verb userpasswordverify; status 521 \"Unknown logon id.\""));
  CString text;
  EXPECT_EQ(521, client_->UserPasswordVerify("patron1", "1234", "User", &text));
  EXPECT_STREQ("Unknown logon id.", text.c_str());
}

// Failures reach the caller as the client end raised them; the client stays
// usable for the next request.
TEST_F(RVClientTest, ErrorReplyRaisesTheServersReason) {
  // The error reply becomes an HXComServerException carrying the server's text. The
  // getstartupnotice reply afterwards shows the same client can still be used.
  ASSERT_NO_FATAL_FAILURE(StartServer(
      "verb getaccesstime; error \"Database offline\"; verb getstartupnotice; status 0"));
  try {
    client_->GetAccessTime(kPc);
    FAIL() << "no exception";
  } catch (const HXComServerException& e) {
    EXPECT_STREQ("Database offline", e.GetMessageText());
  }
  auto reply = client_->GetStartupNotice(kPc);
  EXPECT_EQ(0, Status(*reply));
}

TEST_F(RVClientTest, ReplyMissingAFieldRaisesTheDecodeFailure) {
  // Each reply is one field short of what its method reads. A missing field gives
  // HXComPacketException, while the status int32 that GetClientPrompts finds where it expects a
  // table gives HXComDecodeException.
  ASSERT_NO_FATAL_FAILURE(
      StartServer("verb userpasswordverify; status 0\n"
                  "verb getclientprompts; status 0\n"
                  "verb getscheduledreservations; reply\n"));
  CString text;
  EXPECT_THROW(client_->UserPasswordVerify("patron1", "1234", "User", &text), HXComPacketException);
  EXPECT_THROW(client_->GetClientPrompts(kPc), HXComDecodeException);
  EXPECT_THROW(client_->GetScheduledReservations(kPc, Ids({1})), HXComPacketException);
}

TEST_F(RVClientTest, ServerThatNeverAnswersTimesOut) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb canextend; silent"));
  // Shortened from the 5000 ms set in StartServer, so the silent reply fails quickly.
  client_->SetTimeoutMillis(500);
  try {
    client_->CanExtend(kPc, "patron1");
    FAIL() << "no exception";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  // A time-out is not retried, unlike the closed connection below.
  EXPECT_EQ(1u, server_->GetRequestCount());
}

TEST_F(RVClientTest, ConnectionClosedTwiceReachesTheCaller) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb setpcstate; close"));
  // The server closes the connection after each request. The client sends the request once more on
  // a new connection and throws only when that one is closed as well.
  EXPECT_THROW(client_->SetPCState(kPc, 1, "8.3.1", "Debian"), HXComDisconnectException);
  // Sent once more, on a new connection, with the same message id.
  const std::vector<test_server::RecordedRequest> requests = server_->GetRequests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(requests[0].message_id, requests[1].message_id);
}

TEST_F(RVClientTest, NoServerRaisesASocketFailure) {
  // The client is built here rather than through StartServer because no test server is running.
  // The 1000 ms limit bounds the wait should the refusal not arrive.
  ravelo_test::RefusingPort refusing;
  ASSERT_TRUE(refusing.ok()) << refusing.error();
  HXComRVClient client("RaveloClient", "127.0.0.1", refusing.port(), 0);
  client.SetTimeoutMillis(1000);
  EXPECT_THROW(client.RaveloServerTimeSynch(), HXComSocketException);
}

}  // namespace
