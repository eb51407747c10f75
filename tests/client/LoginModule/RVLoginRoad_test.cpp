// The login screen's road against a scripted daemon and a scripted screen:
// which functions go to the daemon in which order, what the screen shows,
// and that every way out after "CommenceUserAuthentication" cancels the hold.

#include "client/LoginModule/RVLoginRoad.h"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Time-out expected on every call except the three log-on calls, so the time-out test can tell the
// two kinds apart.
constexpr int64_t kQuestionMs = 5000;
// Time-out expected only on CommenceUserAuthentication, AuthenticateUser and AuthenticateComplete,
// the calls that make, decide or complete the hold.
constexpr int64_t kLogonMs = 100000;

// One call as the road sent it, timeout included, so tests can check arguments and time-outs as
// well as order.
struct SentCall {
  std::string function;
  std::vector<std::string> args;
  int64_t timeout_ms;
};

// Answers each function from a table; a function missing from it, or one
// marked down, is not answered (as a daemon that is down or silent).
class ScriptedDaemon : public RVLoginDaemon {
 public:
  // The default table lets a walk-up patron succeed end to end: reservation type "1", every
  // authenticate call answering "1" with an empty text, and a network account to hand back. Per
  // the tests, a status of "0" refuses with the text in the second field, and an empty field list
  // counts as a damaged reply.
  ScriptedDaemon() {
    replies_ = {
        {"GetWelcomePrompt", {"Welcome\nto the library"}},
        {"GetUserLoginPrompt", {"Library card number"}},
        {"CommenceUserAuthentication", {}},
        {"CancelUserAuthentication", {}},
        {"GetReservationType", {"1"}},
        {"GetPasswordPrompt", {"PIN"}},
        {"AuthenticateUser", {"1", ""}},
        {"AuthenticateLibrarian", {"1", ""}},
        {"RegisterExpressUser", {"1", ""}},
        {"AuthenticateAdmin", {"1", ""}},
        {"AuthenticateComplete", {"1", ""}},
        {"ShouldUseBlockGuestAccount", {"0"}},
        {"GetNetworkLogin", {"patron"}},
        {"GetNetworkPassword", {"net-secret"}},
        {"GetBlockGuestLogin", {"guest7"}},
        {"GetBlockGuestPassword", {"guest-secret"}},
        {"GetBlockPassword", {""}},
        {"GetBlockPasswordPrompt", {"Class password"}},
        {"IsLibrarianLogonEnabled", {"1"}},
        {"IsExpressUser", {"1"}},
        {"StartSession", {}},
        {"PluginStartup", {}},
    };
  }

  // Records the call before deciding whether to answer it, so Functions and Count reflect what the
  // road sent, answered or not.
  RVLoginReply Call(const std::string& function,
                    const std::vector<std::string>& args,
                    int64_t timeout_ms) override {
    calls.push_back({function, args, timeout_ms});
    RVLoginReply reply;
    auto found = replies_.find(function);
    // A down daemon, a function marked silent and a function absent from the table all give the
    // same unanswered reply with an error set.
    if (down || silent.count(function) || found == replies_.end()) {
      reply.error = "no answer";
      return reply;
    }
    // Only this branch marks the reply answered; the fields are copied from the table as they
    // stand, even when empty.
    reply.answered = true;
    reply.fields = found->second;
    return reply;
  }

  // Adds or replaces one function's reply; later calls see it at once, so a test can change
  // answers between steps.
  void Set(const std::string& function, std::vector<std::string> fields) {
    replies_[function] = std::move(fields);
  }

  // Names in send order, for ElementsAre checks that fail on any extra, missing or reordered call.
  std::vector<std::string> Functions() const {
    std::vector<std::string> names;
    for (const SentCall& call : calls)
      names.push_back(call.function);
    return names;
  }
  size_t Count(const std::string& function) const {
    size_t count = 0;
    for (const SentCall& call : calls)
      count += call.function == function ? 1 : 0;
    return count;
  }
  // First call of that name, or nullptr; tests dereference it directly, so they rely on the call
  // having been made.
  const SentCall* Find(const std::string& function) const {
    for (const SentCall& call : calls) {
      if (call.function == function)
        return &call;
    }
    return nullptr;
  }

  // Makes every call go unanswered, unlike silent, which mutes only the named functions.
  bool down = false;
  std::set<std::string> silent;
  // Cleared by NewConversation and by some tests between steps, so counts start from that point.
  std::vector<SentCall> calls;

 private:
  std::map<std::string, std::vector<std::string>> replies_;
};

