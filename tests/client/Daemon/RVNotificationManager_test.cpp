/*
 * Runs RVNotificationManager behind a real RVListener on a held loopback port, and pushes the
 * "sendmessage" verb to it from the test server. The manager registers with the shared
 * RVVerbManager. Each push carries a message and a logon id. The test compares the reply fields
 * after the status byte and the notices the recorder saw. A notice appears only when the pushed
 * logon id matches the fake session's, even across letter case. Otherwise the reply carries 544
 * and string 60050, and malformed pushes get an error reply.
 */
#include "client/Daemon/RVNotificationManager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVListener.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Daemon/RVDaemonSession.h"
#include "client/ReservationRecord/CReservation.h"
#include "platform/notices/user_notices.h"
#include "platform/testing/recording_user_notices.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/support/loopback_port.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

// A mutex guards the reservation, so the test's SetLogonId and a read of the reservation while a
// push is served never overlap.
class FakeSession : public RVDaemonSession {
 public:
  void SetLogonId(const char* logon_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    reservation_.mLogonId = logon_id;
  }
  CReservation GetReservation() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reservation_;
  }
  bool IsInProgress() override { return false; }

 private:
  std::mutex mutex_;
  CReservation reservation_;
};

// The daemon's listener with the notification manager registered, and the
// test server pushing "sendmessage" to it.
class RVNotificationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id loader renders strings as "text <id>", as the expected notices and replies show.
    comms_test::InstallIdStringLoader();
    platform::SetUserNoticesForTesting(&notices_);
    // A failed ASSERT ends SetUp here, so the listener is never started on a port that was not
    // held.
    ASSERT_TRUE(held_port_.ok()) << held_port_.error();
    port_ = held_port_.port();
    // The port must be in the store before CRVServerInfo is built from it.
    store_.Set("Client Port", std::to_string(port_));
    info_ = std::make_unique<CRVServerInfo>(&store_);
    info_->SetTimeoutMillis(3000);
    RVListener::Collaborators collaborators;
    collaborators.server_info = info_.get();
    collaborators.preferences = &store_;
    collaborators.verb_manager = &verbs_;
    // A real exit would end the test run, so any exit the listener asks for is recorded as a
    // failure instead.
    collaborators.exit_process = [](int status) { ADD_FAILURE() << "exit " << status; };
    collaborators.bind_address = "127.0.0.1";
    listener_ = std::make_unique<RVListener>(collaborators);
    ASSERT_TRUE(listener_->Start());
    ASSERT_TRUE(listener_->WaitUntilListening(5000));
  }

  void TearDown() override {
    // The listener goes first, so no push can reach the recorder after it is unregistered.
    listener_.reset();
    platform::SetUserNoticesForTesting(nullptr);
  }

  // Pushes "sendmessage" with |fields| in the test server's syntax.
  test_server::PushResult Push(const std::string& fields_text) {
    std::vector<test_server::Field> fields;
    std::string error;
    // A parse failure is only reported; the push still goes out with whatever fields were parsed.
    EXPECT_TRUE(test_server::ParseFields(fields_text, "test", &fields, &error)) << error;
    return test_server::Push("127.0.0.1", port_, "sendmessage", fields, 3000);
  }

  platform::RecordingUserNotices notices_;
  comms_test::MapStore store_{{"Server Address", "127.0.0.1"}};
  RVVerbManager verbs_;
  FakeSession session_;
  // Built after verbs_, the manager registers itself there for sendmessage, since the fixture
  // registers nothing for it; RegistersForSendMessage checks this.
  RVNotificationManager manager_{&session_, &verbs_};
  // The listener's port, held for it while the test runs (it binds it with
  // SO_REUSEADDR), so that no other process takes it in between.
  ravelo_test::LoopbackPort held_port_{ravelo_test::LoopbackPort::kForListener};
  uint16_t port_ = 0;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<RVListener> listener_;
};

TEST_F(RVNotificationManagerTest, RegistersForSendMessage) {
  EXPECT_EQ(&manager_, verbs_.GetHandler(kVerbSendMessage));
}

struct Case {
  const char* name;
  const char* session_logon_id;
  const char* fields;
  // The reply's fields after the status byte.
  const char* reply;
  // The notices shown.
  std::vector<std::string> notices;
};

