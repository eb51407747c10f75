// The login screen's watch over a scripted watcher: which process's end
// cancels which log-on.

#include "client/Daemon/RVLoginScreenWatch.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Daemon/RVPluginFunctions.h"

namespace {

using Functions = RVPluginFunctions;

// Watches that the test ends by hand.
class ScriptedWatcher final : public platform::ProcessExitWatcher {
 public:
  // Each live watch keys its callback by pid in |live|, and destroying the watch erases that
  // entry. An empty |live| therefore means every handle the code under test took has been dropped.
  struct Watch final : platform::ProcessExitWatch {
    Watch(ScriptedWatcher* owner, pid_t pid) : owner(owner), pid(pid) {}
    ~Watch() override { owner->live.erase(pid); }
    ScriptedWatcher* owner;
    pid_t pid;
  };

  // Counts every request in |made|, refused ones too. When |refuse| is set, it fills |error_text|
  // and returns null without registering anything.
  std::unique_ptr<platform::ProcessExitWatch> Watch(pid_t pid,
                                                    std::function<void()> on_exit,
                                                    std::string* error_text) override {
    ++made;
    if (refuse) {
      *error_text = "no pidfds here";
      return nullptr;
    }
    live[pid] = std::move(on_exit);
    // The elaborated "struct" is needed because this member function's name hides the nested type.
    return std::make_unique<struct Watch>(this, pid);
  }

  // The process |pid| ends: its live watch, if any, is told.
  void End(pid_t pid) {
    auto found = live.find(pid);
    if (found == live.end())
      return;
    // Calls a copy, since the callback may drop its watch, which erases the map entry holding the
    // original while it runs.
    std::function<void()> on_exit = found->second;
    on_exit();
  }

  bool refuse = false;
  int made = 0;
  std::map<pid_t, std::function<void()>> live;
};

class RVLoginScreenWatchTest : public ::testing::Test {
 public:
  // watch_ is declared last, so the watcher and the values its callbacks use exist before it.
  // isLoggingOn reports |logging_on_|, and cancel counts into |cancels_|.
  RVLoginScreenWatchTest()
      : watch_(&watcher_,
               {.isLoggingOn = [this] { return logging_on_; }, .cancel = [this] { ++cancels_; }}) {}

  void Serve(const char* function, pid_t peer, std::vector<std::string> reply = {}) {
    // An empty |reply| is passed as null rather than as an empty list.
    watch_.Served(function, peer, reply.empty() ? nullptr : &reply);
  }

  ScriptedWatcher watcher_;
  bool logging_on_ = true;
  int cancels_ = 0;
  RVLoginScreenWatch watch_;
};

constexpr pid_t kScreen = 1200;
constexpr pid_t kOther = 1300;

TEST_F(RVLoginScreenWatchTest, ALogOnWhoseProcessEndsIsCancelledOnceUnlessItEndedFirst) {
  struct Case {
    const char* what;
    // Served after the screen's "CommenceUserAuthentication", before it ends.
    std::function<void(RVLoginScreenWatchTest*)> then;
    int cancels;
  };
  const Case kCases[] = {
      {"nothing more", [](RVLoginScreenWatchTest*) {}, 1},
      {"a refused completion: still pending",
       [](RVLoginScreenWatchTest* t) {
         t->Serve(Functions::kAuthenticateComplete, kScreen, {"0", "No."});
       },
       1},
      {"questions asked in between",
       [](RVLoginScreenWatchTest* t) {
         t->Serve("AuthenticateUser", kScreen, {"1", ""});
       },
       1},
      {"completed",
       [](RVLoginScreenWatchTest* t) {
         t->Serve(Functions::kAuthenticateComplete, kScreen, {"1", ""});
       },
       0},
      {"completed by another process",
       [](RVLoginScreenWatchTest* t) {
         t->Serve(Functions::kAuthenticateComplete, kOther, {"1", ""});
       },
       0},
      {"cancelled",
       [](RVLoginScreenWatchTest* t) { t->Serve(Functions::kCancelUserAuthentication, kScreen); },
       0},
      {"the login screen started again",
       [](RVLoginScreenWatchTest* t) { t->Serve(Functions::kPluginStartup, kOther); }, 0},
      {"begun again by another process",
       [](RVLoginScreenWatchTest* t) { t->Serve(Functions::kCommenceUserAuthentication, kOther); },
       0},
      {"the session no longer waits for it (timed out)",
       [](RVLoginScreenWatchTest* t) { t->logging_on_ = false; }, 0},
  };
  // Each case begins a log-on from kScreen, applies its step, then ends kScreen twice; the second
  // end shows that a log-on is cancelled at most once.
  for (const Case& each : kCases) {
    cancels_ = 0;
    logging_on_ = true;
    Serve(Functions::kCommenceUserAuthentication, kScreen);
    each.then(this);
    watcher_.End(kScreen);
    watcher_.End(kScreen);
    EXPECT_EQ(cancels_, each.cancels) << each.what;
    // Whatever happened, nothing of this case is watched any more but
    // another process's log-on.
    Serve(Functions::kPluginStartup, 0);
    EXPECT_TRUE(watcher_.live.empty()) << each.what;
  }
}

// kOther's begin takes the log-on over, so kScreen ending cancels nothing. kOther ending cancels
// once and leaves no owner.
TEST_F(RVLoginScreenWatchTest, OnlyTheLastProcessToBeginALogOnCancelsIt) {
  Serve(Functions::kCommenceUserAuthentication, kScreen);
  Serve(Functions::kCommenceUserAuthentication, kOther);
  EXPECT_EQ(watch_.owner(), kOther);
  watcher_.End(kScreen);
  EXPECT_EQ(cancels_, 0);
  watcher_.End(kOther);
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(watch_.owner(), 0);
}

TEST_F(RVLoginScreenWatchTest, TheSameProcessBeginningAgainKeepsItsOneWatch) {
  Serve(Functions::kCommenceUserAuthentication, kScreen);
  Serve(Functions::kCommenceUserAuthentication, kScreen);
  // A repeated begin from the same pid requests no second watch.
  EXPECT_EQ(watcher_.made, 1);
  watcher_.End(kScreen);
  EXPECT_EQ(cancels_, 1);
}

TEST_F(RVLoginScreenWatchTest, AProcessThatCannotBeWatchedOrIsUnknownIsNotFollowed) {
  // Pid 0 is not followed: no watch is even requested for it.
  Serve(Functions::kCommenceUserAuthentication, 0);
  EXPECT_EQ(watcher_.made, 0);
  watcher_.refuse = true;
  Serve(Functions::kCommenceUserAuthentication, kScreen);
  // A refused watch leaves no owner.
  EXPECT_EQ(watch_.owner(), 0);
  // A watch that could not be made drops the one before it, whose log-on
  // another process has now begun.
  watcher_.refuse = false;
  Serve(Functions::kCommenceUserAuthentication, kOther);
  watcher_.refuse = true;
  Serve(Functions::kCommenceUserAuthentication, kScreen);
  // kOther's watch was dropped when the later watch was refused, so its end finds no live
  // callback.
  watcher_.End(kOther);
  EXPECT_EQ(cancels_, 0);
}

}  // namespace
