// The plug-in's port over the live engine: the session manager and its
// session over the scripted server link (answering from a test-server
// scenario), a configuration loaded from it, the fake reservation manager,
// the recording system actions and user notices, the plug-in bundle's real
// strings table, and virtual time.

#include "client/Daemon/RVDaemonMessagePoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Daemon/RVPluginFunctions.h"
#include "client/Daemon/RVPluginPortCodec.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Shared/RVLogonCallLimit.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/RVStringLoader.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/notices/broadcast_center.h"
#include "platform/notices/user_notices.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/platform/ports/local_port_test_support.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"
#include "tests/support/test_root.h"

namespace {

namespace codec = RVPluginPortCodec;
using Fields = codec::Fields;

constexpr char kStringsTable[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj/"
    "Localizable.strings";

// The texts of the plug-in bundle's strings table the functions load.
constexpr char kAvailable[] = "Available";
constexpr char kUnavailable[] = "Unavailable";
constexpr char kReservedStatus[] = "Reserved";

// The bundle's own table, laid under each case's root, read by a loader of
// the daemon's made for the case (it opens the bundle under the root in force
// when it is made). Loaders are never uninstalled: each is kept for the rest
// of the process.
void InstallStringsTable() {
  std::ifstream in(RAVELO_PLUGIN_BUNDLE_SOURCE_DIR "/Localizable.strings", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ravelo_test::WriteFileUnderRoot(kStringsTable, bytes.str());
  static auto* loaders = new std::vector<std::unique_ptr<RVStringLoader>>;
  loaders->push_back(std::make_unique<RVStringLoader>());
  SetStringLoader(loaders->back().get());
}

std::string LoadText(uint32_t id) {
  return LoadString(id).ToUtf8();
}

// The server's prompts: plain texts, so each comes back as it stands.
constexpr char kFreePrompt[] = "Welcome! Log on with your library card.";
constexpr char kReservedPrompt[] = "This computer is held for a patron.";
constexpr char kDisabledPrompt[] = "This computer is switched off.";
constexpr char kUnavailablePrompt[] = "No walk-ups just now.";
constexpr char kClosedPrompt[] = "The library is closed.";
constexpr char kLogonIdPrompt[] = "Library card number";
constexpr char kPasswordPrompt[] = "PIN";
constexpr char kExpressDescription[] = "Guest pass";
constexpr char kBlockReservedPrompt[] = "Booked for a class.";
constexpr char kBlockPasswordPrompt[] = "Class password";

struct ServerRecords {
  config_test::ConfigReply config;
  bool open = true;  // the access periods: all day every day, or closed now
};

std::string Scenario(const ServerRecords& records) {
  std::string access = "verb getaccesstime\n  status 0\n    table day_of_week start_min end_min\n";
  // Open all day, or only in the first minute after midnight.
  const std::string hours = records.open ? " int32 0 int32 1440\n" : " int32 0 int32 1\n";
  for (int day = 1; day <= 7; ++day)
    access += "      row int32 " + std::to_string(day) + hours;
  access += "    end\n";
  std::string prompts = "verb getclientprompts\n  reply\n    table prompt_id prompt\n";
  const std::pair<int, const char*> texts[] = {
      {5, kFreePrompt},          {6, kReservedPrompt},      {7, kDisabledPrompt},
      {8, kUnavailablePrompt},   {9, kClosedPrompt},        {12, kLogonIdPrompt},
      {13, kPasswordPrompt},     {19, kExpressDescription}, {29, kBlockReservedPrompt},
      {30, kBlockPasswordPrompt}};
  for (const auto& [id, text] : texts)
    prompts += "      row int32 " + std::to_string(id) + " string \"" + text + "\"\n";
  prompts += "    end\n";
  return "verb getclientconfig\n" + config_test::ConfigResponse(records.config) + access + prompts +
         "verb getstartupnotice\n"
         "  status 0\n"
         "    string \"Acceptable use\"\n"
         "    string \"By using this computer you accept the rules.\"\n"
         "    string \"Accept\"\n"
         "    string \"Decline\"\n"
         "    int32 1\n"
         "    string \"Rules\"\n";
}

// The daemon as the port sees it. Its start-up hook does what the daemon's
// start-up does for the port (loads the configuration, starts the session
// manager on this thread's loop) and counts its runs.
class PluginDaemon {
 public:
  explicit PluginDaemon(const ServerRecords& records = ServerRecords()) {
    link.UseScenario(Scenario(records));
    RVDaemonMessagePoint::Options options;
    options.startUp = [this] { StartUp(); };
    options.functions = [this] {
      RVPluginCollaborators c;
      c.sessionManager = manager.get();
      c.configuration = &configuration;
      c.interfaceEvents = &events;
      c.hasSendFailed = [this] { return sendFailed; };
      c.isNetworkAvailable = [this] { return networkAvailable; };
      return MakePluginFunctions(c);
    };
    point = std::make_unique<RVDaemonMessagePoint>(std::move(options));
  }
  ~PluginDaemon() {
    point.reset();
    manager.reset();
  }

  // The reply to |request| as the plug-in reads it; nullopt for none.
  std::optional<Fields> Call(const Fields& request) {
    return Decode(point->MessageHandler(codec::EncodeRequest(request)));
  }
  static std::optional<Fields> Decode(const std::optional<std::string>& reply) {
    if (!reply)
      return std::nullopt;
    codec::Decoded decoded = codec::DecodeReply(*reply);
    EXPECT_TRUE(decoded.ok()) << codec::DecodeErrorName(decoded.error);
    return decoded.fields;
  }
  // The one field of a reply, or "(none)".
  std::string Text(const std::string& name) {
    std::optional<Fields> reply = Call({name});
    if (!reply || reply->size() != 1)
      return "(none)";
    return reply->front();
  }

  // Holds the computer for |reservation|, as the reservation manager does.
  void Hold(const CReservation& reservation) {
    Call({"IsReserved"});  // starts the daemon first
    bool reserved = false;
    manager->OnQueuedReservation(0, reserved);
    EXPECT_TRUE(reserved);
    manager->PopulateReservation(reservation);
    platform::RunLoop::Current()->RunUntilIdle();
  }

  // Made first: the records and the session read their files when built.
  struct EmptyCacheFolder {
    EmptyCacheFolder() { session_test::MakeCacheFolder(); }
  } cacheFolder;
  FakeServerLink link;
  CConfiguration configuration{&link, &link.server_info()};
  FakeReservations reservations;
  FakeSessionManagerHost host;
  RVVerbManager verbs;
  RVInterfaceEventManager events;
  std::unique_ptr<CSessionManager> manager;
  std::unique_ptr<RVDaemonMessagePoint> point;
  bool sendFailed = false;
  bool networkAvailable = true;
  int startUps = 0;

 private:
  void StartUp() {
    ++startUps;
    configuration.LoadFromServer();
    CSessionManager::Collaborators c;
    c.server_link = &link;
    c.configuration = &configuration;
    c.reservation_flow = &reservations;
    c.reservation_lookups = &reservations;
    c.host = &host;
    c.verb_manager = &verbs;
    manager = std::make_unique<CSessionManager>(c);
    // With nothing queued or planned, the reservation manager hands the
    // computer back: it is idle.
    reservations.SetOnGetReservation([this] { manager->ReleaseSession(); });
    manager->SetUpOnCurrentThread();
    platform::RunLoop::Current()->RunUntilIdle();
  }
};

class RVDaemonMessagePointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallStringsTable();
    platform::SetSystemActionsForTesting(&actions_);
    platform::SetUserNoticesForTesting(&notices_);
  }
  void TearDown() override {
    platform::SetUserNoticesForTesting(nullptr);
    platform::SetSystemActionsForTesting(nullptr);
  }

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  platform::RecordingUserNotices notices_;
  comms_test::CaptureLog log_;
};

struct Answer {
  Fields request;
  std::optional<Fields> reply;
};

std::optional<Fields> One(const std::string& field) {
  return Fields{field};
}

TEST_F(RVDaemonMessagePointTest, IdleAnswersOfEveryFunction) {
  ServerRecords records;
  records.config.security_buttons = 8;  // the shut-down button
  PluginDaemon daemon(records);
  const std::string notLoggingOn = "(refused)";
  // In table order, but with the functions that change something last.
  const Answer answers[] = {
      {{"GetAvailableText"}, One(kAvailable)},
      {{"GetBlockGuestLogin"}, One("")},
      {{"GetBlockGuestPassword"}, One("")},
      {{"GetBlockPassword"}, One("")},
      {{"GetBlockPasswordPrompt"}, One(kBlockPasswordPrompt)},
      {{"GetDisplayName"}, One("Reading Room PC 1")},
      {{"GetImmediateAllowed"}, One("1")},
      {{"GetNetworkLogin"}, One("")},
      {{"GetNetworkPassword"}, One("")},
      {{"GetNoticeConfiguration"},
       Fields{"Acceptable use", "By using this computer you accept the rules.", "Accept",
              "Decline"}},
      {{"GetPasswordPrompt"}, One(kPasswordPrompt)},
      {{"GetHalvexLogonId"}, One("")},
      // Nothing planned: the idle computer's time has no limit.
      {{"GetRemainingSeconds"}, One("2147483647")},
      {{"GetReservationType"}, One("0")},
      {{"GetTypeName"}, One("Public Internet")},
      {{"GetWelcomePrompt"}, One(kFreePrompt)},
      {{"GetUserLoginPrompt"}, One(kLogonIdPrompt)},
      {{"IsConfigurationValid"}, One("1")},
      {{"IsEnabled"}, One("1")},
      {{"IsExpressUser"}, One("0")},
      {{"IsInAccessPeriod"}, One("1")},
      {{"IsLibrarianLogonEnabled"}, One("1")},
      {{"IsLogonIdDisplayedInReservedPrompt"}, One("0")},
      {{"IsRecovered"}, One("0")},
      {{"IsReserved"}, One("0")},
      {{"IsSemiReserved"}, One("0")},
      {{"IsShutDownButtonAllowed"}, One("1")},
      {{"ShouldCancelSession"}, One("0")},
      // The configuration's load at start-up asked for a refresh; the read
      // clears it.
      {{"ShouldRefreshInterface"}, One("1")},
      {{"ShouldRefreshInterface"}, One("0")},
      {{"ShouldUseBlockGuestAccount"}, One("0")},
      // Nothing is logging on: every log-on is refused with a message.
      {{"AuthenticateAdmin", "admin", "pw", ""}, Fields{"0", notLoggingOn}},
      {{"AuthenticateLibrarian", "lib", "pw", ""}, Fields{"0", notLoggingOn}},
      {{"AuthenticateUser", "patron", "pw", ""}, Fields{"0", notLoggingOn}},
      {{"RegisterExpressUser", "seed"}, Fields{"0", notLoggingOn}},
      {{"AuthenticateComplete"}, Fields{"0", notLoggingOn}},
      {{"DisplayNotice", "Please log off by 5."}, std::nullopt},
      {{"KillSystemStarter"}, std::nullopt},
      {{"LogMessage", "plug-in says hello"}, std::nullopt},
      {{"PluginStartup"}, std::nullopt},
      {{"StartSession"}, std::nullopt},
      {{"Reboot"}, std::nullopt},
      {{"ShutDown"}, std::nullopt},
      {{"CancelUserAuthentication"}, std::nullopt},
      {{"CommenceUserAuthentication"}, std::nullopt},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.request.front());
    std::optional<Fields> reply = daemon.Call(answer.request);
    if (answer.reply && answer.reply->size() == 2 && (*answer.reply)[1] == notLoggingOn) {
      // The message is the session's own; that there is one is what counts.
      ASSERT_TRUE(reply.has_value());
      ASSERT_EQ(reply->size(), 2u);
      EXPECT_EQ((*reply)[0], "0");
      EXPECT_FALSE((*reply)[1].empty());
      continue;
    }
    EXPECT_EQ(reply, answer.reply);
  }
  EXPECT_EQ(daemon.startUps, 1);

