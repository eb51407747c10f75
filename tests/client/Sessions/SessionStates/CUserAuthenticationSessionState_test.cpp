// The log-on: the first calls that check who logs on, the completions that
// start the session, cancelling and the log-on time-out, driven through the
// session as the plug-in's port drives it, in virtual time. The session's
// server link talks over loopback to the scriptable test server
// (tools/testing/test_server, on its own thread); the configuration is loaded from a
// scripted link as the configuration thread loads it.

#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSession.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/SessionStates/CInProgressSessionState.h"
#include "client/Sessions/SessionStates/CRecoveredSessionState.h"
#include "client/Sessions/SessionStates/CReservedSessionState.h"
#include "client/Sessions/SessionStates/CSemiReservedSessionState.h"
#include "client/Sessions/SessionStates/SubStates/CAdminAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CLibrarianAuthenticatedSubState.h"
#include "client/Sessions/SessionStates/SubStates/CStandAloneSubState.h"
#include "client/Sessions/SessionTexts.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "platform/plist/preferences.h"
#include "platform/testing/fake_user_groups.h"
#include "tests/client/Sessions/SessionStates/RestingStateTestSupport.h"
#include "tests/support/local_time.h"

namespace {

using resting_state_test::Booking;
using resting_state_test::DateField;
using resting_state_test::Seconds;
using resting_state_test::SessionEndFields;
using Auth = CUserAuthenticationSessionState;
using Type = CReservation::ReservationType;

// Texts that name their id; those the log-on formats also show their
// arguments, so a test sees what went into them.
class FormatLoader : public HXStringLoader {
 public:
  CString LoadString(uint32_t id) override {
    CString text;
    switch (id) {
      case 50218:
      case 50219:
      case 60050:
      case 60062:
      case 60103:
      case 60107:
      case 60121:
      case 60122:
      case 60124:
        text.Format("text %u [%%s|%%s]", id);
        break;
      default:
        text.Format("text %u", id);
    }
    return text;
  }
};

// What the server knows of a user ("getuserinfo").
struct UserInfo {
  bool express = false;
  bool group_permission = true;
  bool type_permission = true;
  int32_t active_sessions = 0;
  int32_t max_sessions = -1;  // unlimited
  int32_t max_minutes = -1;   // unlimited
  int32_t queue_minutes = 0;
  int32_t queue_reservations = 0;
  std::string network_logon_id = "net-user";
};

std::string UserInfoReply(const UserInfo& u) {
  auto n = [](int32_t v) { return std::to_string(v); };
  return "  reply\n"
         "    int32 0\n"
         "    string Pat; string Reader; string \"\"; string info; string start.sh\n"
         "    string \"" +
         u.network_logon_id +
         "\"; string net-pw\n"
         "    uint8 " +
         n(u.group_permission) + "; uint8 " + n(u.type_permission) + "; int32 0; uint8 " +
         n(u.express) +
         "\n"
         "    int32 1; string \"no reservation\"\n"
         "    int32 0; int32 " +
         n(u.queue_reservations) + "; int32 0; int32 0; int32 " + n(u.active_sessions) +
         "; int32 0; int32 " + n(u.max_sessions) + "; int32 " + n(u.max_minutes) +
         "\n"
         "    int32 " +
         n(u.queue_minutes) +
         "; int32 0; int32 0; string t1; int32 0; string PC-9; string Branch\n"
         "    int32 0; int32 0\n";
}

// The server: "patron1" (password "pw1") and the librarian "libby" ("lpw")
// exist; every other log-on is refused. Sessions start and end, holds are
// taken.
std::string Server(const UserInfo& patron = UserInfo(),
                   const std::string& session_start = "  status 0\n",
                   const std::string& more = "",
                   bool database_away = false) {
  if (database_away) {
    // The server answers, but its own database does not: the log-on may go
    // on stand-alone.
    return "verb assethold\n  status 0\n"
           "verb userpasswordverify\n  status 513 \"The database cannot be reached.\"\n"
           "verb getuserinfo\n  status 513 \"The database cannot be reached.\"\n"
           "verb sessionstart\n  status 513 \"The database cannot be reached.\"\n" +
           more;
  }
  return "verb assethold\n  status 0\n"
         "verb sessionend\n  status 0\n"
         "verb userpasswordverify\n"
         "  when 1 patron1 2 pw1 3 User\n    status 0 \"\"\n"
         "  when 1 patron2 2 pw2 3 User\n    status 0 \"\"\n"
         "  when 1 libby 2 lpw 3 Proctor\n    status 0 \"\"\n"
         "  otherwise\n    status 570 \"Invalid logon id or password.\"\n"
         "verb getuserinfo\n" +
         UserInfoReply(patron) + "verb sessionstart\n" + session_start +
         "verb scheduledreservationactive\n  status 0\n"
         "verb cancelqueuedreservation\n  status 0\n" +
         more;
}

// The whole configuration, loaded from the server: open all day, every
// day.
std::string ConfigurationScenario(const config_test::ConfigReply& reply) {
  std::string periods;
  for (int day = 1; day <= 7; ++day) {
    periods += "      row int32 " + std::to_string(day) + " int32 0 int32 1440\n";
  }
  return "verb getclientconfig\n" + config_test::ConfigResponse(reply) +
         "verb getaccesstime\n  status 0\n    table day_of_week start_min end_min\n" + periods +
         "    end\n"
         "verb getclientprompts\n  reply\n    table prompt_id prompt\n    end\n"
         "verb getstartupnotice\n  status 0\n    string a; string b; string c; string d\n"
         "    int32 1; string e\n";
}

std::string Text(uint32_t id) {
  return "text " + std::to_string(id);
}
std::string Text(uint32_t id, const std::string& arg) {
  return Text(id) + " [" + arg + "|" + arg + "]";
}

class LogOnTest : public resting_state_test::RestingStateTest {
 protected:
  // Monday 5 January 2026, 10:00 in the test's zone.
  void SetUp() override {
    clock_->SetWallMicros(ravelo_test::LocalWallMicros(2026, 1, 5, 10, 0, 0));
    RestingStateTest::SetUp();
    SetStringLoader(&loader_);
    groups_->AddMember("root", "sudo");
    wire_.UseScenario(Server());
    if (configure_at_start_) {
      Configure();
    }
  }

  // A configuration the server gives: walk-ups, librarians and stand-alone
  // use allowed, no express log-ons (with them allowed, only express users
  // may walk up), 60-minute reservations, users log on with their own
  // accounts, a 30-second log-on.
  static config_test::ConfigReply Config() {
    config_test::ConfigReply config;
    config.reservation_types = 1;
    config.config_flags = 4;  // librarian log-ons
    config.max_duration = 60;
    config.logon_timeout = 30;
    config.critical_mark = 1;
    return config;
  }
  void Configure(const config_test::ConfigReply& config = Config()) {
    engine_.link.UseScenario(ConfigurationScenario(config));
    engine_.configuration.LoadFromServer();
    engine_.link.ClearScenario();
    ASSERT_TRUE(engine_.configuration.IsLoaded());
  }

  Auth& State() { return Session().GetUserAuthenticationState(); }
  CInProgressSessionState& InProgress() { return Session().GetInProgressState(); }

