// CPromptParser: fills the variables %1 to %9 of a prompt the server defined.
// Each kind of prompt has its own parser, which says what its variables
// stand for; the scan of the prompt is the same for all of them.
//
// A parser lives on the stack of the CClientPrompts getter that uses it, for
// the one call, and holds pointers it does not own. It belongs to that
// thread.

#ifndef RAVELO_CLIENT_CONFIGURATION_CPROMPTPARSER_H_
#define RAVELO_CLIENT_CONFIGURATION_CPROMPTPARSER_H_

#include <cstdint>

#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CPromptParser {
 public:
  CPromptParser() = default;
  CPromptParser(const CPromptParser&) = delete;
  CPromptParser& operator=(const CPromptParser&) = delete;
  virtual ~CPromptParser();

  // Writes |prompt| to |out| with each "%1" to "%9" replaced by its variable
  // and each "%%" by one "%". Any other "%" (also "%0" and a final "%") is
  // kept as written. A variable's text is never scanned again, so a value
  // holding "%" cannot pull in other variables.
  void Parse(CString& out, const CString& prompt);

  // The text of variable |number| (1 to 9). A number the parser does not
  // know gives "%" and the number, so the placeholder stays in the text.
  virtual CString GetVariable(int number) = 0;

 protected:
  // "%" followed by |number|.
  static CString Placeholder(int number);
  // The minutes the time warnings show: the remaining span's whole seconds
  // plus half a minute, held to |markSeconds|, in whole minutes ("%d").
  static CString MinutesLeft(const COleDateTimeSpan& remaining, int32_t markSeconds);
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CPROMPTPARSER_H_
