// The UserGroups of tests: the accounts and their groups are what the test
// says, and the machine's databases are never read. Every question is
// recorded.
//
// Unscripted answer: nobody belongs to any group.
//
// Thread-safe: the code under test may ask from any thread while the test
// scripts and reads it.

#ifndef RAVELO_PLATFORM_TESTING_FAKE_USER_GROUPS_H_
#define RAVELO_PLATFORM_TESTING_FAKE_USER_GROUPS_H_

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist/user_groups.h"

namespace platform {

class FakeUserGroups : public UserGroups {
 public:
  // |user| belongs to |group| from now on.
  void AddMember(const std::string& user, const std::string& group);

  bool IsMember(const std::string& user, const std::string& group) override;

  // The questions asked, in order: {user, group}.
  std::vector<std::pair<std::string, std::string>> questions() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> members_;
  std::vector<std::pair<std::string, std::string>> questions_;
};

// Installs a FakeUserGroups for its lifetime and puts the default back after.
class ScopedFakeUserGroups {
 public:
  ScopedFakeUserGroups() { SetUserGroupsForTesting(&groups_); }
  ~ScopedFakeUserGroups() { SetUserGroupsForTesting(nullptr); }
  ScopedFakeUserGroups(const ScopedFakeUserGroups&) = delete;
  ScopedFakeUserGroups& operator=(const ScopedFakeUserGroups&) = delete;

  FakeUserGroups* operator->() { return &groups_; }
  FakeUserGroups& get() { return groups_; }

 private:
  FakeUserGroups groups_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_FAKE_USER_GROUPS_H_
