// Each failure of the server reaches the caller of the scripted link exactly
// as it reaches the caller of the production link over the wire: the same
// scenario drives the test server (and the production link over loopback)
// and the scripted link, and every operation must give the same outcome.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/CRVServerException.h"
#include "client/Comms/CRVServerInfo.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "platform/notices/broadcast_center.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/refusing_port.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

using Response = FakeServerLink::Response;

// The time-out of both links: long enough for loopback, short for silence.
constexpr int64_t kTimeoutMillis = 300;

// Decodes every field still unread in the packet and joins their texts, each preceded by a space,
// so two packets can be compared as strings; a packet with nothing left gives an empty string.
std::string FieldsText(HXComDecodePacket& packet) {
  std::vector<test_server::Field> fields;
  test_server::DecodeRemainingFields(&packet, &fields);
  std::string text;
  for (const test_server::Field& field : fields) {
    text += " " + field.ToText();
  }
  return text;
}

std::string Flag(bool value) {
  return value ? "true" : "false";
}

// A null reply prints as "no packet"; otherwise "packet" is followed by its fields, so content
// differences show up in the comparison.
std::string Packet(const RVServerLink::ReplyPacket& packet) {
  return packet ? "packet" + FieldsText(*packet) : "no packet";
}

// Only the row count is compared, not the rows themselves.
std::string Table(const std::unique_ptr<HXComTable>& table) {
  return table ? "table of " + std::to_string(table->GetNumRows()) + " rows" : "no table";
}

// One operation with fixed arguments, and what it gave, as text.
struct Operation {
  // Key into Failure::expected and the trace label, so it must match those keys exactly.
  const char* name;
  // Wire verb that Scenario gives a response for.
  const char* verb;
  // Runs the operation with fixed arguments and renders what it returned as text.
  std::function<std::string(RVServerLink&)> call;
};

// One fixed time used by every operation that takes a time, so both links receive identical
// arguments.
const COleDateTime kStart(2026, 1, 5, 10, 0, 0);

// The two SetClientState entries share setpcstate; Scenario collapses them through a set so the
// verb is scripted once.
std::vector<Operation> Operations() {
  return {
      {"AssetHold", "assethold",
       [](RVServerLink& link) {
         // Operations with no result report "done", so only an exception can make the two links
         // differ here.
         link.AssetHold(15, kStart, "jane", "");
         return std::string("done");
       }},
      {"AuthenticateUser", "userpasswordverify",
       [](RVServerLink& link) {
         CString logon_id("jane");
         bool changed = false;
         CString text;
         // logon_id is passed by reference and printed after the call, so any change a link makes
         // to it is part of the outcome.
         const bool ok = link.AuthenticateUser(logon_id, "pw", "User", &changed, &text);
         return Flag(ok) + " " + logon_id.ToUtf8() + " " + Flag(changed) + " '" + text.ToUtf8() +
                "'";
       }},
      {"CancelQueuedReservation", "cancelqueuedreservation",
       [](RVServerLink& link) { return Flag(link.CancelQueuedReservation("jane")); }},
      {"CreateExpressUser", "createexpressuser",
       [](RVServerLink& link) { return Packet(link.CreateExpressUser("x")); }},
      {"GetClientAccessPeriods", "getaccesstime",
       [](RVServerLink& link) { return Packet(link.GetClientAccessPeriods()); }},
      {"GetClientConfig", "getclientconfig",
       [](RVServerLink& link) {
         HXComRVClient::CClientConfig config;
         link.GetClientConfig(&config);
         return std::to_string(config.mResult) + " '" + config.mMessage.ToUtf8() + "'";
       }},
      {"GetClientPrompts", "getclientprompts",
       [](RVServerLink& link) { return Table(link.GetClientPrompts()); }},
      {"GetQueuedReservation", "getqueuedreservation",
       [](RVServerLink& link) { return Packet(link.GetQueuedReservation()); }},
      {"GetScheduledReservationList", "getscheduledreservations",
       [](RVServerLink& link) {
         CArray<int32_t> ids;
         ids.SetAtGrow(0, 7);
         return Table(link.GetScheduledReservationList(ids));
       }},
      {"GetServerDateTime", "raveloservertimesynch",
       [](RVServerLink& link) {
         return link.GetServerDateTime().Format("%Y-%m-%d %H:%M:%S").ToUtf8();
       }},
      {"GetStartupNotice", "getstartupnotice",
       [](RVServerLink& link) { return Packet(link.GetStartupNotice()); }},
      {"GetUserInformation", "getuserinfo",
       [](RVServerLink& link) {
         HXComRVClient::CUserInfo info;
         link.GetUserInformation("jane", kStart, &info);
         return std::to_string(info.mResult) + " '" + info.mMessage.ToUtf8() + "'";
       }},
      {"IsSessionExtensionAllowed", "canextend",
       [](RVServerLink& link) {
         // allowed starts true, so a link that leaves it untouched differs from one that sets it
         // false.
         bool allowed = true;
         const bool ok = link.IsSessionExtensionAllowed("jane", &allowed);
         return Flag(ok) + " allowed " + Flag(allowed);
       }},
      {"ScheduledReservationActive", "scheduledreservationactive",
       [](RVServerLink& link) { return Flag(link.ScheduledReservationActive(7, 0)); }},
      {"SessionEnd", "sessionend",
       [](RVServerLink& link) {
         return Flag(link.SessionEnd("jane", "pw", true, kStart, 30, 1, 7, false, false, 1));
       }},
      {"SessionStart", "sessionstart",
       [](RVServerLink& link) {
         return Packet(link.SessionStart("jane", "Jane", kStart, 30, 1, 0, 0, false));
       }},
      {"SetClientState short", "setpcstate",
       [](RVServerLink& link) {
         link.SetClientState(1);
         return std::string("done");
       }},
      {"SetClientState long", "setpcstate",
       [](RVServerLink& link) {
         link.SetClientState(2, 1, kStart, "jane", "Jane", 30, 7);
         return std::string("done");
       }},
  };
}

