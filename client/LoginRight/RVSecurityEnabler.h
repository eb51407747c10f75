// The authorization database as the login-right classes see it: reading a
// right's whole definition and storing one. The enabler tool writes through
// it; the setup assistant reads through it to show whether the client's
// log-on is enabled.
//
// A thin layer over platform::AuthorizationRights; class functions only.
// Any thread may call them.

#ifndef RAVELO_CLIENT_LOGINRIGHT_RVSECURITYENABLER_H_
#define RAVELO_CLIENT_LOGINRIGHT_RVSECURITYENABLER_H_

#include <string>

#include "platform/plist/authorization_rights.h"

class RVSecurityEnabler {
 public:
  RVSecurityEnabler() = delete;

  // The right's definition; no rule, with the reason, when it cannot be read.
  static platform::RightResult GetRight(const std::string& name);

  // Stores |rule| as the right's whole definition; error kNone on success.
  static platform::RightsWriteResult SetRightName(const std::string& name,
                                                  const platform::PlistValue& rule);
};

#endif  // RAVELO_CLIENT_LOGINRIGHT_RVSECURITYENABLER_H_
