// Switches the console log-in right "system.login.console" between the login
// window's own mechanisms and those of the Ravelo log-in plug-in:
//
//   loginwindow:login    <->  Ravelo:rv_login
//   loginwindow:success  <->  Ravelo:rv_success
//   loginwindow:done     <->  Ravelo:rv_done
//
// Every other mechanism, and every other key of the right, stays as and where
// it is. Enabling twice changes nothing the second time; a list holding none
// of the three names is stored unchanged and counts as success.
//
// A right that cannot be read, or that has no "mechanisms" array, is never
// stored back: an empty right would let nobody log in at the console.
//
// Failures are reported to the system log (platform/base/system_log.h). Used by
// the enabler tool, which runs as root; the setup assistant only reads the
// right. Holds no state; any thread may call it.

#ifndef RAVELO_CLIENT_LOGINRIGHT_RVENABLER_H_
#define RAVELO_CLIENT_LOGINRIGHT_RVENABLER_H_

#include <string_view>

#include "platform/plist/plist_value.h"

class RVEnabler {
 public:
  static constexpr char kRightName[] = "system.login.console";
  static constexpr char kMechanismsKey[] = "mechanisms";
  static constexpr char kSystemPrefix[] = "loginwindow:";
  static constexpr char kPluginPrefix[] = "Ravelo:rv_";
  // What follows either prefix in the names that are switched.
  static constexpr const char* kSwitchedSuffixes[] = {"login", "success", "done"};

  // Switches the right to the plug-in's mechanisms (true) or back to the
  // system's (false). False, after a line on the system log, when the right
  // could not be read or stored.
  bool SetEnabled(bool enabled);
  bool SetSystemLoginConsoleEnabled(bool enabled);

  // The mechanism list with the switched names replaced; entries that are
  // not texts, or not exactly a switched name, are kept as they are.
  static platform::PlistValue::Array RewriteMechanisms(
      const platform::PlistValue::Array& mechanisms,
      bool enabled);

  // Whether the tool stores |text| as a preference's key or value. The
  // preference files are XML 1.0, which cannot carry a control character
  // below 0x20 but tab, line feed and carriage return, and reads a carriage
  // return back as a line feed: so every control character below 0x20 but
  // tab and line feed is refused, by the tool and before it is run.
  static bool IsStorablePreferenceText(std::string_view text);
};

#endif  // RAVELO_CLIENT_LOGINRIGHT_RVENABLER_H_
