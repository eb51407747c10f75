// RaveloEnabler: run as root by the setup assistant, it switches the console
// log-in between the login window's mechanisms and the Ravelo plug-in's, or
// writes one preference of "com.halvex.ravelo" and announces the write.
//
//   RaveloEnabler enable | disable | <any other word>
//   RaveloEnabler <preference key> <value>
//
// "enable" in any case of letters enables; any other single word disables,
// except a first argument that starts with "-" (-h, --help, a mistyped
// option): that prints the usage and changes nothing, so an administrator
// asking for help never switches the log-in off.
// Arguments must be valid UTF-8; a preference's key and value may hold no
// control character but tab and line feed (the preference files are XML).
//
// Exit status:
//   0  done (also when the notification could not be posted: a warning)
//   1  no argument, or a first argument that starts with "-" (the usage)
//   2  not running as root
//   3  three or more arguments
//   4  an empty preference key, an argument that is not valid UTF-8, or a
//      key or value with a control character other than tab or line feed
//   5  the right or the preference could not be written
//
// Every message goes to the standard error output and the system log.

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "client/LoginRight/RVEnabler.h"
#include "client/Shared/RVSharedNames.h"
#include "platform/base/system_log.h"
#include "platform/bus/bus_signal.h"
#include "platform/host/host_info.h"
#include "platform/plist/preferences.h"

namespace {

enum ExitStatus : int {
  kDone = 0,
  kNoArgument = 1,
  kNotRoot = 2,
  kTooManyArguments = 3,
  kInvalidArgument = 4,
  kFailed = 5,
};

constexpr char kEnableWord[] = "enable";

constexpr char kUsage[] =
    "Usage: RaveloEnabler enable | disable\n"
    "       RaveloEnabler <preference key> <value>\n"
    "\n"
    "Run as root. \"enable\" (in any case of letters) switches the console\n"
    "log-in to Ravelo; any other word switches it back to the system's own.\n"
    "With a key and a value, writes that preference of \"com.halvex.ravelo\"\n"
    "(for example: RaveloEnabler \"Client Logging Enabled\" 1).\n"
    "\n"
    "Exit status: 0 done, 1 no argument or an option such as --help (nothing\n"
    "is changed), 2 not root, 3 too many arguments, 4 an invalid argument,\n"
    "5 the right or the preference could not be written.\n";

bool IsValidUtf8(std::string_view text) {
  int32_t length = static_cast<int32_t>(text.size());
  if (static_cast<size_t>(length) != text.size())
    return false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0)
      return false;
  }
  return true;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i])
      return false;
  }
  return true;
}

int Refuse(int status, const std::string& message) {
  platform::GetSystemLog().Write(platform::LogPriority::kError, message);
  return status;
}

// The process's user id becomes 0; fails unless it was started as root.
bool BecomeRoot() {
  return platform::GetHostInfo().IsRoot() && setuid(0) == 0;
}

int SwitchLogin(const std::string& word) {
  if (!IsValidUtf8(word))
    return Refuse(kInvalidArgument, "Invalid argument, must be valid UTF-8.");
  if (!BecomeRoot())
    return Refuse(kNotRoot, "RaveloEnabler must be run as root.");
  if (!RVEnabler().SetEnabled(EqualsIgnoringCase(word, kEnableWord)))
    return Refuse(kFailed, "Failed to enable Ravelo Client.");
  return kDone;
}

int WritePreference(const std::string& key, const std::string& value) {
  if (key.empty() || !IsValidUtf8(key))
    return Refuse(kInvalidArgument, key.empty() ? "Invalid preference name, must not be empty."
                                                : "Invalid preference name, must be valid UTF-8.");
  if (!IsValidUtf8(value))
    return Refuse(kInvalidArgument, "Invalid preference value, must be valid UTF-8.");
  if (!RVEnabler::IsStorablePreferenceText(key))
    return Refuse(kInvalidArgument, "Invalid preference name, must not hold control characters.");
  if (!RVEnabler::IsStorablePreferenceText(value))
    return Refuse(kInvalidArgument, "Invalid preference value, must not hold control characters.");
  if (!BecomeRoot())
    return Refuse(kNotRoot, "RaveloEnabler must be run as root.");
  if (!platform::Preferences::SetString(kRaveloPreferencesDomain, key, value)) {
    return Refuse(kFailed, "Failed to write the preference \"" + key +
                               "\": " + platform::Preferences::LastError());
  }
  platform::BusSignalResult posted =
      platform::PostSystemBusSignal(platform::kTouchedSettingsSignal);
  if (posted.error != platform::BusSignalError::kNone) {
    platform::GetSystemLog().Write(platform::LogPriority::kWarning,
                                   "Could not announce the changed settings: " + posted.message);
  }
  return kDone;
}

int RunEnabler(const std::vector<std::string>& args) {
  if (!args.empty() && args[0].starts_with('-')) {
    fputs(kUsage, stderr);
    return kNoArgument;
  }
  switch (args.size()) {
    case 0:
      return Refuse(kNoArgument, "Not enough arguments.");
    case 1:
      return SwitchLogin(args[0]);
    case 2:
      return WritePreference(args[0], args[1]);
    default:
      return Refuse(kTooManyArguments, "Too many arguments.");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunEnabler(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
