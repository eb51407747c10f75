#include "platform/plist/user_groups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

std::atomic<UserGroups*> g_installed{nullptr};

UserGroups& TheDefault() {
  // Never destroyed: threads may still ask while the process exits.
  static UserGroups* groups = new LinuxUserGroups;
  return *groups;
}

// A buffer size for the reentrant look-ups: what the system suggests, or a
// generous guess when it has no opinion.
size_t InitialBufferSize(int name) {
  const long suggested = sysconf(name);
  return suggested > 0 ? static_cast<size_t>(suggested) : 16384;
}

// The look-ups report a buffer that is too small with ERANGE; entries with
// very long member lists need more. Stop growing at a limit, so that a broken
// name service cannot make us allocate without end.
constexpr size_t kMaxBufferSize = 1 << 22;

// Runs a reentrant look-up (getpwnam_r, getgrnam_r) with a buffer that grows
// while the look-up says it is too small. True when the entry was found.
template <class Entry, class LookUp>
bool LookUpEntry(int sizeName, LookUp lookUp, Entry* entry) {
  std::vector<char> buffer(InitialBufferSize(sizeName));
  for (;;) {
    Entry* found = nullptr;
    const int error = lookUp(entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxBufferSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found != nullptr;
  }
}

bool LookUpUser(const std::string& name, gid_t* primary_group) {
  passwd entry{};
  const bool found = LookUpEntry(
      _SC_GETPW_R_SIZE_MAX,
      [&](passwd* e, char* buffer, size_t size, passwd** result) {
        return getpwnam_r(name.c_str(), e, buffer, size, result);
      },
      &entry);
  if (found)
    *primary_group = entry.pw_gid;
  return found;
}

bool LookUpGroup(const std::string& name, gid_t* gid) {
  group entry{};
  const bool found = LookUpEntry(
      _SC_GETGR_R_SIZE_MAX,
      [&](group* e, char* buffer, size_t size, group** result) {
        return getgrnam_r(name.c_str(), e, buffer, size, result);
      },
      &entry);
  if (found)
    *gid = entry.gr_gid;
  return found;
}

}  // namespace

bool LinuxUserGroups::IsMember(const std::string& user, const std::string& group) {
  if (user.empty() || group.empty())
    return false;
  gid_t primary = 0;
  gid_t wanted = 0;
  if (!LookUpUser(user, &primary) || !LookUpGroup(group, &wanted))
    return false;
  if (primary == wanted)
    return true;
  // getgrouplist reports the count it needs when the list is too short.
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.c_str(), primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      break;
    }
    if (count <= static_cast<int>(groups.size()) || static_cast<size_t>(count) > kMaxBufferSize)
      return false;
    groups.resize(static_cast<size_t>(count));
  }
  for (gid_t gid : groups) {
    if (gid == wanted)
      return true;
  }
  return false;
}

UserGroups& GetUserGroups() {
  UserGroups* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : TheDefault();
}

void SetUserGroupsForTesting(UserGroups* groups) {
  g_installed.store(groups, std::memory_order_release);
}

}  // namespace platform