  // What the functions without a reply did.
  EXPECT_EQ(notices_.CallStrings(),
            std::vector<std::string>{"Display(Halvex Ravelo, Please log off by 5., OK, timed)"});
  EXPECT_TRUE(log_.Contains("plug-in says hello"));
  EXPECT_TRUE(log_.Contains("\"/usr/libexec/ConsoleMessage -u\" skipped"));
  EXPECT_TRUE(log_.Contains("System booting. Ignoring."));
  std::vector<std::string> power;
  for (const auto& call : actions_.calls()) {
    if (call.name == "Restart" || call.name == "Halt")
      power.push_back(call.name);
  }
  EXPECT_EQ(power, (std::vector<std::string>{"Restart", "Halt"}));
  // The log-on window reserved the idle computer for a walk-up.
  EXPECT_EQ(daemon.Text("IsReserved"), "1");
  EXPECT_EQ(daemon.Text("GetReservationType"), "1");
}

TEST_F(RVDaemonMessagePointTest, TheFirstMessageOfAnyKindStartsTheDaemonOnce) {
  const std::string messages[] = {
      "",                       // no data
      std::string(24, '\xFF'),  // not enciphered
      codec::EncodeRequest({"NoSuchFunction"}),
      codec::EncodeRequest({"IsReserved"}),
  };
  for (const std::string& first : messages) {
    SCOPED_TRACE(testing::PrintToString(first));
    PluginDaemon daemon;
    EXPECT_FALSE(daemon.point->IsContextCreated());
    daemon.point->MessageHandler(first);
    EXPECT_TRUE(daemon.point->IsContextCreated());
    EXPECT_EQ(daemon.startUps, 1);
    ASSERT_NE(daemon.manager, nullptr);
    // And the next message is served by the started daemon.
    EXPECT_EQ(daemon.Text("IsReserved"), "0");
    EXPECT_EQ(daemon.startUps, 1);
  }
}