// Answers the questions in turn; out of answers, the screen was cancelled.
class ScriptedScreen : public RVLoginConversation {
 public:
  // Lets the road learn the logon id without a question being shown.
  std::optional<std::string> KnownLogonId() override { return known_logon_id; }
  // With a known id, no "id?" line is recorded and no answer is consumed, which is why restarted
  // conversations show only the welcome and the password question.
  std::optional<std::string> AskLogonId(const std::string& prompt) override {
    // The application answers for itself, without asking anybody.
    if (known_logon_id)
      return known_logon_id;
    shown.push_back("id? " + prompt);
    return Next();
  }
  // The "ask" and "hidden" prefixes let tests check whether the road echoed the typed text, for
  // example "hidden PIN" for passwords.
  std::optional<std::string> Ask(const std::string& prompt, bool echo) override {
    shown.push_back((echo ? "ask " : "hidden ") + prompt);
    return Next();
  }
  void Inform(const std::string& text) override { shown.push_back("info " + text); }
  void Complain(const std::string& text) override { shown.push_back("error " + text); }

  // Consumed front first; once it is empty, every further question gets nullopt, which the road
  // treats as a cancelled conversation (kConversationFailed in the tests).
  std::deque<std::string> answers;
  std::vector<std::string> shown;
  // The logon id the display manager already has (a restarted conversation).
  std::optional<std::string> known_logon_id;

 private:
  // Pops the answer so a question asked twice takes the next answer; tests check what is left over
  // to prove a question was never asked.
  std::optional<std::string> Next() {
    if (answers.empty())
      return std::nullopt;
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Only the group "staff" has members, matching administrator_group in the fixture's settings; a
// road built with default settings is not shown to find any staff.
class FakeGroups : public platform::UserGroups {
 public:
  bool IsMember(const std::string& user, const std::string& group) override {
    return group == "staff" && members.count(user) > 0;
  }
  std::set<std::string> members;
};

// The last refusal, on a clock the test moves.
class RefusalsInMemory : public RVLoginRefusalMemory {
 public:
  // Stamps the refusal with the current test clock, so moving now_ms later ages it.
  void Remember(const RVLoginRefusal& remembered) override {
    refusal = remembered;
    at_ms = now_ms;
  }
  // The bound is inclusive. With a refusal remembered at 0 and within 30000, it is returned at
  // 29999 and 30000 and not at 30001, though it stays stored.
  std::optional<RVLoginRefusal> Recent(int64_t within_ms) override {
    if (refusal && now_ms - at_ms <= within_ms)
      return refusal;
    return std::nullopt;
  }
  void Forget() override { refusal.reset(); }
  // Text of the stored refusal whatever its age, so tests can see it was forgotten and not merely
  // too old.
  std::optional<std::string> text() const {
    return refusal ? std::optional<std::string>(refusal->text) : std::nullopt;
  }

  std::optional<RVLoginRefusal> refusal;
  int64_t at_ms = 0;
  int64_t now_ms = 0;
};

// Window for showing a remembered refusal; the memory test moves the clock to one below and one
// above it.
constexpr int64_t kRefusalShownMs = 30000;

class RVLoginRoadTest : public ::testing::Test {
 protected:
  // Builds a fresh road over the fixture's daemon, screen and groups on every call. Tests call it
  // again for each step and still see the hold carried over, so progress lives in RVLoginState and
  // not in the road. With no refusal memory passed, nothing is remembered.
  RVLoginRoad Road(RVLoginRefusalMemory* refusals = nullptr) {
    RVLoginSettings settings;
    settings.administrator_group = "staff";
    settings.question_timeout_ms = kQuestionMs;
    settings.logon_timeout_ms = kLogonMs;
    settings.refusal_shown_ms = kRefusalShownMs;
    return RVLoginRoad(&daemon_, &screen_, &groups_, settings, refusals);
  }

  // A new conversation on a fresh screen and state.
  void NewConversation() {
    // Resets answers, shown lines, known id, the call log and the state, but keeps the daemon's
    // reply table and its down and silent settings; tests that need those back change them
    // themselves.
    screen_ = ScriptedScreen();
    daemon_.calls.clear();
    state_ = RVLoginState();
  }

  ScriptedDaemon daemon_;
  ScriptedScreen screen_;
  FakeGroups groups_;
  RVLoginState state_;
};

// Walks the patron road to a started session: logon id, hold, PIN, network account, completion at
// the account step, then StartSession.
TEST_F(RVLoginRoadTest, AWalkUpPatronGetsTheNetworkAccountInTheRoadsOrder) {
  // The surrounding blanks must be trimmed, since AuthenticateUser is expected to receive
  // "patron1".
  screen_.answers = {"  patron1 ", "1234"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);

  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kSuccess);
  EXPECT_EQ(outcome.account, "patron");
  EXPECT_EQ(outcome.account_password, "net-secret");
  // The hold is made right after the logon id is answered, before the reservation type and
  // password prompt are asked.
  EXPECT_THAT(daemon_.Functions(),
              ElementsAre("GetWelcomePrompt", "GetUserLoginPrompt", "CommenceUserAuthentication",
                          "GetReservationType", "GetPasswordPrompt", "AuthenticateUser",
                          "ShouldUseBlockGuestAccount", "GetNetworkLogin", "GetNetworkPassword"));
  EXPECT_THAT(daemon_.Find("AuthenticateUser")->args, ElementsAre("patron1", "1234", ""));
  // The welcome text is shown as a text: its line break is a blank.
  EXPECT_THAT(screen_.shown,
              ElementsAre("info Welcome to the library", "id? Library card number", "hidden PIN"));
  // A successful Authenticate leaves the hold open; only the account step closes it.
  EXPECT_TRUE(state_.hold);
  EXPECT_EQ(state_.road, RVLoginState::Road::kPatron);

  // The account step completes the log-on; the session starts.
  EXPECT_EQ(Road().Account(&state_).verdict, RVLoginVerdict::kSuccess);
  EXPECT_FALSE(state_.hold);
  EXPECT_TRUE(state_.completed);
  EXPECT_EQ(Road().OpenSession(&state_).verdict, RVLoginVerdict::kSuccess);
  EXPECT_EQ(daemon_.Count("StartSession"), 1u);
  // Once the log-on is completed, giving up sends no cancel, because no hold is left open.
  Road().Abandon(&state_);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 0u);
}