// What the caller saw: the result, or the exception's class and message;
// then the broadcasts the call posted.
std::string Outcome(const Operation& operation, RVServerLink& link, int* broadcasts) {
  // C++ takes the first catch that matches, so a class listed after one of its bases is never
  // reached; keep any new catch above its bases. An exception of any other type leaves Outcome and
  // fails the test.
  std::string outcome;
  try {
    outcome = "returned " + operation.call(link);
  } catch (const CRVServerException& e) {
    outcome =
        "CRVServerException " + std::to_string(e.GetErrorCode()) + ": " + e.GetMessage().ToUtf8();
  } catch (const HXComServerException& e) {
    outcome = "HXComServerException: " + e.GetMessage().ToUtf8();
  } catch (const HXComDisconnectException& e) {
    outcome = "HXComDisconnectException: " + e.GetMessage().ToUtf8();
  } catch (const HXComSocketException& e) {
    outcome = "HXComSocketException: " + e.GetMessage().ToUtf8();
  } catch (const HXComException& e) {
    outcome = "HXComException: " + e.GetMessage().ToUtf8();
  } catch (const HXException& e) {
    outcome = "HXException: " + e.GetMessage().ToUtf8();
  }
  // Broadcasts are delivered on the current run loop, so running it until idle counts this call's
  // broadcasts; the difference keeps earlier operations out of the count.
  const int before = *broadcasts;
  platform::RunLoop::Current()->RunUntilIdle();
  return outcome + " / broadcasts " + std::to_string(*broadcasts - before);
}

// One way the server fails, for every verb.
struct Failure {
  // Shown by PrintTo and used as the instantiated test's name.
  const char* name;
  // The response of every verb, in scenario lines; empty for a failure on
  // the way to the server.
  const char* response;
  // For failures on the way: what the scripted link is told.
  Response (*scripted)();
  // A few outcomes the comparison must also match, so that two links
  // failing alike in the wrong way do not pass.
  std::map<std::string, std::string> expected;
};

// Refused has no fixed outcomes, so for it only agreement between the two links is checked.
std::vector<Failure> Failures() {
  return {
      {"Status",
       "status 514 \"Unknown computer\"",
       nullptr,
       {{"SetClientState short",
         "CRVServerException 514: text 514 (Unknown computer) / broadcasts 0"},
        {"SessionEnd", "returned false / broadcasts 1"},
        {"ScheduledReservationActive", "returned false / broadcasts 0"},
        {"GetClientConfig", "returned 514 'Unknown computer' / broadcasts 0"}}},
      {"Silent",
       "silent",
       nullptr,
       {{"SetClientState short",
         "HXComException: Timed out waiting for the server. / broadcasts 0"},
        {"ScheduledReservationActive", "returned true / broadcasts 0"},
        {"IsSessionExtensionAllowed", "returned false allowed false / broadcasts 0"},
        {"CancelQueuedReservation", "returned false / broadcasts 0"}}},
      {"ErrorReply",
       "error \"Database down\"",
       nullptr,
       {{"AssetHold", "HXComServerException: Database down / broadcasts 0"}}},
      {"ClosedTwice",
       "close",
       nullptr,
       {{"SessionEnd", "HXComDisconnectException: Server closed connection. / broadcasts 0"}}},
      {"ClosedOnceThenAnswered",
       "close; status 0",
       nullptr,
       {{"SetClientState long", "returned done / broadcasts 1"}}},
      {"NoConnection",
       "",
       &Response::NoConnection,
       {{"GetStartupNotice", "HXComException: text 60020 / broadcasts 0"}}},
      {"Refused", "", &Response::Refused, {}},
  };
}