// Names the case in test output.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class RVNotificationManagerCaseTest : public RVNotificationManagerTest,
                                      public ::testing::WithParamInterface<Case> {};

// Checks that the push was answered without an error reply and with the expected number of fields,
// then compares them one by one through ToText.
TEST_P(RVNotificationManagerCaseTest, ShowsTheMessageOnlyToItsUser) {
  const Case& c = GetParam();
  session_.SetLogonId(c.session_logon_id);
  const test_server::PushResult result = Push(c.fields);
  std::vector<test_server::Field> expected;
  std::string error;
  ASSERT_TRUE(test_server::ParseFields(c.reply, "expected", &expected, &error)) << error;
  ASSERT_TRUE(result.replied) << result.ToText();
  ASSERT_FALSE(result.error_reply) << result.ToText();
  ASSERT_EQ(expected.size(), result.fields.size()) << result.ToText();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].ToText(), result.fields[i].ToText());
  }
  EXPECT_EQ(c.notices, notices_.CallStrings());
}

// SameUserOtherCase matches logon ids that differ only in letter case and shows the notice with
// string 60048. A mismatched, empty or null logon id gets 544 with string 60050 and shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Pushes,
    RVNotificationManagerCaseTest,
    ::testing::Values(Case{"SameUserOtherCase",
                           "Jane.Doe",
                           "string \"Closing in 10 minutes\"\nstring \"jane.DOE\"",
                           "int32 0",
                           {"Display(text 60048, Closing in 10 minutes, OK, untimed)"}},
                      // The server's text is shown as it stands, never used as a format.
                      Case{"MessageIsNotAFormat",
                           "jane",
                           "string \"100% %s %n done\"\nstring \"jane\"",
                           "int32 0",
                           {"Display(text 60048, 100% %s %n done, OK, untimed)"}},
                      Case{"AnotherUser",
                           "jane",
                           "string \"hello\"\nstring \"joe\"",
                           "int32 544\nstring \"text 60050\"",
                           {}},
                      Case{"IdleComputer",
                           "",
                           "string \"hello\"\nstring \"joe\"",
                           "int32 544\nstring \"text 60050\"",
                           {}},
                      // A null logon id reads as empty, like an empty one.
                      Case{"NullLogonIdWhileInUse",
                           "jane",
                           "string \"hello\"\nnull string",
                           "int32 544\nstring \"text 60050\"",
                           {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(RVNotificationManagerTest, TheLogonIdIsAnArgumentOfText60050) {
  // A loader whose text 60050 is a format shows where the logon id goes.
  class FormatLoader : public HXStringLoader {
   public:
    CString LoadString(uint32_t id) override {
      return id == 60050 ? CString("No reservation for %s.") : CString("other");
    }
  };
  // The loader is never freed, so it stays valid if anything reads it later. The id loader is
  // reinstalled right after the push, before any ASSERT can return early.
  static FormatLoader* const loader = new FormatLoader();
  SetStringLoader(loader);
  session_.SetLogonId("jane");
  const test_server::PushResult result = Push("string \"hi\"\nstring \"%s%n\"");
  comms_test::InstallIdStringLoader();
  ASSERT_EQ(2u, result.fields.size()) << result.ToText();
  EXPECT_EQ(544, result.fields[0].integer);
  // The pushed logon id "%s%n" fills the format's %s as it stands: it is neither used as a format
  // nor replaced by the session's "jane".
  EXPECT_EQ("No reservation for %s%n.", result.fields[1].text);
  EXPECT_TRUE(notices_.calls().empty());
}

TEST_F(RVNotificationManagerTest, AMissingOrMistypedFieldGetsTheErrorReply) {
  session_.SetLogonId("jane");
  // Three pushes: a message with no logon id, a logon id sent as int32, and no fields at all.
  for (const char* fields : {"string \"hello\"", "string \"hello\"\nint32 5", ""}) {
    SCOPED_TRACE(fields);
    const test_server::PushResult result = Push(fields);
    ASSERT_TRUE(result.replied) << result.ToText();
    EXPECT_TRUE(result.error_reply) << result.ToText();
    EXPECT_FALSE(result.text.empty());
  }
  EXPECT_TRUE(notices_.calls().empty());
  // The listener still serves the next push.
  EXPECT_FALSE(Push("string \"hello\"\nstring \"jane\"").error_reply);
}

}  // namespace