TEST_F(RVLoginRoadTest, TextsAndQuestionsHaveShortTimeOutsAndTheLogOnCallsTheDaemonsOwn) {
  screen_.answers = {"patron1", "1234"};
  Road().Authenticate(&state_);
  Road().Account(&state_);
  const std::set<std::string> logon_calls = {"CommenceUserAuthentication", "AuthenticateUser",
                                             "AuthenticateComplete"};
  for (const SentCall& call : daemon_.calls) {
    // Every recorded call, the account step's included, must carry exactly one of the two
    // time-outs, chosen by whether it is one of the three log-on calls.
    EXPECT_EQ(call.timeout_ms, logon_calls.count(call.function) ? kLogonMs : kQuestionMs)
        << call.function;
  }
}

// One way for a log-on to end after the hold is made, with the daemon reply that causes it and
// what the patron types.
struct RefusalCase {
  const char* name;
  std::string function;                   // the call that refuses
  std::vector<std::string> reply;         // its reply
  std::vector<std::string> conversation;  // what the screen answers
  // Distinguishes a refusal, an unanswered or damaged daemon, and a cancelled conversation.
  RVLoginVerdict verdict;
  // Left empty when the case shows no error of its own, and then not checked.
  std::string shown;  // the error the screen shows
};

class RVLoginRoadRefusalTest : public RVLoginRoadTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

// Each case makes exactly one hold and ends with exactly one cancel as the last call, even when
// the screen was cancelled.
TEST_P(RVLoginRoadRefusalTest, ShowsWhyAndCancelsTheHold) {
  const RefusalCase& c = GetParam();
  // Replaces only the refusing function's reply, so every other call keeps the default patron
  // answers.
  daemon_.Set(c.function, c.reply);
  screen_.answers.assign(c.conversation.begin(), c.conversation.end());
  RVLoginOutcome outcome = Road().Authenticate(&state_);

  EXPECT_EQ(outcome.verdict, c.verdict);
  EXPECT_TRUE(outcome.account.empty());
  if (!c.shown.empty()) {
    EXPECT_EQ(screen_.shown.back(), "error " + c.shown);
  }
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 1u);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 1u);
  EXPECT_EQ(daemon_.Functions().back(), "CancelUserAuthentication");
  EXPECT_FALSE(state_.hold);
  // Nothing is left for the account step to complete.
  EXPECT_EQ(Road().Account(&state_).verdict, RVLoginVerdict::kIgnore);
  EXPECT_EQ(daemon_.Count("AuthenticateComplete"), 0u);
}

