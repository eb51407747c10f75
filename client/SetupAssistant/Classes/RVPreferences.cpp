/*
 * Holds the assistant's view of the daemon's settings. Reads go straight to platform::Preferences,
 * with the Defaults table as the fallback, and every write goes through RunHelperWithArguments and
 * the privileged launcher. RunHelperWithArguments keeps has_run_, cannot_proceed_ and
 * tool_missing_, which decide whether the first failed launch ends the assistant. Init runs
 * WriteDefaults and then the version write, and both stop trying once cannot_proceed_ is set.
 * SetEnabled pairs the log-in right, read back through Enabled, with "Client Enabled", and
 * switches the right back when the key cannot follow.
 */
#include "client/SetupAssistant/Classes/RVPreferences.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "client/LoginRight/RVEnabler.h"
#include "client/LoginRight/RVSecurityEnabler.h"
#include "platform/base/system_log.h"
#include "platform/plist/plist_value.h"
#include "platform/plist/preferences.h"

const char RVPreferences::kAssistantVersion[] = RAVELO_ASSISTANT_VERSION;

namespace {

void Log(platform::LogPriority priority, const std::string& text) {
  platform::GetSystemLog().Write(priority, text);
}

}  // namespace

// Built on the first call; every later call returns the same vector, in seeding order.
const std::vector<RVPreferences::Default>& RVPreferences::Defaults() {
  // The address placeholders are names that never resolve (".invalid" is
  // reserved for that): the daemon uses the same one for its server until
  // the assistant stores the real address.
  static const std::vector<Default> defaults = {
      {kServerAddressKey, "ravelo-server.invalid"},
      {kServerPortKey, "2351"},
      {"Server Timeout", "30"},
      {"Server Ping Tries", "3"},
      {"Server Ping Timeout", "2"},
      {kDatabaseAddressKey, "ravelo-database.invalid"},
      {"Database Service Name", "hxdbserver"},
      {kDatabasePortKey, "2355"},
      {kDatabaseTimeoutKey, "30"},
      {kClientEnabledKey, "0"},
      {kClientVersionKey, "8.3.1"},
      {"Client Logging Enabled", "0"},
      {"Client Logging Filepath", "/Library/Logs/com.halvex.ravelo.daemon.log"},
      {"Client Screen Saver Enabled", "1"},
      {"Client Port", "28202"},
      {"Client Idle Timeout Override", "0"},
      {"Client Cache File Directory", "/Library/Caches"},
      // The group whose members may log on as administrators.
      {"Administrator Group", "sudo"},
  };
  return defaults;
}

RVPreferences::RVPreferences(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

RVPreferences::InitResult RVPreferences::Init() {
  WriteDefaults();
  // The first failed launch inside WriteDefaults sets cannot_proceed_, so the version write is
  // skipped and no second prompt is raised.
  if (!cannot_proceed_)
    SetString(kAssistantVersion, kClientVersionKey);
  return cannot_proceed_ ? InitResult::kCannotProceed : InitResult::kReady;
}

std::optional<std::string> RVPreferences::StringForKey(const std::string& key) const {
  std::optional<std::string> stored = platform::Preferences::GetString(kDomain, key);
  // A stored text wins over the default even when it is empty.
  return stored ? stored : DefaultStringForKey(key);
}

std::optional<std::string> RVPreferences::DefaultStringForKey(const std::string& key) {
  for (const Default& entry : Defaults()) {
    if (key == entry.key)
      return std::string(entry.value);
  }
  return std::nullopt;
}

int32_t RVPreferences::IntForKey(const std::string& key) const {
  const std::string text = StringForKey(key).value_or(std::string());
  // Example: "  +42abc" skips the blanks and the '+' (from_chars takes no '+') and parses 42,
  // stopping at 'a'. "abc" and "" give 0.
  size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string::npos)
    return 0;
  if (text[start] == '+')
    ++start;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  // Digits beyond the int64 range are held to the int32 limit of their sign:
  // "-99999999999999999999" gives INT32_MIN.
  if (error == std::errc::result_out_of_range)
    return text[start] == '-' ? std::numeric_limits<int32_t>::min()
                              : std::numeric_limits<int32_t>::max();
  if (error != std::errc())
    return 0;
  // A value that fits int64 but not int32 is clamped: "99999999999" gives 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool RVPreferences::SetString(const std::string& value, const std::string& key) {
  std::optional<std::string> stored = platform::Preferences::GetString(kDomain, key);
  // An equal stored value returns true without running the tool, so rewriting unchanged settings
  // never asks for privileges.
  if (stored && *stored == value)
    return true;
  // Both the key and the value must pass RVEnabler's check before any run.
  if (!RVEnabler::IsStorablePreferenceText(key) || !RVEnabler::IsStorablePreferenceText(value)) {
    Log(platform::LogPriority::kError,
        "Failed to set property (" + key + "): control characters cannot be stored");
    return false;
  }
  // The tool takes the key first and then the value, the reverse of this method's parameters.
  if (RunHelperWithArguments({key, value}))
    return true;
  Log(platform::LogPriority::kError, "Failed to set property (" + key + ")");
  return false;
}

