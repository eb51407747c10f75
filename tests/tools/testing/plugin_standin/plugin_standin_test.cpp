// The plug-in stand-in against the daemon's own plug-in port (with a small
// table of functions) and a scripted status-item port, both served on a
// thread of their own: what goes out is what the port reads, and the reply
// fields come back as the port made them; the command line prints them.

#include "tools/testing/plugin_standin/plugin_standin.h"

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Daemon/RVDaemonMessagePoint.h"
#include "platform/time/run_loop.h"
#include "tests/support/program.h"
#include "tools/testing/status_port/scripted_status_port.h"

namespace plugin_standin {
namespace {

using Arguments = RVPluginFunction::Arguments;
using Reply = RVPluginFunction::Reply;

// Builds a reply whose fields are the given texts in order, each converted from UTF-8 to
// `CString`.
Reply Texts(const std::vector<std::string>& texts) {
  std::vector<CString> fields;
  for (const std::string& text : texts)
    fields.push_back(CString::FromUtf8(text));
  return fields;
}

// The two ports of a daemon, served on their own thread until destroyed.
class DaemonPorts {
 public:
  // Blocks until the serving thread has tried to open both ports, so `opened()` is already settled
  // when the constructor returns.
  explicit DaemonPorts(const std::string& status_reply) {
    std::promise<bool> opened;
    // `opened` is captured by reference; this is fine because the constructor waits on its future
    // before the promise leaves scope.
    thread_ = std::thread([this, &opened, status_reply] {
      // Read on this thread before `set_value`, so the destructor sees it through the promise's
      // synchronisation.
      loop_ = platform::RunLoop::Current();
      RVDaemonMessagePoint::Options options;
      // The port asks for its function table through this callback, which runs `Table()` on this
      // object.
      options.functions = [this] { return Table(); };
      auto plugin_port = std::make_unique<RVDaemonMessagePoint>(options);
      status_port::ScriptedReply reply;
      std::string error;
      // The reply text is parsed only when the plug-in port opened, and the status port is opened
      // only when both steps succeeded; `error` keeps the first failure.
      bool ok = !plugin_port->Open(&error) && status_port::ParseReply(status_reply, &reply, &error);
      std::unique_ptr<status_port::ScriptedStatusPort> status_port =
          ok ? status_port::ScriptedStatusPort::Open({reply}, nullptr, &error) : nullptr;
      // Set before `Run`, which never returns until stopped, so the constructor can go on.
      opened.set_value(ok && status_port != nullptr);
      // On failure the thread ends at once and the destructor only joins it.
      if (status_port)
        loop_->Run();
    });
    opened_ = opened.get_future().get();
  }

  // `Stop` is called only when the loop was actually run; the ports are destroyed on their own
  // thread when the lambda returns.
  ~DaemonPorts() {
    if (opened_)
      loop_->Stop();
    thread_.join();
  }

  bool opened() const { return opened_; }

  // Returns a copy under the lock, because `record` appends from the serving thread.
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  RVPluginFunctionTable Table() {
    // Joins the name and each argument with "|", so an empty last argument leaves a trailing bar,
    // e.g. "AuthenticateUser|patron1|p\xc3\xa4ss|".
    auto record = [this](const char* name, const Arguments& arguments) {
      std::string line = name;
      for (const CString& argument : arguments)
        line += "|" + argument.ToUtf8();
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(line);
    };
    // Each entry is a name, an argument count and a handler. The refused-requests test shows that
    // the name is matched by case and that a call with the wrong argument count gets no reply.
    // Only `AuthenticateUser` and `LogMessage` record their calls.
    return {
        {"AuthenticateUser", 3,
         [record](const Arguments& arguments) {
           record("AuthenticateUser", arguments);
           return Texts({"0", "The password is wrong.\nTry again."});
         }},
        {"IsReserved", 0, [](const Arguments&) { return Texts({"0"}); }},
        {"GetWelcomePrompt", 0,
         [](const Arguments&) {
           return Texts({"Welcome to the \"Library\"", ""});
         }},
        {"LogMessage", 1,
         [record](const Arguments& arguments) -> Reply {
           record("LogMessage", arguments);
           return std::nullopt;
         }},
    };
  }