  // A walk-up: the session manager reserves the computer with an immediate
  // reservation, and the login window starts a log-on.
  void WalkUp(bool express = false) {
    CReservation walkUp;
    walkUp.mType = CReservation::kImmediateReservation;
    walkUp.mDuration = 3600;
    walkUp.mExpress = express;
    Session().PopulateReservation(walkUp);
    Session().CommenceUserAuthentication();
    ASSERT_EQ(Session().GetStateName(), CString(Auth::kName));
  }
  // The computer is held for |booking| and its holder starts a log-on.
  void HeldFor(const CReservation& booking) {
    Session().PopulateReservation(booking);
    Session().CommenceUserAuthentication();
    ASSERT_EQ(Session().GetStateName(), CString(Auth::kName));
  }
  bool LogOn(const char* logonId, const char* password, std::string* message = nullptr) {
    CString text;
    const bool accepted = Session().AuthenticateUser(logonId, password, "", text);
    if (message != nullptr) {
      *message = text.c_str();
    }
    return accepted;
  }
  bool Complete(std::string* message = nullptr) {
    CString text;
    const bool completed = Session().AuthenticateComplete(text);
    if (message != nullptr) {
      *message = text.c_str();
    }
    return completed;
  }
  // |running| was saved, running, by the previous run of the daemon, which
  // stopped; this run recovers it and its user comes back to the login
  // window.
  void LeaveRecoverableSession(CReservation running) {
    session_.reset();
    {
      session_test::Engine previous;
      CSessionData& data = previous.MakeSession().GetSessionDataForTesting();
      data.SetReservation(running);
      data.GetSessionTime().StartWithOffset(0, 600);
      data.Save(CRecoveredSessionState::kName);
    }
    SetStringLoader(&loader_);
    ASSERT_TRUE(Session().Recover());
    Session().CommenceUserAuthentication();
    ASSERT_EQ(Session().GetStateName(), CString(Auth::kName));
  }
  // The server can no longer be reached.
  void ServerAway() { wire_.server().Stop(); }

  std::string SubStateName() {
    return InProgress().GetSubState() ? InProgress().GetSubState()->GetName().c_str() : "";
  }
  std::vector<std::string> Verbs() { return wire_.Verbs(); }
  std::vector<std::string> Fields(const std::string& verb, size_t index = 0) {
    const auto sent = Sent(verb);
    return index < sent.size() ? session_test::FieldTexts(sent[index]) : std::vector<std::string>{};
  }
  // The fields of a "sessionstart".
  static std::vector<std::string> SessionStartFields(const std::string& logon_id,
                                                     const std::string& alias,
                                                     const COleDateTime& start,
                                                     int32_t minutes,
                                                     int32_t type,
                                                     int32_t kind,
                                                     int32_t wait_minutes) {
    return {"string \"" + std::string(GetShortHostName().c_str()) + "\"",
            "string \"" + logon_id + "\"",
            "string \"" + alias + "\"",
            DateField(start),
            "int32 " + std::to_string(minutes),
            "int32 " + std::to_string(type),
            "int32 " + std::to_string(kind),
            "int32 " + std::to_string(wait_minutes),
            "int32 0"};
  }
  const CReservation& Running() { return Data().GetReservation(); }

  bool configure_at_start_ = true;
  FormatLoader loader_;
  platform::ScopedFakeUserGroups groups_;
};

// --- The refusals, in the order they are reported ---

class RefusalTableTest : public LogOnTest {
 protected:
  RefusalTableTest() { configure_at_start_ = false; }
};

// Each row sets up a log-on that passes every check above it and fails its
// own; where it can, it also fails the checks below, so that the row's text
// shows that its check comes first. The rows run in turn on one engine; the
// configuration is loaded from the second row on.
TEST_F(RefusalTableTest, RefusalsComeInTheirOrderWithTheirTexts) {
  enum class Begin { kWalkUp, kExpressWalkUp, kScheduled, kRecovered };
  struct Row {
    const char* check = "";
    bool loaded = true;
    std::function<void(config_test::ConfigReply&)> config = nullptr;
    UserInfo user;
    bool database_away = false;
    bool closed = false;
    Begin begin = Begin::kWalkUp;
    const char* logon_id = "patron1";
    const char* password = "pw1";
    std::string refusal = "";
  };
  // Fails every check of the server and of usage.
  UserInfo hopeless;
  hopeless.express = true;
  hopeless.active_sessions = 1;
  hopeless.max_sessions = 0;
  hopeless.max_minutes = 0;
  hopeless.group_permission = false;
  hopeless.type_permission = false;
  hopeless.network_logon_id = "";
  auto withUser = [&](std::function<void(UserInfo&)> change) {
    UserInfo user = hopeless;
    change(user);
    return user;
  };
  auto noStandalone = [](config_test::ConfigReply& c) { c.standalone_allowed = false; };
  auto noStandaloneOr = [](std::function<void(config_test::ConfigReply&)> more) {
    return [more](config_test::ConfigReply& c) {
      c.standalone_allowed = false;
      more(c);
    };
  };
  const Row rows[] = {
      {.check = "configuration loaded",
       .loaded = false,
       .user = hopeless,
       .password = "wrong",
       .refusal = Text(60005) + "  " + Text(60046)},
      {.check = "computer active",
       .config = noStandaloneOr([](config_test::ConfigReply& c) {
         c.active = false;
         c.reservation_types = 0;
       }),
       .user = hopeless,
       .closed = true,
       .password = "wrong",
       .refusal = Text(60005) + "  " + Text(60047)},
      {.check = "walk-ups allowed",
       .config = noStandaloneOr([](config_test::ConfigReply& c) { c.reservation_types = 0; }),
       .user = hopeless,
       .closed = true,
       .password = "wrong",
       .refusal = Text(60041)},
      {.check = "inside an access period",
       .config = noStandalone,
       .user = hopeless,
       .closed = true,
       .password = "wrong",
       .refusal = Text(60044)},
      {.check = "password with the server",
       .config = noStandalone,
       .user = hopeless,
       .password = "wrong",
       .refusal = "Halvex: Invalid logon id or password."},
      {.check = "password of an express walk-up",
       .config = noStandalone,
       .user = hopeless,
       .begin = Begin::kExpressWalkUp,
       .password = "wrong",
       .refusal = Text(60122) + " [" + Text(60100) + "|" + Text(60101) + "]"},
      {.check = "stand-alone allowed",
       .config = noStandalone,
       .user = hopeless,
       .database_away = true,
       .refusal = Text(60039)},
      {.check = "reservation holder",
       .user = hopeless,
       .begin = Begin::kScheduled,
       .logon_id = "patron2",
       .password = "pw2",
       .refusal = Text(60022)},
      {.check = "stored password when stand-alone",
       .user = hopeless,
       .database_away = true,
       .begin = Begin::kRecovered,
       .password = "not-the-stored-one",
       .refusal = Text(60001)},
      {.check = "express user", .user = hopeless, .refusal = Text(60115)},
      {.check = "active session",
       .user = withUser([](UserInfo& u) { u.express = false; }),
       .refusal = Text(60103, "Branch: PC-9")},
      {.check = "queued reservation",
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
         u.queue_reservations = 1;
         u.queue_minutes = 15;
       }),
       .refusal = Text(60104)},
      {.check = "sessions left",
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
       }),
       .refusal = Text(60079) + Text(60077)},
      {.check = "minutes left",
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
         u.max_sessions = -1;
       }),
       .refusal = Text(60079) + Text(60078)},
      {.check = "computer group",
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
         u.max_sessions = -1;
         u.max_minutes = -1;
       }),
       .refusal = Text(50218, "Adults")},
      {.check = "computer type",
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
         u.max_sessions = -1;
         u.max_minutes = -1;
         u.group_permission = true;
       }),
       .refusal = Text(50219, "Public Internet")},
      {.check = "network account",
       .config = [](config_test::ConfigReply& c) { c.logon_type = 1; },
       .user = withUser([](UserInfo& u) {
         u.express = false;
         u.active_sessions = 0;
         u.max_sessions = -1;
         u.max_minutes = -1;
         u.group_permission = true;
         u.type_permission = true;
       }),
       .refusal = Text(60042)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.check);
    session_test::MakeCacheFolder();
    session_.reset();
    if (row.loaded) {
      config_test::ConfigReply config = Config();
      if (row.config) {
        row.config(config);
      }
      Configure(config);
    }
    if (row.closed) {
      engine_.SetAccessPeriods({});
    }
    wire_.UseScenario(Server(row.user, "  status 0\n", "", row.database_away));
    switch (row.begin) {
      case Begin::kWalkUp:
        WalkUp();
        break;
      case Begin::kExpressWalkUp:
        WalkUp(true);
        break;
      case Begin::kScheduled:
        HeldFor(Booking(CReservation::kScheduledReservation, Now(), 3600));
        break;
      case Begin::kRecovered: {
        CReservation running = Booking(CReservation::kImmediateReservation, Now(), 3600);
        running.mStandAlone = false;
        LeaveRecoverableSession(running);
        break;
      }
    }
    const CString before = Session().GetStateName();
    const int calls = engine_.credentials.Calls();
    std::string message;
    EXPECT_FALSE(LogOn(row.logon_id, row.password, &message));
    EXPECT_EQ(message, row.refusal);
    // A refusal changes nothing: no state, no pending log-on, no account.
    EXPECT_EQ(Session().GetStateName(), before);
    EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
    EXPECT_EQ(engine_.credentials.Calls(), calls);
  }
}

