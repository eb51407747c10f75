/*
 * Tests CUser's password check against a scripted fake server, its hand-over of domain
 * credentials, and its run-loop check. The fixture starts a server link that plays kServer, adds a
 * fake credentials store, and builds a CUser over both. Verify wraps AuthenticateHalvexUser and
 * gathers its out-parameters. Tests then read what the server was sent (RequestsOf, FieldTexts)
 * and, where needed, the captured log. The last test builds its own CUser bound to a sequence
 * checker on a separate loop thread, so only calls made on that loop go ahead.
 */
#include "client/Sessions/CUser.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/base/sequence_checker.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/platform/time/run_loop_test_util.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"

namespace {

using session_test::FieldTexts;
using session_test::RequestsOf;

// "patron1" with "1234" passes, also under its card number "2900" (which
// the server answers with the name); every other password is refused.
constexpr char kServer[] =
    "verb userpasswordverify\n"
    "  when 1 patron1 2 1234\n"
    "    status 0 \"\"\n"
    "  when 1 2900 2 1234\n"
    "    status 0 \"patron1\"\n"
    "  otherwise\n"
    "    status 570 \"Invalid logon id or password.\"\n";

// Holds the out-parameters of one AuthenticateHalvexUser call. The flags start false, so any true
// value was set by the call.
struct Verification {
  bool result = false;
  bool stand_alone = false;
  bool name_changed = false;
  CString logon_id;
  CString message;
};

class CUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    ASSERT_TRUE(link_.started());
    // Bounds how long the "silent" scenario below waits for an answer before the link reports a
    // time-out.
    link_.info().SetTimeoutMillis(200);
  }

  // The logon id is copied into v.logon_id because AuthenticateHalvexUser may rewrite it in place
  // (2900 comes back as patron1). The message is seeded with "untouched" so a test can prove the
  // call left it alone.
  Verification Verify(const char* logon_id, const char* password, int32_t level = 0) {
    Verification v;
    v.logon_id = logon_id;
    v.message = "untouched";
    CString pw(password);
    v.result = user_.AuthenticateHalvexUser(v.logon_id, pw, level, v.stand_alone, v.name_changed,
                                            v.message);
    return v;
  }

  config_test::ServerLink link_{kServer};
  FakeDomainCredentials credentials_;
  CUser user_{link_.client(), &credentials_};
};

TEST(CHalvexUserLevels, EachLevelHasItsName) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "User"}, {1, "Proctor"}, {2, "Cashier"}, {3, "Administrator"}, {7, ""}, {-1, ""}};
  // Out-of-range levels, such as 7 and -1, get an empty name rather than a fault.
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(CHalvexUser::GetAccessLevelName(level).c_str(), name) << "level " << level;
  }
}

TEST_F(CUserTest, TheServerVerifiesTheLogonIdPasswordAndLevel) {
  const Verification v = Verify("patron1", "1234", 1);
  EXPECT_TRUE(v.result);
  EXPECT_FALSE(v.stand_alone);
  EXPECT_FALSE(v.name_changed);
  // Exactly one request goes out. Level 1 travels as its name "Proctor", and the logon id and
  // password travel as scrambled strings.
  const auto sent = RequestsOf(link_.server(), "userpasswordverify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FieldTexts(sent[0]),
            (std::vector<std::string>{"string scrambled \"patron1\"", "string scrambled \"1234\"",
                                      "string \"Proctor\""}));
}

TEST_F(CUserTest, TheServerMayRewriteTheLogonId) {
  // The script answers the card number with a name, so the call reports name_changed, overwrites
  // logon_id and writes an empty message.
  const Verification v = Verify("2900", "1234");
  EXPECT_TRUE(v.result);
  EXPECT_TRUE(v.name_changed);
  EXPECT_STREQ(v.logon_id.c_str(), "patron1");
  EXPECT_TRUE(v.message.IsEmpty());
}

TEST_F(CUserTest, ARefusalCarriesTheServersTextAfterHalvex) {
  // The status 570 text reaches the message behind a fixed prefix. A plain refusal is not treated
  // as stand-alone.
  const Verification v = Verify("patron1", "wrong");
  EXPECT_FALSE(v.result);
  EXPECT_FALSE(v.stand_alone);
  EXPECT_STREQ(v.message.c_str(), "Halvex: Invalid logon id or password.");
}

