// CComputerBlockReservedPromptParser: the variables of the prompt shown while
// a block reservation holds the computer: %1 the block's description and %2
// its owner.
//
// Made on the stack of a CClientPrompts getter for one call; the reservation
// is not owned and must outlive the parser.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCOMPUTERBLOCKRESERVEDPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CCOMPUTERBLOCKRESERVEDPROMPTPARSER_H_

#include "client/Configuration/CPromptParser.h"

class CReservation;

class CComputerBlockReservedPromptParser : public CPromptParser {
 public:
  explicit CComputerBlockReservedPromptParser(const CReservation* reservation);
  ~CComputerBlockReservedPromptParser() override;

  CString GetVariable(int number) override;

  // A block reservation names no patron: always false.
  virtual bool IsPatronShown(const CString& prompt);

 private:
  const CReservation* mReservation;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCOMPUTERBLOCKRESERVEDPROMPTPARSER_H_
