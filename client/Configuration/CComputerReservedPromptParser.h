// CComputerReservedPromptParser: the variables of the prompt shown while the
// computer is reserved for a patron: %1 the logon id, %2 the first name, %3
// the last name and %4 the alias, each of the last three falling back to the
// logon id when empty.
//
// Made on the stack of a CClientPrompts getter for one call; the reservation
// is not owned and must outlive the parser.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCOMPUTERRESERVEDPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CCOMPUTERRESERVEDPROMPTPARSER_H_

#include "client/Configuration/CPromptParser.h"

class CReservation;

class CComputerReservedPromptParser : public CPromptParser {
 public:
  explicit CComputerReservedPromptParser(const CReservation* reservation);
  ~CComputerReservedPromptParser() override;

  CString GetVariable(int number) override;

  // Whether |prompt| shows the logon id as a word of its own: "%1" followed
  // by ".", ",", a blank or CR LF, or a first "%1" that ends the prompt.
  virtual bool IsPatronShown(const CString& prompt);

 private:
  const CReservation* mReservation;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCOMPUTERRESERVEDPROMPTPARSER_H_
