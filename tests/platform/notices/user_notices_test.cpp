/*
 * Checks the refusing default behind GetUserNotices. With no implementation installed, each call
 * puts nothing up and writes one error line to the system log, and a header's newline cannot break
 * that line. An installed implementation is still preferred over the default. The fixture sets the
 * test main's default aside in SetUp and puts it back in TearDown, and sends the log to a
 * recording double while the test runs.
 */
#include "platform/notices/user_notices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/system_log.h"
#include "platform/testing/recording_system_log.h"
#include "platform/testing/recording_user_notices.h"

namespace {

using platform::LogPriority;
using platform::RecordingSystemLog;
using platform::UserNotice;

// What a program that installed nothing gets: the refusing default, with the
// test main's recording double set aside for the case.
class RefusingNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves whatever GetUserNotices returns now so TearDown can put it back; this must be read
    // before the default is cleared on the next line.
    test_default_ = &platform::GetUserNotices();
    platform::SetDefaultUserNoticesForTesting(nullptr);
    platform::SetSystemLogForTesting(&log_);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, so later tests in the binary see the recording default again.
    platform::SetSystemLogForTesting(nullptr);
    platform::SetDefaultUserNoticesForTesting(test_default_);
  }

  platform::UserNotices* test_default_ = nullptr;
  RecordingSystemLog log_;
};

TEST_F(RefusingNoticesTest, PutsNothingUpAndLogsEveryCall) {
  platform::UserNotices& notices = platform::GetUserNotices();
  // Guards the premise: with no default set, the refusing implementation is what comes back.
  ASSERT_NE(dynamic_cast<platform::RefusingUserNotices*>(&notices), nullptr);
  notices.Display(UserNotice{"Time is low", "5 minutes left.", "OK", true});
  // A refused persistent notice yields no reference.
  EXPECT_EQ(notices.DisplayPersistent(UserNotice{"Session", "Extended.", "", false}), std::nullopt);
  notices.Cancel(platform::NoticeRef{7});
  EXPECT_EQ(log_.lines(),
            (std::vector<RecordingSystemLog::Line>{
                {LogPriority::kError,
                 "Refused the notice \"Time is low\": this program installed no user notices"},
                {LogPriority::kError,
                 "Refused the persistent notice \"Session\": this program installed no user "
                 "notices"},
                {LogPriority::kError,
                 "Refused cancelling notice 7: this program installed no user notices"}}));
}

TEST_F(RefusingNoticesTest, AHeaderCannotSplitTheLogLine) {
  platform::GetUserNotices().Display(UserNotice{"a\nforged line", "", "", false});
  ASSERT_EQ(log_.texts().size(), 1u);
  // The single log line must hold no newline, so the header's text cannot start a second, forged
  // entry.
  EXPECT_EQ(log_.texts()[0].find('\n'), std::string::npos) << log_.texts()[0];
}

TEST_F(RefusingNoticesTest, AnInstalledImplementationStillComesFirst) {
  platform::RecordingUserNotices mine;
  platform::SetUserNoticesForTesting(&mine);
  platform::GetUserNotices().Display(UserNotice{"Hello", "", "", false});
  // Clearing the installed double lets the last check show that the refusing default comes back.
  platform::SetUserNoticesForTesting(nullptr);
  EXPECT_EQ(mine.calls().size(), 1u);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_NE(dynamic_cast<platform::RefusingUserNotices*>(&platform::GetUserNotices()), nullptr);
}

}  // namespace