// Cases are named by their name field. The express cases type "Express" and "express", so the word
// is matched regardless of case. The block with the escape byte shows the control byte dropped and
// the printable rest kept. A blank network login counts as no account, and an empty field list
// counts as the daemon not answering.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    RVLoginRoadRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongPassword",
                    "AuthenticateUser",
                    {"0", "Wrong PIN.\x1b[2J"},
                    {"patron1", "0000"},
                    RVLoginVerdict::kRefused,
                    "Wrong PIN.[2J"},
        RefusalCase{"RefusedWithoutText",
                    "AuthenticateUser",
                    {"0", ""},
                    {"patron1", "0000"},
                    RVLoginVerdict::kRefused,
                    "The log-on was refused."},
        // Never a log-on as the typed name.
        RefusalCase{"NoNetworkAccount",
                    "GetNetworkLogin",
                    {" "},
                    {"patron1", "1234"},
                    RVLoginVerdict::kRefused,
                    "This computer has no account to log you on with. Please ask the library "
                    "staff for help."},
        RefusalCase{"DamagedReply",
                    "AuthenticateUser",
                    {},
                    {"patron1", "1234"},
                    RVLoginVerdict::kUnavailable,
                    "The Ravelo service is not answering. Please ask the library staff for "
                    "help."},
        RefusalCase{"CancelledAtThePassword",
                    "GetPasswordPrompt",
                    {"PIN"},
                    {"patron1"},
                    RVLoginVerdict::kConversationFailed,
                    ""},
        RefusalCase{"ExpressNotOffered",
                    "IsExpressUser",
                    {"0"},
                    {"Express"},
                    RVLoginVerdict::kRefused,
                    "Express log-ons are not offered on this computer."},
        RefusalCase{"ExpressRefused",
                    "RegisterExpressUser",
                    {"0", "No express passes today."},
                    {"express", "Kim"},
                    RVLoginVerdict::kRefused,
                    "No express passes today."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A function that goes unanswered after the hold is reported like a down daemon, and the hold is
// still cancelled.
TEST_F(RVLoginRoadTest, ASilentDaemonAfterTheHoldFailsWithAClearMessageAndCancels) {
  daemon_.silent = {"AuthenticateUser"};
  screen_.answers = {"patron1", "1234"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kUnavailable);
  EXPECT_EQ(screen_.shown.back(),
            "error The Ravelo service is not answering. Please ask the library staff for help.");
  EXPECT_EQ(daemon_.Functions().back(), "CancelUserAuthentication");
}

// With nothing answered, no welcome is shown and the logon-id question falls back to "Logon id:".
// The failure comes before any hold, so nothing is cancelled.
TEST_F(RVLoginRoadTest, ADaemonThatIsDownStillAsksTheLogonIdButMakesNoHold) {
  daemon_.down = true;
  screen_.answers = {"patron1", "1234"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kUnavailable);
  EXPECT_THAT(screen_.shown, ElementsAre("id? Logon id:",
                                         "error The Ravelo service is not answering. Please ask "
                                         "the library staff for help."));
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 0u);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 0u);
}

// No answer to the logon id means the road stops before the hold, after only the two prompt
// fetches.
TEST_F(RVLoginRoadTest, AnIdleScreenMakesNoHold) {
  // The screen shows the welcome and the logon-id prompt, and nobody types.
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kConversationFailed);
  EXPECT_THAT(daemon_.Functions(), ElementsAre("GetWelcomePrompt", "GetUserLoginPrompt"));
}

