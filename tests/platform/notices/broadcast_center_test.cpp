/*
 * Tests the process-wide BroadcastCenter. AddObserver registers a callback for a name on a RunLoop
 * and returns a nonzero id, or 0 when it refuses. Post queues a delivery onto each matching
 * observer's loop, and RemoveObserver ends an observation. Because every test shares the
 * singleton, each one uses its own names and removes what it added.
 */
#include "platform/notices/broadcast_center.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

using platform::BroadcastCenter;
using platform::RunLoop;
using ravelo_test::Flush;
using ravelo_test::kGiveUp;
using ravelo_test::LoopThread;

BroadcastCenter& Center() {
  return BroadcastCenter::Instance();
}

TEST(BroadcastCenterTest, EachObserverRunsOnItsOwnLoopsThread) {
  const std::string name = "com.halvex.ravelo.sendstatus";
  LoopThread first, second;
  std::promise<std::thread::id> first_ran, second_ran;
  int a = Center().AddObserver(name, first.loop(), [&](const std::string& got) {
    EXPECT_EQ(got, name);
    first_ran.set_value(std::this_thread::get_id());
  });
  int b = Center().AddObserver(name, second.loop(), [&](const std::string& got) {
    EXPECT_EQ(got, name);
    second_ran.set_value(std::this_thread::get_id());
  });
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);

  Center().Post(name);
  auto first_future = first_ran.get_future();
  auto second_future = second_ran.get_future();
  // The kGiveUp bound keeps the test from hanging if a delivery never comes. The thread ids then
  // show that each callback ran on its own LoopThread.
  ASSERT_EQ(first_future.wait_for(kGiveUp), std::future_status::ready);
  ASSERT_EQ(second_future.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(first_future.get(), first.id());
  EXPECT_EQ(second_future.get(), second.id());
  Center().RemoveObserver(a);
  Center().RemoveObserver(b);
}

TEST(BroadcastCenterTest, PostNeverCallsOnThePostersStack) {
  RunLoop* loop = RunLoop::Current();
  std::vector<std::string> got;
  int id =
      Center().AddObserver("t.stack", loop, [&](const std::string& name) { got.push_back(name); });
  Center().Post("t.stack");
  // Post has returned, but the callback has not run yet: it runs only when this thread's loop
  // does.
  EXPECT_TRUE(got.empty());
  loop->RunUntilIdle();
  EXPECT_EQ(got, std::vector<std::string>{"t.stack"});
  Center().RemoveObserver(id);
}

TEST(BroadcastCenterTest, TwoObservationsDeliverTwice) {
  RunLoop* loop = RunLoop::Current();
  int calls = 0;
  auto observer = [&](const std::string&) { ++calls; };
  int a = Center().AddObserver("t.twice", loop, observer);
  // The same callable registered twice gives two independent observations. Removing one leaves the
  // other, so calls goes from 2 to 3.
  int b = Center().AddObserver("t.twice", loop, observer);
  Center().Post("t.twice");
  loop->RunUntilIdle();
  EXPECT_EQ(calls, 2);
  Center().RemoveObserver(a);
  Center().Post("t.twice");
  loop->RunUntilIdle();
  EXPECT_EQ(calls, 3);
  Center().RemoveObserver(b);
}

TEST(BroadcastCenterTest, NamesNobodyObservesDoNothing) {
  RunLoop* loop = RunLoop::Current();
  int calls = 0;
  int id = Center().AddObserver("t.observed", loop, [&](const std::string&) { ++calls; });
  Center().Post("t.unobserved");
  Center().Post("t.observe");  // a prefix is another name
  Center().Post("");
  loop->RunUntilIdle();
  EXPECT_EQ(calls, 0);
  Center().RemoveObserver(id);
}

TEST(BroadcastCenterTest, BusyThreadGetsTheBroadcastAfterwards) {
  LoopThread worker;
  std::atomic<bool> delivered{false};
  std::promise<void> release;
  std::promise<void> busy;
  int id =
      Center().AddObserver("t.busy", worker.loop(), [&](const std::string&) { delivered = true; });
  worker.loop()->Post([&] {
    busy.set_value();
    // This task holds the worker's loop until release is set, and busy tells the test it has
    // started. The Post below therefore happens while the observer's thread cannot take the
    // delivery.
    release.get_future().wait();
  });
  busy.get_future().wait();
  Center().Post("t.busy");  // returns although the observer's thread is busy
  EXPECT_FALSE(delivered);
  release.set_value();
  ASSERT_TRUE(Flush(worker.loop()));
  EXPECT_TRUE(delivered);
  Center().RemoveObserver(id);
}

TEST(BroadcastCenterTest, RemovedObservationDropsQueuedDeliveries) {
  RunLoop* loop = RunLoop::Current();
  int calls = 0;
  int id = Center().AddObserver("t.removed", loop, [&](const std::string&) { ++calls; });
  Center().Post("t.removed");
  // The delivery queued by the first Post is still waiting on the loop, yet removing the
  // observation drops it.
  Center().RemoveObserver(id);
  Center().RemoveObserver(id);  // twice: ignored
  Center().Post("t.removed");
  loop->RunUntilIdle();
  EXPECT_EQ(calls, 0);
}

TEST(BroadcastCenterTest, ObservationsOfEndedThreadsAreForgotten) {
  auto held = std::make_shared<int>(0);
  RunLoop* ended = nullptr;
  int id = 0;
  // This thread makes its RunLoop current, registers, and exits, which ends that loop. The
  // lambda's copy of held raises use_count while the observation lives. The next Post makes the
  // center forget the observation and release the callback, so use_count falls back to 1.
  std::thread([&] {
    ended = RunLoop::Current();
    id = Center().AddObserver("t.ended", ended, [held](const std::string&) {});
  }).join();
  EXPECT_NE(id, 0);
  EXPECT_GT(held.use_count(), 1);
  Center().Post("t.ended");
  EXPECT_EQ(held.use_count(), 1);

  // Nor can a new one be made there.
  EXPECT_EQ(Center().AddObserver("t.ended", ended, [](const std::string&) {}), 0);
}

TEST(BroadcastCenterTest, RefusesObservationsWithoutLoopOrObserver) {
  EXPECT_EQ(Center().AddObserver("t.bad", nullptr, [](const std::string&) {}), 0);
  // Both refusals return 0, and the Post afterwards reaches neither.
  EXPECT_EQ(Center().AddObserver("t.bad", RunLoop::Current(), nullptr), 0);
  Center().Post("t.bad");
  RunLoop::Current()->RunUntilIdle();
}

TEST(BroadcastCenterTest, PostsFromManyThreadsAllArrive) {
  LoopThread worker;
  std::atomic<int> calls{0};
  int id = Center().AddObserver("t.many", worker.loop(), [&](const std::string&) { ++calls; });
  std::vector<std::thread> posters;
  // Four threads each post 25 times, so exactly 100 deliveries must arrive, with none lost or
  // merged.
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([] {
      for (int j = 0; j < 25; ++j)
        Center().Post("t.many");
    });
  }
  for (auto& poster : posters)
    poster.join();
  ASSERT_TRUE(Flush(worker.loop()));
  EXPECT_EQ(calls, 100);
  Center().RemoveObserver(id);
}

}  // namespace
