// CComputerFreePromptParser: the variables of the prompt shown while the
// computer is free: %1 how long a session could last now, in words (the
// shortest of the longest session, the time until the access period closes
// and the caller's cap), %2 the computer type's name.
//
// Made on the stack of a CClientPrompts getter for one call; the access
// periods and the configuration are not owned.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCOMPUTERFREEPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CCOMPUTERFREEPROMPTPARSER_H_

#include <cstdint>

#include "client/Configuration/CPromptParser.h"

class CClientAccessPeriods;
class CClientConfiguration;

class CComputerFreePromptParser : public CPromptParser {
 public:
  // |capSeconds| bounds the time shown.
  CComputerFreePromptParser(const CClientAccessPeriods* accessPeriods,
                            const CClientConfiguration* configuration,
                            int32_t capSeconds);
  ~CComputerFreePromptParser() override;

  CString GetVariable(int number) override;

 private:
  const CClientAccessPeriods* mAccessPeriods;
  const CClientConfiguration* mConfiguration;
  int32_t mCapSeconds;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCOMPUTERFREEPROMPTPARSER_H_
