/*
 * Answers membership from a set of {user, group} pairs under one mutex, and logs every question in
 * order, whatever the answer.
 */
#include "platform/testing/fake_user_groups.h"

namespace platform {

void FakeUserGroups::AddMember(const std::string& user, const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a pair twice changes nothing.
  members_.insert({user, group});
}

bool FakeUserGroups::IsMember(const std::string& user, const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  questions_.push_back({user, group});
  return members_.count({user, group}) != 0;
}

std::vector<std::pair<std::string, std::string>> FakeUserGroups::questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

}  // namespace platform