// --- Walk-ups ---

TEST_F(LogOnTest, AWalkUpIsCheckedWithTheServerAndStartsAnAuthenticatedSession) {
  WalkUp();
  const COleDateTime start = Running().mStartTime;
  Advance(20);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  // The first call records the log-on and the account, nothing more.
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingImmediate);
  EXPECT_FALSE(State().IsStandaloneForTesting());
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
  EXPECT_EQ(engine_.credentials.UserName(), CString("patron1"));
  EXPECT_EQ(engine_.credentials.Password(), CString("pw1"));

  ASSERT_TRUE(Complete());
  EXPECT_EQ(Verbs(), (std::vector<std::string>{"assethold", "userpasswordverify", "getuserinfo",
                                               "sessionstart"}));
  EXPECT_EQ(Fields("userpasswordverify"),
            (std::vector<std::string>{"string scrambled \"patron1\"", "string scrambled \"pw1\"",
                                      "string \"User\""}));
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("patron1", "patron1", start, 60, 1, 0, 0));
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
  EXPECT_TRUE(Running().mServerAuthenticated);
  EXPECT_FALSE(Running().mStandAlone);
  EXPECT_EQ(Running().mDuration, 3600);
  EXPECT_EQ(Running().mNetworkLogonId, CString("net-user"));
  // The notice: the title, then the time left.
  EXPECT_EQ(
      std::string(Session().GetMessageText().c_str()).rfind(Text(60059) + "\n\n" + Text(60062), 0),
      0u);

  // The log-on is over: nothing is pending any more.
  EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
}

TEST_F(LogOnTest, OnlyAClashingSessionRefusesAWalkUp) {
  struct Case {
    const char* name;
    std::string session_start;
    bool starts;
  };
  const Case cases[] = {
      {"status 565", "  status 565 \"Branch: PC-9\"\n", false},
      {"status 566", "  status 566 \"Branch: PC-9\"\n", true},
      {"no status", "  reply\n    null int32\n", true},
      {"an error reply", "  error \"busy\"\n", true},
      {"the connection closes", "  close\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    wire_.UseScenario(Server(UserInfo(), c.session_start));
    WalkUp();
    ASSERT_TRUE(LogOn("patron1", "pw1"));
    std::string message;
    EXPECT_EQ(Complete(&message), c.starts);
    if (c.starts) {
      EXPECT_TRUE(Session().IsInProgress());
      continue;
    }
    EXPECT_EQ(message, Text(60103, "Branch: PC-9"));
    // The log-on stays pending: the user may try again.
    EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
    EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingImmediate);
  }
}

// A walk-up refused for a session elsewhere leaves nothing of the refused
// patron behind: not their password (which must open no other account while
// the log-on window stays open), nor their reservation, nor a saved session.
TEST_F(LogOnTest, AfterAClashARefusedPatronsPasswordOpensNoOtherAccount) {
  wire_.UseScenario(Server(UserInfo(), "  status 565 \"Branch: PC-9\"\n"));
  WalkUp();
  const CReservation heldBefore = Running();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  ASSERT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60103, "Branch: PC-9"));
  EXPECT_EQ(Running().mPassword, heldBefore.mPassword);
  EXPECT_EQ(Running().mLogonId, heldBefore.mLogonId);
  EXPECT_EQ(Running().mDuration, heldBefore.mDuration);
  EXPECT_NE(Data().GetSavedStateName(), CString(CRecoveredSessionState::kName));
  struct Case {
    const char* logon_id;
    const char* password;
  };
  const Case cases[] = {{"stranger", "pw1"}, {"patron2", "pw1"}, {"stranger", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logon_id) + "/" + c.password);
    EXPECT_FALSE(LogOn(c.logon_id, c.password, &message));
    // The server's refusal, as any walk-up it refuses sees it.
    EXPECT_EQ(message, "Halvex: Invalid logon id or password.");
  }
  // The refused patron's own log-on is still pending and may be tried again.
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingImmediate);
  EXPECT_EQ(State().GetWorkReservationForTesting().mLogonId, CString("patron1"));
}

TEST_F(LogOnTest, AClashingSessionDoesNotRefuseAReservedLogOn) {
  wire_.UseScenario(Server(UserInfo(), "  status 565 \"Branch: PC-9\"\n"));
  HeldFor(Booking(CReservation::kScheduledReservation, Now(), 3600));
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingReserved);
  ASSERT_TRUE(Complete());
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Sent("sessionstart").size(), 1u);
  // The session runs on the patron's own log-on.
  EXPECT_EQ(Running().mPassword, CString("pw1"));
  EXPECT_TRUE(Running().mServerAuthenticated);
  EXPECT_EQ(Data().GetSavedStateName(), CString(CRecoveredSessionState::kName));
}

