// The system's log, captured by a test: a sink that keeps every write
// (each whole line, or the hex text of a data report) while it lives.
//
// It may open the report filter and set the report format for its life;
// whatever it changed is put back when it goes (the filter, which has no
// getter, to the system's default), so the next test case starts with the
// log as the process started it.
//
//   ravelo_test::CapturedLog log(ravelo_test::CapturedLog::kEverything);
//   ...
//   EXPECT_TRUE(log.Contains("refused"));
//
// For test binaries that link the hx library. Any thread may write to it
// (servers and listeners of a test log from theirs); the test reads it. A
// class derived from it (to fix its filter) unregisters in its own
// destructor, before the object stops being one, as every sink does.

#ifndef RAVELO_TESTS_SUPPORT_CAPTURED_LOG_H_
#define RAVELO_TESTS_SUPPORT_CAPTURED_LOG_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/hx/Log.h"

namespace ravelo_test {

class CapturedLog : public HXLog {
 public:
  // Every type and level of the protocol library's and the application's
  // categories.
  static constexpr ReportFilter kEverything = {
      kFilterCategory | kFilterType, kCategoryApplication | kCategoryHXCom,
      kTypeError | kTypeWarning | kTypeInfo | kTypeDebug, 99};

  // The filter and the format in force stay as they are.
  CapturedLog() : CapturedLog(std::nullopt) {}
  // |filter| (and |format|, when given) are in force while it lives.
  explicit CapturedLog(std::optional<ReportFilter> filter,
                       std::optional<uint32_t> format = std::nullopt)
      : HXLog("capture", kDeferRegistration),
        format_(GetReportFormat()),
        filtered_(filter.has_value()) {
    if (filter)
      SetReportFilter(*filter);
    if (format)
      SetReportFormat(*format);
    Register();
  }
  ~CapturedLog() override {
    Unregister();
    if (filtered_)
      SetReportFilter(kDefaultReportFilter);
    SetReportFormat(format_);
  }

  void Write(const char* text) override {
    std::lock_guard<std::mutex> lock(Mutex());
    writes_.push_back(text);
  }

  // Forgets what was written so far.
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    writes_.clear();
  }

  // Each write, in order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return writes_;
  }
  // All of them, run together.
  std::string Text() const {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string text;
    for (const std::string& write : writes_)
      text += write;
    return text;
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  size_t Count(const std::string& part) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

 private:
  // One lock for every capture, at an address no object of a later test
  // case takes: the thread checker keeps the lock order of a mutex whose end
  // it does not see, and would take a capture's lock on the stack for a lock
  // of the code under test made at the same address in a later case.
  static std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
  }

  const uint32_t format_;
  const bool filtered_;
  std::vector<std::string> writes_;
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_CAPTURED_LOG_H_
