// The daemon's notices backend end to end: LinuxUserNotices runs the real
// ravelo-notify helper, which talks to a private dbus-daemon started for the
// test, on which the fake notification service serves. The service prints
// each call it gets, which the test compares with what the backend was asked
// for. The backend delivers on a worker thread of its own.
//
// Run as root, the helper runs as uid 65534 (nobody), as it would run as the
// patron at the console: the bus socket sits in a folder of that user, as a
// real session bus does, and the service sees the call come from that user.
// Run as anyone else, the helper runs as that user.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/notices/linux_user_notices.h"
#include "tests/support/private_bus.h"
#include "tests/support/program.h"
#include "tests/support/test_root.h"
#include "tools/testing/fake_notifications/fake_notification_record.h"

namespace {

using platform::LinuxUserNotices;
using platform::LinuxUserNoticesOptions;
using platform::NoticeRef;
using platform::UserNotice;
using platform::UserNoticeLogLevel;
using platform::UserSession;
using ravelo_test::ChildProcess;
using ravelo_test::PrivateBus;

constexpr uid_t kNobody = 65534;

class NoticesIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uid_ = geteuid() == 0 ? kNobody : geteuid();
    // The user's runtime folder, as logind makes it: the user's own, 0700.
    // Root's temporary root is 0700 too; the user must be able to pass it.
    const std::string runtime = platform::ResolvePath("/run/user/" + std::to_string(uid_));
    std::filesystem::create_directories(runtime);
    for (const std::string& folder : {ravelo_test::TestRoot(), platform::ResolvePath("/run"),
                                      platform::ResolvePath("/run/user")})
      ASSERT_EQ(chmod(folder.c_str(), 0711), 0) << folder;
    ASSERT_EQ(chown(runtime.c_str(), uid_, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    // The helper runs from a copy under the temporary root, which the user
    // can pass: the build tree may lie in a folder only its owner may enter
    // (a checkout made in `mktemp -d`), as a real install never does.
    helper_path_ = ravelo_test::TestRoot() + "/ravelo-notify";
    std::filesystem::copy_file(RAVELO_NOTIFY_BINARY, helper_path_,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(helper_path_.c_str(), 0755), 0);
    socket_path_ = runtime + "/bus";
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Kind::kSession, socket_path_);
    address_ = bus_->address();
    ASSERT_EQ(address_.rfind("unix:path=" + socket_path_ + ",", 0), 0u)
        << address_ << bus_->error();
  }

  // Starts the fake service with |capabilities| (empty: its defaults) and
  // waits until it owns the service's name.
  void StartService(const std::string& capabilities = "") {
    std::vector<std::string> args{address_};
    if (!capabilities.empty())
      args.push_back(capabilities);
    ASSERT_TRUE(service_.Start(args));
    std::string ready;
    ASSERT_TRUE(service_.ReadLine(&ready)) << service_.Err();
    ASSERT_EQ(ready, "ready");
  }

  std::unique_ptr<LinuxUserNotices> MakeNotices() {
    LinuxUserNoticesOptions options;
    options.helper_path = helper_path_;
    const UserSession patron{"patron", uid_};
    options.console_user = [patron] { return patron; };
    options.log = [this](UserNoticeLogLevel level, const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back({level, line});
    };
    return std::make_unique<LinuxUserNotices>(std::move(options));
  }

  // The next |count| calls the service printed.
  std::vector<std::string> ServiceCalls(size_t count) {
    std::vector<std::string> calls;
    std::string line;
    while (calls.size() < count && service_.ReadLine(&line))
      calls.push_back(line);
    return calls;
  }

  std::string Record(std::vector<std::string> fields) {
    fields.insert(fields.begin() + 1, std::to_string(uid_));
    return notify_tool::FakeNotificationRecord(fields);
  }

  std::vector<std::pair<UserNoticeLogLevel, std::string>> Log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }

  uid_t uid_ = 0;
  std::string helper_path_;
  std::string socket_path_;
  std::string address_;
  std::unique_ptr<PrivateBus> bus_;
  ChildProcess service_{RAVELO_FAKE_NOTIFICATIONS_BINARY};
  std::mutex log_mutex_;
  std::vector<std::pair<UserNoticeLogLevel, std::string>> log_;
};

