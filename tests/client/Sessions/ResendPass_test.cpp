// The resend pass of stored sessions: on the historian's own thread, outside
// the session manager's lock, saving the transaction file once per batch; and
// the plug-in's start storing the ended session for that thread to send.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "platform/time/run_loop.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"

namespace session_test {
namespace {

using Op = FakeServerLink::Operation;
using Response = FakeServerLink::Response;

// Passes every call on and counts the saves of the transaction file (each
// save ends with the rename of its new file over the old one). A test may
// hold the resend thread inside the |pause_at|th save, where it holds no
// lock but the transaction list's.
class SaveCountingFileSystem : public RVPassingFileSystem {
 public:
  SaveCountingFileSystem() { RVFileSystem::SetForTesting(this); }
  ~SaveCountingFileSystem() override {
    Release();
    RVFileSystem::SetForTesting(nullptr);
  }

  int Rename(const char* from, const char* to) override {
    const int result = Real().Rename(from, to);
    if (std::strstr(to, CTransactionList::kFileName) != nullptr) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++saves_;
      changed_.notify_all();
      if (saves_ == pause_at_) {
        changed_.wait(lock, [this] { return released_; });
      }
    }
    return result;
  }

  int saves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saves_;
  }
  void PauseAt(int save) {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_at_ = save;
  }
  // Waits (real time, bounded) until the paused save is reached.
  bool WaitForPause() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [this] { return saves_ >= pause_at_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int saves_ = 0;
  int pause_at_ = -1;
  bool released_ = false;
};

class ResendPassTest : public SessionManagerTest {
 protected:
  // |count| stored sessions, written as the file a previous run left.
  void StoreSessions(int count) {
    RVSerializableOrderedList<CTransaction> list;
    for (int i = 0; i < count; ++i) {
      auto* t = new CTransaction(30, false, ("stored" + std::to_string(i)).c_str(), "pw", true, i,
                                 4, 0, COleDateTime(2026, 1, 5, 8, 0, 0));
      t->mCreated = COleDateTime(2026, 1, 5, 9, 0, 0) + COleDateTimeSpan(0, 0, 0, i);
      list.GetImpl()->Add(t);
    }
    ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(CTransactionList::kFileName), list));
  }
  // Each "sessionend" takes |ms| of virtual time.
  void SlowLink(int64_t ms) {
    engine_.link.SetExchangeHook([this, ms](Op op) {
      if (op == Op::kSessionEnd) {
        clock_->Advance(ms * 1000);
      }
    });
  }
  // The manager without its thread's set-up: no minute tick asks for a pass
  // of its own, so the test's pass is the only one.
  void MakeManagerWithoutTimers() {
    manager_ = std::make_unique<CSessionManager>(ManagerCollaborators());
  }
  int Stored() { return Manager().GetHistorian().GetTransactions().GetCount(); }
  int Resent() {
    int count = 0;
    for (const auto& call : engine_.link.CallsOf("SessionEnd")) {
      count += call.arguments.at(8) == "true";
    }
    return count;
  }
};

// One pass saves the file once per second of sends and once at its end: a
// quick link makes one batch, a slow one a batch per send that crosses the
// second, and every session goes exactly once.
TEST_F(ResendPassTest, APassSavesTheFileOncePerBatch) {
  struct Case {
    int stored;
    int64_t delay_ms;
    int saves;
  };
  for (const Case c : {Case{1, 0, 1}, Case{50, 0, 1}, Case{10, 400, 4}, Case{6, 1000, 6}}) {
    SCOPED_TRACE(::testing::Message() << c.stored << " stored, " << c.delay_ms << " ms a send");
    manager_.reset();
    MakeCacheFolder();
    engine_.link.ClearCalls();
    StoreSessions(c.stored);
    SlowLink(c.delay_ms);
    engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
    MakeManagerWithoutTimers();
    SaveCountingFileSystem fs;
    Manager().SendTransactionsToServer();
    Manager().GetHistorian().WaitForResends();
    EXPECT_EQ(fs.saves(), c.saves);
    EXPECT_EQ(Resent(), c.stored);
    EXPECT_EQ(Stored(), 0);
    // What was saved is what is left: nothing.
    CTransactionList reloaded;
    EXPECT_EQ(reloaded.GetCount(), 0);
  }
}

// The server refuses everything: nothing was taken, so nothing is saved.
TEST_F(ResendPassTest, APassTheServerRefusesSavesNothing) {
  StoreSessions(5);
  engine_.link.Respond(Op::kSessionEnd, Response::Status(571, "Not recorded."));
  MakeManagerWithoutTimers();
  SaveCountingFileSystem fs;
  Manager().SendTransactionsToServer();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(fs.saves(), 0);
  EXPECT_EQ(Resent(), 5);
  EXPECT_EQ(Stored(), 5);
}

