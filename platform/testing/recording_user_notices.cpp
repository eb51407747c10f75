/*
 * Records each Display, DisplayPersistent and Cancel as a Call under one mutex. DisplayPersistent
 * hands out references from a counter unless failure is scripted.
 */
#include "platform/testing/recording_user_notices.h"

namespace platform {

std::string RecordingUserNotices::Call::ToString() const {
  // Cancel shows only its reference, as "Cancel(2)".
  if (name == "Cancel")
    return name + "(" + std::to_string(ref) + ")";
  std::string text = name + "(" + notice.header + ", " + notice.message + ", " + notice.button +
                     ", " + (notice.timed ? "timed" : "untimed") + ")";
  // Only DisplayPersistent shows what it returned: " -> 2", or " -> none" when it failed.
  if (name == "DisplayPersistent")
    text += ref ? " -> " + std::to_string(ref) : " -> none";
  return text;
}

void RecordingUserNotices::Display(const UserNotice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{"Display", notice, 0});
}

std::optional<NoticeRef> RecordingUserNotices::DisplayPersistent(const UserNotice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failure records 0 and leaves the counter alone, so success, failure, success yields 1, then
  // nullopt, then 2.
  uint64_t ref = persistent_fails_ ? 0 : ++last_ref_;
  calls_.push_back(Call{"DisplayPersistent", notice, ref});
  if (!ref)
    return std::nullopt;
  return NoticeRef{ref};
}

void RecordingUserNotices::Cancel(NoticeRef ref) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty notice is recorded, since Cancel carries none.
  calls_.push_back(Call{"Cancel", UserNotice{}, static_cast<uint64_t>(ref)});
}

std::vector<RecordingUserNotices::Call> RecordingUserNotices::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingUserNotices::CallStrings() const {
  std::vector<std::string> strings;
  for (const Call& call : calls())
    strings.push_back(call.ToString());
  return strings;
}

void RecordingUserNotices::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingUserNotices::SetPersistentFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  persistent_fails_ = fails;
}

}  // namespace platform
