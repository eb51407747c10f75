/*
 * Fills the low-time warning's one variable from the stored remaining span and the configuration's
 * time low mark.
 */
#include "client/Configuration/CTimeLowPromptParser.h"

#include "client/Configuration/CClientConfiguration.h"

CTimeLowPromptParser::CTimeLowPromptParser(const CClientConfiguration* configuration,
                                           const COleDateTimeSpan& remaining)
    : mConfiguration(configuration), mRemaining(remaining) {}

CTimeLowPromptParser::~CTimeLowPromptParser() = default;

CString CTimeLowPromptParser::GetVariable(int number) {
  // Any number other than 1 goes to the base class's Placeholder.
  if (number != 1) {
    return Placeholder(number);
  }
  // The mark is read from the configuration at each call, so it must still be alive here.
  return MinutesLeft(mRemaining, mConfiguration->GetTimeLowMark());
}