// gtest prints parameters with PrintTo; printing just the name keeps failure messages readable.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

class ServerLinkFailuresTest : public ::testing::TestWithParam<Failure> {
 protected:
  // Both links post to the same observer, which counts kInitReauthenticateBroadcast notices into
  // broadcasts_ on the current run loop.
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    observer_ = platform::BroadcastCenter::Instance().AddObserver(
        kInitReauthenticateBroadcast, platform::RunLoop::Current(),
        [this](const std::string&) { ++broadcasts_; });
  }
  // Removing the observer keeps a later test's broadcasts from reaching this destroyed fixture.
  void TearDown() override { platform::BroadcastCenter::Instance().RemoveObserver(observer_); }

  // Gives every distinct verb the same response block, in set order; for example, "status 0"
  // yields "verb assethold\n  status 0\n" and one such block per other verb.
  static std::string Scenario(const std::string& response) {
    std::set<std::string> verbs;
    for (const Operation& operation : Operations()) {
      verbs.insert(operation.verb);
    }
    std::string text;
    for (const std::string& verb : verbs) {
      text += "verb " + verb + "\n  " + response + "\n";
    }
    return text;
  }

  int observer_ = 0;
  int broadcasts_ = 0;
};

TEST_P(ServerLinkFailuresTest, TheScriptedLinkFailsAsTheProductionLink) {
  const Failure& failure = GetParam();
  // A failure on the way to the server has an empty response and so an empty scenario; both links
  // then take their behaviour from the connection settings alone.
  const std::string scenario_text = failure.response[0] ? Scenario(failure.response) : "";
  comms_test::CaptureLog log;

  // The production link, over loopback.
  test_server::TestServer server([&] {
    test_server::Scenario scenario;
    std::string error;
    EXPECT_TRUE(test_server::ParseScenario(scenario_text, "scenario", &scenario, &error)) << error;
    return scenario;
  }());
  std::string error;
  // Port 0 lets the server pick a free port, which is read back through GetPort.
  ASSERT_TRUE(server.Start(0, &error)) << error;
  ravelo_test::RefusingPort refusing;
  comms_test::MapStore store;
  store.Set(CRVServerInfo::kHostKey, "127.0.0.1");
  // Only the Refused case points the production link at the refusing port; every other case uses
  // the live test server.
  const bool refused = failure.scripted == &Response::Refused;
  store.Set(CRVServerInfo::kPortKey, std::to_string(refused ? refusing.port() : server.GetPort()));
  CRVServerInfo info(&store);
  info.SetTimeoutMillis(kTimeoutMillis);
  CRVComClient::Collaborators collaborators;
  collaborators.server_info = &info;
  collaborators.preferences = &store;
  // Compared with the other cases, NoConnection differs on the production side only in that
  // is_root returns true.
  const bool unreachable = failure.scripted == &Response::NoConnection;
  collaborators.is_root = [unreachable] { return unreachable; };
  // Ping always fails, whatever host and numbers it is given.
  collaborators.ping = [](const char*, int32_t, int32_t) { return false; };
  CRVComClient production(std::move(collaborators));

  // The scripted link, answering from the same scenario.
  FakeServerLink::Options options;
  options.timeout_millis = kTimeoutMillis;
  FakeServerLink scripted(options);
  // Failures on the way get one fixed default response; all other failures replay the same
  // scenario text that the server parsed.
  if (failure.scripted != nullptr) {
    scripted.SetDefaultResponse(failure.scripted());
  } else {
    scripted.UseScenario(scenario_text);
  }

  // The production link runs first, and its outcome is the reference that the scripted link must
  // equal.
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    const std::string wire = Outcome(operation, production, &broadcasts_);
    EXPECT_EQ(wire, Outcome(operation, scripted, &broadcasts_));
    // Only operations named in expected are also checked against fixed text, which catches both
    // links failing alike in the wrong way.
    const auto expected = failure.expected.find(operation.name);
    if (expected != failure.expected.end()) {
      EXPECT_EQ(expected->second, wire);
    }
  }
  // The same requests went out, resent ones included.
  std::vector<std::string> wire_verbs;
  // The server records every request it received, resends included; for example, "close; status 0"
  // makes a verb appear twice. The scripted link must have sent the same verbs in the same order.
  for (const test_server::RecordedRequest& request : server.GetRequests()) {
    wire_verbs.push_back(request.verb);
  }
  EXPECT_EQ(wire_verbs, scripted.SentVerbs());
  server.Stop();
}

// The name generator uses Failure::name, so each name must be unique and made only of letters,
// digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EveryFailure,
                         ServerLinkFailuresTest,
                         ::testing::ValuesIn(Failures()),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