TEST_F(RVDaemonMessagePointTest, MalformedRequestsGetNoReplyAndALogLine) {
  PluginDaemon daemon;
  daemon.Call({"IsReserved"});
  const size_t sent = daemon.link.SentVerbs().size();
  const std::string bad = RVDaemonMessagePoint::kBadMessageError;
  const std::string prefix = "Bad function request from plugin: ";
  struct Case {
    const char* what;
    std::string data;
    std::string line;
  };
  const Case cases[] = {
      {"no data", "", bad},
      {"another key", codec::EncodeRequest({"IsReserved", "and some more text"}, {}), bad},
      {"plain text, not enciphered", "IsReserved", bad},
      {"not UTF-8", codec::Encipher("IsReserved\xC0\xAF", codec::PortKey()), bad},
      {"three fields of four", codec::EncodeRequest({"AuthenticateUser", "patron", "pw"}), bad},
      {"no text to display", codec::EncodeRequest({"DisplayNotice"}), bad},
      {"an unknown name", codec::EncodeRequest({"FormatDisk", "now"}), prefix + "FormatDisk"},
      {"a name in lower case", codec::EncodeRequest({"authenticateuser", "p", "pw", "d"}),
       prefix + "authenticateuser"},
      {"a name with a blank", codec::EncodeRequest({"IsReserved "}), prefix + "IsReserved "},
      {"a control character in the name", codec::EncodeRequest({"Is\nReserved"}),
       prefix + "Is\\nReserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = log_.Count(c.line);
    EXPECT_EQ(daemon.point->MessageHandler(c.data), std::nullopt);
    EXPECT_EQ(log_.Count(c.line), before + 1);
    // Nothing changed, and the next request is served.
    EXPECT_EQ(daemon.Text("IsReserved"), "0");
  }
  // The three-field log-on never reached the session manager: nothing went
  // to the server.
  EXPECT_EQ(daemon.link.SentVerbs().size(), sent);
  EXPECT_TRUE(notices_.calls().empty());
}

TEST_F(RVDaemonMessagePointTest, RepliesAreTheirFieldsEachEndedAndEnciphered) {
  PluginDaemon daemon;
  // "IsReserved" with no reservation: "0" and a form feed, two bytes.
  std::optional<std::string> reply =
      daemon.point->MessageHandler(codec::EncodeRequest({"IsReserved"}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, codec::Encipher("0\f", codec::PortKey()));
  // A reply of 20 plain bytes is 20 enciphered bytes.
  reply = daemon.point->MessageHandler(codec::EncodeRequest({"GetUserLoginPrompt"}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::string(kLogonIdPrompt).size() + 1, 20u);
  EXPECT_EQ(*reply, codec::Encipher(std::string(kLogonIdPrompt) + "\f", codec::PortKey()));
}

TEST_F(RVDaemonMessagePointTest, EmptyStartupNoticeIsStillFourFields) {
  PluginDaemon daemon;
  daemon.link.ClearScenario();  // the server is away: nothing loads
  // Every record empty, the configuration not loaded.
  std::optional<std::string> reply =
      daemon.point->MessageHandler(codec::EncodeRequest({"GetNoticeConfiguration"}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(codec::Decipher(*reply, codec::PortKey()), "\f\f\f\f");
  EXPECT_EQ(daemon.Text("IsConfigurationValid"), "0");
  EXPECT_EQ(daemon.Text("GetWelcomePrompt"),
            LoadText(RVPluginFunctions::kConfigurationNotLoadedText));
}

TEST_F(RVDaemonMessagePointTest, LogMessageIsNeverAFormat) {
  PluginDaemon daemon;
  EXPECT_EQ(daemon.Call({"LogMessage", "100%s done %n %d%%"}), std::nullopt);
  EXPECT_TRUE(log_.Contains("100%s done %n %d%%"));
  // A line break cannot start a line of its own in the log.
  daemon.Call({"LogMessage", "one\nRVDaemon - forged"});
  EXPECT_TRUE(log_.Contains("one\\nRVDaemon - forged"));
}

TEST_F(RVDaemonMessagePointTest, AFormFeedInsideAReplyTextBecomesABlank) {
  ServerRecords records;
  records.config.display_name = "Reading\fRoom";
  records.config.type_name = "Public";
  PluginDaemon daemon(records);
  EXPECT_EQ(daemon.Call({"GetDisplayName"}), One("Reading Room"));
  EXPECT_EQ(daemon.Call({"GetTypeName"}), One("Public"));
}

TEST_F(RVDaemonMessagePointTest, AFunctionThatRaisesGetsNoReplyAndTheDaemonGoesOn) {
  PluginDaemon daemon;
  // A table whose one function fails, beside one that works.
  RVDaemonMessagePoint::Options options;
  int served = 0;
  options.functions = [&served] {
    RVPluginFunctionTable table;
    table.push_back({"Fails", 0, [](const RVPluginFunction::Arguments&) -> RVPluginFunction::Reply {
                       throw HXException("The server went away.");
                     }});
    table.push_back(
        {"Throws", 0, [](const RVPluginFunction::Arguments&) -> RVPluginFunction::Reply {
           throw std::runtime_error("out of memory");
         }});
    table.push_back({"Works", 0, [&served](const RVPluginFunction::Arguments&) {
                       ++served;
                       return RVPluginFunction::Reply(std::vector<CString>{"ok"});
                     }});
    return table;
  };
  RVDaemonMessagePoint point(std::move(options));
  EXPECT_EQ(point.MessageHandler(codec::EncodeRequest({"Fails"})), std::nullopt);
  EXPECT_TRUE(log_.Contains("Fails failed: The server went away."));
  EXPECT_EQ(point.MessageHandler(codec::EncodeRequest({"Throws"})), std::nullopt);
  EXPECT_TRUE(log_.Contains("Throws failed: out of memory"));
  EXPECT_EQ(PluginDaemon::Decode(point.MessageHandler(codec::EncodeRequest({"Works"}))), One("ok"));
  EXPECT_EQ(served, 1);
}

TEST_F(RVDaemonMessagePointTest, ServedFunctionsAreToldWithTheirPeerAndOwnRequestsAreNot) {
  PluginDaemon daemon;
  RVDaemonMessagePoint::Options options;
  int cancels = 0;
  options.functions = [&cancels] {
    RVPluginFunctionTable table;
    table.push_back({"Cancel", 0, [&cancels](const RVPluginFunction::Arguments&) {
                       ++cancels;
                       return RVPluginFunction::Reply();
                     }});
    table.push_back({"Answer", 1, [](const RVPluginFunction::Arguments& arguments) {
                       return RVPluginFunction::Reply(std::vector<CString>{arguments[0]});
                     }});
    table.push_back({"Fails", 0, [](const RVPluginFunction::Arguments&) -> RVPluginFunction::Reply {
                       throw HXException("The server went away.");
                     }});
    return table;
  };
  struct Told {
    std::string function;
    pid_t peer;
    std::optional<std::vector<std::string>> reply;
  };
  std::vector<Told> told;
  options.served = [&told](std::string_view function, pid_t peer,
                           const std::vector<std::string>* reply) {
    told.push_back({std::string(function), peer,
                    reply ? std::optional<std::vector<std::string>>(*reply) : std::nullopt});
  };
  RVDaemonMessagePoint point(std::move(options));
  point.MessageHandler(codec::EncodeRequest({"Answer", "yes"}), 4242);
  point.MessageHandler(codec::EncodeRequest({"Cancel"}), 77);
  // Not run, so not told: a failure, too few fields, an unknown name.
  point.MessageHandler(codec::EncodeRequest({"Fails"}), 77);
  point.MessageHandler(codec::EncodeRequest({"Answer"}), 77);
  point.MessageHandler(codec::EncodeRequest({"Unknown"}), 77);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].function, "Answer");
  EXPECT_EQ(told[0].peer, 4242);
  EXPECT_EQ(told[0].reply, (std::vector<std::string>{"yes"}));
  EXPECT_EQ(told[1].function, "Cancel");
  EXPECT_EQ(told[1].peer, 77);
  EXPECT_EQ(told[1].reply, std::nullopt);
  EXPECT_EQ(cancels, 1);

  // The daemon's own request runs the same entry, untold; one that reads
  // fields, or is not served, does not run.
  EXPECT_TRUE(point.RunOwnRequest("Cancel"));
  EXPECT_EQ(cancels, 2);
  EXPECT_FALSE(point.RunOwnRequest("Answer"));
  EXPECT_FALSE(point.RunOwnRequest("Unknown"));
  EXPECT_FALSE(point.RunOwnRequest("Fails"));
  EXPECT_TRUE(log_.Contains("Fails failed: The server went away."));
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(RVDaemonMessagePointTest, AStartUpThatFailsIsLoggedAndNotRunAgain) {
  RVDaemonMessagePoint::Options options;
  int runs = 0;
  options.startUp = [&runs] {
    ++runs;
    throw HXException("No cache folder.");
  };
  RVDaemonMessagePoint point(std::move(options));
  EXPECT_EQ(point.MessageHandler(codec::EncodeRequest({"IsReserved"})), std::nullopt);
  EXPECT_EQ(point.MessageHandler(codec::EncodeRequest({"IsReserved"})), std::nullopt);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log_.Contains("start-up failed: No cache folder."));
  EXPECT_TRUE(log_.Contains("Bad function request from plugin: IsReserved"));
}

// The texts of the login window in the states that decide them.
TEST_F(RVDaemonMessagePointTest, LoginWindowTextsFollowTheComputersState) {
  CReservation queued;
  queued.mType = CReservation::kQueuedReservation;
  queued.mLogonId = "patron1";
  queued.mDuration = 3600;
  CReservation anonymous = queued;
  anonymous.mLogonId = "";
  CReservation block;
  block.mType = CReservation::kBlockReservation;
  block.mDuration = 3600;
  block.mGuestId = "class-guest";
  block.mGuestPassword = "guest-pw";
  block.mBlockPassword = "block-pw";
  block.mUseGuestAccount = true;
  CReservation express;
  express.mType = CReservation::kQueuedReservation;
  express.mLogonId = "walkin";
  express.mDuration = 3600;
  express.mExpress = true;

  struct Case {
    const char* what;
    std::function<void(ServerRecords&)> records;
    std::function<void(PluginDaemon&)> state;
    std::string available;
    std::string welcome;
    std::string immediate;
  };
  auto none = [](auto&) {};
  const Case cases[] = {
      {"free", none, none, kAvailable, kFreePrompt, "1"},
      {"disabled", [](ServerRecords& r) { r.config.active = false; }, none, kUnavailable,
       kDisabledPrompt, "0"},
      {"closed", [](ServerRecords& r) { r.open = false; }, none, kUnavailable, kClosedPrompt, "0"},
      {"no walk-ups", [](ServerRecords& r) { r.config.reservation_types = 0; }, none, kUnavailable,
       kUnavailablePrompt, "0"},
      {"state report failed, stand-alone allowed", none,
       [](PluginDaemon& d) { d.sendFailed = true; }, kAvailable, kFreePrompt, "1"},
      {"state report failed, no stand-alone",
       [](ServerRecords& r) { r.config.standalone_allowed = false; },
       [](PluginDaemon& d) { d.sendFailed = true; }, kUnavailable, kDisabledPrompt, "0"},
      {"server unreachable, stand-alone allowed", none,
       [](PluginDaemon& d) { d.networkAvailable = false; }, kAvailable, kFreePrompt, "1"},
      {"server unreachable, no stand-alone",
       [](ServerRecords& r) { r.config.standalone_allowed = false; },
       [](PluginDaemon& d) { d.networkAvailable = false; }, kAvailable,
       LoadText(RVPluginFunctions::kOutOfOrderText), "1"},
      {"held for a patron", none, [&](PluginDaemon& d) { d.Hold(queued); }, kReservedStatus,
       kReservedPrompt, "0"},
      {"held for nobody by name", none, [&](PluginDaemon& d) { d.Hold(anonymous); },
       kReservedStatus, LoadText(RVPluginFunctions::kReservedText), "0"},
      {"block-reserved", none, [&](PluginDaemon& d) { d.Hold(block); }, kReservedStatus,
       kBlockReservedPrompt, "0"},
      {"block-reserved while closed", [](ServerRecords& r) { r.open = false; },
       [&](PluginDaemon& d) { d.Hold(block); }, kReservedStatus, kBlockReservedPrompt, "0"},
      {"a walk-up logging on", none,
       [](PluginDaemon& d) { d.Call({"CommenceUserAuthentication"}); }, kAvailable,
       LoadText(RVPluginFunctions::kReservedText), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerRecords records;
    c.records(records);
    PluginDaemon daemon(records);
    daemon.Call({"IsReserved"});
    c.state(daemon);
    EXPECT_EQ(daemon.Text("GetAvailableText"), c.available);
    EXPECT_EQ(daemon.Text("GetWelcomePrompt"), c.welcome);
    EXPECT_EQ(daemon.Text("GetImmediateAllowed"), c.immediate);
  }

  // A block reservation's own texts and flags.
  PluginDaemon daemon;
  daemon.Hold(block);
  EXPECT_EQ(daemon.Text("GetBlockGuestLogin"), "class-guest");
  EXPECT_EQ(daemon.Text("GetBlockGuestPassword"), "guest-pw");
  EXPECT_EQ(daemon.Text("GetBlockPassword"), "block-pw");
  EXPECT_EQ(daemon.Text("ShouldUseBlockGuestAccount"), "1");
  EXPECT_EQ(daemon.Text("GetReservationType"), "8");
  EXPECT_EQ(daemon.Text("IsReserved"), "1");
}

TEST_F(RVDaemonMessagePointTest, ExpressPatronsGetTheirOwnPrompts) {
  struct Case {
    const char* what;
    CReservation::ReservationType type;
    bool express;
    std::string logonId;
    std::string password;
  };
  const Case cases[] = {
      {"a patron of the library", CReservation::kQueuedReservation, false, kLogonIdPrompt,
       kPasswordPrompt},
      {"an express patron held for", CReservation::kQueuedReservation, true,
       LoadText(RVPluginFunctions::kDefaultLogonIdPromptText),
       LoadText(RVPluginFunctions::kDefaultPasswordPromptText)},
      {"an express walk-up", CReservation::kImmediateReservation, true, kExpressDescription, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginDaemon daemon;
    CReservation reservation;
    reservation.mType = c.type;
    reservation.mLogonId = "walkin";
    reservation.mDuration = 3600;
    reservation.mExpress = c.express;
    daemon.Hold(reservation);
    EXPECT_EQ(daemon.Text("IsExpressUser"), c.express ? "1" : "0");
    EXPECT_EQ(daemon.Text("GetUserLoginPrompt"), c.logonId);
    EXPECT_EQ(daemon.Text("GetPasswordPrompt"), c.password);
  }
}

TEST_F(RVDaemonMessagePointTest, InterfaceFlagsAreClearedByTheirRead) {
  PluginDaemon daemon;
  daemon.Call({"ShouldRefreshInterface"});
  platform::BroadcastCenter::Instance().Post(kSessionTimeoutBroadcast);
  platform::BroadcastCenter::Instance().Post(kRefreshInterfaceBroadcast);
  platform::RunLoop::Current()->RunUntilIdle();
  EXPECT_EQ(daemon.Text("ShouldCancelSession"), "1");
  EXPECT_EQ(daemon.Text("ShouldCancelSession"), "0");
  EXPECT_EQ(daemon.Text("ShouldRefreshInterface"), "1");
  EXPECT_EQ(daemon.Text("ShouldRefreshInterface"), "0");
}

// Through the real port: root is served; anyone else is refused before the
// daemon starts.
class RVDaemonMessagePointPortTest : public RVDaemonMessagePointTest {
 protected:
  // One request over a raw connection, served by this thread's loop.
  static ravelo_test::RawReply Exchange(int fd, const std::string& data) {
    EXPECT_TRUE(ravelo_test::RawSendAll(fd, ravelo_test::RequestFrame(0, data)));
    for (int i = 0; i < 100; ++i)
      platform::RunLoop::Current()->RunUntilIdle();
    return ravelo_test::RawReadReply(fd);
  }
};

TEST_F(RVDaemonMessagePointPortTest, RootIsServedThroughThePort) {
  PluginDaemon daemon;
  std::string error;
  ASSERT_FALSE(daemon.point->Open(&error)) << error;
  EXPECT_TRUE(daemon.point->IsOpen());
  int fd = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_GE(fd, 0);
  ravelo_test::RawReply reply = Exchange(fd, codec::EncodeRequest({"IsReserved"}));
  ASSERT_TRUE(reply.ok);
  ASSERT_TRUE(reply.data.has_value());
  EXPECT_EQ(PluginDaemon::Decode(reply.data), One("0"));
  // A function without a reply, and a malformed request: both "no reply",
  // on the same connection.
  reply = Exchange(fd, codec::EncodeRequest({"CommenceUserAuthentication"}));
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(reply.data.has_value());
  reply = Exchange(fd, "garbage");
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(reply.data.has_value());
  reply = Exchange(fd, codec::EncodeRequest({"IsReserved"}));
  EXPECT_EQ(PluginDaemon::Decode(reply.data), One("1"));
  close(fd);

  // A second daemon cannot take the name.
  PluginDaemon second;
  EXPECT_TRUE(second.point->Open(&error));
  EXPECT_FALSE(second.point->IsOpen());
  EXPECT_FALSE(error.empty());
}

// A completion that ends after its caller's limit (its session's start slow
// on the server) is not answered: the connection closes without a byte, as
// at the module's own time-out. The module's cancel undoes nothing of it,
// and the patron's retry is taken into the session the late completion
// started, without a second start at the server.
TEST_F(RVDaemonMessagePointPortTest, ALateCompletionIsClosedUnansweredAndKeptForTheRetry) {
  PluginDaemon daemon;
  std::string error;
  ASSERT_FALSE(daemon.point->Open(&error)) << error;
  int window = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_GE(window, 0);
  auto call = [&](const Fields& request) {
    return PluginDaemon::Decode(Exchange(window, codec::EncodeRequest(request)).data);
  };
  call({"CommenceUserAuthentication"});
  ASSERT_EQ(call({"AuthenticateUser", "patron1", "1234", ""}).value_or(Fields{}).at(0), "1");

  bool late = false;
  daemon.link.SetExchangeHook([&](FakeServerLink::Operation operation) {
    if (operation == FakeServerLink::Operation::kSessionStart && !late) {
      late = true;
      clock_->Advance((LogonCallLimitMillis(0) + 16000) * 1000);
    }
  });
  ASSERT_TRUE(ravelo_test::RawSendAll(
      window, ravelo_test::RequestFrame(0, codec::EncodeRequest({"AuthenticateComplete"}))));
  bool closed = false;
  for (int i = 0; i < 5000 && !closed; ++i) {
    platform::RunLoop::Current()->RunUntilIdle();
    pollfd pfd = {window, POLLIN, 0};
    if (poll(&pfd, 1, 1) > 0) {
      char byte = 0;
      closed = recv(window, &byte, 1, MSG_DONTWAIT) == 0;
      break;
    }
  }
  daemon.link.SetExchangeHook({});
  ASSERT_TRUE(late) << "the completion never asked the server";
  EXPECT_TRUE(closed) << "a completion past the caller's limit was answered";
  close(window);
  EXPECT_TRUE(daemon.manager->GetSession().IsInProgress());

  // The module's cancel, then the patron's retry on a new connection.
  window = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_GE(window, 0);
  call({"CancelUserAuthentication"});
  EXPECT_TRUE(daemon.manager->GetSession().IsInProgress()) << "the cancel undid the session";
  call({"CommenceUserAuthentication"});
  EXPECT_EQ(call({"AuthenticateUser", "patron1", "1234", ""}).value_or(Fields{}).at(0), "1");
  EXPECT_EQ(call({"AuthenticateComplete"}).value_or(Fields{}).at(0), "1");
  call({"StartSession"});
  EXPECT_TRUE(daemon.manager->GetSession().IsInProgress());
  EXPECT_EQ(daemon.link.CallsOf("SessionStart").size(), 1u) << "the session started twice";
  close(window);
}

TEST_F(RVDaemonMessagePointPortTest, IdleRootConnectionsCannotKeepTheLoginWindowOut) {
  PluginDaemon daemon;
  std::string error;
  ASSERT_FALSE(daemon.point->Open(&error)) << error;
  // Every peer is root: a full port of idle connections...
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(ravelo_test::RawConnect(platform::kDaemonPortName));
    ASSERT_GE(idle.back(), 0);
    platform::RunLoop::Current()->RunUntilIdle();
  }
  // ...makes room for the login window at once, at the cost of the one idle
  // longest.
  int window = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_GE(window, 0);
  ravelo_test::RawReply reply = Exchange(window, codec::EncodeRequest({"IsReserved"}));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(PluginDaemon::Decode(reply.data), One("0"));
  EXPECT_TRUE(ravelo_test::PeerCloses(idle[0], 0));
  // The others go a few seconds later.
  clock_->Advance(RVDaemonMessagePoint::kIdleTimeoutMillis * 1000);
  platform::RunLoop::Current()->RunUntilIdle();
  for (size_t i = 1; i < idle.size(); ++i)
    EXPECT_TRUE(ravelo_test::PeerCloses(idle[i], 0)) << i;
  for (int fd : idle)
    close(fd);
  close(window);
}

TEST_F(RVDaemonMessagePointPortTest, OthersAreRefusedAndCannotStartTheDaemon) {
  // The temporary root is root's own (0700); others need to pass through it.
  ASSERT_EQ(chmod(ravelo_test::TestRoot().c_str(), 0711), 0);
  PluginDaemon daemon;
  ASSERT_FALSE(daemon.point->Open());
  const std::string request = codec::EncodeRequest({"Reboot"});
  auto asNobody = [&request] {
    platform::LocalPortClient client(platform::kDaemonPortName);
    platform::LocalPortResult result = client.Send(0, request, 1000, 1000);
    return result.failed() ? 0 : 10;
  };
  // The socket file keeps others off...
  int result = ravelo_test::RunAsNobody(platform::RunLoop::Current(), asNobody);
  if (result == 99)
    GTEST_SKIP() << "cannot change user here";
  EXPECT_EQ(result, 0);
  // ...and so does the port's own rule when the file would let them in.
  ASSERT_EQ(chmod(platform::LocalPortSocketPath(platform::kDaemonPortName).c_str(), 0666), 0);
  EXPECT_EQ(ravelo_test::RunAsNobody(platform::RunLoop::Current(), asNobody), 0);

  EXPECT_FALSE(daemon.point->IsContextCreated());
  EXPECT_EQ(daemon.startUps, 0);
  EXPECT_TRUE(actions_.calls().empty());
}

// The functions that change the session are the session's events; every
// other one answers at once on the port's thread.
TEST(RVPluginFunctionsTableTest, TheFunctionsThatChangeTheSessionRunAsItsEvents) {
  const std::set<std::string> events = {
      "AuthenticateAdmin", "AuthenticateComplete",     "AuthenticateLibrarian",
      "AuthenticateUser",  "CancelUserAuthentication", "CommenceUserAuthentication",
      "PluginStartup",     "RegisterExpressUser",      "StartSession"};
  const RVPluginFunctionTable table = MakePluginFunctions(RVPluginCollaborators());
  std::set<std::string> submitted;
  for (const RVPluginFunction& function : table) {
    if (function.submit)
      submitted.insert(function.name);
  }
  EXPECT_EQ(submitted, events);
}

// The port on this thread's loop, and the session's events on a loop of
// their own whose log-on waits until the test lets it end, as one waiting on
// a slow server does.
class RVDaemonMessagePointSlowEventTest : public RVDaemonMessagePointTest {
 protected:
  void SetUp() override {
    RVDaemonMessagePointTest::SetUp();
    events_.Bind(engine_.loop());
    RVDaemonMessagePoint::Options options;
    options.callLimitMillis = [] { return kLimitMs; };
    options.functions = [this] { return Table(); };
    point_ = std::make_unique<RVDaemonMessagePoint>(std::move(options));
    std::string error;
    ASSERT_FALSE(point_->Open(&error)) << error;
  }
  // A log-on that waits for Release, a cancel, a commence (all events) and
  // a read.
  RVPluginFunctionTable Table() {
    auto events = [this] { return &events_; };
    RVPluginFunctionTable table;
    table.push_back({"LogOn", 1,
                     [this](const RVPluginFunction::Arguments& arguments) {
                       Record("logon " + arguments[0].ToUtf8());
                       std::unique_lock<std::mutex> lock(mutex_);
                       changed_.wait(lock, [this] { return released_; });
                       return RVPluginFunction::Reply(std::vector<CString>{"1"});
                     },
                     SubmitAsSessionEvent(events, RVSessionEvents::OnLateStart::kWithdraw)});
    table.push_back({"Cancel", 0,
                     [this](const RVPluginFunction::Arguments&) {
                       Record("cancel");
                       return RVPluginFunction::Reply();
                     },
                     SubmitAsSessionEvent(events, RVSessionEvents::OnLateStart::kKeep)});
    // A log-on step whose reply is none, as the commence's; the engine
    // refuses it by raising when it was withdrawn before it began.
    table.push_back({"Commence", 0,
                     [this](const RVPluginFunction::Arguments&) {
                       if (commenceWithdrawn_)
                         throw HXException("withdrawn");
                       Record("commence");
                       return RVPluginFunction::Reply();
                     },
                     SubmitAsSessionEvent(events, RVSessionEvents::OnLateStart::kWithdraw)});
    table.push_back({"GetDisplayName", 0, [](const RVPluginFunction::Arguments&) {
                       return RVPluginFunction::Reply(std::vector<CString>{"PC 1"});
                     }});
    return table;
  }
  void TearDown() override {
    Release();
    // The engine ends before the port goes.
    engine_.Call([] { return 0; });
    point_.reset();
    RVDaemonMessagePointTest::TearDown();
  }

  void Record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ran_.push_back(what);
  }
  std::vector<std::string> Ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Serves the port until |fd| has something to read (or a few seconds of
  // real time pass: a failure, not a wait the test counts on).
  bool ServeUntilReadable(int fd) {
    for (int i = 0; i < 5000; ++i) {
      platform::RunLoop::Current()->RunUntilIdle();
      pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 1) > 0)
        return true;
    }
    return false;
  }
  // Serves the port until |fd| would have been answered at once if it were.
  bool AnsweredSoon(int fd) {
    for (int i = 0; i < 50; ++i) {
      platform::RunLoop::Current()->RunUntilIdle();
      pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 1) > 0)
        return true;
    }
    return false;
  }
  static void Send(int fd, const Fields& request) {
    ASSERT_TRUE(
        ravelo_test::RawSendAll(fd, ravelo_test::RequestFrame(0, codec::EncodeRequest(request))));
  }
  std::optional<Fields> Reply(int fd) {
    EXPECT_TRUE(ServeUntilReadable(fd));
    ravelo_test::RawReply reply = ravelo_test::RawReadReply(fd);
    EXPECT_TRUE(reply.ok);
    return PluginDaemon::Decode(reply.data);
  }
  void WaitForRan(size_t count) {
    for (int i = 0; i < 5000 && Ran().size() < count; ++i) {
      platform::RunLoop::Current()->RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Ran().size(), count);
  }

  // Serves the port until |fd| is readable, then whether the daemon closed
  // it without a byte: no reply at all, not even the empty one.
  bool ClosedWithoutAReply(int fd) {
    if (!ServeUntilReadable(fd))
      return false;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  static constexpr int64_t kLimitMs = 100000;
  std::atomic<bool> commenceWithdrawn_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> ran_;
  RVSessionEvents events_;
  ravelo_test::LoopThread engine_;
  std::unique_ptr<RVDaemonMessagePoint> point_;
};

// While a log-on waits on the server, its own connection's next request
// waits behind it, a read on another connection is answered at once, and a
// cancel from another connection is queued, not lost: it runs when the
// log-on ends, and each reply goes out in its connection's order.
TEST_F(RVDaemonMessagePointSlowEventTest, ALogOnWaitingOnTheServerHoldsUpNoReadAndQueuesTheCancel) {
  int window = ravelo_test::RawConnect(platform::kDaemonPortName);
  int reader = ravelo_test::RawConnect(platform::kDaemonPortName);
  int canceller = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_TRUE(window >= 0 && reader >= 0 && canceller >= 0);
  Send(window, {"LogOn", "patron1"});
  Send(window, {"GetDisplayName"});
  WaitForRan(1);

  for (int i = 0; i < 3; ++i) {
    Send(reader, {"GetDisplayName"});
    EXPECT_EQ(Reply(reader), One("PC 1"));
  }
  Send(canceller, {"Cancel"});
  EXPECT_FALSE(AnsweredSoon(canceller)) << "the cancel ran inside the log-on";
  EXPECT_FALSE(AnsweredSoon(window)) << "a reply went out before the log-on's";
  EXPECT_EQ(Ran(), (std::vector<std::string>{"logon patron1"}));

  Release();
  EXPECT_EQ(Reply(window), One("1"));
  EXPECT_EQ(Reply(window), One("PC 1"));
  ravelo_test::RawReply none =
      (ServeUntilReadable(canceller), ravelo_test::RawReadReply(canceller));
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.data.has_value());
  EXPECT_EQ(Ran(), (std::vector<std::string>{"logon patron1", "cancel"}));
  close(window);
  close(reader);
  close(canceller);
}