// The user's own planned reservation from 10:30 to 12:30, taken over at
// 10:00 with 60-minute reservations and no quota limit.
TEST_F(LogOnTest, AWalkUpTakesOverTheUsersOwnPlannedReservation) {
  struct Case {
    const char* name;
    const char* owner;
    bool priority;
    bool early_start;
    int32_t duration;
  };
  const Case cases[] = {
      {"priority: the reservation's own two hours", "PATRON1", true, true, 7200},
      {"no priority: the maximum reservation duration", "patron1", false, true, 3600},
      {"another user's: the session stops at it", "patron2", true, false, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    CReservation planned = Booking(CReservation::kScheduledReservation, FromNow(1800), 7200);
    planned.mLogonId = c.owner;
    planned.mPriority = c.priority;
    engine_.reservations.SetNextReservation(planned);
    engine_.reservations.SetActivationTakesNext(true);
    const int activations = engine_.reservations.ScheduledActiveCalls();
    size_t startsHeardAtActivation = 0;
    engine_.reservations.SetOnActivation(
        [&] { startsHeardAtActivation = Sent("sessionstart").size(); });
    WalkUp();
    ASSERT_TRUE(LogOn("patron1", "pw1"));
    EXPECT_EQ(State().IsEarlyStartForTesting(), c.early_start);
    const size_t startsBefore = Sent("sessionstart").size();
    ASSERT_TRUE(Complete());
    EXPECT_EQ(Running().mDuration, c.duration);
    EXPECT_EQ(engine_.reservations.ScheduledActiveCalls() - activations, c.early_start ? 1 : 0);
    if (c.early_start) {
      // Made active only once the server has accepted the session.
      EXPECT_EQ(startsHeardAtActivation, startsBefore + 1);
    }
    EXPECT_TRUE(engine_.reservations.SetAside().empty());
    EXPECT_EQ(std::string(Session().GetLastMessage().c_str()),
              c.early_start ? Text(60107, "10:30 AM") : "");
    engine_.reservations.ClearNextReservation();
    engine_.reservations.SetOnActivation(nullptr);
  }
}

// patron1, logged on elsewhere, walks up half an hour before their own
// planned reservation and is refused. The reservation stays theirs: it is
// not made active, and the next patron's session stops at its start.
TEST_F(LogOnTest, ARefusedEarlyStartLeavesThePlannedReservationToItsPatron) {
  wire_.UseScenario(Server(UserInfo(),
                           "  when 2 patron1\n"
                           "    status 565 \"Branch: PC-9\"\n"
                           "  otherwise\n"
                           "    status 0\n"));
  CReservation planned = Booking(CReservation::kScheduledReservation, FromNow(1800), 7200);
  planned.mLogonId = "patron1";
  planned.mPriority = true;
  engine_.reservations.SetNextReservation(planned);
  engine_.reservations.SetActivationTakesNext(true);
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  ASSERT_TRUE(State().IsEarlyStartForTesting());
  std::string message;
  ASSERT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60103, "Branch: PC-9"));
  EXPECT_EQ(engine_.reservations.ScheduledActiveCalls(), 0);
  EXPECT_TRUE(engine_.reservations.SetAside().empty());
  CReservation next;
  ASSERT_TRUE(engine_.reservations.GetNextReservation(next));
  EXPECT_EQ(next.mReservationId, planned.mReservationId);

  Advance(10);
  Session().CommenceUserAuthentication();
  ASSERT_TRUE(LogOn("patron2", "pw2"));
  EXPECT_FALSE(State().IsEarlyStartForTesting());
  ASSERT_TRUE(Complete());
  // Counted from the walk-up hold's start, it ends at the planned start.
  EXPECT_EQ(Running().mDuration, 1800);
  EXPECT_EQ(Sent("sessionstart").size(), 2u);
  EXPECT_EQ(engine_.reservations.ScheduledActiveCalls(), 0);
}

// --- Express patrons ---

class ExpressLogOnTest : public LogOnTest {
 protected:
  void SetUp() override {
    LogOnTest::SetUp();
    config_test::ConfigReply config = Config();
    config.config_flags = 1 | 4;  // express log-ons too
    Configure(config);
    express_.express = true;
  }
  UserInfo express_;
};

TEST_F(ExpressLogOnTest, AnExpressPatronRegistersWithTheServer) {
  wire_.UseScenario(Server(express_, "  status 0\n",
                           "verb createexpressuser\n  status 0 \"X1001\"\n    string \"4321\"\n"));
  WalkUp(true);
  const COleDateTime start = Running().mStartTime;
  CString message;
  ASSERT_TRUE(Session().RegisterExpressUser("Jane at the desk", message));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingImmediate);
  EXPECT_FALSE(State().IsStandaloneForTesting());
  EXPECT_EQ(State().GetWorkReservationForTesting().mLogonId, CString("X1001"));
  // An express user logs on to the network account.
  EXPECT_EQ(engine_.credentials.UserName(), CString("net-user"));
  ASSERT_TRUE(Complete());
  EXPECT_EQ(Verbs(), (std::vector<std::string>{"assethold", "createexpressuser", "getuserinfo",
                                               "sessionstart"}));
  EXPECT_EQ(Fields("createexpressuser"), std::vector<std::string>{"string \"Jane at the desk\""});
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("X1001", "X1001", start, 60, 1, 0, 0));
  EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
  EXPECT_TRUE(Running().mServerAuthenticated);
}

