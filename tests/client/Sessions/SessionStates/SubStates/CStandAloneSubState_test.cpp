/*
 * Tests a stand-alone session, one the server could not check at log-on, over the production
 * server link to a scriptable test server on loopback. SetUp replaces the engine's session with
 * one linked to that server, whose first scenario closes every connection. StartStandAlone leaves
 * a session as log-on does and runs it for a while. Each test then scripts replies with Serve,
 * makes contact and checks the sub-state, the durations, the flag, the notice and the verbs sent.
 * A passed check moves the session to the authenticated sub-state with recomputed limits. A failed
 * check cuts it to five minutes for good, and an unreachable server leaves it unchanged until the
 * next contact.
 */
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/Configuration/FormatDuration.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/Misc.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionStates/InProgressTestSupport.h"

namespace {

using session_test::BroadcastCounter;
using session_test::InProgressTest;
using session_test::RequestsOf;

// What the server knows of the user: the "getuserinfo" reply.
struct ServerUser {
  // Feeds ServerBack's getuserinfo reply; -1 is sent as is in the limit fields.
  int32_t maxMinutes = -1;  // -1: no limit
  int32_t usedMinutes = 0;
  int32_t maxSessions = -1;  // -1: no limit
  int32_t usedSessions = 0;
  int32_t activeSessions = 0;  // on other computers
  int32_t queueMinutes = 0;    // of a reservation waiting in the queue
  bool groupPermission = true;
  bool typePermission = true;
  bool express = false;
};

// A boolean in the scenario syntax, as the getuserinfo reply carries its permission and express
// fields.
std::string Flag(bool flag) {
  return flag ? "uint8 1" : "uint8 0";
}

// The server verifies the password of "patron1" (calling the user
// |spelling|) and answers |user| as the user's information; a request to
// cancel a queued reservation gets |cancelled|.
std::string ServerBack(const ServerUser& user,
                       const std::string& cancelled = "status 0",
                       const std::string& spelling = "patron1") {
  // The ServerUser fields are spliced into their positions in the getuserinfo reply; "Patricia"
  // ends up as the first name, and "PC-7" with "Branch" form the "Branch: PC-7" text of an active
  // session elsewhere.
  return "verb userpasswordverify\n"
         "  status 0 \"" +
         spelling +
         "\"\n"
         "verb getuserinfo\n"
         "  status 0\n"
         "  string Patricia; string Reader; string Pat; string info; string start.sh\n"
         "  string net1; string netpw\n  " +
         Flag(user.groupPermission) + "; " + Flag(user.typePermission) + "; int32 3; " +
         Flag(user.express) +
         "\n"
         "  int32 1; string \"no reservation\"\n"
         "  int32 0; int32 0; int32 " +
         std::to_string(user.usedSessions) + "; int32 " + std::to_string(user.usedMinutes) +
         "; int32 " + std::to_string(user.activeSessions) + "; int32 0\n  int32 " +
         std::to_string(user.maxSessions) + "; int32 " + std::to_string(user.maxMinutes) +
         "; int32 " + std::to_string(user.queueMinutes) +
         "; int32 0; int32 0; string t1; int32 0; string PC-7; string Branch; int32 0; int32 0\n"
         "verb cancelqueuedreservation\n  " +
         cancelled + "\n";
}

// Every connection breaks once the request is in (the link's one retry
// included): the server cannot be reached.
constexpr char kServerAway[] =
    "verb userpasswordverify\n  close\n"
    "verb getuserinfo\n  close\n";

// The stand-alone session of "patron1" over the production server link, to
// the scriptable test server on loopback.
class CStandAloneSubStateTest : public InProgressTest {
 protected:
  // The cache folder is prepared before the session is built, because session data reads its file;
  // the test server must start, or the case stops here.
  void SetUp() override {
    session_test::MakeCacheFolder();
    server_ = std::make_unique<config_test::ServerLink>(kServerAway);
    ASSERT_TRUE(server_->started());
    SessionCollaborators collaborators = engine_.Collaborators();
    collaborators.server_link = server_->client();
    // A new session replaces the engine's, with the same fakes except the server link, which now
    // reaches the test server.
    engine_.session = std::make_unique<CSession>(collaborators);
    // Access periods cover every minute of every day.
    engine_.SetAccessPeriods(session_test::AlwaysOpen());
  }