// At the caller's limit the port gives up: the connection closes without a
// reply. A log-on queued behind the slow one whose caller gave up never
// runs; a cancel queued behind it still does.
TEST_F(RVDaemonMessagePointSlowEventTest,
       AtTheCallersLimitTheCallIsGivenUpAndALaterLogOnNeverRuns) {
  int first = ravelo_test::RawConnect(platform::kDaemonPortName);
  int second = ravelo_test::RawConnect(platform::kDaemonPortName);
  int canceller = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(first, {"LogOn", "first"});
  WaitForRan(1);
  Send(second, {"LogOn", "second"});
  Send(canceller, {"Cancel"});
  EXPECT_FALSE(AnsweredSoon(second));

  clock_->Advance(kLimitMs * 1000);
  platform::RunLoop::Current()->RunUntilIdle();
  for (int fd : {first, second, canceller})
    EXPECT_TRUE(ravelo_test::PeerCloses(fd, 0)) << "answered past the caller's limit";

  Release();
  WaitForRan(2);
  EXPECT_EQ(Ran(), (std::vector<std::string>{"logon first", "cancel"}));
  EXPECT_TRUE(log_.Contains("came to its turn after its caller gave up; withdrawn"));
  // The port serves on.
  int next = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(next, {"GetDisplayName"});
  EXPECT_EQ(Reply(next), One("PC 1"));
  for (int fd : {first, second, canceller, next})
    close(fd);
}