// A member of the administrator group makes Authenticate return kIgnore right after the logon id.
// The hold and AuthenticateAdmin wait for the account step, and AuthenticateAdmin is sent an empty
// password.
TEST_F(RVLoginRoadTest, StaffStepAsideBeforeAnyPasswordAndAreRecordedAtTheAccountStep) {
  groups_.members = {"admin1"};
  screen_.answers = {"admin1", "the-admins-password"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kIgnore);
  EXPECT_THAT(daemon_.Functions(), ElementsAre("GetWelcomePrompt", "GetUserLoginPrompt"));
  // One answer is left, so the road never asked for the password.
  EXPECT_EQ(screen_.answers.size(), 1u);  // the password was never asked

  EXPECT_EQ(Road().Account(&state_).verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(daemon_.Functions(),
              ElementsAre("GetWelcomePrompt", "GetUserLoginPrompt", "CommenceUserAuthentication",
                          "AuthenticateAdmin", "AuthenticateComplete"));
  // No password reaches the daemon.
  EXPECT_THAT(daemon_.Find("AuthenticateAdmin")->args, ElementsAre("admin1", "", ""));
  EXPECT_TRUE(state_.completed);
}

// With the daemon down, both steps return kIgnore rather than a refusal. With it answering "0",
// the account step refuses with the daemon's text and cancels the hold it made.
TEST_F(RVLoginRoadTest, StaffLogOnWithoutTheDaemonAndAreRefusedWhenItSaysNo) {
  groups_.members = {"admin1"};
  daemon_.down = true;
  screen_.answers = {"admin1"};
  EXPECT_EQ(Road().Authenticate(&state_).verdict, RVLoginVerdict::kIgnore);
  EXPECT_EQ(Road().Account(&state_).verdict, RVLoginVerdict::kIgnore);

  daemon_.down = false;
  daemon_.calls.clear();
  // A fresh state, so nothing from the first attempt carries into the refused one.
  RVLoginState refused;
  screen_.answers = {"admin1"};
  daemon_.Set("AuthenticateAdmin", {"0", "Administrators only."});
  Road().Authenticate(&refused);
  EXPECT_EQ(Road().Account(&refused).verdict, RVLoginVerdict::kRefused);
  EXPECT_EQ(screen_.shown.back(), "error Administrators only.");
  EXPECT_EQ(daemon_.Functions().back(), "CancelUserAuthentication");
}

// A refusal at completion cancels the hold and leaves the state uncompleted, so OpenSession
// ignores it and StartSession is never sent.
TEST_F(RVLoginRoadTest, AFailedCompletionCancelsTheHold) {
  screen_.answers = {"patron1", "1234"};
  Road().Authenticate(&state_);
  daemon_.Set("AuthenticateComplete", {"0", "You already have a session elsewhere."});
  EXPECT_EQ(Road().Account(&state_).verdict, RVLoginVerdict::kRefused);
  EXPECT_EQ(screen_.shown.back(), "error You already have a session elsewhere.");
  EXPECT_EQ(daemon_.Functions().back(), "CancelUserAuthentication");
  EXPECT_FALSE(state_.completed);
  EXPECT_EQ(Road().OpenSession(&state_).verdict, RVLoginVerdict::kIgnore);
  EXPECT_EQ(daemon_.Count("StartSession"), 0u);
}

// The first Abandon cancels and clears the hold, so the second finds nothing to cancel.
TEST_F(RVLoginRoadTest, TheApplicationGivingUpCancelsAnOpenHoldOnce) {
  screen_.answers = {"patron1", "1234"};
  Road().Authenticate(&state_);
  Road().Abandon(&state_);
  Road().Abandon(&state_);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 1u);
}

// Reservation type "8" adds a hidden block-password question after the PIN.
// ShouldUseBlockGuestAccount "1" hands back the block guest account instead of the network one.
TEST_F(RVLoginRoadTest, ABlockReservationsGuestAccountAndBlockPassword) {
  daemon_.Set("GetReservationType", {"8"});
  daemon_.Set("GetBlockPassword", {"class-7"});
  daemon_.Set("ShouldUseBlockGuestAccount", {"1"});
  screen_.answers = {"patron1", "1234", "class-7"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kSuccess);
  EXPECT_EQ(outcome.account, "guest7");
  EXPECT_EQ(outcome.account_password, "guest-secret");
  EXPECT_EQ(screen_.shown.back(), "hidden Class password");

  // A second road with default settings and its own screen; a wrong block password is refused.
  ScriptedScreen wrong;
  wrong.answers = {"patron1", "1234", "class-8"};
  RVLoginState other;
  RVLoginSettings settings;
  RVLoginRoad road(&daemon_, &wrong, &groups_, settings);
  EXPECT_EQ(road.Authenticate(&other).verdict, RVLoginVerdict::kRefused);
  EXPECT_EQ(wrong.shown.back(), "error The block password is not correct.");
  // The call log was not cleared, so a total of one shows the second road never sent
  // AuthenticateUser: the block password is checked before it.
  EXPECT_EQ(daemon_.Count("AuthenticateUser"), 1u);
}