TEST_F(NoticesIntegrationTest, NotifyAndCloseArriveWithTheirArgumentsFromTheConsoleUser) {
  StartService();
  auto notices = MakeNotices();
  notices->Display(UserNotice{"Halvex Ravelo", "Time is <low> & \"short\".", "OK", true});
  std::optional<NoticeRef> idle =
      notices->DisplayPersistent(UserNotice{"Halvex Ravelo", "Are you there?", "Resume", false});
  ASSERT_TRUE(idle);
  notices->Cancel(*idle);
  notices->WaitUntilIdleForTesting();

  // The body is escaped, since this service reads markup; the timed notice
  // expires after 60 seconds, the persistent one never, and is closed by the
  // id the service gave it.
  EXPECT_EQ(ServiceCalls(5),
            (std::vector<std::string>{
                Record({"GetCapabilities"}),
                Record({"Notify", "Ravelo", "0", "", "Halvex Ravelo",
                        "Time is &lt;low&gt; &amp; \"short\".", "dismiss|OK", "urgency=1", "60000",
                        "-> 1"}),
                Record({"GetCapabilities"}),
                Record({"Notify", "Ravelo", "0", "", "Halvex Ravelo", "Are you there?",
                        "dismiss|Resume", "urgency=2", "0", "-> 2"}),
                Record({"CloseNotification", "2"}),
            }))
      << service_.Err();
  EXPECT_TRUE(Log().empty());
}

TEST_F(NoticesIntegrationTest, AServiceWithoutMarkupGetsTheTextAsItIsAndAlwaysValidUtf8) {
  StartService("body,actions");
  auto notices = MakeNotices();
  notices->Display(UserNotice{"Caf\xE9 closes", "a < b && c\nsecond line", "", false});
  notices->WaitUntilIdleForTesting();
  EXPECT_EQ(ServiceCalls(2), (std::vector<std::string>{
                                 Record({"GetCapabilities"}),
                                 Record({"Notify", "Ravelo", "0", "", "Caf\xEF\xBF\xBD closes",
                                         "a < b && c\nsecond line", "", "urgency=2", "0", "-> 1"}),
                             }))
      << service_.Err();
  EXPECT_TRUE(Log().empty());
}

TEST_F(NoticesIntegrationTest, NoServiceOnTheBusIsLoggedWithTheNoticeAndDropped) {
  auto notices = MakeNotices();
  std::optional<NoticeRef> idle =
      notices->DisplayPersistent(UserNotice{"Halvex Ravelo", "Are you there?", "Resume", false});
  ASSERT_TRUE(idle);
  notices->Cancel(*idle);  // never shown: nothing to take down
  notices->WaitUntilIdleForTesting();
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, UserNoticeLogLevel::kInfo);
  EXPECT_NE(log[0].second.find("no notification service answers"), std::string::npos)
      << log[0].second;
  EXPECT_NE(log[0].second.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
      << log[0].second;
  EXPECT_NE(log[0].second.find("Header: \"Halvex Ravelo\" Message: \"Are you there?\""),
            std::string::npos)
      << log[0].second;
}

TEST_F(NoticesIntegrationTest, ABusThatWentAwayBeforeTheCancelIsOnlyLogged) {
  StartService();
  auto notices = MakeNotices();
  std::optional<NoticeRef> idle =
      notices->DisplayPersistent(UserNotice{"Halvex Ravelo", "Are you there?", "Resume", false});
  ASSERT_TRUE(idle);
  notices->WaitUntilIdleForTesting();
  ASSERT_EQ(ServiceCalls(2).size(), 2u);

  bus_->Stop();  // the user logged out
  notices->Cancel(*idle);
  notices->Display(UserNotice{"Halvex Ravelo", "Goodbye", "", true});
  notices->WaitUntilIdleForTesting();
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].first, UserNoticeLogLevel::kInfo);
  EXPECT_NE(log[0].second.find("not taken down"), std::string::npos) << log[0].second;
  EXPECT_EQ(log[1].first, UserNoticeLogLevel::kInfo);
  EXPECT_NE(log[1].second.find("Goodbye"), std::string::npos) << log[1].second;
}

}  // namespace