// A log-on step whose reply is none and which did not run to its end is
// never answered with that empty reply, which the login module reads as
// done and goes on to ask for the PIN: its connection closes without a
// byte, which the module reads as the service not answering. Both roads:
// withdrawn by the engine as it began, and withdrawn in the queue at the
// caller's limit behind a log-on slow on the server.
TEST_F(RVDaemonMessagePointSlowEventTest, ACommenceThatDidNotRunIsClosedUnansweredNeverDone) {
  // The empty reply is what a commence that ran gets.
  int done = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(done, {"Commence"});
  ravelo_test::RawReply empty = (ServeUntilReadable(done), ravelo_test::RawReadReply(done));
  EXPECT_TRUE(empty.ok);
  EXPECT_FALSE(empty.data.has_value());

  commenceWithdrawn_ = true;
  int refused = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(refused, {"Commence"});
  EXPECT_TRUE(ClosedWithoutAReply(refused)) << "a withdrawn commence was answered";
  commenceWithdrawn_ = false;

  int window = ravelo_test::RawConnect(platform::kDaemonPortName);
  int late = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(window, {"LogOn", "first"});
  WaitForRan(2);
  Send(late, {"Commence"});
  EXPECT_FALSE(AnsweredSoon(late));
  clock_->Advance(kLimitMs * 1000);
  Release();
  for (int i = 0; i < 5000 && events_.PendingCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ClosedWithoutAReply(late)) << "a commence withdrawn at the limit was answered";
  EXPECT_EQ(Ran(), (std::vector<std::string>{"commence", "logon first"}));

  // The port serves on.
  int next = ravelo_test::RawConnect(platform::kDaemonPortName);
  Send(next, {"GetDisplayName"});
  EXPECT_EQ(Reply(next), One("PC 1"));
  for (int fd : {done, refused, window, late, next})
    close(fd);
}

}  // namespace