  CStandAloneSubState& StandAlone() { return InProgress().GetStandAloneSubState(); }

  // A walk-up session of |duration| seconds that the server could not
  // check at log-on, as the log-on leaves it; it has run |ran| seconds.
  void StartStandAlone(int32_t duration, int32_t ran) {
    // A 14400-second limit, then unchecked as log-on leaves it: not server-authenticated and with
    // no failed check on record.
    StartSession(duration, 14400, &StandAlone());
    Reservation().mServerAuthenticated = false;
    StandAlone().ClearReAuthenticationFailed();
    RunFor(ran);
    // Requests made before the contact are dropped, so Verbs() lists only what the contact sent.
    server_->server().ClearRequests();
  }
  void Serve(const std::string& scenario) { server_->UseScenario(scenario); }
  // The server makes contact; the number of notices it leads to.
  int Contact() {
    // Counts reauthentication broadcasts only while the contact runs; each test expects 1 when a
    // notice is shown and 0 otherwise.
    BroadcastCounter notices(kReauthenticateBroadcast);
    Session().ReAuthenticateOnServerContact();
    return notices.Count();
  }
  std::vector<std::string> Verbs() { return server_->Verbs(); }

  // The notice of a session ended for a failed check.
  static std::string Terminated(const CString& reason) {
    return (LoadString(session_text::kSessionTerminated) + "\n\n" + reason).c_str();
  }
  // The notice of the time left, with |reason| when not empty.
  static std::string TimeLeft(int32_t seconds, const CString& reason = CString()) {
    // The duration's text fills both arguments of the prompt; the reason follows after a blank
    // line only when given.
    const CString left = FormatDuration(seconds);
    CString text = LoadString(session_text::kIconInfoTitle) + "\n\n" +
                   FormatResource(session_text::kIconInfoPrompt, left, left);
    if (!reason.IsEmpty()) {
      text += CString("\n\n") + reason;
    }
    return text.c_str();
  }
  std::string Notice() { return Session().GetMessageText().c_str(); }
  // A notice that no check is to touch.
  void SetUntouchedNotice() {
    // An empty prompt and reason with a known title: Notice() stays "untouched" unless a check
    // rewrites the message.
    Session().SetTitle("untouched");
    Session().SetPrompt(CString());
    Session().SetReason(CString());
  }

  // Still the stand-alone session it was.
  void ExpectUnchanged(int32_t duration) {
    EXPECT_EQ(InProgress().GetSubState(), &StandAlone());
    EXPECT_TRUE(Session().IsStandalone());
    EXPECT_FALSE(StandAlone().IsReAuthenticationFailed());
    EXPECT_EQ(Reservation().mDuration, duration);
    EXPECT_EQ(Reservation().mMaxDuration, 14400);
    EXPECT_FALSE(Reservation().mServerAuthenticated);
    EXPECT_TRUE(Reservation().mStandAlone);
    EXPECT_TRUE(Reservation().mFirstName.IsEmpty());
    EXPECT_FALSE(Data().IsFlagSet());
  }
  // Cut to the critical mark from now, with |notice|, for good.
  void ExpectEnded(const std::string& notice) {
    // Both durations become five minutes past now: after 600 seconds run, 900.
    EXPECT_EQ(Reservation().mDuration, Stopwatch() + 300);
    EXPECT_EQ(Reservation().mMaxDuration, Stopwatch() + 300);
    EXPECT_FALSE(Reservation().mServerAuthenticated);
    EXPECT_FALSE(Reservation().mStandAlone);
    EXPECT_TRUE(StandAlone().IsReAuthenticationFailed());
    EXPECT_TRUE(Data().IsFlagSet());
    EXPECT_EQ(Notice(), notice);
  }

