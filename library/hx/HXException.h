// HXException: the base of every exception the system raises.
//
// Created at the point of failure, thrown by value, caught by reference and
// destroyed by the handler that catches it; it travels up one thread's stack.
// The message is fixed at construction. Derived classes (the protocol's and
// the server's exceptions) add their own fields and keep the text here.

#ifndef RAVELO_LIBRARY_HX_HXEXCEPTION_H_
#define RAVELO_LIBRARY_HX_HXEXCEPTION_H_

#include "library/mfc/CString.h"

class HXException {
 public:
  // An empty message.
  HXException();
  // The message read as ISO Latin-1; null gives an empty message.
  explicit HXException(const char* message);
  explicit HXException(const CString& message);
  HXException(const HXException& other);
  HXException& operator=(const HXException& other);
  virtual ~HXException();

  const CString& GetMessage() const { return mMessage; }
  // The message as ISO Latin-1, valid while the exception lives.
  const char* GetMessageText() const { return mMessage.c_str(); }

 private:
  CString mMessage;
};

#endif  // RAVELO_LIBRARY_HX_HXEXCEPTION_H_