// A log-on while a resend of 1,000 stored sessions is under way (the link
// slow, in virtual time): the pass is held between two exchanges, mid-way,
// and the log-on reaches the server and is answered all the same.
TEST_F(ResendPassTest, ALogOnIsAnsweredWhileAResendIsUnderWay) {
  engine_.link.UseScenario(LibraryScenario());
  engine_.configuration.LoadFromServer();
  ASSERT_TRUE(engine_.configuration.IsLoaded());
  StoreSessions(1000);
  SlowLink(100);
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  MakeManager();
  SaveCountingFileSystem fs;
  fs.PauseAt(5);  // about 50 sessions sent
  Manager().SendTransactionsToServer();
  ASSERT_TRUE(fs.WaitForPause());

  const int sentBefore = static_cast<int>(engine_.link.CallsOf("SessionEnd").size());
  CString message;
  std::future<bool> logOn = std::async(std::launch::async, [&] {
    Manager().CommenceUserAuthentication();
    return Manager().AuthenticateUser(kUser, "1234", "", message);
  });
  // The log-on's calls are the session's events: the test's thread runs
  // the manager's loop while it waits.
  bool answered = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!answered && std::chrono::steady_clock::now() < giveUp) {
    platform::RunLoop::Current()->RunUntilIdle();
    answered = logOn.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
  }
  const bool reachedServer = !engine_.link.CallsOf("AuthenticateUser").empty();
  const int sentDuring = static_cast<int>(engine_.link.CallsOf("SessionEnd").size()) - sentBefore;
  fs.Release();  // before any assertion, so that a failure cannot hang the log-on
  EXPECT_TRUE(answered) << "the log-on waits for the resend";
  EXPECT_TRUE(logOn.get()) << message.c_str();
  EXPECT_TRUE(reachedServer);
  EXPECT_EQ(sentDuring, 0);  // the pass was held mid-way all along
  EXPECT_LT(sentBefore, 1000);

  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(Resent(), 1000);
  EXPECT_EQ(Stored(), 0);
}

// A session stored while a pass is under way is neither lost by the pass's
// save nor sent by it; the next pass sends it.
TEST_F(ResendPassTest, ASessionStoredDuringAPassIsKept) {
  StoreSessions(20);
  SlowLink(500);
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  MakeManagerWithoutTimers();
  SaveCountingFileSystem fs;
  fs.PauseAt(1);
  Manager().SendTransactionsToServer();
  ASSERT_TRUE(fs.WaitForPause());
  // Two passes asked while one runs make one more pass.
  Manager().SendTransactionsToServer();
  Manager().SendTransactionsToServer();
  engine_.link.Respond(Op::kSessionEnd, Response::Status(571, "Not recorded."));
  CTransaction late(10, false, "late", "pw", true, 99, 4, 0, COleDateTime(2026, 1, 5, 10, 0, 0));
  std::thread store([&] { Manager().GetHistorian().GetTransactions().AddTransaction(late); });
  fs.Release();
  store.join();
  Manager().GetHistorian().WaitForResends();
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  Manager().SendTransactionsToServer();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(Stored(), 0);
  int lateSends = 0;
  for (const auto& call : engine_.link.CallsOf("SessionEnd")) {
    lateSends += call.arguments.at(0) == "late";
  }
  EXPECT_GE(lateSends, 1);
  CTransactionList reloaded;
  EXPECT_EQ(reloaded.GetCount(), 0);
}

// The manager (and its historian) torn down while a pass is held mid-way:
// the pass ends after its exchange and saves what it sent.
TEST_F(ResendPassTest, ATearDownDuringAPassSavesWhatWasSent) {
  StoreSessions(30);
  SlowLink(1000);
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  MakeManagerWithoutTimers();
  SaveCountingFileSystem fs;
  fs.PauseAt(3);
  Manager().SendTransactionsToServer();
  ASSERT_TRUE(fs.WaitForPause());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs.Release();
  });
  manager_.reset();
  release.join();
  CTransactionList reloaded;
  const int sent = static_cast<int>(engine_.link.CallsOf("SessionEnd").size());
  EXPECT_LT(sent, 30);
  EXPECT_EQ(reloaded.GetCount(), 30 - sent);
}

