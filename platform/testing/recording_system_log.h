// The SystemLog of tests (platform/base/system_log.h): keeps what is
// written. Install it with SetSystemLogForTesting.
//
// Thread-safe: any thread may write while the test reads.

#ifndef RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_LOG_H_
#define RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_LOG_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/system_log.h"

namespace platform {

class RecordingSystemLog : public SystemLog {
 public:
  struct Line {
    LogPriority priority;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  void Write(LogPriority priority, std::string_view text) override;
  std::vector<Line> lines() const;
  // The texts alone, in order.
  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_TESTING_RECORDING_SYSTEM_LOG_H_