  std::unique_ptr<config_test::ServerLink> server_;
};

TEST_F(CStandAloneSubStateTest, IsTimedAsAnAuthenticatedSession) {
  // 300 of 3600 seconds are left, so time is both low and critical; 8.3 percent is reported as 9.
  StartStandAlone(3600, 3300);
  EXPECT_EQ(Session().GetServerState(), kClientStateInUse);
  EXPECT_TRUE(Session().IsStandalone());
  EXPECT_TRUE(Session().IsTimeLow());
  EXPECT_TRUE(Session().IsTimeCritical());
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 9);
  EXPECT_FALSE(Session().IsExpired());
  // A scheduled reservation must wait for its end, and then caps it.
  const COleDateTime start = Reservation().mStartTime;
  const int32_t newReservation = CInProgressState::kNewScheduledReservation;
  // Start plus 3500 falls before the booking's end at 3600 and is refused; start plus 3660 is
  // accepted and becomes the limit.
  EXPECT_FALSE(
      Session().OnScheduledReservation(newReservation, start + COleDateTimeSpan(0, 0, 0, 3500)));
  EXPECT_TRUE(
      Session().OnScheduledReservation(newReservation, start + COleDateTimeSpan(0, 0, 0, 3660)));
  EXPECT_EQ(Reservation().mMaxDuration, 3660);
  RunFor(300);
  // 300 more seconds bring elapsed time to the 3600-second booking, so the session expires
  // although the limit is 3660.
  EXPECT_TRUE(Session().IsExpired());
  // The server can neither cancel nor change it.
  CString message;
  EXPECT_FALSE(Session().Cancel("patron1", message));
  EXPECT_FALSE(Session().ChangeDuration(7200, "patron1", message));
  EXPECT_STREQ(message.c_str(),
               FormatResource(session_text::kUnableToAlterDuration, "patron1", "patron1").c_str());
  EXPECT_EQ(Reservation().mDuration, 3600);
  Session().Save();
  // Unlike a staff session, this one is saved for recovery.
  EXPECT_STREQ(Data().GetSavedStateName().c_str(), CRecoveredSessionState::kName);
}

TEST_F(CStandAloneSubStateTest, AVerifiedSessionBecomesAuthenticatedWithItsLimitsRecomputed) {
  StartStandAlone(3600, 600);
  CReservation next;
  // With no quota limits from the server, the next reservation 5400 seconds after the start
  // becomes the limit.
  next.mStartTime = Reservation().mStartTime + COleDateTimeSpan(0, 0, 0, 5400);
  engine_.reservations.SetNextReservation(next);
  Serve(ServerBack(ServerUser{}));

  EXPECT_EQ(Contact(), 0);

  EXPECT_EQ(InProgress().GetSubState(), &InProgress().GetAuthenticatedSubState());
  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_TRUE(Reservation().mServerAuthenticated);
  EXPECT_FALSE(Reservation().mStandAlone);
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_EQ(Reservation().mMaxDuration, 5400);
  EXPECT_STREQ(Reservation().mFirstName.c_str(), "Patricia");
  EXPECT_FALSE(Data().IsFlagSet());
  EXPECT_STREQ(Data().GetSavedStateName().c_str(), CRecoveredSessionState::kName);
  EXPECT_EQ(Verbs(), (std::vector<std::string>{"userpasswordverify", "getuserinfo"}));
  const auto verify = RequestsOf(server_->server(), "userpasswordverify");
  ASSERT_EQ(verify.size(), 1u);
  // The verify request carries three fields: the logon id, the password and a third expected as
  // "User".
  ASSERT_EQ(verify[0].fields.size(), 3u);
  EXPECT_EQ(verify[0].fields[0].text, "patron1");
  EXPECT_EQ(verify[0].fields[1].text, "pw");
  EXPECT_EQ(verify[0].fields[2].text, "User");

  // The next contact finds an authenticated session: nothing more is sent.
  server_->server().ClearRequests();
  EXPECT_EQ(Contact(), 0);
  EXPECT_TRUE(Verbs().empty());
}

