/*
 * Tests the argument format between the daemon and the notify helper. Lists built by
 * NotifyHelperShowArgs and NotifyHelperCloseArgs must be read back exactly by
 * ParseNotifyHelperArgs, and malformed lists are refused with an error text. ParseNotifyHelperId
 * reads the id the helper printed, and DefaultNotifyHelperPath must lie under the path root.
 */
#include "platform/notices/notify_helper.h"

#include <gtest/gtest.h>

#include "platform/base/path_root.h"

namespace {

using platform::NotifyHelperRequest;
using platform::ParseNotifyHelperArgs;
using platform::UserNotice;

constexpr char kBus[] = "/run/user/1000/bus";

TEST(NotifyHelperTest, WhatTheDaemonSendsTheHelperReadsBack) {
  const UserNotice timed{"Halvex Ravelo", "Time is low.\nSave your work.", "OK", true};
  const UserNotice stays{"Halvex Ravelo", "--help", "", false};
  std::string error;

  std::optional<NotifyHelperRequest> show =
      ParseNotifyHelperArgs(platform::NotifyHelperShowArgs(kBus, timed), &error);
  ASSERT_TRUE(show) << error;
  EXPECT_EQ(show->kind, NotifyHelperRequest::Kind::kShow);
  EXPECT_EQ(show->bus_socket, kBus);
  EXPECT_EQ(show->header, timed.header);
  EXPECT_EQ(show->message, timed.message);
  EXPECT_EQ(show->button, "OK");
  // A timed notice becomes an expiry of 60000 ms; an untimed one becomes 0.
  EXPECT_EQ(show->expire_ms, 60000);

  // Texts that look like options stay texts: every argument has its place.
  show = ParseNotifyHelperArgs(platform::NotifyHelperShowArgs(kBus, stays), &error);
  ASSERT_TRUE(show) << error;
  EXPECT_EQ(show->message, "--help");
  EXPECT_EQ(show->button, "");
  EXPECT_EQ(show->expire_ms, 0);

  std::optional<NotifyHelperRequest> close =
      ParseNotifyHelperArgs(platform::NotifyHelperCloseArgs(kBus, 4294967295u), &error);
  ASSERT_TRUE(close) << error;
  EXPECT_EQ(close->kind, NotifyHelperRequest::Kind::kClose);
  EXPECT_EQ(close->id, 4294967295u);
}

TEST(NotifyHelperTest, RefusesWhatIsNotARequest) {
  // The refused lists cover wrong argument counts and a bad expiry: negative, empty, non-numeric,
  // or one past the signed 32-bit maximum. They also cover an empty or relative bus path, and a
  // close id that is 0, beyond 32-bit unsigned, or has a leading space. The last one uses an
  // unknown verb.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"show"},
      {"show", kBus, "h", "m", "b"},
      {"show", kBus, "h", "m", "b", "60000", "extra"},
      {"show", kBus, "h", "m", "b", "-1"},
      {"show", kBus, "h", "m", "b", "2147483648"},
      {"show", kBus, "h", "m", "b", "60s"},
      {"show", kBus, "h", "m", "b", ""},
      {"show", "relative/bus", "h", "m", "b", "0"},
      {"show", "", "h", "m", "b", "0"},
      {"close", kBus},
      {"close", kBus, "0"},
      {"close", kBus, "-3"},
      {"close", kBus, "4294967296"},
      {"close", kBus, " 7"},
      {"close", kBus, "7", "8"},
      {"open", kBus, "7"},
  };
  for (const std::vector<std::string>& args : refused) {
    std::string error;
    EXPECT_FALSE(ParseNotifyHelperArgs(args, &error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty()) << ::testing::PrintToString(args);
  }
}

TEST(NotifyHelperTest, ReadsTheIdTheHelperPrinted) {
  EXPECT_EQ(platform::ParseNotifyHelperId("17\n"), 17u);
  EXPECT_EQ(platform::ParseNotifyHelperId("4294967295\n"), 4294967295u);
  // The id must be one newline-terminated line holding a value from 1 to 4294967295.
  for (const char* output : {"", "\n", "17", "0\n", "-1\n", "17\n18\n", "x\n", "4294967296\n"})
    EXPECT_FALSE(platform::ParseNotifyHelperId(output)) << output;
}

TEST(NotifyHelperTest, TheInstalledHelperLivesUnderThePathRoot) {
  const std::string path = platform::DefaultNotifyHelperPath();
  // rfind at position 0 checks that the path starts with the root followed by a slash.
  EXPECT_EQ(path.rfind(platform::Root() + "/", 0), 0u) << path;
  EXPECT_NE(path.find("/ravelo/ravelo-notify"), std::string::npos) << path;
}

}  // namespace
