#include "platform/base/sequence_checker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/time/run_loop.h"
#include "tests/platform/time/run_loop_test_util.h"

namespace {

// Runs |check| on a thread of its own (one without the tested loop) and
// returns what it answered.
template <class Check>
bool OnAnotherThread(Check check) {
  std::future<bool> answer = std::async(std::launch::async, check);
  return answer.get();
}

// Which threads pass, for each binding.
TEST(SequenceCheckerTest, PassesOnlyOnTheBoundLoopWhileItRuns) {
  ravelo_test::LoopThread owner;
  platform::SequenceChecker checker;

  // Unbound: every thread.
  EXPECT_TRUE(checker.IsOnSequence());
  EXPECT_TRUE(OnAnotherThread([&] { return checker.IsOnSequence(); }));

  // Bound: the loop's own thread only.
  checker.Bind(owner.loop());
  EXPECT_EQ(owner.loop(), checker.Loop());
  EXPECT_FALSE(checker.IsOnSequence());
  EXPECT_FALSE(OnAnotherThread([&] { return checker.IsOnSequence(); }));
  std::promise<bool> onLoop;
  ASSERT_TRUE(owner.loop()->Post([&] { onLoop.set_value(checker.IsOnSequence()); }));
  EXPECT_TRUE(onLoop.get_future().get());

  // Unbound again: every thread.
  checker.Bind(nullptr);
  EXPECT_TRUE(checker.IsOnSequence());
}

TEST(SequenceCheckerTest, EveryThreadPassesOnceTheLoopsThreadHasEnded) {
  platform::SequenceChecker checker;
  platform::RunLoop* ended = nullptr;
  std::thread([&] { ended = platform::RunLoop::Current(); }).join();
  checker.Bind(ended);
  EXPECT_TRUE(checker.IsOnSequence());
}

TEST(SequenceCheckerTest, TheSanitizerBuildsCheck) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(platform::kSequenceChecksOn);
#elif defined(NDEBUG)
  EXPECT_FALSE(platform::kSequenceChecksOn);
#else
  EXPECT_TRUE(platform::kSequenceChecksOn);
#endif
}

struct Engine {
  platform::SequenceChecker sequence;
  int changes = 0;
  void Change() {
    RAVELO_CHECK_SEQUENCE(sequence);
    ++changes;
  }
};

TEST(SequenceCheckerDeathTest, AChangeOffTheLoopAbortsNamingItsFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ravelo_test::LoopThread owner;
  Engine engine;
  engine.sequence.Bind(owner.loop());
  // On the loop: goes ahead.
  std::promise<void> changed;
  ASSERT_TRUE(owner.loop()->Post([&] {
    engine.Change();
    changed.set_value();
  }));
  changed.get_future().get();
  EXPECT_EQ(1, engine.changes);

  if (!platform::kSequenceChecksOn) {
    // Compiled out of the release build: the change goes ahead unchecked.
    engine.Change();
    EXPECT_EQ(2, engine.changes);
    return;
  }
  EXPECT_DEATH(engine.Change(),
               "Sequence check failed: .*Engine::Change changes state off its run loop, on "
               "thread '.*' \\(.*sequence_checker_test\\.cpp:[0-9]+\\)");
  // The direct check reports the same whatever the build.
  EXPECT_DEATH(engine.sequence.Check(), "Sequence check failed: ");
}

}  // namespace
