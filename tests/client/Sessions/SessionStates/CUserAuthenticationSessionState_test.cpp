// The log-on: the first calls that check who logs on, the completions that
// start the session, cancelling and the log-on time-out, driven through the
// session as the plug-in's port drives it, in virtual time. The session's
// server link talks over loopback to the scriptable test server
// (tools/test_server, on its own thread); the configuration is loaded from a
// scripted link as the configuration thread loads it.

#include "client/Sessions/SessionStates/CUserAuthenticationSessionState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/Reservations/CReservation.h"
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
#include "library/hx/Misc.h"
#include "platform/fake_user_groups.h"
#include "platform/preferences.h"
#include "tests/client/Sessions/SessionStates/RestingStateTestSupport.h"

namespace {

using resting_state_test::Booking;
using resting_state_test::DateField;
using resting_state_test::Seconds;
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
  void SetUp() override {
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
    const char* check;
    bool loaded = true;
    std::function<void(config_test::ConfigReply&)> config;
    UserInfo user;
    bool database_away = false;
    bool closed = false;
    Begin begin = Begin::kWalkUp;
    const char* logon_id = "patron1";
    const char* password = "pw1";
    std::string refusal;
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

}  // namespace
