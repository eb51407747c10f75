/*
 * Fills the critical-time warning's one variable from the stored remaining span and the
 * configuration's time critical mark.
 */
#include "client/Configuration/CTimeCriticalPromptParser.h"

#include "client/Configuration/CClientConfiguration.h"

CTimeCriticalPromptParser::CTimeCriticalPromptParser(const CClientConfiguration* configuration,
                                                     const COleDateTimeSpan& remaining)
    : mConfiguration(configuration), mRemaining(remaining) {}

CTimeCriticalPromptParser::~CTimeCriticalPromptParser() = default;

CString CTimeCriticalPromptParser::GetVariable(int number) {
  // Any number other than 1 goes to the base class's Placeholder.
  if (number != 1) {
    return Placeholder(number);
  }
  // The mark is read from the configuration at each call, so the configuration must still be alive
  // here.
  return MinutesLeft(mRemaining, mConfiguration->GetTimeCriticalMark());
}
