// CExtendedModePromptParser: the variable of the warnings shown when a
// session enters or leaves extended mode: %1 is the time critical mark in
// whole minutes.
//
// Made on the stack of a CClientPrompts getter for one call; the
// configuration is not owned.

#ifndef RAVELO_CLIENT_CONFIGURATION_CEXTENDEDMODEPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CEXTENDEDMODEPROMPTPARSER_H_

#include "client/Configuration/CPromptParser.h"

class CClientConfiguration;

class CExtendedModePromptParser : public CPromptParser {
 public:
  explicit CExtendedModePromptParser(const CClientConfiguration* configuration);
  ~CExtendedModePromptParser() override;

  CString GetVariable(int number) override;

 private:
  const CClientConfiguration* mConfiguration;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CEXTENDEDMODEPROMPTPARSER_H_