// The word "Librarian", in any case, replaces the card number with an echoed question for the
// librarian's own id, which goes to AuthenticateLibrarian with the PIN.
TEST_F(RVLoginRoadTest, ALibrarianTypesTheWordThenTheirOwnLogonId) {
  screen_.answers = {"Librarian", "librarian1", "5678"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(daemon_.Find("AuthenticateLibrarian")->args, ElementsAre("librarian1", "5678", ""));
  EXPECT_EQ(daemon_.Count("AuthenticateUser"), 0u);
  EXPECT_THAT(screen_.shown, ElementsAre("info Welcome to the library", "id? Library card number",
                                         "ask Librarian logon id:", "hidden PIN"));

  // Where librarians may not log on, no hold is made.
  daemon_.calls.clear();
  // With librarian log-ons off, the refusal comes before any hold.
  daemon_.Set("IsLibrarianLogonEnabled", {"0"});
  screen_.answers = {"librarian"};
  RVLoginState off;
  EXPECT_EQ(Road().Authenticate(&off).verdict, RVLoginVerdict::kRefused);
  EXPECT_EQ(screen_.shown.back(), "error Librarian log-ons are not allowed on this computer.");
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 0u);
}

// "EXPRESS" leads to an echoed question using the daemon's login prompt. The answer goes alone to
// RegisterExpressUser, and no password is asked.
TEST_F(RVLoginRoadTest, AnExpressPatronIsAskedTheExpressDescription) {
  screen_.answers = {"EXPRESS", "Kim Lee"};
  // After the hold the computer's walk-up reservation is an express one.
  RVLoginRoad road = Road();
  // Changed after the road was built, so the prompt is fetched during Authenticate and not when
  // the road is constructed.
  daemon_.Set("GetUserLoginPrompt", {"Your name, for an express pass"});
  RVLoginOutcome outcome = road.Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(daemon_.Find("RegisterExpressUser")->args, ElementsAre("Kim Lee"));
  EXPECT_EQ(screen_.shown.back(), "ask Your name, for an express pass");
  EXPECT_EQ(daemon_.Count("GetPasswordPrompt"), 0u);
}

// The refused first try cancels its own hold. The successful second try on the same state makes a
// new hold that is not cancelled, giving two holds and one cancel in all.
TEST_F(RVLoginRoadTest, ASecondTryOnTheSameHandleCancelsTheFirstHold) {
  daemon_.Set("AuthenticateUser", {"0", "Wrong PIN."});
  screen_.answers = {"patron1", "0000"};
  Road().Authenticate(&state_);
  daemon_.Set("AuthenticateUser", {"1", ""});
  screen_.answers = {"patron1", "1234"};
  EXPECT_EQ(Road().Authenticate(&state_).verdict, RVLoginVerdict::kSuccess);
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 2u);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 1u);
}

// Shows a refusal in the welcome's place across restarts within the window, and forgets it once
// the patron answers a question.
TEST_F(RVLoginRoadTest, ARefusalStaysInTheWelcomesPlaceUntilThePatronAnswersOrItIsOld) {
  RefusalsInMemory refusals;
  daemon_.Set("AuthenticateUser", {"0", "Unknown logon id or wrong password."});
  screen_.answers = {"patron1", "0000"};
  EXPECT_EQ(Road(&refusals).Authenticate(&state_).verdict, RVLoginVerdict::kRefused);
  EXPECT_EQ(refusals.text(), "Unknown logon id or wrong password.");

  // The greeter restarts at once for the same name and waits: the refusal
  // is shown where the welcome was, and no hold is made.
  NewConversation();
  screen_.known_logon_id = "patron1";
  EXPECT_EQ(Road(&refusals).Authenticate(&state_).verdict, RVLoginVerdict::kConversationFailed);
  EXPECT_THAT(screen_.shown,
              ElementsAre("error Unknown logon id or wrong password.", "hidden PIN"));
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 0u);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 0u);
  // Restarted again (the greeter's own doing): still shown.
  NewConversation();
  // One below the window, so Recent still returns it.
  refusals.now_ms = kRefusalShownMs - 1;
  Road(&refusals).Authenticate(&state_);
  EXPECT_EQ(screen_.shown.front(), "error Unknown logon id or wrong password.");

  // Too old: the next patron is welcomed.
  NewConversation();
  // One above the window; the refusal is still stored, but Recent no longer returns it.
  refusals.now_ms = kRefusalShownMs + 1;
  Road(&refusals).Authenticate(&state_);
  EXPECT_EQ(screen_.shown.front(), "info Welcome to the library");

  // Answered: the patron has read it and begun again, so it is gone
  // before the try is decided.
  daemon_.Set("AuthenticateUser", {"1", ""});
  // Both starts show the refusal first. With a known id, answering the PIN clears it. Without one,
  // answering the logon id clears it, even though the missing password then fails the
  // conversation.
  for (const bool known : {true, false}) {
    // Stamped at the current clock, 30001, so it is fresh again for both passes.
    refusals.Remember({"Wrong PIN.", "patron1", false});
    NewConversation();
    if (known)
      screen_.known_logon_id = "patron1";
    screen_.answers = known ? std::deque<std::string>{"1234"} : std::deque<std::string>{"patron1"};
    Road(&refusals).Authenticate(&state_);
    EXPECT_EQ(screen_.shown.front(), "error Wrong PIN.") << known;
    EXPECT_EQ(refusals.text(), std::nullopt) << known;
  }
}

