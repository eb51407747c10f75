/*
 * Gathers what the PAM login module needs from the installation under a chosen root. This covers
 * its arguments, whether a service is one it serves, whether the console log-in right names the
 * plug-in's login mechanism, and the daemon's preferences, socket path, refusal file and port key.
 * Every path is resolved under the root that ParseLoginModuleArgs yields, so callers parse the
 * arguments first and pass args.root to the rest. DaemonPreference reads the daemon's plist file
 * directly on each lookup, with a size cap and a type check.
 */
#include "client/LoginModule/RVLoginModuleConfig.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "client/LoginRight/RVEnabler.h"
#include "client/Shared/RVLogonCallLimit.h"
#include "client/Shared/RVSharedNames.h"
#include "library/hx/ProtocolKeys.h"
#include "platform/base/path_root.h"
#include "platform/base/plist_file.h"
#include "platform/plist/authorization_rights.h"
#include "platform/plist/preferences.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_wire.h"

namespace {

// Below, sizeof minus one is each prefix's length without its NUL: 5 for root= and 8 for service=.
constexpr char kRootArg[] = "root=";
constexpr char kServiceArg[] = "service=";
// Preferences are small; anything larger is not ours.
constexpr off_t kMaxPreferencesBytes = 1 << 20;

bool StartsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 only tests a match at the start: true for "root=/x", false
  // for "xroot=/x".
  return text.rfind(prefix, 0) == 0;
}

// A text preference of the daemon's domain under |root|.
std::optional<std::string> DaemonPreference(const std::string& root, const char* key) {
  // An empty path, an unreadable or oversized file, a non-dictionary, or a missing or non-string
  // key all give nullopt, so callers fall back to defaults.
  const std::string path =
      platform::Preferences::PathForDomainUnder(root, kRaveloPreferencesDomain);
  if (path.empty())
    return std::nullopt;
  platform::FileContents file = platform::ReadWholeFile(path, false, kMaxPreferencesBytes);
  if (file.status != platform::ReadStatus::kOk)
    return std::nullopt;
  platform::PlistPtr dict = platform::ParsePlistDictionary(file.bytes);
  if (!dict)
    return std::nullopt;
  plist_t node = plist_dict_get_item(dict.get(), key);
  if (!node || plist_get_node_type(node) != PLIST_STRING)
    return std::nullopt;
  // The library returns an allocated copy; it is copied into text before being freed, and free on
  // a null pointer does nothing.
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::optional<std::string> text;
  if (value)
    text = value;
  free(value);
  return text;
}

}  // namespace

RVLoginModuleArgs ParseLoginModuleArgs(int argc, const char** argv) {
  RVLoginModuleArgs args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // root= must carry an absolute path: "root=/tmp/t" gives "/tmp/t", while "root=" or "root=tmp"
    // falls through to rejected and leaves "/". With repeated root= arguments, the last one wins.
    if (StartsWith(arg, kRootArg) && arg.size() > sizeof(kRootArg) - 1 &&
        arg[sizeof(kRootArg) - 1] == '/') {
      args.root = arg.substr(sizeof(kRootArg) - 1);
    } else if (StartsWith(arg, kServiceArg) && arg.size() > sizeof(kServiceArg) - 1) {
      args.extra_services.push_back(arg.substr(sizeof(kServiceArg) - 1));
    } else {
      args.rejected.push_back(arg);
    }
  }
  return args;
}

bool ActsForService(const std::string& service, const RVLoginModuleArgs& args) {
  // Display-manager names are matched exactly; services from the arguments extend the list, and
  // duplicates do no harm.
  for (const char* name : kDisplayManagerServices) {
    if (service == name)
      return true;
  }
  return std::find(args.extra_services.begin(), args.extra_services.end(), service) !=
         args.extra_services.end();
}

bool ConsoleRightNamesRavelo(const std::string& root, std::string* why) {
  const platform::RightResult right = platform::AuthorizationRights::GetRightAt(
      platform::AuthorizationRights::DatabasePathUnder(root), RVEnabler::kRightName);
  // Any lookup error's message is passed out as the reason, and the right counts as not naming the
  // plug-in.
  if (right.error != platform::RightsError::kNone) {
    *why = right.message;
    return false;
  }
  const platform::PlistValue* mechanisms = right.rule->Find(RVEnabler::kMechanismsKey);
  const platform::PlistValue::Array* list =
      mechanisms ? mechanisms->As<platform::PlistValue::Array>() : nullptr;
  if (!list) {
    *why = "the console log-in right has no mechanisms";
    return false;
  }
  // Only the first switched suffix, joined to the plug-in prefix, is searched for; non-string
  // entries in the list are skipped.
  const std::string login = std::string(RVEnabler::kPluginPrefix) + RVEnabler::kSwitchedSuffixes[0];
  for (const platform::PlistValue& mechanism : *list) {
    const std::string* name = mechanism.As<std::string>();
    if (name && *name == login)
      return true;
  }
  *why = "the console log-in right does not name " + login + " (Ravelo is not enabled)";
  return false;
}

RVLoginSettings LoadLoginSettings(const std::string& root) {
  RVLoginSettings settings;
  settings.administrator_group =
      DaemonPreference(root, kAdministratorGroupKey).value_or(kDefaultAdministratorGroup);
  // Zero is passed on when the preference is missing or not a whole number; LogonCallLimitMillis
  // turns it into the actual limit.
  int64_t timeout = 0;  // the default
  if (std::optional<std::string> text = DaemonPreference(root, kServerTimeoutKey)) {
    char* end = nullptr;
    const long long seconds = strtoll(text->c_str(), &end, 10);
    // strtoll must consume the whole text: "30" gives 30, while "30s" or "" leaves 0. Leading
    // blanks are skipped, so " 30" also gives 30.
    if (!text->empty() && *end == '\0')
      timeout = seconds;
  }
  settings.logon_timeout_ms = LogonCallLimitMillis(timeout);
  return settings;
}

std::string DaemonSocketPath(const std::string& root) {
  return platform::LocalPortSocketPathUnder(root, platform::kDaemonPortName);
}

std::string LoginRefusalPath(const std::string& root) {
  const std::string socket = DaemonSocketPath(root);
  // Keeps the socket's directory with its trailing slash: "/run/d/port" yields
  // "/run/d/login-refusal". With no slash, npos + 1 wraps to 0 and the file name stands alone.
  return socket.substr(0, socket.rfind('/') + 1) + "login-refusal";
}

RVPluginPortCodec::Key LoadPortKey(const std::string& root) {
  // Of the keys file found under root, only the port key is kept.
  return ProtocolKeys::LoadFromFile(platform::ResolvePathUnder(root, ProtocolKeys::kKeysFilePath))
      .portKey;
}
