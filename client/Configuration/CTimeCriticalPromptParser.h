// CTimeCriticalPromptParser: the variable of the warning shown when a session's
// time is critical: %1 is the minutes left, rounded to the nearest minute and
// held to the time critical mark.
//
// Made on the stack of a CClientPrompts getter for one call; the
// configuration is not owned.

#ifndef RAVELO_CLIENT_CONFIGURATION_CTIMECRITICALPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CTIMECRITICALPROMPTPARSER_H_

#include "client/Configuration/CPromptParser.h"
#include "library/mfc/COleDateTimeSpan.h"

class CClientConfiguration;

class CTimeCriticalPromptParser : public CPromptParser {
 public:
  CTimeCriticalPromptParser(const CClientConfiguration* configuration,
                            const COleDateTimeSpan& remaining);
  ~CTimeCriticalPromptParser() override;

  CString GetVariable(int number) override;

 private:
  const CClientConfiguration* mConfiguration;
  COleDateTimeSpan mRemaining;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CTIMECRITICALPROMPTPARSER_H_
