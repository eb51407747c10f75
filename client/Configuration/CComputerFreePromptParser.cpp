/*
 * Fills the free-computer prompt: variable 1 is the shortest of three limits in seconds, put into
 * words by FormatDuration, and variable 2 is the computer type's name; any other number is left as
 * its placeholder.
 */
#include "client/Configuration/CComputerFreePromptParser.h"

#include <algorithm>

#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CClientConfiguration.h"
#include "client/Configuration/FormatDuration.h"
#include "library/mfc/COleDateTime.h"

CComputerFreePromptParser::CComputerFreePromptParser(const CClientAccessPeriods* accessPeriods,
                                                     const CClientConfiguration* configuration,
                                                     int32_t capSeconds)
    : mAccessPeriods(accessPeriods), mConfiguration(configuration), mCapSeconds(capSeconds) {}

CComputerFreePromptParser::~CComputerFreePromptParser() = default;

CString CComputerFreePromptParser::GetVariable(int number) {
  switch (number) {
    case 1: {
      // The reason is not looked at: outside every period the time until the
      // close is 0, which FormatDuration shows as its minimum.
      const int32_t untilClose =
          mAccessPeriods->GetTimeUntilClose(COleDateTime::GetCurrentTime()).seconds;
      // The initializer-list min picks the smallest value: with a 3600-second longest session, 900
      // seconds until the close and an 1800-second cap, 900 seconds is formatted.
      return FormatDuration(
          std::min({mConfiguration->GetMaxReservationDuration(), untilClose, mCapSeconds}));
    }
    case 2:
      return mConfiguration->GetTypeName();
    default:
      return Placeholder(number);
  }
}
