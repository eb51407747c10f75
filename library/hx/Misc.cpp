#include "library/hx/Misc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/check.h"
#include "platform/host/host_info.h"

namespace {

constexpr size_t kCommandOutputLimit = 1024;
constexpr int kOSVersionLimit = 64;
// Bound on the texts remembered for the once-only warning of FormatString.
constexpr size_t kMaxRememberedFormats = 256;

std::atomic<HXStringLoader*> gStringLoader{nullptr};

// Ids and texts already warned about. Never destroyed: threads may format
// while the process exits.
struct WarnedTexts {
  std::mutex mutex;
  std::set<uint32_t> ids;
  std::set<std::u16string> formats;
};

WarnedTexts& Warned() {
  static WarnedTexts* warned = new WarnedTexts();
  return *warned;
}

bool FirstWarningForId(uint32_t id) {
  WarnedTexts& warned = Warned();
  std::lock_guard<std::mutex> lock(warned.mutex);
  return warned.ids.insert(id).second;
}

bool FirstWarningForFormat(const std::u16string& format) {
  WarnedTexts& warned = Warned();
  std::lock_guard<std::mutex> lock(warned.mutex);
  if (warned.formats.count(format) != 0) {
    return false;
  }
  if (warned.formats.size() < kMaxRememberedFormats) {
    warned.formats.insert(format);
  }
  return true;
}

}  // namespace

// --- Trace scope ---

HXTraceScope::HXTraceScope(const char* name, uint32_t level, uint32_t category)
    : mName(name), mCategory(category), mLevel(level) {
  ReportCategoryDebug(mCategory, mLevel, "-> %s", mName.c_str());
}

HXTraceScope::~HXTraceScope() {
  ReportCategoryDebug(mCategory, mLevel, "<- %s", mName.c_str());
}

// --- Texts by id ---

void SetStringLoader(HXStringLoader* loader) {
  gStringLoader.store(loader, std::memory_order_release);
}

CString LoadString(uint32_t id) {
  HXStringLoader* loader = gStringLoader.load(std::memory_order_acquire);
  // No text can be loaded before start-up has installed the loader.
  RAVELO_CHECK(loader != nullptr);
  return loader->LoadString(id);
}

CString FormatResourceWithArgs(uint32_t id, const hx::TypedFormatArg* args, size_t count) {
  bool matched = true;
  CString text = hx::TypedFormat(LoadString(id).GetUnicode(), args, count, &matched);
  if (!matched && FirstWarningForId(id)) {
    ReportWarning("Text %u does not match its arguments; it is shown unformatted.", id);
  }
  return text;
}

CString FormatStringWithArgs(const CString& format, const hx::TypedFormatArg* args, size_t count) {
  bool matched = true;
  CString text = hx::TypedFormat(format.GetUnicode(), args, count, &matched);
  if (!matched && FirstWarningForFormat(format.GetUnicode())) {
    ReportWarning("Format \"%s\" does not match its arguments; it is shown unformatted.",
                  EscapeForLog(format.c_str()).c_str());
  }
  return text;
}

// --- Commands and host facts ---

CString RunCommand(const char* command) {
  if (command == nullptr) {
    return CString();
  }
  // "e": the pipe is not inherited by commands other threads start meanwhile.
  FILE* pipe = popen(command, "re");
  if (pipe == nullptr) {
    return CString();
  }
  char buffer[kCommandOutputLimit + 1] = {};
  size_t total = 0;
  while (total < kCommandOutputLimit) {
    size_t got = fread(buffer + total, 1, kCommandOutputLimit - total, pipe);
    if (got == 0) {
      break;  // end of output or an error: keep what was read
    }
    total += got;
  }
  // Closing our end first means a command with more to say gets EPIPE
  // instead of blocking pclose for ever.
  pclose(pipe);
  if (total == 0) {
    return CString();
  }
  return CString(buffer);
}

CString GetShortHostName() {
  std::string name = platform::GetHostInfo().HostName();
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    name.resize(dot);
  }
  return CString::FromUtf8(name);
}

CString GetOSVersionString() {
  platform::OsVersion version = platform::GetHostInfo().GetOsVersion();
  CString name = CString::FromUtf8(version.name);
  CString number = CString::FromUtf8(version.version);
  CString build = CString::FromUtf8(version.build);
  name.TrimWhitespace();
  number.TrimWhitespace();
  build.TrimWhitespace();
  // "%s %s (%s)", joined rather than printed so that characters beyond
  // Latin-1 survive.
  CString text = name + " " + number + " (" + build + ")";
  return text.Left(kOSVersionLimit);
}

int32_t GetClientTypeCode() {
  return 8;
}