TEST_F(ExpressLogOnTest, AnAccountTheServerCannotMakeIsMadeHereWhereStandAloneUseIsAllowed) {
  struct Case {
    const char* name;
    std::string reply;
    bool standalone_allowed;
    std::string refusal;  // empty: a local account logs on
  };
  const Case cases[] = {
      {"refused by the server", "  status 571 \"No express accounts today\"\n", true, ""},
      {"an account without a password", "  status 0 \"X1001\"\n    null string\n", true, ""},
      {"no answer", "  close\n", true, ""},
      {"stand-alone use not allowed", "  status 571 \"No express accounts today\"\n", false,
       Text(60039)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    config_test::ConfigReply config = Config();
    config.config_flags = 1 | 4;
    config.standalone_allowed = c.standalone_allowed;
    Configure(config);
    wire_.UseScenario(Server(express_, "  status 0\n", "verb createexpressuser\n" + c.reply));
    WalkUp(true);
    CString message;
    const bool accepted = Session().RegisterExpressUser("seed-7", message);
    EXPECT_EQ(accepted, c.refusal.empty());
    EXPECT_EQ(std::string(message.c_str()), c.refusal);
    if (!accepted) {
      EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
      continue;
    }
    const CReservation& work = State().GetWorkReservationForTesting();
    EXPECT_EQ(std::string(work.mLogonId.c_str()), Text(60121, "seed-7"));
    EXPECT_EQ(work.mPassword.GetLength(), 4);
    EXPECT_TRUE(State().IsStandaloneForTesting());
    // Nobody asks the server about an account it does not know.
    EXPECT_TRUE(Sent("getuserinfo").empty());
    ASSERT_TRUE(Complete());
    // Reported as not checked by the server, and never checked again.
    EXPECT_FALSE(Running().mServerAuthenticated);
    EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
  }
}

// An account made here because the server could not make one is never
// checked with the server: after a restart its holder resumes the session
// with the stored password, whether the server is back or still away, and
// it runs on unchecked.
TEST_F(ExpressLogOnTest, ALocalExpressSessionIsResumedByItsHolderAfterARestart) {
  for (const bool serverBack : {true, false}) {
    SCOPED_TRACE(serverBack ? "the server is back" : "the server is still away");
    session_test::MakeCacheFolder();
    session_.reset();
    config_test::ConfigReply config = Config();
    // Express log-ons, librarians, and recovered express sessions kept.
    config.config_flags = 1 | 2 | 4;
    Configure(config);
    wire_.UseScenario(Server(express_, "  status 0\n",
                             "verb createexpressuser\n  status 571 \"No express accounts\"\n"));
    WalkUp(true);
    CString text;
    ASSERT_TRUE(Session().RegisterExpressUser("seed-7", text));
    const CString logonId = State().GetWorkReservationForTesting().mLogonId;
    const CString password = State().GetWorkReservationForTesting().mPassword;
    ASSERT_TRUE(Complete());
    ASSERT_TRUE(Session().IsInProgress());
    Advance(600);
    Session().Save();

    // The daemon restarts; the patron comes back to the login window.
    session_.reset();
    if (!serverBack) {
      wire_.UseScenario(Server(UserInfo(), "  status 0\n", "", /*database_away=*/true));
    }
    ASSERT_TRUE(Session().Recover());
    Session().CommenceUserAuthentication();
    ASSERT_EQ(Session().GetStateName(), CString(Auth::kName));
    wire_.server().ClearRequests();
    std::string message;
    EXPECT_FALSE(LogOn(logonId.c_str(), "0000-not-it", &message));
    EXPECT_EQ(message, Text(60001));
    ASSERT_TRUE(LogOn(logonId.c_str(), password.c_str(), &message)) << message;
    ASSERT_TRUE(Complete(&message)) << message;
    EXPECT_TRUE(Session().IsInProgress());
    EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
    // Nobody asked the server about an account it cannot know.
    EXPECT_TRUE(Sent("userpasswordverify").empty());
    EXPECT_TRUE(Sent("getuserinfo").empty());
    // A later contact with the server does not cut it short.
    const int32_t left = Seconds(Session().GetRemainingSpan());
    Session().ReAuthenticateOnServerContact();
    EXPECT_EQ(Seconds(Session().GetRemainingSpan()), left);
    EXPECT_TRUE(Session().IsInProgress());
  }
}

TEST_F(ExpressLogOnTest, AnEmptySeedIsRefused) {
  WalkUp(true);
  CString message;
  EXPECT_FALSE(Session().RegisterExpressUser("", message));
  EXPECT_EQ(std::string(message.c_str()), Text(60112));
  EXPECT_TRUE(Sent("createexpressuser").empty());
}

// The library closes at 10:00 (Monday, 9:00 to 10:00) and a walk-up logs on
// at 10:00:20: the end minute still counts as open for the log-on's first
// call, but no time is left, so the completion is refused with the
// access-period text and the server hears of no session. (Found by the
// library soak: every seed met it at some closing time.)
TEST_F(LogOnTest, AWalkUpWithNoTimeBeforeTheCloseIsRefused) {
  engine_.SetAccessPeriods({{2, 9 * 60, 10 * 60}});
  WalkUp();
  Advance(20);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60044));
  EXPECT_TRUE(Sent("sessionstart").empty());
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
}

// Another patron's planned reservation was due when the walk-up began (it
// is being handed over): no time is left, so the completion is refused as
// reserved for another user.
TEST_F(LogOnTest, AWalkUpWithAPlannedReservationDueIsRefused) {
  CReservation booking = Booking(CReservation::kScheduledReservation, Now(), 3600);
  booking.mLogonId = "patron2";
  engine_.reservations.SetNextReservation(booking);
  WalkUp();
  Advance(20);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60022));
  EXPECT_TRUE(Sent("sessionstart").empty());
}

// The patron whose own planned reservation is due walks up: the walk-up has
// no time, and the refusal says a planned reservation has the computer, not
// that it is somebody else's.
TEST_F(LogOnTest, AWalkUpOverThePatronsOwnDueReservationIsRefusedForThePlannedReservation) {
  CReservation booking = Booking(CReservation::kScheduledReservation, Now(), 3600);
  booking.mLogonId = "patron1";
  engine_.reservations.SetNextReservation(booking);
  WalkUp();
  Advance(20);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60098));
  EXPECT_TRUE(Sent("sessionstart").empty());
}

// The login window stood open from before the opening (the library opens at
// 10:01); a patron logs on once it is open. The session is theirs from
// their log-on, not refused as outside the opening hours.
TEST_F(LogOnTest, AWalkUpOntoAHoldBegunBeforeTheOpeningStartsAtItsLogOn) {
  engine_.SetAccessPeriods({{2, 10 * 60 + 1, 12 * 60}});
  WalkUp();
  Advance(90);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  ASSERT_TRUE(Complete(&message)) << message;
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("patron1", "patron1", Now(), 60, 1, 0, 0));
}

// A raise while an early start is under way (the planned list broken, say)
// leaves the planned reservation where it was, not set aside until a
// restart.
TEST_F(LogOnTest, ARaiseDuringAnEarlyStartPutsThePlannedReservationBack) {
  CReservation planned = Booking(CReservation::kScheduledReservation, FromNow(1800), 7200);
  planned.mLogonId = "patron1";
  planned.mPriority = true;
  engine_.reservations.SetNextReservation(planned);
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  ASSERT_TRUE(State().IsEarlyStartForTesting());
  engine_.reservations.SetOnLookup([this] {
    if (!engine_.reservations.SetAside().empty()) {
      throw HXException("The planned list cannot be read.");
    }
  });
  std::string message;
  EXPECT_THROW(Complete(&message), HXException);
  engine_.reservations.SetOnLookup(nullptr);
  EXPECT_TRUE(engine_.reservations.SetAside().empty());
  EXPECT_EQ(engine_.reservations.ScheduledActiveCalls(), 0);
}

// --- Staff ---

TEST_F(LogOnTest, ALibrarianIsCheckedAsProctorAndEndsTheReservationHeldForAPatron) {
  const CReservation booking = Booking(CReservation::kScheduledReservation, Now(), 3600);
  HeldFor(booking);
  Advance(150);
  CString message;
  EXPECT_FALSE(Session().AuthenticateLibrarian("libby", "wrong", "", message));
  EXPECT_EQ(std::string(message.c_str()), Text(60118));
  ASSERT_TRUE(Session().AuthenticateLibrarian("libby", "lpw", "", message));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingLibrarian);
  EXPECT_EQ(Fields("userpasswordverify", 1),
            (std::vector<std::string>{"string scrambled \"libby\"", "string scrambled \"lpw\"",
                                      "string \"Proctor\""}));
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CLibrarianAuthenticatedSubState::kName);
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("libby", "libby", Now(), 60, 1, 2, 0));
  // The patron's hold is over, ended by the librarian after 2 minutes.
  EXPECT_EQ(Fields("sessionend"), SessionEndFields(booking, 2, CTransaction::kEndedByLibrarian));
  EXPECT_EQ(Running().mLogonId, CString("libby"));
}

