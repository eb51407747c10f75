#include "platform/actions/system_actions.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"

namespace {

TEST(SystemActionsTest, ATestProcessGetsTheRecordingDoubleByDefault) {
  platform::SystemActions& actions = platform::GetSystemActions();
  auto* recording = dynamic_cast<platform::RecordingSystemActions*>(&actions);
  ASSERT_NE(recording, nullptr);
  // Calling through the default only records.
  EXPECT_TRUE(actions.Halt());
  EXPECT_TRUE(actions.KillProcess(1, 9));
  EXPECT_EQ(recording->CallStrings(), (std::vector<std::string>{"Halt()", "KillProcess(1, 9)"}));
}

TEST(SystemActionsTest, TestsInstallTheirOwnAndPutTheDefaultBack) {
  platform::SystemActions* before = &platform::GetSystemActions();
  platform::RecordingSystemActions mine;
  platform::SetSystemActionsForTesting(&mine);
  EXPECT_EQ(&platform::GetSystemActions(), &mine);
  platform::GetSystemActions().Restart();
  EXPECT_EQ(mine.CallStrings(), std::vector<std::string>{"Restart()"});
  platform::SetSystemActionsForTesting(nullptr);
  EXPECT_EQ(&platform::GetSystemActions(), before);
}

TEST(SystemActionsTest, TheRealActionsAreRefusedUnderATemporaryRoot) {
  ASSERT_FALSE(platform::RootIsSystemRoot());
  unsetenv(platform::kAllowSystemActionsVariable);
  EXPECT_FALSE(platform::RealSystemActionsPermitted());
  for (const char* value : {"", "0", "yes", "true", "11"}) {
    setenv(platform::kAllowSystemActionsVariable, value, 1);
    EXPECT_FALSE(platform::RealSystemActionsPermitted()) << value;
  }
  setenv(platform::kAllowSystemActionsVariable, "1", 1);
  EXPECT_TRUE(platform::RealSystemActionsPermitted());
  unsetenv(platform::kAllowSystemActionsVariable);

  const std::string root = platform::Root();
  platform::SetRootForTesting("/");
  EXPECT_TRUE(platform::RealSystemActionsPermitted());
  platform::SetRootForTesting(root);
  EXPECT_FALSE(platform::RealSystemActionsPermitted());
}

}  // namespace