TEST_F(CUserTest, AnEmptyLogonIdIsRefusedWithoutARequest) {
  // The empty id is rejected before any exchange, so the server records no request. The message
  // comes from the string loader installed in SetUp.
  const Verification v = Verify("", "1234");
  EXPECT_FALSE(v.result);
  EXPECT_STREQ(v.message.c_str(), "Halvex: text 60001");
  EXPECT_TRUE(RequestsOf(link_.server(), "userpasswordverify").empty());
}

// When the server or its database cannot be reached the log-on may go on
// stand-alone: true, the message untouched, and the reason in the log.
TEST_F(CUserTest, NoDatabaseOrNoAnswerGoesStandAlone) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* logged;
  };
  const Case cases[] = {
      {"status 513", "verb userpasswordverify\n  status 513 \"The database cannot be reached.\"\n",
       "CHalvexUser::Authenticate - Communications problem: 'The database cannot be reached.'. "
       "Going StandAlone."},
      {"no answer", "verb userpasswordverify\n  silent\n",
       "CHalvexUser::Authenticate - Communications problem: 'Timed out waiting for the server.'. "
       "Going StandAlone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's log from satisfying the next case's Contains
    // check.
    session_test::LogCapture log;
    link_.UseScenario(c.scenario);
    const Verification v = Verify("patron1", "1234");
    EXPECT_TRUE(v.result);
    EXPECT_TRUE(v.stand_alone);
    EXPECT_STREQ(v.message.c_str(), "untouched");
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    // The password must never appear in the log text.
    EXPECT_FALSE(log.Contains("1234"));
  }
}

TEST_F(CUserTest, DomainUsersHandTheirCredentialsToTheManager) {
  CString message;
  // Neither the domain argument nor the flag changes what is handed on: each call stores exactly
  // the user name and password it was given.
  EXPECT_TRUE(user_.AuthenticateDomainUser("u", "p", "ignored", false, message));
  EXPECT_STREQ(credentials_.UserName().c_str(), "u");
  EXPECT_STREQ(credentials_.Password().c_str(), "p");

  EXPECT_TRUE(user_.AuthenticateDomainUser("admin", "secret", "", true, message));
  EXPECT_STREQ(credentials_.UserName().c_str(), "admin");
  EXPECT_STREQ(credentials_.Password().c_str(), "secret");

  // Forgetting the user leaves the manager's credentials to the manager.
  user_.Clear();
  EXPECT_STREQ(credentials_.UserName().c_str(), "admin");
  // Clear must not reset the credentials it handed on.
  EXPECT_EQ(credentials_.Calls(), 4);
}

TEST_F(CUserTest, TheDefaultDomainIsEmpty) {
  CString domain("CORP");
  // Whatever the caller passed in, the default domain comes back empty, and the call still reports
  // success.
  EXPECT_TRUE(user_.FillDefaultDomain(domain));
  EXPECT_TRUE(domain.IsEmpty());
}

}  // namespace

// The user keeps no lock: its operations run only in the session's events,
// on the session's loop, and check that they do (the session's checker).
TEST_F(CUserTest, AnOperationOffTheSessionsLoopIsAFault) {
  // The threadsafe style re-runs the test binary for each death check, which gtest needs once
  // another thread (the loop thread) exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ravelo_test::LoopThread sessionLoop;
  platform::SequenceChecker sequence;
  sequence.Bind(sessionLoop.loop());
  // The third argument binds this CUser to the checker, which is itself bound to sessionLoop.
  CUser user(link_.client(), &credentials_, &sequence);
  // On the loop: goes ahead and hands the account on.
  std::promise<bool> handed;
  ASSERT_TRUE(sessionLoop.loop()->Post([&] {
    CString message;
    handed.set_value(user.AuthenticateDomainUser("staff1", "pw", "", false, message));
  }));
  // get() blocks until the posted task has run on the loop thread.
  EXPECT_TRUE(handed.get_future().get());
  EXPECT_EQ(credentials_.UserName(), "staff1");
  // With sequence checks compiled out, an off-loop call would not abort, so the death checks are
  // skipped.
  if (!platform::kSequenceChecksOn) {
    return;
  }
  CString message;
  // Called from the test thread rather than the bound loop, so the checker aborts with this
  // message.
  EXPECT_DEATH(user.AuthenticateDomainUser("staff2", "pw", "", false, message),
               "Sequence check failed: CUser::AuthenticateDomainUser changes state off its run "
               "loop");
  EXPECT_DEATH(user.Clear(), "CUser::Clear changes state off its run loop");
}
