/*
 * Out-of-line constructors, copy operations and destructor; each only sets, copies or frees the
 * message CString.
 */
#include "library/hx/HXException.h"

HXException::HXException() = default;

HXException::HXException(const char* message) : mMessage(message) {}

HXException::HXException(const CString& message) : mMessage(message) {}

HXException::HXException(const HXException& other) = default;

HXException& HXException::operator=(const HXException& other) = default;

HXException::~HXException() = default;
