/*
 * Tests the status item's local port as served by RVStatusItemManager. A status request gets the
 * session's time left and flags as fields each ended by a form feed. kItemCreated puts up the
 * session information notice and sends no reply. Connections are limited per caller uid and by
 * idle time. The manager is built, polled for IsServing and destroyed on a LoopThread, so it runs
 * on a thread of its own while the test connects over the real socket. Session state comes from
 * FakeSessionInformation or from a live session, and notices go to the RecordingUserNotices
 * installed in SetUp.
 */
#include "client/Daemon/RVStatusItemManager.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client/Daemon/RVSessionInformation.h"
#include "platform/ports/local_port_client.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "tests/client/Daemon/FakeSessionInformation.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/platform/ports/local_port_test_support.h"
#include "tests/support/test_root.h"

namespace {

using daemon_test::FakeSessionInformation;
using daemon_test::Patron;
using daemon_test::SessionPhase;
using platform::LocalPortClient;
using platform::LocalPortError;
using platform::LocalPortResult;
using platform::LocalPortStatus;

// This one value serves as both time-outs in Ask.
constexpr int kTimeoutMs = 2000;
// The console-user callback below always answers this uid, so besides root only uid 1000 counts as
// at the console.
constexpr uid_t kConsoleUid = 1000;

// The manager on a thread of its own, as the session-information thread
// serves it, and the status item's requests over its real socket.
class StatusItemPortTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetUserNoticesForTesting(&notices_); }
  void TearDown() override {
    // The manager is destroyed on the loop's thread, where it was made, before the notice recorder
    // is uninstalled.
    loop_.Call([&] { manager_.reset(); });
    platform::SetUserNoticesForTesting(nullptr);
  }

  void Serve(RVSessionInformation& session) {
    loop_.Call([&] {
      manager_ = std::make_unique<RVStatusItemManager>(
          session, [] { return std::optional<uid_t>(kConsoleUid); });
    });
    // Waiting for IsServing keeps the first Ask from racing the port's start-up.
    ASSERT_TRUE(loop_.Call([&] { return manager_->IsServing(); }));
  }

  static LocalPortResult Ask(int32_t messageId) {
    LocalPortClient client(platform::kStatusItemPortName);
    // The payload is empty; the message id alone selects the request.
    return client.Send(messageId, "", kTimeoutMs, kTimeoutMs);
  }

  platform::RecordingUserNotices notices_;
  ravelo_test::LoopThread loop_;
  std::unique_ptr<RVStatusItemManager> manager_;
};

TEST_F(StatusItemPortTest, TheStatusReplyOfEachKindOfSession) {
  // |with| changes and returns a copy, so cases built from |patron| leave it as it was.
  auto with = [](SessionPhase phase, auto change) {
    change(phase);
    return phase;
  };
  // 3723 seconds is 1 h 2 min 3 s, shown as "01:02:03".
  const SessionPhase patron = with(Patron(3723), [](SessionPhase& p) { p.percentage = 40; });
  // The third field is 1 for an extended session, which shows "Extended" in place of the time. The
  // fourth is 1 in the critical and expired cases, and the fifth for an administrator or a
  // librarian. Hours run past a day, so 25 * 3600 + 61 shows as "25:01:01". No session in progress
  // gives an empty reply.
  struct Case {
    const char* name;
    SessionPhase phase;
    int32_t message_id;
    std::string reply;
  } cases[] = {
      {"patron", patron, 0, "01:02:03\f40\f0\f0\f0\f"},
      {"any other id is a status request", patron, 7, "01:02:03\f40\f0\f0\f0\f"},
      {"extended", with(Patron(30), [](SessionPhase& p) { p.extended = true, p.percentage = 3; }),
       0, "Extended\f0\f1\f0\f0\f"},
      {"critical", with(Patron(120), [](SessionPhase& p) { p.percentage = 5; }), 0,
       "00:02:00\f5\f0\f1\f0\f"},
      {"administrator", with(patron, [](SessionPhase& p) { p.administrator = true; }), 0,
       "01:02:03\f40\f0\f0\f1\f"},
      {"librarian", with(patron, [](SessionPhase& p) { p.librarian = true; }), 0,
       "01:02:03\f40\f0\f0\f1\f"},
      {"more than a day shows every hour",
       with(Patron(25 * 3600 + 61), [](SessionPhase& p) { p.percentage = 100; }), 0,
       "25:01:01\f100\f0\f0\f0\f"},
      {"expired", with(Patron(0), [](SessionPhase& p) { p.percentage = 0; }), 0,
       "00:00:00\f0\f0\f1\f0\f"},
      {"no session in progress", SessionPhase{}, 0, ""},
  };
  FakeSessionInformation session;
  Serve(session);
  for (const Case& c : cases) {
    // The phase changes between requests to the same manager, and each Ask opens a fresh
    // connection.
    session.Set(c.phase);
    LocalPortResult result = Ask(c.message_id);
    ASSERT_EQ(result.status, LocalPortStatus::kReply) << c.name << ": " << result.error_text;
    EXPECT_EQ(result.data, c.reply) << c.name;
  }
  // Status requests never put up a notice.
  EXPECT_TRUE(notices_.calls().empty());
}