// Time passes between the librarian's two calls (a slow server, the login
// window's notice): the session starts at its completion, and the server
// hears of its start and of its end with that same start, so it can match
// them. (Found by the library soak, seed 10.)
TEST_F(LogOnTest, ALibrarianSessionEndsWithTheStartTheServerWasGiven) {
  WalkUp();
  CString message;
  ASSERT_TRUE(Session().AuthenticateLibrarian("libby", "lpw", "", message));
  Advance(40);
  ASSERT_TRUE(Complete());
  const COleDateTime started = Now();
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("libby", "libby", started, 60, 1, 2, 0));
  EXPECT_EQ(Running().mStartTime, started);
  Advance(600);
  Session().Complete();
  const std::vector<std::string> end = Fields("sessionend");
  ASSERT_GT(end.size(), 4u);
  EXPECT_EQ(end[1], "string \"libby\"");
  EXPECT_EQ(end[4], resting_state_test::DateField(started));
}

// The daemon is killed as soon as the librarian's session has started,
// before any minute passes: the checkpoint is already there, and the next
// start reports the session to the server with the start it was given.
// (Found by the library soak, seed 6, killing the daemon while "sessionstart"
// was at the server.)
TEST_F(LogOnTest, ALibrarianSessionKilledAtItsStartIsReportedAtTheNextStart) {
  WalkUp();
  CString message;
  ASSERT_TRUE(Session().AuthenticateLibrarian("libby", "lpw", "", message));
  ASSERT_TRUE(Complete());
  const std::vector<std::string> start = Fields("sessionstart");
  ASSERT_GT(start.size(), 3u);
  ASSERT_TRUE(session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName));

  CSessionHistorian restarted(wire_.client());
  restarted.RecoverCurrentSession(false);
  const std::vector<std::string> end = Fields("sessionend");
  ASSERT_GT(end.size(), 4u);
  EXPECT_EQ(end[1], "string \"libby\"");
  EXPECT_EQ(end[4], start[3]);
  EXPECT_FALSE(session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
}

TEST_F(LogOnTest, ALibrarianNeedsTheServer) {
  wire_.UseScenario(Server(UserInfo(), "  status 0\n", "", /*database_away=*/true));
  WalkUp();
  CString message;
  EXPECT_FALSE(Session().AuthenticateLibrarian("libby", "lpw", "", message));
  EXPECT_EQ(std::string(message.c_str()), Text(60119));
  EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
}

class AdministratorLogOnTest : public LogOnTest {
 protected:
  // Nothing configured: an administrator needs neither the configuration
  // nor the server.
  AdministratorLogOnTest() { configure_at_start_ = false; }
  bool Admin(const char* logonId, std::string* message = nullptr) {
    CString text;
    const bool accepted = Session().AuthenticateAdmin(logonId, "secret", "", text);
    if (message != nullptr) {
      *message = text.c_str();
    }
    return accepted;
  }
};

// An administrator's session is never reported, so it leaves no checkpoint.
TEST_F(AdministratorLogOnTest, AnAdministratorsSessionLeavesNoCheckpoint) {
  WalkUp();
  ASSERT_TRUE(Admin("root"));
  ASSERT_TRUE(Complete());
  EXPECT_FALSE(session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
}

TEST_F(AdministratorLogOnTest, AMemberOfTheGroupLogsOnWithoutTheServer) {
  ServerAway();
  WalkUp();
  std::string message;
  EXPECT_FALSE(Admin("patron1", &message));
  EXPECT_EQ(message, Text(60005));
  EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
  EXPECT_EQ(engine_.credentials.Calls(), 0);

  ASSERT_TRUE(Admin(" root "));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingAdministrator);
  EXPECT_EQ(State().GetWorkReservationForTesting().mLogonId, CString("root"));
  EXPECT_EQ(engine_.credentials.Password(), CString("secret"));
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CAdminAuthenticatedSubState::kName);
  EXPECT_EQ(Running().mDuration, 3600);
  EXPECT_EQ(std::string(Session().GetMessageText().c_str()), Text(60059) + "\n\n" + Text(60071));
  using Question = std::pair<std::string, std::string>;
  EXPECT_EQ(groups_->questions(), (std::vector<Question>{{"patron1", "sudo"}, {"root", "sudo"}}));
}

TEST_F(AdministratorLogOnTest, TheGroupIsASetting) {
  ASSERT_TRUE(platform::Preferences::SetString(Auth::kAdministratorGroupDomain,
                                               Auth::kAdministratorGroupKey, "wheel"));
  WalkUp();
  std::string message;
  EXPECT_FALSE(Admin("root", &message));
  EXPECT_EQ(message, Text(60005));
  groups_->AddMember("root", "wheel");
  EXPECT_TRUE(Admin("root"));
  // A blank setting falls back to the default group.
  ASSERT_TRUE(platform::Preferences::SetString(Auth::kAdministratorGroupDomain,
                                               Auth::kAdministratorGroupKey, " "));
  groups_->AddMember("admin2", "sudo");
  EXPECT_TRUE(Admin("admin2"));
}

TEST_F(LogOnTest, AnAdministratorEndsARecoveredSessionAndReportsIt) {
  CReservation running = Booking(CReservation::kImmediateReservation, FromNow(-600), 3600);
  running.mStandAlone = false;
  LeaveRecoverableSession(running);
  CString message;
  ASSERT_TRUE(Session().AuthenticateAdmin("root", "secret", "", message));
  ASSERT_TRUE(Complete());
  // The recovered session ran 10 minutes when it was last saved.
  const auto ends = Sent("sessionend");
  ASSERT_EQ(ends.size(), 1u);
  CReservation reported = running;
  EXPECT_EQ(session_test::FieldTexts(ends[0]),
            SessionEndFields(reported, 10, CTransaction::kSessionEnded));
  EXPECT_EQ(Fields("sessionstart"), SessionStartFields("root", "root", Now(), 60, 1, 1, 0));
}

// --- Without the server ---

TEST_F(LogOnTest, WithTheServerAwayAWalkUpGoesOnStandAloneOnlyWhereAllowed) {
  ServerAway();
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingImmediate);
  EXPECT_TRUE(State().IsStandaloneForTesting());
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CStandAloneSubState::kName);
  EXPECT_FALSE(Running().mServerAuthenticated);
  EXPECT_TRUE(Running().mStandAlone);

  session_test::MakeCacheFolder();
  session_.reset();
  config_test::ConfigReply config = Config();
  config.standalone_allowed = false;
  Configure(config);
  WalkUp();
  std::string message;
  EXPECT_FALSE(LogOn("patron1", "pw1", &message));
  EXPECT_EQ(message, Text(60039));
}

