#include "library/hx/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/hx/Blob.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CSingleLock.h"
#include "platform/base/check.h"
#include "platform/base/journal_stream.h"
#include "platform/base/log_text.h"
#include "platform/time/clock.h"

namespace {

// The line buffer on the caller's stack, and how much of it prefix and text
// may fill: two bytes stay for the line feed and the terminating NUL (and one
// more, as the system has always cut its lines at 253).
constexpr size_t kLineBufferSize = 256;
constexpr size_t kMaxLineText = 253;

// Lives from first use until the process has gone: threads may still report
// while static destructors run.
class LogRegistry {
 public:
  static LogRegistry& Get() {
    static LogRegistry* registry = new LogRegistry();
    return *registry;
  }

  CCriticalSection& Lock() { return mLock; }
  // The caller holds Lock().
  std::vector<HXLog*>& Sinks() { return mSinks; }

  std::atomic<uint32_t> mFormat{kFormatTime};
  std::atomic<uint32_t> mFilterFlags{kDefaultReportFilter.flags};
  std::atomic<uint32_t> mFilterCategoryMask{kDefaultReportFilter.categoryMask};
  std::atomic<uint32_t> mFilterTypeMask{kDefaultReportFilter.typeMask};
  std::atomic<uint32_t> mFilterMaxLevel{kDefaultReportFilter.maxLevel};

 private:
  LogRegistry() = default;