TEST_F(StatusItemPortTest, ALiveSessionThatIsNotInProgressGetsAZeroLengthReply) {
  ravelo_test::TestRoot();
  session_test::MakeCacheFolder();
  session_test::Engine engine;
  CSession& session = engine.MakeSession();
  // A fresh session is not in progress, so the live information gives the same empty reply as the
  // fake with no phase.
  ASSERT_FALSE(session.IsInProgress());
  RVLiveSessionInformation live(session, engine.configuration.GetClientPrompts());
  Serve(live);
  LocalPortResult result = Ask(0);
  EXPECT_EQ(result.status, LocalPortStatus::kReply) << result.error_text;
  EXPECT_EQ(result.data, "");
}

TEST_F(StatusItemPortTest, ItemCreatedPutsUpTheSessionInformation) {
  // The notice joins the first and third texts with a blank line and adds the second only when it
  // isn't empty.
  struct Case {
    const char* last;
    const char* shown;
  } cases[] = {
      {"", "Display(Halvex Ravelo, Your session ends at 5.\n\nClock starts now., OK, untimed)"},
      {"Welcome back.",
       "Display(Halvex Ravelo, Your session ends at 5.\n\nClock starts now.\n\nWelcome back., OK, "
       "untimed)"},
  };
  FakeSessionInformation session;
  session.Set(Patron(3000));
  Serve(session);
  for (const Case& c : cases) {
    // Clearing between cases makes each check see exactly one notice.
    notices_.ClearCalls();
    session.SetTexts("Your session ends at 5.", c.last, "Clock starts now.");
    LocalPortResult result = Ask(RVStatusItemManager::kItemCreated);
    // kItemCreated gets no reply at all, unlike a status request with no session, which gets an
    // empty one.
    EXPECT_EQ(result.status, LocalPortStatus::kNoReply) << result.error_text;
    EXPECT_EQ(notices_.CallStrings(), std::vector<std::string>{c.shown});
  }
}

TEST_F(StatusItemPortTest, OnlyRootAndTheConsoleUserMayPutUpTheNotice) {
  // The temporary root is root's own (0700); others need to pass through it.
  ASSERT_EQ(chmod(ravelo_test::TestRoot().c_str(), 0711), 0);
  FakeSessionInformation session;
  session.Set(Patron(3723));
  session.SetTexts("info", "", "clock");
  Serve(session);
  // The lambda's result is the child's exit code: 0 if both checks hold, 10 or 11 for the one that
  // failed. 99 comes back when the user cannot be changed.
  int result = ravelo_test::RunAsNobody(nullptr, [] {
    // Anyone may ask for the time left...
    if (Ask(0).data != "01:02:03\f0\f0\f0\f0\f")
      return 10;
    // ...but "nobody" is not at the console: no reply, and no notice.
    LocalPortResult refused = Ask(RVStatusItemManager::kItemCreated);
    // Refusal shows only as the connection closing, with no reply.
    return refused.error == LocalPortError::kClosed ? 0 : 11;
  });
  // The refused client sees its connection close while the port may still be
  // finishing with it: stop serving before |session| goes away.
  loop_.Call([&] { manager_.reset(); });
  // The skip waits until after the reset, so the manager has stopped either way.
  if (result == 99)
    GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(notices_.calls().empty());
}

TEST_F(StatusItemPortTest, OneUserCannotKeepTheOthersOut) {
  // The manual clock exists before Serve, so the idle time-out can be reached by advancing time
  // rather than waiting.
  platform::ScopedManualClock clock;
  FakeSessionInformation session;
  session.Set(Patron(3723));
  Serve(session);
  std::vector<int> idle;
  // All of these come from this test's single uid: one more connection than the cap.
  for (size_t i = 0; i < RVStatusItemManager::kMaxConnectionsPerUid + 1; ++i)
    idle.push_back(ravelo_test::RawConnect(platform::kStatusItemPortName));
  // The one over the cap is closed at once...
  EXPECT_TRUE(ravelo_test::PeerCloses(idle.back()));
  // ...and the others when they have been idle for the time-out.
  clock->Advance(RVStatusItemManager::kIdleTimeoutMillis * 1000);
  // |i + 1 < size| leaves out the last connection, which was already closed.
  for (size_t i = 0; i + 1 < idle.size(); ++i)
    EXPECT_TRUE(ravelo_test::PeerCloses(idle[i]));
  // Once the idle connections are gone, the same uid is served again.
  EXPECT_EQ(Ask(0).data, "01:02:03\f0\f0\f0\f0\f");
  // The raw descriptors are the test's own to close.
  for (int fd : idle)
    close(fd);
}

}  // namespace
