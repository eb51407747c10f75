// CTimeLowPromptParser: the variable of the warning shown when a session's
// time is low: %1 is the minutes left, rounded to the nearest minute and
// held to the time low mark.
//
// Made on the stack of a CClientPrompts getter for one call; the
// configuration is not owned.

#ifndef RAVELO_CLIENT_CONFIGURATION_CTIMELOWPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CTIMELOWPROMPTPARSER_H_

#include "client/Configuration/CPromptParser.h"
#include "library/mfc/COleDateTimeSpan.h"

class CClientConfiguration;

class CTimeLowPromptParser : public CPromptParser {
 public:
  CTimeLowPromptParser(const CClientConfiguration* configuration,
                       const COleDateTimeSpan& remaining);
  ~CTimeLowPromptParser() override;

  CString GetVariable(int number) override;

 private:
  const CClientConfiguration* mConfiguration;
  COleDateTimeSpan mRemaining;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CTIMELOWPROMPTPARSER_H_
