/*
 * Checks that ThrowLocatedException logs one error report naming the function, message, file and
 * line, and then throws an HXException whose text is the message alone. The fixture's log_
 * captures the report lines. SetUp and TearDown fix the report filter and format around each case
 * so expected lines have one shape and no case leaks its settings into later ones. Raise turns the
 * throw into the message text, so each case checks the returned text and the captured lines
 * together.
 */
#include "client/Utilities/ThrowLocatedException.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "tests/support/captured_log.h"

namespace {

using ::testing::ElementsAre;

using RecordingLog = ravelo_test::CapturedLog;

class ThrowLocatedExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before being changed so TearDown can put the process's format back.
    saved_format_ = GetReportFormat();
    SetReportFilter(kDefaultReportFilter);
    // A fixed format makes the captured lines independent of whatever format the process was using
    // before.
    SetReportFormat(kFormatType);
  }
  // The filter back to the process's default too (it has no getter): a case
  // narrows it, and the tests after it in the same process log through it.
  void TearDown() override {
    SetReportFilter(kDefaultReportFilter);
    SetReportFormat(saved_format_);
  }

  // The message of the exception raised, or "(nothing raised)".
  static std::string Raise(const char* file,
                           unsigned int line,
                           const char* function,
                           const char* message) {
    try {
      ThrowLocatedException(file, line, function, message);
    } catch (const HXException& exception) {
      return exception.GetMessageText();
    }
    // Reached only when the call returns instead of throwing; the sentinel then shows up as a
    // mismatched message rather than as an exception escaping the test.
    return "(nothing raised)";
  }

  // Holds the captured report lines for the fixture's lifetime; cases read them through lines().
  RecordingLog log_;
  uint32_t saved_format_ = 0;
};

TEST_F(ThrowLocatedExceptionTest, LogsWhereAndRaisesTheMessageAlone) {
  EXPECT_EQ("mState is invalid",
            Raise("client/Sessions/Session", 412, "CSession::Complete", "mState is invalid"));
  // One report, split into the function and message line, a blank line, then the location line.
  EXPECT_THAT(log_.lines(),
              ElementsAre("[e] CSession::Complete - mState is invalid\n"
                          "\n"
                          "File client/Sessions/Session, Function CSession::Complete, "
                          "Line 412\n"));
}

TEST_F(ThrowLocatedExceptionTest, ReportedAsAnErrorOfTheApplication) {
  // Errors pass even a filter that keeps nothing else.
  SetReportFilter({3, kCategoryApplication, kTypeError, 0});
  Raise("f", 1, "F", "m");
  EXPECT_EQ(1u, log_.lines().size());
  // This filter keeps warnings, info and debug but drops errors, so the count staying at 1 shows
  // the report is sent only as an error.
  SetReportFilter({3, kCategoryApplication, kTypeWarning | kTypeInfo | kTypeDebug, 5});
  Raise("f", 1, "F", "m");
  EXPECT_EQ(1u, log_.lines().size());
}

TEST_F(ThrowLocatedExceptionTest, NullTextsCountAsEmpty) {
  // Null file, function and message are logged and raised as empty texts, while the line number
  // still prints.
  EXPECT_EQ("", Raise(nullptr, 7, nullptr, nullptr));
  EXPECT_THAT(log_.lines(), ElementsAre("[e]  - \n\nFile , Function , Line 7\n"));
}

TEST_F(ThrowLocatedExceptionTest, MessageIsNeverAFormat) {
  // The largest 32-bit unsigned value prints in full rather than as a negative number, and the
  // percent signs pass through unchanged, in both the raised text and the log.
  EXPECT_EQ("bad %s %n", Raise("x.cpp", 4294967295u, "F::G", "bad %s %n"));
  EXPECT_THAT(log_.lines(),
              ElementsAre("[e] F::G - bad %s %n\n\nFile x.cpp, Function F::G, Line 4294967295\n"));
}

TEST_F(ThrowLocatedExceptionTest, RaisedOnTheCallingThread) {
  std::string message;
  // The throw and catch both happen on the worker; join() must come before message is read.
  std::thread worker(
      [&message]() { message = Raise("w.cpp", 3, "W::Run", "OldState is invalid"); });
  worker.join();
  EXPECT_EQ("OldState is invalid", message);
}

}  // namespace
