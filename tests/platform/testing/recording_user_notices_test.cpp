/*
 * Checks that RecordingUserNotices records each Display, DisplayPersistent and Cancel call with
 * the notice it carried. Persistent notices get references numbered from 1, and a scripted failure
 * takes none. The process-wide GetUserNotices returns a recording instance until a test installs
 * its own with SetUserNoticesForTesting.
 */
#include "platform/testing/recording_user_notices.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::NoticeRef;
using platform::RecordingUserNotices;
using platform::UserNotice;

// The last field is rendered as timed when true and untimed when false.
const UserNotice kLow{"Halvex Ravelo", "Time is low.", "OK", true};
const UserNotice kIdle{"Halvex Ravelo", "Still there?", "Resume", false};

TEST(RecordingUserNoticesTest, RecordsEveryCallInOrderWithItsArguments) {
  RecordingUserNotices notices;
  notices.Display(kLow);
  std::optional<NoticeRef> first = notices.DisplayPersistent(kIdle);
  std::optional<NoticeRef> second = notices.DisplayPersistent(kLow);
  ASSERT_TRUE(first && second);
  // References are distinct; CallStrings below shows 1 for the first and 2 for the second.
  EXPECT_NE(*first, *second);
  notices.Cancel(*first);
  // Empty fields still appear, as empty slots between the commas.
  notices.Display(UserNotice{"", "", "", false});

  EXPECT_EQ(notices.CallStrings(),
            (std::vector<std::string>{"Display(Halvex Ravelo, Time is low., OK, timed)",
                                      "DisplayPersistent(Halvex Ravelo, Still there?, Resume, "
                                      "untimed) -> 1",
                                      "DisplayPersistent(Halvex Ravelo, Time is low., OK, timed) "
                                      "-> 2",
                                      "Cancel(1)", "Display(, , , untimed)"}));
  ASSERT_EQ(notices.calls().size(), 5u);
  // The recorded call keeps the whole notice together with the reference returned.
  EXPECT_EQ(notices.calls()[1], (RecordingUserNotices::Call{"DisplayPersistent", kIdle, 1}));
  notices.ClearCalls();
  EXPECT_TRUE(notices.calls().empty());
}

TEST(RecordingUserNoticesTest, PersistentNoticesFailWhenScriptedTo) {
  RecordingUserNotices notices;
  // While set, DisplayPersistent returns no reference, and the call is still recorded with none as
  // its result.
  notices.SetPersistentFails(true);
  EXPECT_FALSE(notices.DisplayPersistent(kIdle));
  notices.SetPersistentFails(false);
  std::optional<NoticeRef> ref = notices.DisplayPersistent(kIdle);
  ASSERT_TRUE(ref);
  EXPECT_EQ(static_cast<uint64_t>(*ref), 1u);  // the failed one took no reference
  EXPECT_EQ(notices.CallStrings()[0],
            "DisplayPersistent(Halvex Ravelo, Still there?, Resume, untimed) -> none");
}

// Every thread's calls are kept, each thread's in its own order.
TEST(RecordingUserNoticesTest, KeepsTheCallsOfEveryThread) {
  RecordingUserNotices notices;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&notices, t] {
      for (int i = 0; i < kPerThread; ++i)
        notices.Display(UserNotice{std::to_string(t), std::to_string(i), "", false});
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::vector<int> next(4, 0);
  for (const RecordingUserNotices::Call& call : notices.calls()) {
    // Each notice carries its thread's number in the header and its own sequence number in the
    // message.
    int t = std::stoi(call.notice.header);
    EXPECT_EQ(std::stoi(call.notice.message), next[t]++);
  }
  // Every thread had all 200 of its calls recorded.
  EXPECT_EQ(next, std::vector<int>(4, kPerThread));
}

TEST(RecordingUserNoticesTest, IsWhatATestProcessGetsUntilItInstallsAnother) {
  // The instance a test process starts with is a recording one.
  auto* recording = dynamic_cast<RecordingUserNotices*>(&platform::GetUserNotices());
  ASSERT_NE(recording, nullptr);
  RecordingUserNotices mine;
  platform::SetUserNoticesForTesting(&mine);
  platform::GetUserNotices().Display(kLow);
  // nullptr puts the starting instance back.
  platform::SetUserNoticesForTesting(nullptr);
  EXPECT_EQ(mine.calls().size(), 1u);
  EXPECT_EQ(&platform::GetUserNotices(), recording);
}

}  // namespace
