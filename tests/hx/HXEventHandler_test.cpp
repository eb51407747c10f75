/*
 * Tests HXEventHandler, which binds to the run loop of the thread that first calls AddEventType.
 * PostEvent may be called from any thread; it accepts only class and kind pairs that were added
 * and queues them on that bound loop, where MessageHandler runs. The cases also cover
 * four-character code packing and events dropped for a destroyed handler. Others cover a failed
 * binding, logged once the thread's loop has retired, and the base MessageHandler, which logs the
 * event and aborts.
 */
#include "library/hx/HXEventHandler.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/Log.h"
#include "platform/time/run_loop.h"
#include "tests/support/test_root.h"

namespace {

using platform::RunLoop;

constexpr uint32_t kTestClass = HXFourCharCode("Test");
constexpr uint32_t kTestKind = HXFourCharCode("Evnt");
constexpr uint32_t kOtherKind = HXFourCharCode("Othr");

// Both fields are written on the handler's loop thread and read by the test only after
// RunUntilIdle on that same thread.
class RecordingHandler : public HXEventHandler {
 public:
  std::vector<uint32_t> kinds;
  std::thread::id thread;

 protected:
  int32_t MessageHandler(const HXEvent& event) override {
    kinds.push_back(event.eventKind);
    thread = std::this_thread::get_id();
    return 0;
  }
};

// Example: 'H' is 0x48 and lands in the top byte. The third case shows that bytes above 0x7F keep
// their full value, with no sign extension.
TEST(HXEventHandlerTest, FourCharCodesPutTheFirstCharacterHigh) {
  EXPECT_EQ(HXFourCharCode("HXys"), 0x48587973u);
  EXPECT_EQ(HXFourCharCode("KThr"), 0x4B546872u);
  EXPECT_EQ(HXFourCharCode("\xff\x01\x02\x03"), 0xFF010203u);
}

TEST(HXEventHandlerTest, EventsOfAddedTypesReachTheHandlerOnItsLoop) {
  RecordingHandler handler;
  EXPECT_EQ(handler.GetHandlerLoop(), nullptr);
  EXPECT_FALSE(handler.PostEvent({kTestClass, kTestKind}));  // nothing added yet

  handler.AddEventType(kTestClass, kTestKind);
  EXPECT_EQ(handler.GetHandlerLoop(), RunLoop::Current());
  // Only the exact pair added is accepted; the same class with another kind is refused.
  EXPECT_FALSE(handler.PostEvent({kTestClass, kOtherKind}));
  // Added from another thread: still delivered on the first binding's loop.
  std::thread([&] { handler.AddEventType(kTestClass, kOtherKind); }).join();
  EXPECT_EQ(handler.GetHandlerLoop(), RunLoop::Current());

  std::thread([&] {
    EXPECT_TRUE(handler.PostEvent({kTestClass, kTestKind}));
    EXPECT_TRUE(handler.PostEvent({kTestClass, kOtherKind}));
  }).join();
  // PostEvent only queues, so nothing runs until the bound loop is drained.
  EXPECT_TRUE(handler.kinds.empty());
  RunLoop::Current()->RunUntilIdle();
  // Events run in the order they were posted.
  EXPECT_EQ(handler.kinds, (std::vector<uint32_t>{kTestKind, kOtherKind}));
  EXPECT_EQ(handler.thread, std::this_thread::get_id());
}

TEST(HXEventHandlerTest, EventsQueuedForADestroyedHandlerAreDropped) {
  auto handler = std::make_unique<RecordingHandler>();
  handler->AddEventType(kTestClass, kTestKind);
  EXPECT_TRUE(handler->PostEvent({kTestClass, kTestKind}));
  handler.reset();
  // The queued event must be dropped without calling into the freed handler.
  RunLoop::Current()->RunUntilIdle();  // must not touch the freed object
}

TEST(HXEventHandlerTest, BindingOnAnEndedThreadFailsWithALogLine) {
  std::string log_path = ravelo_test::MakeScratchDir() + "/log";
  HXFileLog log(log_path.c_str(), true);
  RecordingHandler handler;
  // A thread_local destructor runs after the thread's loop has retired.
  struct LateBinder {
    RecordingHandler* handler;
    // Runs during thread-local teardown, when the loop made earlier is already retired, so
    // AddEventType has no usable loop.
    ~LateBinder() { handler->AddEventType(kTestClass, kTestKind); }
  };
  std::thread([&] {
    thread_local LateBinder binder{nullptr};
    RunLoop::Current();  // made (and so retired) before |binder| goes
    binder.handler = &handler;
  }).join();
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  // The failed binding is logged with -1, and the handler stays unbound, so PostEvent refuses
  // afterwards.
  EXPECT_NE(text.str().find("Error installing event handler: -1."), std::string::npos)
      << text.str();
  EXPECT_FALSE(handler.PostEvent({kTestClass, kTestKind}));
}

TEST(HXEventHandlerDeathTest, UnhandledEventIsLoggedAndStopsTheProcess) {
  std::string log_path = ravelo_test::MakeScratchDir() + "/log";
  EXPECT_DEATH(
      {
        HXFileLog log(log_path.c_str(), true);
        SetReportFilter({0, 0, 0, 10});
        HXEventHandler handler;
        handler.AddEventType(kTestClass, kTestKind);
        handler.PostEvent({kTestClass, kTestKind});
        RunLoop::Current()->RunUntilIdle();
      },
      "Assertion failed: HXEventHandler::MessageHandler");
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Unhandled event in HXEventHandler::MessageHandler."),
            std::string::npos)
      << text.str();
  // The log shows class and kind as their four characters.
  EXPECT_NE(text.str().find("Event Class: Test Event Kind: Evnt"), std::string::npos) << text.str();
}

}  // namespace
