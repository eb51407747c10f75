// Who belongs to which group in the system's user and group databases (the
// passwd and group databases through the C library, so files, LDAP or
// whatever the name service is set up with). The daemon asks it whether the
// account named at the login window is one of the computer's administrators.
//
// Every caller asks the one installed UserGroups. A process that installs
// nothing gets the LinuxUserGroups below: it only reads the databases, so it
// is also safe in tests, but tests install a FakeUserGroups
// (platform/testing/fake_user_groups.h) so that their answers do not depend on the
// machine.
//
// Thread-safe: the installed object is fixed before threads start (a test
// installs its own before it starts any); implementations may be called from
// any thread.

#ifndef RAVELO_PLATFORM_PLIST_USER_GROUPS_H_
#define RAVELO_PLATFORM_PLIST_USER_GROUPS_H_

#include <string>

namespace platform {

class UserGroups {
 public:
  virtual ~UserGroups() = default;

  // True when |user| names an account of the user database and that account
  // belongs to |group|, as its primary group or as a supplementary one.
  // False for an unknown user or group, an empty name, or databases that
  // cannot be read. Names are compared exactly, as the system does.
  virtual bool IsMember(const std::string& user, const std::string& group) = 0;
};

// The real databases: getpwnam_r for the account and its primary group,
// getgrnam_r for the group, getgrouplist for the supplementary groups. May
// block as long as the name service does.
class LinuxUserGroups : public UserGroups {
 public:
  bool IsMember(const std::string& user, const std::string& group) override;
};

// The installed implementation. Never null.
UserGroups& GetUserGroups();

// Installs |groups| (not owned) for the whole process; nullptr puts back the
// default. Tests only.
void SetUserGroupsForTesting(UserGroups* groups);

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_USER_GROUPS_H_
