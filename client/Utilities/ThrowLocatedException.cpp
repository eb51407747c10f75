/*
 * Logs where a consistency check failed as one error line, then throws an HXException that holds
 * only the caller's message.
 */
#include "client/Utilities/ThrowLocatedException.h"

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/mfc/CString.h"

namespace {

// A null text becomes empty, so the format and the exception never receive a null pointer.
const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

void ThrowLocatedException(const char* file,
                           unsigned int line,
                           const char* function,
                           const char* message) {
  CString text;
  text.Format("%s\n\nFile %s, Function %s, Line %u", OrEmpty(message), OrEmpty(file),
              OrEmpty(function), line);
  ReportError("%s - %s", OrEmpty(function), text.c_str());
  throw HXException(OrEmpty(message));
}