  std::thread thread_;
  platform::RunLoop* loop_ = nullptr;
  bool opened_ = false;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

TEST(PluginStandInTest, CallsReachThePortAsThePluginSendsThem) {
  DaemonPorts daemon("fields 00:45:12 60 0 0 0");
  ASSERT_TRUE(daemon.opened());
  PluginStandIn standin;

  // A non-ASCII password and an empty third argument must reach the port byte for byte.
  PluginCallResult reply = standin.Call("AuthenticateUser", {"patron1", "p\xc3\xa4ss", ""});
  ASSERT_EQ(reply.outcome, CallOutcome::kReply) << reply.error;
  EXPECT_EQ(reply.fields, (std::vector<std::string>{"0", "The password is wrong.\nTry again."}));
  EXPECT_EQ(standin.Call("IsReserved").fields, std::vector<std::string>{"0"});
  EXPECT_EQ(standin.Call("LogMessage", {"100% done"}).outcome, CallOutcome::kNoReply);
  // The `IsReserved` call is absent because its handler records nothing.
  EXPECT_EQ(daemon.received(), (std::vector<std::string>{"AuthenticateUser|patron1|p\xc3\xa4ss|",
                                                         "LogMessage|100% done"}));
}

// What the port refuses comes back as no reply, and the next call is
// served.
TEST(PluginStandInTest, RefusedRequestsGetNoReply) {
  DaemonPorts daemon("empty");
  ASSERT_TRUE(daemon.opened());
  PluginStandIn standin;
  // Lower case makes this an unknown function.
  EXPECT_EQ(standin.Call("isreserved").outcome, CallOutcome::kNoReply);
  // Two arguments where the table asks for three.
  EXPECT_EQ(standin.Call("AuthenticateUser", {"patron1", "1234"}).outcome, CallOutcome::kNoReply);
  PluginStandInOptions wrong_key;
  // A key that differs from the default makes the port refuse the request.
  wrong_key.key.fill(0x5a);
  EXPECT_EQ(PluginStandIn(wrong_key).Call("IsReserved").outcome, CallOutcome::kNoReply);
  EXPECT_EQ(standin.Call("IsReserved").outcome, CallOutcome::kReply);
  // No refused request reached a handler.
  EXPECT_TRUE(daemon.received().empty());
}

TEST(PluginStandInTest, StatusRequestsAreReadAsTheStatusItemReadsThem) {
  {
    DaemonPorts daemon("fields 00:45:12 60 0 1 0");
    ASSERT_TRUE(daemon.opened());
    StatusResult status = PluginStandIn().AskStatus();
    ASSERT_EQ(status.outcome, CallOutcome::kReply) << status.error;
    EXPECT_FALSE(status.no_session);
    EXPECT_EQ(status.reply.title, "00:45:12");
    EXPECT_EQ(status.reply.remaining_percentage, 60);
    // The fourth number of the "fields" text is the critical flag, the third the extended one.
    EXPECT_TRUE(status.reply.critical);
    EXPECT_FALSE(status.reply.extended);
  }
  // An empty status reply is read as "no session", yet still counts as a reply.
  DaemonPorts idle("empty");
  ASSERT_TRUE(idle.opened());
  StatusResult status = PluginStandIn().AskStatus();
  EXPECT_EQ(status.outcome, CallOutcome::kReply);
  EXPECT_TRUE(status.no_session);
}

// No `DaemonPorts` runs here, so there is no port to connect to.
TEST(PluginStandInTest, NoDaemonIsAFailureWithAReason) {
  PluginStandIn standin;
  PluginCallResult call = standin.Call("IsReserved");
  EXPECT_EQ(call.outcome, CallOutcome::kFailed);
  EXPECT_FALSE(call.error.empty());
  EXPECT_EQ(standin.AskStatus().outcome, CallOutcome::kFailed);
}

TEST(PluginStandInTest, FieldsPrintQuotedOnOneLine) {
  // Quotes and backslashes are escaped with a backslash and newline becomes \n. Tab and DEL are
  // written as two hex digits. UTF-8 bytes pass through unchanged.
  EXPECT_EQ(Quoted(""), "\"\"");
  EXPECT_EQ(Quoted("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(Quoted("one\ntwo\tthree\x7f"), "\"one\\ntwo\\x09three\\x7f\"");
  EXPECT_EQ(Quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

struct CommandCase {
  std::vector<std::string> args;
  int exit_status;
  std::string out;
};

TEST(PluginStandInTest, TheCommandLinePrintsRepliesAndExitsByOutcome) {
  DaemonPorts daemon("fields 00:45:12 60 0 0 0");
  ASSERT_TRUE(daemon.opened());
  // The exit status is 0 for a reply (or a sent message) and 1 for no reply. It is 2 for a
  // malformed command line, which prints nothing.
  const CommandCase kCases[] = {
      {{"AuthenticateUser", "patron1", "1234", ""},
       0,
       "reply\nfield 1 \"0\"\nfield 2 \"The password is wrong.\\nTry again.\"\n"},
      {{"GetWelcomePrompt"},
       0,
       "reply\nfield 1 \"Welcome to the \\\"Library\\\"\"\nfield 2 \"\"\n"},
      {{"--timeout", "3000", "LogMessage", "hello"}, 1, "no reply\n"},
      {{"--status"}, 0, "status \"00:45:12\" remaining 60 extended 0 critical 0 unlimited 0\n"},
      {{"--item-created"}, 0, "sent\n"},
      {{}, 2, ""},
      {{"--status", "extra"}, 2, ""},
      {{"--timeout", "x", "IsReserved"}, 2, ""},
      {{"--bogus"}, 2, ""},
      // Several calls from one process, in order; the last one's status.
      {{"IsReserved", "--then", "AuthenticateUser", "patron2", "9", "", "--then", "LogMessage",
        "after"},
       1,
       "reply\nfield 1 \"0\"\nreply\nfield 1 \"0\"\nfield 2 \"The password is wrong.\\nTry "
       "again.\"\nno reply\n"},
      // A call without its function is a wrong command line: nothing is sent.
      {{"LogMessage", "never", "--then"}, 2, ""},
      {{"--then", "IsReserved"}, 2, ""},
      {{"IsReserved", "--then", "--status"}, 2, ""},
  };
  for (const CommandCase& c : kCases) {
    // The binary's path stands first, as argv[0].
    std::vector<std::string> argv{RAVELO_PLUGIN_STANDIN_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ravelo_test::ProgramResult result = ravelo_test::RunProgram(argv);
    // Labels any failure below with the case's arguments.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  // The chained calls arrived in order; the refused command lines sent
  // nothing.
  const std::vector<std::string> received = daemon.received();
  // The recorded calls are the two `AuthenticateUser` and two `LogMessage` calls, in the order
  // sent. The refused command lines add nothing.
  const std::vector<std::string> expected = {"AuthenticateUser|patron1|1234|", "LogMessage|hello",
                                             "AuthenticateUser|patron2|9|", "LogMessage|after"};
  EXPECT_EQ(received, expected);
}

// Without a daemon the call fails with exit status 2. Only stderr gets text, prefixed with the
// program's name.
TEST(PluginStandInTest, TheCommandLineSaysWhenNoDaemonRuns) {
  ravelo_test::ProgramResult result =
      ravelo_test::RunProgram({RAVELO_PLUGIN_STANDIN_BINARY, "IsReserved"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("ravelo-plugin: "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace plugin_standin