// A stand-alone session whose check with the server failed gives up
// checking; the next stand-alone session starts afresh.
TEST_F(LogOnTest, EachStandAloneSessionIsCheckedWhenTheServerIsBack) {
  const std::string away = Server(UserInfo(), "  status 0\n", "", /*database_away=*/true);
  wire_.UseScenario(away);
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  ASSERT_TRUE(Complete());
  ASSERT_EQ(SubStateName(), CStandAloneSubState::kName);
  // The server is back and refuses the user: the session is cut short and
  // no longer checked.
  wire_.UseScenario(
      "verb userpasswordverify\n  status 570 \"Invalid logon id or password.\"\n"
      "verb sessionend\n  status 0\n");
  Session().ReAuthenticateOnServerContact();
  ASSERT_EQ(SubStateName(), CStandAloneSubState::kName);
  Session().Complete();

  wire_.UseScenario(away);
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  ASSERT_TRUE(Complete());
  ASSERT_EQ(SubStateName(), CStandAloneSubState::kName);
  wire_.UseScenario(Server());
  Session().ReAuthenticateOnServerContact();
  EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
}

TEST_F(LogOnTest, AReservedExpressLogOnWithoutTheServerRunsStandAlone) {
  wire_.UseScenario(Server(UserInfo(), "  status 0\n", "", /*database_away=*/true));
  CReservation booking = Booking(CReservation::kScheduledReservation, Now(), 3600);
  booking.mExpress = true;
  HeldFor(booking);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  EXPECT_TRUE(State().IsStandaloneForTesting());
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CStandAloneSubState::kName);
  EXPECT_FALSE(Running().mServerAuthenticated);
}

// --- Recovered sessions ---

// The account the login window logs the patron in to is kept with the
// session, so that a restarted daemon can find the session's desktop.
TEST_F(LogOnTest, ACompletedLogOnKeepsTheAccountItsDesktopRunsAs) {
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  EXPECT_TRUE(Data().GetDesktopAccount().IsEmpty());  // only once it completes
  ASSERT_TRUE(Complete());
  EXPECT_EQ(Data().GetDesktopAccount(), engine_.credentials.UserName());
  EXPECT_EQ(Data().GetDesktopAccount(), CString("patron1"));
  // Saved with the running session, and read back by the next run.
  session_test::Engine next;
  EXPECT_EQ(next.MakeSession().GetSessionDataForTesting().GetDesktopAccount(), CString("patron1"));
  // The session's end forgets it.
  Session().Complete();
  EXPECT_TRUE(Data().GetDesktopAccount().IsEmpty());
}

TEST_F(LogOnTest, ARecoveredSessionIsResumedByItsUserAndReportedOnce) {
  struct Case {
    const char* name;
    std::string server;
    const char* logon_id;
    const char* password;
  };
  const Case cases[] = {
      {"the server accepts", Server(), "patron1", "pw1"},
      {"the server refuses, the stored password matches", Server(), "patron1", "stored-pw"},
      {"the server is away, the stored password matches",
       Server(UserInfo(), "  status 0\n", "", /*database_away=*/true), "PATRON1", "stored-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    wire_.server().ClearRequests();
    CReservation running = Booking(CReservation::kImmediateReservation, FromNow(-600), 3600);
    running.mStandAlone = false;
    running.mPassword = "stored-pw";
    LeaveRecoverableSession(running);
    wire_.UseScenario(c.server);
    ASSERT_TRUE(LogOn(c.logon_id, c.password));
    EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingRecovered);
    ASSERT_TRUE(Complete());
    EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
    // The time already used counts; the server already knows the session.
    EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 3000);
    EXPECT_TRUE(Sent("sessionstart").empty());

    wire_.UseScenario(Server());
    Advance(60);
    Session().Complete();
    EXPECT_EQ(Sent("sessionend").size(), 1u);
  }
}

// A session that began without the server and survived a restart.
class RecoveredStandaloneTest : public LogOnTest {
 protected:
  void SetUp() override {
    LogOnTest::SetUp();
    running_ = Booking(CReservation::kImmediateReservation, FromNow(-600), 3600);
    running_.mStandAlone = true;
    running_.mServerAuthenticated = false;
    running_.mPassword = "stored-pw";
  }
  CReservation running_;
};

TEST_F(RecoveredStandaloneTest, WithTheServerAwayOnlyTheStoredPasswordResumesIt) {
  wire_.UseScenario(Server(UserInfo(), "  status 0\n", "", /*database_away=*/true));
  LeaveRecoverableSession(running_);
  std::string message;
  EXPECT_FALSE(LogOn("patron1", "a-guess", &message));
  EXPECT_EQ(message, Text(60001));
  ASSERT_TRUE(LogOn("patron1", "stored-pw"));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingRecoveredStandalone);
  EXPECT_TRUE(State().IsStandaloneForTesting());
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CStandAloneSubState::kName);
  EXPECT_FALSE(Running().mServerAuthenticated);
  // The time already used counts.
  EXPECT_EQ(Running().mDuration, 3600);
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 3000);
}

TEST_F(RecoveredStandaloneTest, WithTheServerBackTheUserIsCheckedAndTheSessionAuthenticated) {
  LeaveRecoverableSession(running_);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  EXPECT_EQ(State().GetPendingLogonForTesting(), Auth::kPendingRecoveredStandalone);
  EXPECT_FALSE(State().IsStandaloneForTesting());
  EXPECT_EQ(Sent("getuserinfo").size(), 1u);
  ASSERT_TRUE(Complete());
  EXPECT_EQ(SubStateName(), CAuthenticatedSubState::kName);
  EXPECT_TRUE(Running().mServerAuthenticated);
}

TEST_F(RecoveredStandaloneTest, ASessionAboutToEndCannotBeResumedWithoutTheServer) {
  wire_.UseScenario(Server(UserInfo(), "  status 0\n", "", /*database_away=*/true));
  running_.mStartTime = FromNow(-3450);
  LeaveRecoverableSession(running_);
  ASSERT_TRUE(LogOn("patron1", "stored-pw"));
  // 50 seconds left, under the one-minute critical mark.
  Advance(100);
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60079) + Text(60078));
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
}

TEST_F(LogOnTest, OnlyTheHolderResumesARecoveredSession) {
  CReservation running = Booking(CReservation::kImmediateReservation, FromNow(-600), 3600);
  running.mStandAlone = false;
  LeaveRecoverableSession(running);
  std::string message;
  EXPECT_FALSE(LogOn("patron2", "pw2", &message));
  EXPECT_EQ(message, Text(60022));
}

// --- Reserved log-ons ---

TEST_F(LogOnTest, AReservedLogOnCountsItsTimeAsTheReservationSays) {
  struct Case {
    const char* name;
    Type type;
    int64_t started_ago;  // seconds before the log-on
    int32_t duration;
    int32_t expected_duration;
    int32_t wait_minutes;
  };
  const Case cases[] = {
      // From 09:40 to 11:40, taken at 10:00: the rest of the block.
      {"a block", CReservation::kBlockReservation, 1200, 7200, 6000, 0},
      // Held 4 minutes; the full hour counts from the log-on.
      {"a queued reservation", CReservation::kQueuedReservation, 240, 3600, 3600, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    wire_.server().ClearRequests();
    HeldFor(Booking(c.type, FromNow(-c.started_ago), c.duration));
    ASSERT_TRUE(LogOn("patron1", "pw1"));
    ASSERT_TRUE(Complete());
    EXPECT_EQ(Running().mDuration, c.expected_duration);
    EXPECT_EQ(Running().mStartTime, Now());
    EXPECT_EQ(Fields("sessionstart"),
              SessionStartFields("patron1", "patron1", Now(), c.expected_duration / 60, c.type, 0,
                                 c.wait_minutes));
  }
}

// A block from 09:00 to 10:00 whose patron starts logging on at 09:59:40
// and completes at 10:00:20: the block is over, so no session of no time
// starts and the server hears of none. (Found by the library soak.)
TEST_F(LogOnTest, ABlockThatEndedDuringTheLogOnStartsNoSession) {
  HeldFor(Booking(CReservation::kBlockReservation, FromNow(-3580), 3600));
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  Advance(40);
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60105));
  EXPECT_TRUE(Sent("sessionstart").empty());
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
}