TEST_F(CStandAloneSubStateTest, TheServersSpellingOfTheNameIsKeptWithoutBlanks) {
  StartStandAlone(3600, 600);
  // The server's reply names the user with blanks around it; the logon id takes the server's
  // spelling, trimmed.
  Serve(ServerBack(ServerUser{}, "status 0", " Patron-1 "));

  EXPECT_EQ(Contact(), 0);

  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_STREQ(Reservation().mLogonId.c_str(), "Patron-1");
}

// A 60-minute quota with 20 used leaves 40 minutes, so both durations become 2400; after 600
// seconds run, 1800 are left and announced once.
TEST_F(CStandAloneSubStateTest, ASmallerQuotaShortensTheSessionAndSaysSo) {
  StartStandAlone(3600, 600);
  ServerUser user;
  user.maxMinutes = 60;
  user.usedMinutes = 20;
  Serve(ServerBack(user));
  session_test::LogCapture log;

  EXPECT_EQ(Contact(), 1);

  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_EQ(Reservation().mMaxDuration, 2400);
  EXPECT_EQ(Reservation().mDuration, 2400);
  EXPECT_TRUE(log.Contains(
      "CStandAloneSubState::StartReAuthenticatedSession FireDurationMessageEvent = true"));
  EXPECT_EQ(Notice(), TimeLeft(1800));
  EXPECT_FALSE(Data().IsFlagSet());
}

// A 10-minute limit (600) is already passed at 900 seconds, so the end moves to 900 + 300 = 1200,
// the flag is set and the notice gives the no-minutes reason.
TEST_F(CStandAloneSubStateTest, AQuotaAlreadySpentLeavesTheCriticalMarkToFinish) {
  StartStandAlone(3600, 900);
  ServerUser user;
  user.maxMinutes = 10;
  Serve(ServerBack(user));

  EXPECT_EQ(Contact(), 1);

  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_EQ(Reservation().mMaxDuration, 600);
  EXPECT_EQ(Reservation().mDuration, 1200);
  EXPECT_TRUE(Data().IsFlagSet());
  EXPECT_EQ(Notice(), TimeLeft(300, LoadString(session_text::kUserHasNoQuotaMinutes)));
}

// With only 200 seconds left the session is already time-critical: the limit drops to 600 but the
// 3600 end stays, and no notice is sent.
TEST_F(CStandAloneSubStateTest, ATimeCriticalSessionKeepsItsEnd) {
  StartStandAlone(3600, 3400);
  ServerUser user;
  user.maxMinutes = 10;
  Serve(ServerBack(user));
  SetUntouchedNotice();

  EXPECT_EQ(Contact(), 0);

  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_TRUE(Reservation().mServerAuthenticated);
  EXPECT_EQ(Reservation().mMaxDuration, 600);
  EXPECT_EQ(Reservation().mDuration, 3600);
  EXPECT_EQ(Notice(), "untouched");
}