  CCriticalSection mLock;
  std::vector<HXLog*> mSinks;
};

std::atomic<LogThreadIdFunction> gThreadIdFunction{nullptr};

const void* CurrentThreadId() {
  LogThreadIdFunction function = gThreadIdFunction.load(std::memory_order_relaxed);
  if (function != nullptr) {
    return function();
  }
  return reinterpret_cast<const void*>(pthread_self());
}

// Appends to |line| (holding |*length| bytes) as much as fits in the text
// limit; snprintf's own cut is what the limit asks for.
void AppendField(char* line, size_t* length, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void AppendField(char* line, size_t* length, const char* format, ...) {
  if (*length >= kMaxLineText) {
    return;
  }
  va_list args;
  va_start(args, format);
  int written = vsnprintf(line + *length, kMaxLineText + 1 - *length, format, args);
  va_end(args);
  if (written > 0) {
    *length = std::min(kMaxLineText, *length + static_cast<size_t>(written));
  }
}

// Appends |count| bytes of |text| as AppendField would: as much as fits in
// the text limit. The fixed parts of the prefix go this way; a vsnprintf
// costs more than the rest of such a field.
void AppendText(char* line, size_t* length, const char* text, size_t count) {
  if (*length >= kMaxLineText) {
    return;
  }
  count = std::min(count, kMaxLineText - *length);
  memcpy(line + *length, text, count);
  *length += count;
  line[*length] = '\0';
}

void AppendCategoryLabel(char* line, size_t* length, uint32_t category) {
  if (category == kCategoryHX) {
    AppendText(line, length, "CHX   ", 6);
  } else if (category == kCategoryHXCom) {
    AppendText(line, length, "CHXCom", 6);
  } else {
    AppendField(line, length, "C%05X", category);
  }
}

// The wall clock's current second as "HH:MM:SS". Reading the date and the
// zone and running strftime once a second rather than on every line is most
// of what a time stamp costs; the text is kept per thread, and made again
// when the second or TZ changes (a change of zone shows at once, as dates
// show it).
const char* CurrentClockText() {
  struct ClockText {
    int64_t second = INT64_MIN;
    bool tzSet = false;
    char tz[64] = {};
    char text[16] = {};
  };
  // Trivially destructible: a line may be reported while the thread exits.
  static thread_local ClockText cache;
  const int64_t micros = platform::GetClock().WallMicros();
  const int64_t second = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  const char* tz = getenv("TZ");
  const bool tzFits = tz == nullptr || strlen(tz) < sizeof(cache.tz);
  if (second == cache.second && tzFits && (tz != nullptr) == cache.tzSet &&
      (tz == nullptr || strcmp(tz, cache.tz) == 0)) {
    return cache.text;
  }
  const CString text = COleDateTime::GetCurrentTime().Format("%H:%M:%S");
  snprintf(cache.text, sizeof(cache.text), "%s", text.c_str());
  // A zone name too long to keep is never matched: such lines read the date
  // every time.
  cache.second = tzFits ? second : INT64_MIN;
  cache.tzSet = tz != nullptr;
  snprintf(cache.tz, sizeof(cache.tz), "%s", tz != nullptr && tzFits ? tz : "");
  return cache.text;
}

// Builds the prefix (steps 1 and 2 of a line); returns its length.
size_t BuildPrefix(char* line, uint32_t reportFormat, uint32_t category, uint32_t type) {
  size_t length = 0;
  line[0] = '\0';
  if (reportFormat == 0) {
    return 0;
  }
  line[length++] = '[';
  line[length] = '\0';
  auto separate = [&]() {
    if (length > 1) {
      AppendText(line, &length, " ", 1);
    }
  };
  if (reportFormat & kFormatTime) {
    const char* clock = CurrentClockText();
    const int milliseconds =
        static_cast<int>((platform::GetClock().MonotonicMicros() / 1000) % 1000);
    separate();
    AppendText(line, &length, clock, strlen(clock));
    if (milliseconds >= 0) {
      // As ":%.3d" writes them.
      const char stamp[4] = {':', static_cast<char>('0' + milliseconds / 100),
                             static_cast<char>('0' + milliseconds / 10 % 10),
                             static_cast<char>('0' + milliseconds % 10)};
      AppendText(line, &length, stamp, sizeof(stamp));
    } else {
      AppendField(line, &length, ":%.3d", milliseconds);
    }
  }
  if (reportFormat & kFormatProcess) {
    // No process serial numbers here: the process id in the low word
    // identifies the process as well.
    uint64_t process = static_cast<uint64_t>(getpid());
    separate();
    AppendField(line, &length, "P%.8x%.8x", static_cast<unsigned>(process >> 32),
                static_cast<unsigned>(process & 0xFFFFFFFFu));
  }
  if (reportFormat & kFormatThread) {
    separate();
    AppendField(line, &length, "T%p", CurrentThreadId());
  }
  if (reportFormat & kFormatCategory) {
    separate();
    AppendCategoryLabel(line, &length, category);
  }
  if (reportFormat & kFormatType) {
    static const char kTypeLetters[] = "?eweiewedewe";
    separate();
    AppendText(line, &length, &kTypeLetters[type < 12 ? type : 0], 1);
  }
  AppendText(line, &length, "] ", 2);
  return length;
}

}  // namespace

// --- Sinks ---

HXLog::HXLog(const char* LogName) : HXLog(LogName, kDeferRegistration) {
  Register();
}

HXLog::HXLog(const char* LogName, DeferRegistration) {
  RAVELO_CHECK(LogName != nullptr);
  mName = LogName;
}

HXLog::~HXLog() {
  Unregister();
}

void HXLog::Register() {
  LogRegistry& registry = LogRegistry::Get();
  CSingleLock lock(&registry.Lock(), true);
  registry.Sinks().push_back(this);
}

void HXLog::Unregister() {
  LogRegistry& registry = LogRegistry::Get();
  CSingleLock lock(&registry.Lock(), true);
  std::vector<HXLog*>& sinks = registry.Sinks();
  auto it = std::find(sinks.begin(), sinks.end(), this);
  if (it != sinks.end()) {
    sinks.erase(it);
  }
}

HXFileLog::HXFileLog(const char* path, bool truncate)
    : HXLog(path, kDeferRegistration), mTruncate(truncate) {
  Register();
}

HXFileLog::~HXFileLog() {
  // Out of the registry first, so no report can reach a closed descriptor.
  Unregister();
  if (mFileDescriptor >= 0) {
    close(mFileDescriptor);
    mFileDescriptor = -1;
  }
}

void HXFileLog::Write(const char* text) {
  if (mFileDescriptor < 0) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (mTruncate) {
      flags |= O_TRUNC;
    }
    mFileDescriptor = open(GetName().c_str(), flags, 0640);
    if (mFileDescriptor < 0) {
      return;  // The line is lost; the log is the only place to say so.
    }
  }
  ssize_t ignored = write(mFileDescriptor, text, strlen(text));
  (void)ignored;
}

// --- Filter and format ---

bool IsReportFiltered(uint32_t category, uint32_t type, uint32_t level) {
  LogRegistry& registry = LogRegistry::Get();
  uint32_t flags = registry.mFilterFlags.load(std::memory_order_relaxed);
  if ((flags & kFilterCategory) &&
      (category & registry.mFilterCategoryMask.load(std::memory_order_relaxed)) == 0) {
    return true;
  }
  if ((flags & kFilterType) &&
      (type & registry.mFilterTypeMask.load(std::memory_order_relaxed)) == 0) {
    return true;
  }
  return registry.mFilterMaxLevel.load(std::memory_order_relaxed) < level;
}

uint32_t GetReportFormat() {
  return LogRegistry::Get().mFormat.load(std::memory_order_relaxed);
}

void SetReportFormat(uint32_t format) {
  LogRegistry::Get().mFormat.store(format, std::memory_order_relaxed);
}

void SetReportFilter(const ReportFilter& filter) {
  LogRegistry& registry = LogRegistry::Get();
  registry.mFilterFlags.store(filter.flags, std::memory_order_relaxed);
  registry.mFilterCategoryMask.store(filter.categoryMask, std::memory_order_relaxed);
  registry.mFilterTypeMask.store(filter.typeMask, std::memory_order_relaxed);
  registry.mFilterMaxLevel.store(filter.maxLevel, std::memory_order_relaxed);
}

