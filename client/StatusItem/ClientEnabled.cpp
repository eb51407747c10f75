/*
 * Tries the setting as text first, read through LeadingInteger, and only when that lookup yields
 * nothing tries it as a number; either one counts as on when it is not 0.
 */
#include "client/StatusItem/ClientEnabled.h"

#include <optional>
#include <string>

#include "client/StatusItem/StatusReply.h"
#include "platform/plist/preferences.h"

namespace statusitem {

bool ClientEnabled() {
  if (std::optional<std::string> text =
          platform::Preferences::GetString(kPreferencesDomain, kClientEnabledKey)) {
    return LeadingInteger(*text) != 0;
  }
  if (std::optional<int64_t> number =
          platform::Preferences::GetNumber(kPreferencesDomain, kClientEnabledKey)) {
    return *number != 0;
  }
  // Neither form is present: the client counts as off.
  return false;
}

}  // namespace statusitem
