/*
 * Tests group membership lookups: LinuxUserGroups answering from the machine's account and group
 * databases, and GetUserGroups, which answers from those databases except while a
 * ScopedFakeUserGroups is alive. The tests expect both an account's primary group and any group
 * that lists the account to count as membership.
 */
#include "platform/plist/user_groups.h"

#include <grp.h>
#include <pwd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/testing/fake_user_groups.h"

namespace {

// The root account's primary group is "root" on every Linux system.
TEST(LinuxUserGroupsTest, AnAccountBelongsToItsPrimaryGroup) {
  platform::LinuxUserGroups groups;
  EXPECT_TRUE(groups.IsMember("root", "root"));
}

TEST(LinuxUserGroupsTest, UnknownNamesAndOtherGroupsAreNotMembers) {
  platform::LinuxUserGroups groups;
  struct Case {
    const char* user;
    const char* group;
  };
  // An unknown account or group, empty names, and a group root is taken not to belong to must all
  // answer false rather than fail.
  for (const Case& c :
       {Case{"no-such-account-ravelo", "root"}, Case{"root", "no-such-group-ravelo"},
        Case{"", "root"}, Case{"root", ""}, Case{"root", "nogroup"},
        // Names are exact: no letter case folding, no blanks trimmed.
        Case{"ROOT", "root"}, Case{" root", "root"}}) {
    EXPECT_FALSE(groups.IsMember(c.user, c.group)) << c.user << " in " << c.group;
  }
}

// A group that lists an existing account as a member whose primary group is
// another one, as /etc/group says; none on a bare system.
std::optional<std::pair<std::string, std::string>> FindSupplementaryMember() {
  // Walks the groups with setgrent and getgrent and keeps the first listed member whose own
  // primary group differs, so a true answer for that pair can only come from the listing. The
  // break still reaches endgrent.
  std::optional<std::pair<std::string, std::string>> found;
  setgrent();
  while (group* g = getgrent()) {
    for (char** member = g->gr_mem; member && *member && !found; ++member) {
      passwd* account = getpwnam(*member);
      if (account && account->pw_gid != g->gr_gid)
        found = std::make_pair(std::string(*member), std::string(g->gr_name));
    }
    if (found)
      break;
  }
  endgrent();
  return found;
}

TEST(LinuxUserGroupsTest, AnAccountBelongsToTheGroupsThatListIt) {
  const auto member = FindSupplementaryMember();
  // Skipped rather than failed when the machine has no such pair.
  if (!member)
    GTEST_SKIP() << "no group on this machine lists a member of another primary group";
  platform::LinuxUserGroups groups;
  EXPECT_TRUE(groups.IsMember(member->first, member->second))
      << member->first << " in " << member->second;
}

TEST(UserGroupsTest, TheRealDatabasesAnswerUntilAFakeIsInstalled) {
  EXPECT_TRUE(platform::GetUserGroups().IsMember("root", "root"));
  {
    // While fake lives, GetUserGroups answers only from it: root is no longer a member, names
    // match exactly, and every question is recorded in order, including those answered false. Once
    // the scope ends, the real databases answer again.
    platform::ScopedFakeUserGroups fake;
    fake->AddMember("librarian1", "staff");
    EXPECT_FALSE(platform::GetUserGroups().IsMember("root", "root"));
    EXPECT_TRUE(platform::GetUserGroups().IsMember("librarian1", "staff"));
    EXPECT_FALSE(platform::GetUserGroups().IsMember("librarian1", "sudo"));
    EXPECT_FALSE(platform::GetUserGroups().IsMember("Librarian1", "staff"));
    using Question = std::pair<std::string, std::string>;
    EXPECT_EQ(fake->questions(), (std::vector<Question>{{"root", "root"},
                                                        {"librarian1", "staff"},
                                                        {"librarian1", "sudo"},
                                                        {"Librarian1", "staff"}}));
  }
  EXPECT_TRUE(platform::GetUserGroups().IsMember("root", "root"));
}

}  // namespace