TEST_F(CStandAloneSubStateTest, ARefusedPasswordEndsTheSessionOnceAndForAll) {
  StartStandAlone(3600, 600);
  // Status 1 on the password check ends the session without asking for the user's information.
  Serve("verb userpasswordverify\n  status 1 \"Wrong password.\"\n");

  EXPECT_EQ(Contact(), 1);

  // Fifty minutes were left; five remain.
  EXPECT_EQ(WholeSeconds(Session().GetRemainingSpan()), 300);
  EXPECT_TRUE(Session().IsStandalone());
  const CClientPrompts& prompts = engine_.configuration.GetClientPrompts();
  // The expected reason is the logon-id variant, which this configuration takes, as it has no
  // password prompt.
  ASSERT_TRUE(prompts.GetPasswordPrompt().IsEmpty());
  const CString logonId = prompts.GetLogonIdPrompt();
  ExpectEnded(Terminated(FormatResource(session_text::kReasonTerminatedLogonId, logonId, logonId)));
  EXPECT_EQ(Verbs(), std::vector<std::string>{"userpasswordverify"});

  // The next contact checks nothing.
  server_->server().ClearRequests();
  Serve(ServerBack(ServerUser{}));
  EXPECT_EQ(Contact(), 0);
  EXPECT_TRUE(Verbs().empty());
  EXPECT_TRUE(Session().IsStandalone());
}

TEST_F(CStandAloneSubStateTest, EachFailedCheckEndsTheSessionWithItsOwnText) {
  const CClientConfiguration& config = engine_.configuration.GetClientConfiguration();
  const CString group = config.GetGroupName();
  const CString type = config.GetTypeName();
  struct Case {
    const char* what;
    ServerUser user;
    CString reason;
  };
  std::vector<Case> cases = {
      {"an express user on a walk-up", {}, LoadString(session_text::kExpressUserNotAllowed)},
      {"a session elsewhere",
       {},
       FormatResource(session_text::kUserHasActiveSession, "Branch: PC-7", "Branch: PC-7")},
      {"a place in the queue", {}, LoadString(session_text::kUserHasQueuedReservation)},
      {"no minutes left", {}, LoadString(session_text::kUserHasNoQuotaMinutes)},
      {"no sessions left", {}, LoadString(session_text::kUserHasNoQuotaSessions)},
      {"not in this computer's group",
       {},
       FormatResource(session_text::kUserPcGroupNotAllowed, group, group)},
      {"not for this computer's type",
       {},
       FormatResource(session_text::kUserPcTypeNotAllowed, type, type)},
  };
  // Each case breaks exactly one rule: express, one active session, a queued reservation, 30 of 30
  // minutes, 2 of 2 sessions, no group permission, no type permission.
  cases[0].user.express = true;
  cases[1].user.activeSessions = 1;
  cases[2].user.queueMinutes = 15;
  cases[3].user.maxMinutes = 30;
  cases[3].user.usedMinutes = 30;
  cases[4].user.maxSessions = 2;
  cases[4].user.usedSessions = 2;
  cases[5].user.groupPermission = false;
  cases[6].user.typePermission = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartStandAlone(3600, 600);
    // The previous case set the flag, so it is cleared for ExpectEnded to see this case set it
    // again.
    Data().ClearFlag();
    Serve(ServerBack(c.user));
    EXPECT_EQ(Contact(), 1);
    ExpectEnded(Terminated(c.reason));
    // A walk-up's place in the queue is not given up for it.
    EXPECT_EQ(Verbs(), (std::vector<std::string>{"userpasswordverify", "getuserinfo"}));
  }
}

// A scheduled session with a 15-minute queued reservation has the server cancel that reservation
// under the user's logon id.
TEST_F(CStandAloneSubStateTest, APlannedSessionTakesTheUsersPlaceInTheQueue) {
  StartStandAlone(3600, 600);
  Reservation().mType = CReservation::kScheduledReservation;
  ServerUser user;
  user.maxMinutes = 60;
  user.queueMinutes = 15;
  Serve(ServerBack(user));

  EXPECT_EQ(Contact(), 0);

  EXPECT_EQ(Verbs(), (std::vector<std::string>{"userpasswordverify", "getuserinfo",
                                               "cancelqueuedreservation"}));
  const auto cancel = RequestsOf(server_->server(), "cancelqueuedreservation");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].fields.at(0).text, "patron1");
  EXPECT_FALSE(Session().IsStandalone());
  // The queued reservation's fifteen minutes go back to the quota.
  EXPECT_EQ(Reservation().mQuota, 4500);
  EXPECT_EQ(Reservation().mQueuedReservationSeconds, 0);
  EXPECT_EQ(Reservation().mMaxDuration, 4500);
  EXPECT_EQ(Reservation().mDuration, 3600);
}

