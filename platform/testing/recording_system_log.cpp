/*
 * Keeps each written line, with its priority and text, in order under one mutex.
 */
#include "platform/testing/recording_system_log.h"

namespace platform {

void RecordingSystemLog::Write(LogPriority priority, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The text is copied, since the view may not outlive the call.
  lines_.push_back(Line{priority, std::string(text)});
}

std::vector<RecordingSystemLog::Line> RecordingSystemLog::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> RecordingSystemLog::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const Line& line : lines_)
    texts.push_back(line.text);
  return texts;
}

}  // namespace platform
