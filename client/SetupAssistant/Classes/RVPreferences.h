// RVPreferences: the setup assistant's one view of the daemon's settings
// (the preference domain "com.halvex.ravelo") and of whether the Ravelo
// log-in is enabled.
//
// Only root may write the domain, so the store reads it directly but writes
// every value by running the enabler tool as root (RaveloEnabler KEY VALUE,
// through the privileged launcher). Each run is awaited and counts only when
// the tool exits with status 0, so back-to-back writes never overtake each
// other. A value already stored runs nothing. Enabling and disabling run the
// tool's "enable" or "disable" and are confirmed by reading the console
// log-in right back before "Client Enabled" is written, so that the right
// and "Client Enabled" never disagree after a failed switch.
//
// The tool announces each preference it writes on the system bus; the
// assistant's controller observes that announcement (and offers a restart
// at quitting), not this store.
//
// Privileges: the first run of the tool is where the administrator is asked
// (pkexec). When that run, or any run before one has succeeded, could not
// run the tool at all (dismissed, not authorised, the tool missing or
// unsafe), the assistant cannot proceed: Init reports it, and the
// |cannot_proceed| collaborator is called once, so that the controller shows
// kCannotProceedMessage with CannotProceedExplanation() and quits.
//
// A key or value the tool would refuse (a control character but tab or line
// feed, which the XML preference files cannot carry) is never offered to it.
//
// Messages go to the system log (platform/base/system_log.h), as the assistant's
// do. Owned by the assistant's controller, which makes it at start; used on
// the main thread only. Each write blocks that thread until the tool ends.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVPREFERENCES_H_
#define RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVPREFERENCES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/Shared/RVSharedNames.h"
#include "platform/actions/privileged_launch.h"

class RVPreferences {
 public:
  struct Collaborators {
    // Runs the enabler tool as root. Not owned; outlives the store.
    platform::PrivilegedLauncher* launcher = nullptr;
    // Called once, the first time the tool cannot be run before any run has
    // succeeded. May be empty.
    std::function<void()> cannot_proceed;
  };

  static constexpr const char* kDomain = kRaveloPreferencesDomain;

  // The keys the assistant itself reads or writes.
  static constexpr char kServerAddressKey[] = "Server Address";
  static constexpr char kServerPortKey[] = "Server Port";
  static constexpr char kDatabaseAddressKey[] = "Database Address";
  static constexpr char kDatabasePortKey[] = "Database Port";
  static constexpr char kDatabaseTimeoutKey[] = "Database Timeout";
  static constexpr char kClientEnabledKey[] = "Client Enabled";
  static constexpr char kClientVersionKey[] = "Client Version";

  // Every setting the store seeds, with its default, in seeding order.
  struct Default {
    const char* key;
    const char* value;
  };
  static const std::vector<Default>& Defaults();

  // The version the assistant records as "Client Version": its own.
  static const char kAssistantVersion[];

  // The tool's arguments that switch the log-in right.
  static constexpr char kEnableArgument[] = "enable";
  static constexpr char kDisableArgument[] = "disable";

  // The alert of an assistant that cannot get the tool run.
  static constexpr char kCannotProceedMessage[] = "Setup Assistant cannot proceed.";
  static constexpr char kCannotProceedExplanation[] =
      "Administrative privileges are required to configure the Ravelo Client.";
  static constexpr char kToolMissingExplanation[] =
      "The Ravelo Client's enabler tool is not installed on this computer. Install the Ravelo "
      "Client again, then run this setup assistant again.";

  explicit RVPreferences(Collaborators collaborators);
  RVPreferences(const RVPreferences&) = delete;
  RVPreferences& operator=(const RVPreferences&) = delete;

  enum class InitResult { kReady, kCannotProceed };
  // Seeds every missing setting with its default (WriteDefaults) and records
  // the assistant's version as "Client Version". kCannotProceed when the
  // tool could not be run (see above); nothing more is tried then.
  InitResult Init();

  // The stored text, else the default, else none.
  std::optional<std::string> StringForKey(const std::string& key) const;
  // The default of |key|, or none.
  static std::optional<std::string> DefaultStringForKey(const std::string& key);
  // The leading decimal integer of StringForKey (after blanks, with an
  // optional sign; held to the 32-bit range); 0 when there is none.
  int32_t IntForKey(const std::string& key) const;

  // Stores |value| under |key| (in that order, as the store has always
  // taken them) through the tool; a value already stored runs nothing. True
  // when the value is stored.
  bool SetString(const std::string& value, const std::string& key);
  // The decimal text of |value|.
  bool SetInt(int32_t value, const std::string& key);

  // SetString of every key that holds no text with its default; keys already
  // stored cost nothing. True when every write succeeded.
  bool WriteDefaults();

  // Whether the console log-in right lists all three of the Ravelo plug-in's
  // mechanisms; false when the right or its mechanisms cannot be read.
  bool Enabled() const;
  // Switches the log-in right and then writes "Client Enabled" ("1" or
  // "0"). False, with "Client Enabled" as it was, when the tool fails or the
  // right does not read back as asked; when "Client Enabled" cannot be
  // written, the right is switched back and the result is false.
  bool SetEnabled(bool enabled);

  // Runs the tool with |args| and waits; true when it exited with status 0.
  bool RunHelperWithArguments(const std::vector<std::string>& args);

  // The tool could not be run before any run had succeeded.
  bool cannot_proceed() const { return cannot_proceed_; }
  // Why, for the alert: the tool is not installed, or it could not be run
  // as root.
  bool tool_missing() const { return tool_missing_; }
  const char* CannotProceedExplanation() const {
    return tool_missing_ ? kToolMissingExplanation : kCannotProceedExplanation;
  }

 private:
  bool Switch(bool enabled);

  Collaborators collaborators_;
  bool has_run_ = false;
  bool cannot_proceed_ = false;
  bool tool_missing_ = false;
};

#endif  // RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVPREFERENCES_H_