// Each refusal is stored with the text exactly as shown, so a restart can show it again.
TEST_F(RVLoginRoadTest, EveryRefusalIsRememberedAsShown) {
  RefusalsInMemory refusals;
  daemon_.silent = {"AuthenticateUser"};
  screen_.answers = {"patron1", "1234"};
  Road(&refusals).Authenticate(&state_);
  EXPECT_EQ(
      refusals.refusal,
      (RVLoginRefusal{"The Ravelo service is not answering. Please ask the library staff for help.",
                      "patron1", true}));
  // The third field is true for the not-answering refusal above and false for the daemon's own
  // refusal below.
  NewConversation();
  daemon_.silent.clear();
  daemon_.Set("AuthenticateComplete", {"0", "Line one\nline two"});
  screen_.answers = {"patron1", "1234"};
  Road(&refusals).Authenticate(&state_);
  // The daemon's line break is stored as a blank, as on the screen, and the name is the network
  // account, not the typed id.
  Road(&refusals).Account(&state_);
  // Refused at the account step: the display manager knows the log-on by
  // the account the daemon named by then.
  EXPECT_EQ(refusals.refusal, (RVLoginRefusal{"Line one line two", "patron", false}));
}

// Who sees a recent refusal when the next conversation starts.
struct ShownCase {
  // One remembered refusal and how the next conversation starts, with the first line it must show
  // and whether the refusal is kept.
  const char* name;
  RVLoginRefusal remembered;
  std::optional<std::string> known;  // the name the conversation starts with
  bool daemon_down;
  std::string first_shown;
  bool still_remembered;
};
// Gtest prints a failing case by its name rather than by its bytes.
void PrintTo(const ShownCase& c, std::ostream* os) {
  *os << c.name;
}

class RVLoginRoadShownTest : public RVLoginRoadTest,
                             public ::testing::WithParamInterface<ShownCase> {};

constexpr char kWrongPin[] = "Unknown logon id or wrong password.";
constexpr char kNotAnswering[] =
    "The Ravelo service is not answering. Please ask the library staff for help.";

// rvstaff and patron9 are staff, so they get the welcome even when the refusal names patron9. A
// refusal with no name is shown to nobody, and one naming the account is shown to that account. A
// not-answering refusal is dropped once the daemon answers and kept while it does not.
TEST_P(RVLoginRoadShownTest, ARefusalIsShownOnlyToWhomItConcerns) {
  const ShownCase& c = GetParam();
  groups_.members = {"rvstaff", "patron9"};
  RefusalsInMemory refusals;
  refusals.Remember(c.remembered);
  daemon_.down = c.daemon_down;
  screen_.known_logon_id = c.known;
  Road(&refusals).Authenticate(&state_);
  ASSERT_FALSE(screen_.shown.empty());
  EXPECT_EQ(screen_.shown.front(), c.first_shown);
  // Starting clean forgets nothing that the refused log-on's own restart
  // may still need; only a stale "not answering" goes.
  EXPECT_EQ(refusals.refusal.has_value(), c.still_remembered);
  // No answers are given, so no case reaches the hold.
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         RVLoginRoadShownTest,
                         ::testing::Values(ShownCase{"NoNameYet",
                                                     {kWrongPin, "patron1", false},
                                                     std::nullopt,
                                                     false,
                                                     std::string("error ") + kWrongPin,
                                                     true},
                                           ShownCase{"SameLogonId",
                                                     {kWrongPin, "patron1", false},
                                                     "patron1",
                                                     false,
                                                     std::string("error ") + kWrongPin,
                                                     true},
                                           ShownCase{"AnotherLogonId",
                                                     {kWrongPin, "patron1", false},
                                                     "patron2",
                                                     false,
                                                     "info Welcome to the library",
                                                     true},
                                           ShownCase{"Staff",
                                                     {kWrongPin, "patron1", false},
                                                     "rvstaff",
                                                     false,
                                                     "info Welcome to the library",
                                                     true},
                                           ShownCase{"StaffRefusedThemselves",
                                                     {kWrongPin, "patron9", false},
                                                     "patron9",
                                                     false,
                                                     "info Welcome to the library",
                                                     true},
                                           ShownCase{"RefusedWithoutAName",
                                                     {kWrongPin, "", false},
                                                     "patron1",
                                                     false,
                                                     "info Welcome to the library",
                                                     true},
                                           ShownCase{"RefusedAtTheAccountStep",
                                                     {kWrongPin, "patron", false},
                                                     "patron",
                                                     false,
                                                     std::string("error ") + kWrongPin,
                                                     true},
                                           ShownCase{"NotAnsweringOnceTheDaemonAnswers",
                                                     {kNotAnswering, "patron1", true},
                                                     std::nullopt,
                                                     false,
                                                     "info Welcome to the library",
                                                     false},
                                           ShownCase{"NotAnsweringToTheSameIdOnceTheDaemonAnswers",
                                                     {kNotAnswering, "patron1", true},
                                                     "patron1",
                                                     false,
                                                     "info Welcome to the library",
                                                     false},
                                           ShownCase{"NotAnsweringWhileTheDaemonStillDoesNot",
                                                     {kNotAnswering, "patron1", true},
                                                     std::nullopt,
                                                     true,
                                                     std::string("error ") + kNotAnswering,
                                                     true}),
                         [](const ::testing::TestParamInfo<ShownCase>& info) {
                           return info.param.name;
                         });

