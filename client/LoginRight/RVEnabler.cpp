/*
 * Reads the console log-in right through RVSecurityEnabler, swaps the switched mechanism names in
 * one direction and stores the whole rule back. RewriteMechanisms does the swap on a copy of the
 * list; SetSystemLoginConsoleEnabled puts the result into the rule and stores it. Each failure on
 * the way is logged and turned into false by ReportFailure.
 */
#include "client/LoginRight/RVEnabler.h"

#include <cstdint>
#include <string>

#include "client/LoginRight/RVSecurityEnabler.h"
#include "platform/base/system_log.h"

namespace {

using platform::LogPriority;
using platform::PlistValue;
using platform::RightsError;

// Logs the error as its integer value, then the reason, and always returns false, so callers can
// return its result directly.
bool ReportFailure(RightsError error, const std::string& reason) {
  platform::SystemLog& log = platform::GetSystemLog();
  log.Write(LogPriority::kError, "Failed to set rights for system.login.console (" +
                                     std::to_string(static_cast<int32_t>(error)) + ")");
  log.Write(LogPriority::kError, "RVEnabler: " + reason);
  return false;
}

}  // namespace

bool RVEnabler::IsStorablePreferenceText(std::string_view text) {
  for (const char c : text) {
    // The cast keeps bytes 0x80 and above, which are negative as a signed char, from counting as
    // control characters: "a\tb" passes, "a\rb" fails, and an empty text passes.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
      return false;
  }
  return true;
}

bool RVEnabler::SetEnabled(bool enabled) {
  return SetSystemLoginConsoleEnabled(enabled);
}

bool RVEnabler::SetSystemLoginConsoleEnabled(bool enabled) {
  platform::RightResult right = RVSecurityEnabler::GetRight(kRightName);
  if (right.error != RightsError::kNone)
    return ReportFailure(right.error, right.message);
  // Relies on a rule being present whenever the error is kNone.
  PlistValue rule = std::move(*right.rule);
  PlistValue* mechanisms = rule.Find(kMechanismsKey);
  const PlistValue::Array* names = mechanisms ? mechanisms->As<PlistValue::Array>() : nullptr;
  // A missing key and a key holding something other than an array both end here, before anything
  // is stored.
  if (!names) {
    return ReportFailure(RightsError::kInvalidRule,
                         std::string("the right ") + kRightName + " has no \"mechanisms\" array");
  }
  *mechanisms = RewriteMechanisms(*names, enabled);
  platform::RightsWriteResult stored = RVSecurityEnabler::SetRightName(kRightName, rule);
  if (stored.error != RightsError::kNone)
    return ReportFailure(stored.error, stored.message);
  return true;
}

PlistValue::Array RVEnabler::RewriteMechanisms(const PlistValue::Array& mechanisms, bool enabled) {
  // Enabling turns "loginwindow:login" into "Ravelo:rv_login"; disabling does the reverse.
  const std::string from = enabled ? kSystemPrefix : kPluginPrefix;
  const std::string to = enabled ? kPluginPrefix : kSystemPrefix;
  PlistValue::Array rewritten;
  rewritten.reserve(mechanisms.size());
  for (const PlistValue& mechanism : mechanisms) {
    PlistValue entry = mechanism;
    if (const std::string* name = mechanism.As<std::string>()) {
      for (const char* suffix : kSwitchedSuffixes) {
        // Only whole names match, so "loginwindow:loginx" is kept, and a name already carrying the
        // target prefix is left alone.
        if (*name == from + suffix) {
          entry = PlistValue(to + suffix);
          break;
        }
      }
    }
    rewritten.push_back(std::move(entry));
  }
  return rewritten;
}
