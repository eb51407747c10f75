/*
 * Checks that GetHostInfo returns the Linux implementation by default, matching the running
 * system's root status, host name and OS name. SetHostInfoForTesting swaps in a FakeHostInfo whose
 * fields are read on every call, and passing null restores the default.
 */
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(HostInfoTest, TheLinuxFactsAreInstalledByDefault) {
  platform::HostInfo& host = platform::GetHostInfo();
  EXPECT_EQ(host.IsRoot(), geteuid() == 0);
  // One byte is held back so the buffer stays null-terminated even if gethostname truncates.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(host.HostName(), name);
  EXPECT_FALSE(host.GetOsVersion().name.empty());
}

TEST(HostInfoTest, AFakeAnswersFromItsFieldsUntilRemoved) {
  platform::FakeHostInfo fake;
  fake.host_name = "mac-lab-3.branch.example";
  fake.os_version = {"Test OS", "9.1", "build-7"};
  fake.is_root = geteuid() != 0;  // the opposite of the truth
  platform::SetHostInfoForTesting(&fake);

  platform::HostInfo& host = platform::GetHostInfo();
  EXPECT_EQ(host.HostName(), "mac-lab-3.branch.example");
  EXPECT_EQ(host.GetOsVersion().name, "Test OS");
  EXPECT_EQ(host.GetOsVersion().version, "9.1");
  EXPECT_EQ(host.GetOsVersion().build, "build-7");
  EXPECT_EQ(host.IsRoot(), geteuid() != 0);
  fake.is_root = !fake.is_root;
  EXPECT_EQ(platform::GetHostInfo().IsRoot(), geteuid() == 0);

  platform::SetHostInfoForTesting(nullptr);
  EXPECT_NE(&platform::GetHostInfo(), &fake);
  EXPECT_NE(platform::GetHostInfo().GetOsVersion().name, "Test OS");
}

}  // namespace