TEST_F(CStandAloneSubStateTest, AQueuedReservationTheServerWillNotCancelEndsTheSession) {
  StartStandAlone(3600, 600);
  Reservation().mType = CReservation::kScheduledReservation;
  ServerUser user;
  user.queueMinutes = 15;
  // The cancel request gets an error, so the queued reservation still counts against the user.
  Serve(ServerBack(user, "error \"Not now.\""));

  EXPECT_EQ(Contact(), 1);

  ExpectEnded(Terminated(LoadString(session_text::kUserHasQueuedReservation)));
}

TEST_F(CStandAloneSubStateTest, PriorityUsersAndSemiReservedHoldsPassTheQuota) {
  ServerUser spent;
  spent.maxMinutes = 30;
  spent.usedMinutes = 30;
  spent.maxSessions = 1;
  spent.usedSessions = 1;
  // Scripted once for both contacts below: StartStandAlone clears recorded requests, not the
  // scenario.
  Serve(ServerBack(spent));

  // Minutes and sessions are both spent; the priority flag alone lets the check pass.
  StartStandAlone(3600, 600);
  Reservation().mPriority = true;
  EXPECT_EQ(Contact(), 0);
  EXPECT_FALSE(Session().IsStandalone());
  // A priority user's quota limit is at least the booking.
  EXPECT_EQ(Reservation().mMaxDuration, 3600);

  // The hold keeps the user's sessions and adds the booking to the quota.
  StartStandAlone(3600, 600);
  Reservation().mSemiReservedHold = true;
  EXPECT_EQ(Contact(), 0);
  EXPECT_FALSE(Session().IsStandalone());
  EXPECT_EQ(Reservation().mQuota, 3600);
  EXPECT_EQ(Reservation().mMaxDuration, 3600);
}

TEST_F(CStandAloneSubStateTest, WhileTheServerIsAwayNothingChanges) {
  struct Case {
    const char* what;
    std::string scenario;
    std::vector<std::string> verbs;
  };
  // A broken connection is tried twice, the link's one retry; a database error on verify or an
  // error on the user's information also leave everything as it was.
  const std::vector<Case> cases = {
      {"the connection breaks", kServerAway, {"userpasswordverify", "userpasswordverify"}},
      {"the server has no database",
       "verb userpasswordverify\n  status 513 \"No database.\"\n",
       {"userpasswordverify"}},
      {"the user's information does not come",
       "verb userpasswordverify\n  status 0 \"patron1\"\nverb getuserinfo\n  error \"Busy.\"\n",
       {"userpasswordverify", "getuserinfo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartStandAlone(3600, 600);
    Serve(c.scenario);
    SetUntouchedNotice();
    EXPECT_EQ(Contact(), 0);
    EXPECT_EQ(Verbs(), c.verbs);
    ExpectUnchanged(3600);
    EXPECT_EQ(Notice(), "untouched");

    // The next contact tries again, and the server is back.
    Serve(ServerBack(ServerUser{}));
    EXPECT_EQ(Contact(), 0);
    EXPECT_FALSE(Session().IsStandalone());
    EXPECT_TRUE(Reservation().mServerAuthenticated);
  }
}

// While locked, a contact sends no request and the session stays stand-alone.
TEST_F(CStandAloneSubStateTest, ALockedSessionIsNotChecked) {
  StartStandAlone(3600, 600);
  CString message;
  ASSERT_TRUE(Session().GetInProgressState().Lock(message));
  Serve(ServerBack(ServerUser{}));

  EXPECT_EQ(Contact(), 0);

  EXPECT_TRUE(Verbs().empty());
  EXPECT_TRUE(Session().IsStandalone());
}

}  // namespace