// --- Line building ---

void ReportEx(uint32_t category,
              uint32_t Type,
              const char* format,
              va_list ArgsPtr,
              const void* data,
              uint32_t dataLength) {
  RAVELO_CHECK(Type == kTypeError || Type == kTypeWarning || Type == kTypeInfo ||
               Type == kTypeDebug);
  LogRegistry& registry = LogRegistry::Get();

  char line[kLineBufferSize];
  size_t length =
      BuildPrefix(line, registry.mFormat.load(std::memory_order_relaxed), category, Type);
  if (format != nullptr && length < kMaxLineText) {
    va_list args;
    va_copy(args, ArgsPtr);
    int written = vsnprintf(line + length, kMaxLineText + 1 - length, format, args);
    va_end(args);
    if (written > 0) {
      length = std::min(kMaxLineText, length + static_cast<size_t>(written));
    }
  }
  if (length == 0 || line[length - 1] != '\n') {
    line[length++] = '\n';
  }
  line[length] = '\0';

  CString hex;
  if (data != nullptr && dataLength != 0) {
    hex = HXBlob::ToHexString(data, dataLength);
  }

  CSingleLock lock(&registry.Lock(), true);
  for (HXLog* sink : registry.Sinks()) {
    sink->Write(line);
    if (!hex.IsEmpty()) {
      sink->Write(hex.c_str());
    }
  }
}

// --- Front ends ---

void ReportError(const char* format, ...) {
  if (IsReportFiltered(kCategoryApplication, kTypeError, 0)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(kCategoryApplication, kTypeError, format, args, nullptr, 0);
  va_end(args);
}

void ReportWarning(const char* format, ...) {
  if (IsReportFiltered(kCategoryApplication, kTypeWarning, 0)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(kCategoryApplication, kTypeWarning, format, args, nullptr, 0);
  va_end(args);
}

void ReportInfo(const char* format, ...) {
  if (IsReportFiltered(kCategoryApplication, kTypeInfo, 0)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(kCategoryApplication, kTypeInfo, format, args, nullptr, 0);
  va_end(args);
}

void ReportDebug(uint32_t level, const char* format, ...) {
  if (IsReportFiltered(kCategoryApplication, kTypeDebug, level)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(kCategoryApplication, kTypeDebug, format, args, nullptr, 0);
  va_end(args);
}

void ReportCategoryError(uint32_t category, const char* format, ...) {
  if (IsReportFiltered(category, kTypeError, 0)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(category, kTypeError, format, args, nullptr, 0);
  va_end(args);
}

void ReportCategoryDebug(uint32_t category, uint32_t level, const char* format, ...) {
  if (IsReportFiltered(category, kTypeDebug, level)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(category, kTypeDebug, format, args, nullptr, 0);
  va_end(args);
}

void ReportCategoryData(uint32_t category,
                        uint32_t level,
                        const HXBlob& data,
                        const char* format,
                        ...) {
  if (IsReportFiltered(category, kTypeDebug, level)) {
    return;
  }
  va_list args;
  va_start(args, format);
  ReportEx(category, kTypeDebug, format, args, data.GetData(), data.GetSize());
  va_end(args);
}

namespace {

// ReportEx through a format of its own, for a text expanded already.
void ReportExpanded(uint32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportExpanded(uint32_t type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportEx(kCategoryApplication, type, format, args, nullptr, 0);
  va_end(args);
}

// The report type of the file log for a journal priority: the log has no
// notice.
uint32_t ReportTypeOf(platform::LogPriority priority) {
  switch (priority) {
    case platform::LogPriority::kError:
      return kTypeError;
    case platform::LogPriority::kWarning:
      return kTypeWarning;
    case platform::LogPriority::kNotice:
    case platform::LogPriority::kInfo:
      return kTypeInfo;
    case platform::LogPriority::kDebug:
      return kTypeDebug;
  }
  return kTypeError;
}

}  // namespace

void ReportToJournal(platform::LogPriority priority, const char* format, ...) {
  char text[kJournalTextLimit + 1];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written < 0) {
    return;
  }
  platform::WriteStandardErrorLine(priority, text);
  const uint32_t type = ReportTypeOf(priority);
  if (!IsReportFiltered(kCategoryApplication, type, 0)) {
    ReportExpanded(type, "%s", text);
  }
}

// --- Helpers ---

CString EscapeForLog(const char* text) {
  if (text == nullptr) {
    return CString("(null)");
  }
  return CString(platform::PrintableForLog(text).c_str());
}

void SetLogThreadIdForTesting(LogThreadIdFunction function) {
  gThreadIdFunction.store(function, std::memory_order_relaxed);
}