// With a known id, the hold is made only after the password is answered, so Commence follows
// GetPasswordPrompt instead of preceding it.
TEST_F(RVLoginRoadTest, ALogonIdTheApplicationKnewHoldsNothingUntilThePasswordIsAnswered) {
  screen_.known_logon_id = "patron1";
  // No password answer, so no hold.
  EXPECT_EQ(Road().Authenticate(&state_).verdict, RVLoginVerdict::kConversationFailed);
  EXPECT_EQ(daemon_.Count("CommenceUserAuthentication"), 0u);
  EXPECT_FALSE(state_.hold);

  NewConversation();
  screen_.known_logon_id = "patron1";
  screen_.answers = {"1234"};
  RVLoginOutcome outcome = Road().Authenticate(&state_);
  EXPECT_EQ(outcome.verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(daemon_.Functions(),
              ElementsAre("GetWelcomePrompt", "GetUserLoginPrompt", "GetReservationType",
                          "GetPasswordPrompt", "CommenceUserAuthentication", "AuthenticateUser",
                          "ShouldUseBlockGuestAccount", "GetNetworkLogin", "GetNetworkPassword"));
  EXPECT_THAT(screen_.shown, ElementsAre("info Welcome to the library", "hidden PIN"));
  EXPECT_TRUE(state_.hold);

  // A refusal after that hold cancels it as ever.
  NewConversation();
  screen_.known_logon_id = "patron1";
  screen_.answers = {"0000"};
  daemon_.Set("AuthenticateUser", {"0", "Wrong PIN."});
  Road().Authenticate(&state_);
  EXPECT_EQ(daemon_.Count("CancelUserAuthentication"), 1u);
  EXPECT_FALSE(state_.hold);
}

// Control bytes are dropped, while line breaks, carriage returns and tabs become blanks; the
// two-byte C1 sequences are removed. Other multi-byte characters pass through unchanged, and an
// empty string stays empty.
TEST(RVLoginRoadDisplayableTest, TakesOutControlCharacters) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"plain text", "plain text"},
      {"two\nlines\r\tand a tab", "two lines  and a tab"},
      {"bell\x07 escape\x1b[31m del\x7f", "bell escape[31m del"},
      {"C1 \xc2\x9b"
       "31m and \xc2\x85 gone",
       "C1 31m and  gone"},
      {"caf\xc3\xa9 \xe2\x82\xac \xc2\xa0kept", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0kept"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(RVLoginRoad::Displayable(c.in), c.out) << c.in;
}

// CloseSession needs no prior log-on: it calls PluginStartup and succeeds even when the daemon is
// down, showing nothing on the screen.
TEST(RVLoginRoadCloseTest, ClosingASessionBringsTheLoginScreenBackEvenWithoutALogOn) {
  ScriptedDaemon daemon;
  ScriptedScreen screen;
  FakeGroups groups;
  RVLoginRoad road(&daemon, &screen, &groups, RVLoginSettings());
  EXPECT_EQ(road.CloseSession().verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(daemon.Functions(), ElementsAre("PluginStartup"));
  daemon.down = true;
  EXPECT_EQ(road.CloseSession().verdict, RVLoginVerdict::kSuccess);
  EXPECT_THAT(screen.shown, IsEmpty());
}

}  // namespace
