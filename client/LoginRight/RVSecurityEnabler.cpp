/*
 * Forwards each call unchanged to platform::AuthorizationRights and returns its results and errors
 * as they come.
 */
#include "client/LoginRight/RVSecurityEnabler.h"

platform::RightResult RVSecurityEnabler::GetRight(const std::string& name) {
  return platform::AuthorizationRights::GetRight(name);
}

platform::RightsWriteResult RVSecurityEnabler::SetRightName(const std::string& name,
                                                            const platform::PlistValue& rule) {
  return platform::AuthorizationRights::SetRight(name, rule);
}
