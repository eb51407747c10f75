// The log of every program of the system: a process-wide registry of sinks,
// a filter that decides which reports are written, and the front ends through
// which all code reports errors, warnings, information and debug traces.
//
// Nothing is written until some code creates a sink (an HXLog); the daemon
// makes one HXFileLog and sets the filter and prefix fields once at start-up.
// Each report that passes the filter becomes one line "[prefix] text\n" of at
// most 253 bytes before the line feed, written to every sink in registration
// order under the registry's lock, so lines of different threads never mix.
//
// The registry is made on first use and never destroyed, so threads still
// reporting while the process exits find it intact.
//
// Any thread may report. The format and the filter are set at start-up,
// before other threads report; they are read without the lock.
//
// Outside text (from a peer, a file, a preference, a user) is never a format:
// log it through "%s", escaped with EscapeForLog when it may hold control
// characters, so that it cannot forge or break log lines.

#ifndef RAVELO_LIBRARY_HX_LOG_H_
#define RAVELO_LIBRARY_HX_LOG_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "library/mfc/CString.h"
#include "platform/base/system_log.h"

class HXBlob;

// Report types (exactly one per report).
constexpr uint32_t kTypeError = 1;
constexpr uint32_t kTypeWarning = 2;
constexpr uint32_t kTypeInfo = 4;
constexpr uint32_t kTypeDebug = 8;

// Report categories in use. Any other bit value is allowed and labelled
// "C%05X".
constexpr uint32_t kCategoryApplication = 1;
constexpr uint32_t kCategoryHX = 0x10000;
constexpr uint32_t kCategoryHXCom = 0x20000;

// Prefix fields of a line (the report format), in the order they appear.
constexpr uint32_t kFormatTime = 1;
constexpr uint32_t kFormatProcess = 2;
constexpr uint32_t kFormatThread = 4;
constexpr uint32_t kFormatCategory = 8;
constexpr uint32_t kFormatType = 16;

// ReportFilter::flags bits.
constexpr uint32_t kFilterCategory = 1;
constexpr uint32_t kFilterType = 2;

struct ReportFilter {
  uint32_t flags;         // kFilterCategory | kFilterType
  uint32_t categoryMask;  // tested when flags has kFilterCategory
  uint32_t typeMask;      // tested when flags has kFilterType
  uint32_t maxLevel;      // always tested
};

// Only category-1 errors, warnings and information of level 0 pass.
constexpr ReportFilter kDefaultReportFilter = {3, 1, 7, 0};

// A log sink. Registered from construction to destruction; the registry does
// not own it. Write is called with one whole line (or one hex text) at a time,
// always under the registry's lock, so a sink is never written by two threads
// at once.
class HXLog {
 public:
  // Keeps the name and registers the sink. A null name stops the process.
  explicit HXLog(const char* LogName);
  HXLog(const HXLog&) = delete;
  HXLog& operator=(const HXLog&) = delete;
  virtual ~HXLog();

  virtual void Write(const char* text) = 0;

  const CString& GetName() const { return mName; }

 protected:
  // For derived classes whose Write must not run before their own members
  // are set: the sink is registered only when the derived constructor calls
  // Register().
  enum DeferRegistration { kDeferRegistration };
  HXLog(const char* LogName, DeferRegistration);
  void Register();
  // Removes the sink's first occurrence from the registry; a derived
  // destructor calls it before it tears down what Write uses. Idempotent.
  void Unregister();

 private:
  CString mName;
};

// Appends each line to a file with one write(). The file is opened on the
// first write (created mode 0640, never through a symbolic link) and kept
// open; a file that cannot be opened loses the line, and the next write tries
// again. |path| is a real path: callers resolve system paths under the root.
class HXFileLog : public HXLog {
 public:
  HXFileLog(const char* path, bool truncate);
  ~HXFileLog() override;

  void Write(const char* text) override;

 private:
  bool mTruncate;
  int mFileDescriptor = -1;
};

// Front ends: the format is expanded with the C library's printf rules, only
// when the report passes the filter.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportDebug(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportCategoryError(uint32_t category, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ReportCategoryDebug(uint32_t category, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes the line, then the data as upper-case hex digits as a second write
// to each sink (no prefix, no line end). An empty blob writes the line only.
void ReportCategoryData(uint32_t category,
                        uint32_t level,
                        const HXBlob& data,
                        const char* format,
                        ...) __attribute__((format(printf, 4, 5)));

// A report for the administrator, who reads it where the service manager
// keeps the program's output (the journal: `journalctl -p info`) whether or
// not a file log is on. The expanded text (at most kJournalTextLimit bytes)
// is written to standard error, whatever the filter says, as one line
// carrying |priority| when standard error is the journal
// (platform/base/journal_stream.h), and reported to the sinks as
// ReportError (kError), ReportWarning (kWarning), ReportInfo (kNotice,
// kInfo) or ReportDebug at level 0 (kDebug) would.
//
// Keep these few: the program's start and stop, why it will not run, what
// keeps it from its work. Everything else goes to the file log only, and a
// trace that must reach standard error goes there at kDebug.
constexpr size_t kJournalTextLimit = 1024;
void ReportToJournal(platform::LogPriority priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// True when the report is dropped.
bool IsReportFiltered(uint32_t category, uint32_t type, uint32_t level);

// Formats and writes one report whatever the filter says. |Type| must be one
// of the four types. |data| may be null when |dataLength| is 0.
void ReportEx(uint32_t category,
              uint32_t Type,
              const char* format,
              va_list ArgsPtr,
              const void* data,
              uint32_t dataLength) __attribute__((format(printf, 3, 0)));

uint32_t GetReportFormat();
void SetReportFormat(uint32_t format);
// Replaces the whole filter; there is no getter.
void SetReportFilter(const ReportFilter& filter);

// Outside text made safe for a log line, by the system's one escaper
// (platform::PrintableForLog): control characters (and DEL) become "\n",
// "\r", "\t" or "\xHH", a backslash becomes "\\", so the text can neither
// end a line early nor pass for one of the system's own. Null gives "(null)".
// Use as ReportError("Bad name: %s", EscapeForLog(name).c_str()).
CString EscapeForLog(const char* text);

// Test seam: the thread identifier printed by kFormatThread. Null puts the
// real one (pthread_self) back. Set before threads report.
using LogThreadIdFunction = const void* (*)();
void SetLogThreadIdForTesting(LogThreadIdFunction function);

#endif  // RAVELO_LIBRARY_HX_LOG_H_
