/*
 * Fills the block-reservation prompt from a reservation it only borrows: variables 1 and 2 come
 * from the reservation's description and owner getters, and every other number stays as its
 * placeholder.
 */
#include "client/Configuration/CComputerBlockReservedPromptParser.h"

#include "client/ReservationRecord/CReservation.h"

CComputerBlockReservedPromptParser::CComputerBlockReservedPromptParser(
    const CReservation* reservation)
    : mReservation(reservation) {}

CComputerBlockReservedPromptParser::~CComputerBlockReservedPromptParser() = default;

CString CComputerBlockReservedPromptParser::GetVariable(int number) {
  switch (number) {
    case 1:
      return mReservation->GetDescription();
    case 2:
      return mReservation->GetOwner();
    default:
      return Placeholder(number);
  }
}

bool CComputerBlockReservedPromptParser::IsPatronShown(const CString& /*prompt*/) {
  return false;
}