TEST_F(LogOnTest, ALogOnBeforeAPlannedReservationStartsItEarly) {
  CReservation booking = Booking(CReservation::kScheduledReservation, FromNow(600), 3600);
  booking.mSemiReservedHold = true;
  engine_.reservations.SetNextReservation(booking);
  engine_.reservations.SetActivationTakesNext(true);
  HeldFor(booking);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  ASSERT_TRUE(Complete());
  // From now to the booking's end, within the 60-minute maximum.
  EXPECT_EQ(Running().mDuration, 3600);
  EXPECT_EQ(Running().mStartTime, Now());
  EXPECT_EQ(std::string(Session().GetLastMessage().c_str()), Text(60107, "10:10 AM") + "\n\n");
}

TEST_F(LogOnTest, AHoldTheServerNoLongerKeepsIsRefused) {
  CReservation booking = Booking(CReservation::kScheduledReservation, FromNow(600), 3600);
  booking.mSemiReservedHold = true;
  engine_.reservations.SetNextReservation(booking);
  engine_.reservations.SetScheduledReservationActive(false);
  HeldFor(booking);
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, Text(60105));
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
}

// --- Cancelling and the time-out ---

TEST_F(LogOnTest, NothingPendingCompletesNothing) {
  WalkUp();
  std::string message;
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, "Ravelo Error:  Please restart this computer.");
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
  // A log-on accepted in an earlier stay is not completed in a later one.
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  Session().CancelUserAuthentication();
  Session().CommenceUserAuthentication();
  EXPECT_FALSE(Complete(&message));
  EXPECT_EQ(message, "Ravelo Error:  Please restart this computer.");
}

TEST_F(LogOnTest, TheServerCancelsOnlyTheHoldersLogOn) {
  HeldFor(Booking(CReservation::kScheduledReservation, Now(), 3600));
  CString message;
  EXPECT_FALSE(Session().Cancel("patron2", message));
  EXPECT_EQ(std::string(message.c_str()),
            Text(60050) + " [patron2|" + std::string(GetShortHostName().c_str()) + "]");
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
  EXPECT_TRUE(Session().Cancel("PATRON1", message));
  EXPECT_EQ(Session().GetStateName(), CString(CReservedSessionState::kName));
}

TEST_F(LogOnTest, TheLogOnTimesOutBackToWhereItCameFrom) {
  struct Case {
    const char* name;
    std::function<void()> begin;
    const char* resting;
  };
  const Case cases[] = {
      {"a walk-up", [this] { WalkUp(); }, CReservedSessionState::kName},
      {"a hold before a planned reservation",
       [this] {
         CReservation booking = Booking(CReservation::kScheduledReservation, FromNow(900), 3600);
         booking.mSemiReservedHold = true;
         HeldFor(booking);
       },
       CSemiReservedSessionState::kName},
      {"a recovered session",
       [this] {
         CReservation running = Booking(CReservation::kImmediateReservation, FromNow(-600), 3600);
         running.mStandAlone = false;
         LeaveRecoverableSession(running);
       },
       CRecoveredSessionState::kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::MakeCacheFolder();
    session_.reset();
    c.begin();
    ASSERT_TRUE(LogOn("patron1", "pw1"));
    session_test::BroadcastCounter timeouts(kSessionTimeoutBroadcast);
    Advance(29);
    EXPECT_FALSE(Session().IsExpired());
    EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 1);
    EXPECT_EQ(Seconds(Session().GetElapsedSpan()), 29);
    EXPECT_EQ(Session().GetRemainingSpanPercentage(), 4);
    EXPECT_EQ(timeouts.Count(), 0);
    Advance(1);
    Session().IsExpired();
    EXPECT_EQ(Session().GetStateName(), CString(c.resting));
    EXPECT_EQ(timeouts.Count(), 1);
    EXPECT_FALSE(State().GetPendingLogonForTesting().has_value());
  }
}

// A patron refused for a session elsewhere leaves the login window; the
// next one begins a log-on there 25 seconds after the first began. The
// first log-on's time-out must not end the second one halfway.
TEST_F(LogOnTest, EachLogOnBegunAtTheWindowHasItsOwnTimeOut) {
  wire_.UseScenario(Server(UserInfo(),
                           "  when 2 patron1\n"
                           "    status 565 \"Branch: PC-9\"\n"
                           "  otherwise\n"
                           "    status 0\n"));
  WalkUp();
  ASSERT_TRUE(LogOn("patron1", "pw1"));
  Advance(5);
  ASSERT_FALSE(Complete());
  Advance(20);
  Session().CommenceUserAuthentication();
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 30);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
  session_test::BroadcastCounter timeouts(kSessionTimeoutBroadcast);
  Advance(10);
  EXPECT_FALSE(Session().IsExpired());
  EXPECT_EQ(Session().GetStateName(), CString(Auth::kName));
  ASSERT_TRUE(LogOn("patron2", "pw2"));
  Advance(3);
  EXPECT_FALSE(Session().IsExpired());
  ASSERT_TRUE(Complete());
  EXPECT_TRUE(Session().IsInProgress());
  EXPECT_EQ(timeouts.Count(), 0);
}

TEST_F(LogOnTest, TheNextPlannedReservationShortensTheLogOn) {
  PlanNextIn(10);
  WalkUp();
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 10);
}

TEST_F(LogOnTest, ALogOnTimeOutOfZeroCountsAsThirtySeconds) {
  config_test::ConfigReply config = Config();
  config.logon_timeout = 0;
  Configure(config);
  WalkUp();
  EXPECT_EQ(Seconds(Session().GetRemainingSpan()), 30);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 100);
  Advance(15);
  EXPECT_EQ(Session().GetRemainingSpanPercentage(), 50);
  EXPECT_FALSE(Session().IsExpired());
}

// A planned reservation may start no earlier than 30 seconds before the end
// of the reservation being logged on to.
TEST_F(LogOnTest, APlannedReservationMustNotStartBeforeTheLogOnsReservationEnds) {
  HeldFor(Booking(CReservation::kScheduledReservation, Now(), 3600));
  EXPECT_FALSE(Session().OnScheduledReservation(1, FromNow(3600 - 40)));
  EXPECT_TRUE(Session().OnScheduledReservation(1, FromNow(3600 - 30)));
  EXPECT_TRUE(Session().OnScheduledReservation(2, FromNow(60)));
}

TEST_F(LogOnTest, TheStateReportsALogOnInProgress) {
  WalkUp();
  EXPECT_EQ(Session().GetServerState(), 2);
  EXPECT_TRUE(Session().IsReserved());
}

}  // namespace