namespace {

// The daemon's start-up runs off the port's thread. Until it ends, a read is
// answered at once from the table before it, and a log-on waits, in its
// turn, without reaching that table's engine; when it ends, the waiting
// log-on runs in the full table and the reads answer from it. A log-on whose
// caller's limit passed while it waited never runs; the start-up runs once.
TEST_F(RVDaemonMessagePointSlowEventTest, ABackgroundStartUpHoldsUpNoReadAndQueuesTheLogOns) {
  point_.reset();
  std::mutex startMutex;
  std::function<void()> started;
  int startUps = 0;
  RVDaemonMessagePoint::Options options;
  options.callLimitMillis = [] { return kLimitMs; };
  options.startUpInBackground = [&](std::function<void()> done) {
    std::lock_guard<std::mutex> lock(startMutex);
    ++startUps;
    started = std::move(done);
  };
  options.functionsBeforeStartUp = [] {
    RVPluginFunctionTable table;
    table.push_back({"GetDisplayName", 0, [](const RVPluginFunction::Arguments&) {
                       return RVPluginFunction::Reply(std::vector<CString>{"starting"});
                     }});
    table.push_back({"LogOn", 1,
                     [](const RVPluginFunction::Arguments&) -> RVPluginFunction::Reply {
                       ADD_FAILURE() << "a log-on ran before the start-up ended";
                       return std::nullopt;
                     },
                     [](const char*, int64_t, std::function<void()>, std::function<void(bool)>,
                        std::function<bool()>) {
                       ADD_FAILURE() << "a log-on was handed over before the start-up ended";
                     }});
    return table;
  };
  options.functions = [this] { return Table(); };
  point_ = std::make_unique<RVDaemonMessagePoint>(std::move(options));
  std::string error;
  ASSERT_FALSE(point_->Open(&error)) << error;

  int late = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_GE(late, 0);
  Send(late, {"LogOn", "late"});
  EXPECT_FALSE(AnsweredSoon(late));
  EXPECT_FALSE(point_->IsStartedUp());
  // Its caller gives up; the next log-on comes with a limit of its own.
  clock_->Advance(kLimitMs * 1000);
  EXPECT_TRUE(ClosedWithoutAReply(late));
  int reader = ravelo_test::RawConnect(platform::kDaemonPortName);
  int window = ravelo_test::RawConnect(platform::kDaemonPortName);
  ASSERT_TRUE(reader >= 0 && window >= 0);
  Send(window, {"LogOn", "patron1"});
  for (int i = 0; i < 3; ++i) {
    Send(reader, {"GetDisplayName"});
    EXPECT_EQ(Reply(reader), One("starting"));
  }
  EXPECT_FALSE(AnsweredSoon(window));
  EXPECT_TRUE(Ran().empty());

  // The start-up ends on another thread.
  Release();
  std::thread([&] {
    std::lock_guard<std::mutex> lock(startMutex);
    ASSERT_TRUE(started);
    started();
  }).join();
  EXPECT_EQ(Reply(window), One("1"));
  EXPECT_TRUE(point_->IsStartedUp());
  Send(reader, {"GetDisplayName"});
  EXPECT_EQ(Reply(reader), One("PC 1"));
  EXPECT_EQ(Ran(), (std::vector<std::string>{"logon patron1"}));
  EXPECT_EQ(startUps, 1);
  for (int fd : {late, reader, window})
    close(fd);
}

}  // namespace