bool RVPreferences::SetInt(int32_t value, const std::string& key) {
  return SetString(std::to_string(value), key);
}

bool RVPreferences::WriteDefaults() {
  bool all_written = true;
  for (const Default& entry : Defaults()) {
    if (cannot_proceed_)
      return false;
    // The stored text when there is one, which writes nothing.
    all_written = SetString(*StringForKey(entry.key), entry.key) && all_written;
  }
  return all_written;
}

bool RVPreferences::Enabled() const {
  platform::RightResult right = RVSecurityEnabler::GetRight(RVEnabler::kRightName);
  if (!right.rule)
    return false;
  const platform::PlistValue* mechanisms = right.rule->Find(RVEnabler::kMechanismsKey);
  const platform::PlistValue::Array* names =
      mechanisms ? mechanisms->As<platform::PlistValue::Array>() : nullptr;
  if (!names)
    return false;
  // Every switched suffix must appear as prefix plus suffix among the mechanisms; entries that are
  // not strings are ignored, and one missing name gives false.
  for (const char* suffix : RVEnabler::kSwitchedSuffixes) {
    const std::string wanted = std::string(RVEnabler::kPluginPrefix) + suffix;
    bool listed = std::any_of(names->begin(), names->end(), [&](const platform::PlistValue& name) {
      const std::string* text = name.As<std::string>();
      return text && *text == wanted;
    });
    if (!listed)
      return false;
  }
  return true;
}

bool RVPreferences::Switch(bool enabled) {
  // The tool's status alone is not trusted to say that the log-in right was
  // switched: a wrong "Client Enabled" could lock everyone out.
  return RunHelperWithArguments({enabled ? kEnableArgument : kDisableArgument}) &&
         Enabled() == enabled;
}

bool RVPreferences::SetEnabled(bool enabled) {
  const std::string verb = enabled ? "enable" : "disable";
  if (!Switch(enabled)) {
    Log(platform::LogPriority::kError, "Failed to " + verb + " the Ravelo Client");
    return false;
  }
  if (SetString(enabled ? "1" : "0", kClientEnabledKey))
    return true;
  // The right and "Client Enabled" must agree: the daemon only runs when
  // "Client Enabled" says so, and the plug-in's log-in needs the daemon.
  Log(platform::LogPriority::kError, "Failed to " + verb + " the Ravelo Client");
  // Switching back tries to bring the right into line with the "Client Enabled" still stored; if
  // that fails too, the two are left disagreeing and the log says so.
  if (!Switch(!enabled)) {
    Log(platform::LogPriority::kError,
        "The log-in right could not be switched back; \"Client Enabled\" does not match it");
  }
  return false;
}

// There are three cases: the tool ran and exited with 0; the tool ran and failed, which counts as
// having run; or the tool never ran.
bool RVPreferences::RunHelperWithArguments(const std::vector<std::string>& args) {
  platform::LaunchResult result = collaborators_.launcher->Run(args);
  if (result.Succeeded()) {
    has_run_ = true;
    return true;
  }
  if (result.Ran()) {
    has_run_ = true;
    Log(platform::LogPriority::kError,
        "Error running helper tool (" + std::to_string(result.StatusCode()) + ")");
    return false;
  }
  Log(platform::LogPriority::kError,
      "Error running helper tool (" + std::to_string(result.StatusCode()) + "): " + result.message);
  // Only a launch that never ran, before any run at all, ends the assistant. Because the flag is
  // checked first, the callback fires at most once.
  if (!has_run_ && !cannot_proceed_) {
    cannot_proceed_ = true;
    // tool_missing_ picks the explanation for the alert, through CannotProceedExplanation.
    tool_missing_ = result.error == platform::LaunchError::kToolMissing;
    if (tool_missing_) {
      Log(platform::LogPriority::kError, "The helper tool is not installed: " + result.message);
    } else {
      Log(platform::LogPriority::kError, "Administrative privileges not obtained, error code: " +
                                             std::to_string(result.StatusCode()));
    }
    if (collaborators_.cannot_proceed)
      collaborators_.cannot_proceed();
  }
  return false;
}