// The daemon's stop, arriving between two sends of a pass (a quick link:
// nothing saved yet), saves what the pass has sent so far; before it, the
// file still holds every session (a kill there resends the batch).
TEST_F(ResendPassTest, TheDaemonsStopSavesWhatAPassHasSent) {
  StoreSessions(10);
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  MakeManagerWithoutTimers();
  int sends = 0;
  int onDiskBefore = -1;
  int onDiskAfter = -1;
  engine_.link.SetExchangeHook([&](Op op) {
    if (op == Op::kSessionEnd && ++sends == 5) {  // four sent and taken
      onDiskBefore = CTransactionList().GetCount();
      EXPECT_TRUE(Manager().SaveSessionData());
      onDiskAfter = CTransactionList().GetCount();
    }
  });
  Manager().SendTransactionsToServer();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(onDiskBefore, 10);
  EXPECT_EQ(onDiskAfter, 6);
  EXPECT_EQ(Stored(), 0);
  EXPECT_EQ(CTransactionList().GetCount(), 0);
}

// The plug-in's start ends the session while the server takes "sessionend"
// and never answers: the port is answered at once, the session is ended and
// stored, and the historian's thread sends it, once, not as a resend.
TEST_F(ResendPassTest, APluginStartWithASilentServerReturnsAtOnce) {
  StartRunningSession(3600);
  Manager().PluginStartup();  // the boot
  engine_.link.Respond(Op::kSessionEnd, Response::Silent());
  {
    SaveCountingFileSystem fs;
    Manager().PluginStartup();
    EXPECT_GE(fs.saves(), 1);  // stored before the answer
  }
  EXPECT_FALSE(Session().IsInProgress());
  Manager().GetHistorian().WaitForResends();
  // The silent exchange ran on the historian's thread; the port saw none of
  // it, but the stored session stays until the server takes it.
  EXPECT_EQ(Stored(), 1);
  ASSERT_EQ(engine_.link.CallsOf("SessionEnd").size(), 1u);
  EXPECT_EQ(engine_.link.CallsOf("SessionEnd")[0].arguments.at(8), "false");

  // The server answers again (the next state report connects), and the
  // minute's resend sends it once; a later one has nothing to send.
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  engine_.link.Respond(Op::kSetClientState, Response::Status(0, ""));
  engine_.link.SetClientState(0);
  ASSERT_TRUE(engine_.link.IsConnected());
  Tick(60);
  Manager().GetHistorian().WaitForResends();
  Manager().SendTransactionsToServer();
  Manager().GetHistorian().WaitForResends();
  EXPECT_EQ(Stored(), 0);
  ASSERT_EQ(engine_.link.CallsOf("SessionEnd").size(), 2u);
  EXPECT_EQ(engine_.link.CallsOf("SessionEnd")[1].arguments.at(8), "true");
}

// A quick server: the plug-in's start stores the session, and the one send
// is an ordinary one; nothing stays stored.
TEST_F(ResendPassTest, APluginStartSendsTheEndedSessionOnceNotResent) {
  StartRunningSession(3600);
  Manager().PluginStartup();  // the boot
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  Manager().PluginStartup();
  Manager().GetHistorian().WaitForResends();
  Manager().SendTransactionsToServer();
  Manager().GetHistorian().WaitForResends();
  ASSERT_EQ(engine_.link.CallsOf("SessionEnd").size(), 1u);
  EXPECT_EQ(engine_.link.CallsOf("SessionEnd")[0].arguments.at(8), "false");
  EXPECT_EQ(Stored(), 0);
}

// The plug-in's start does not fetch the computer's next reservation (a
// server exchange) itself: the hand-over runs on the manager's loop; and a
// hand-over still posted when the manager goes does nothing.
TEST_F(ResendPassTest, APluginStartLeavesTheHandOverToTheManagersLoop) {
  engine_.link.Respond(Op::kSessionEnd, Response::Reply("int32 0"));
  for (const bool destroyFirst : {false, true}) {
    SCOPED_TRACE(destroyFirst ? "the manager destroyed first" : "the loop runs");
    manager_.reset();
    MakeCacheFolder();
    StartRunningSession(3600);
    Manager().PluginStartup();  // the boot
    const int handOvers = engine_.reservations.GetReservationCalls();
    Manager().PluginStartup();
    EXPECT_FALSE(Session().IsInProgress());
    EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
    if (destroyFirst) {
      manager_.reset();
      RunLoop();
      EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers);
    } else {
      RunLoop();
      EXPECT_EQ(engine_.reservations.GetReservationCalls(), handOvers + 1);
    }
  }
}

}  // namespace
}  // namespace session_test
