/*
 * Fills the reserved-computer prompt from a borrowed reservation, with the name variables falling
 * back to the logon id, and decides whether a prompt shows that logon id as a word of its own.
 */
#include "client/Configuration/CComputerReservedPromptParser.h"

#include "client/ReservationRecord/CReservation.h"

namespace {

CString OrLogonId(const CString& text, const CReservation& reservation) {
  // An empty name or alias gives the logon id, so the prompt never shows a blank where the patron
  // is named.
  return text.IsEmpty() ? reservation.mLogonId : text;
}

}  // namespace

CComputerReservedPromptParser::CComputerReservedPromptParser(const CReservation* reservation)
    : mReservation(reservation) {}

CComputerReservedPromptParser::~CComputerReservedPromptParser() = default;

CString CComputerReservedPromptParser::GetVariable(int number) {
  switch (number) {
    case 1:
      return mReservation->mLogonId;
    case 2:
      return OrLogonId(mReservation->mFirstName, *mReservation);
    case 3:
      return OrLogonId(mReservation->mLastName, *mReservation);
    case 4:
      return OrLogonId(mReservation->mAlias, *mReservation);
    default:
      return Placeholder(number);
  }
}

bool CComputerReservedPromptParser::IsPatronShown(const CString& prompt) {
  if (prompt.Find("%1.") >= 0 || prompt.Find("%1,") >= 0 || prompt.Find("%1 ") >= 0 ||
      prompt.Find("%1\r\n") >= 0) {
    return true;
  }
  const int first = prompt.Find("%1");
  // Only the first "%1" is checked here: in "Hi %1" it is found at 3 and the length is 5, and 3
  // equals 5 minus 2.
  return first >= 0 && first == prompt.GetLength() - 2;
}
