// CRVServerException: what the server link raises when the Ravelo server
// answers a request with an error status. It carries the server's status code
// (513 to 572) beside the usual message, so that a caller that cares which
// error it was (the state report, on "unknown client") can tell.
//
// A value: made where the reply is checked, thrown by value and caught by
// reference on the same thread.

#ifndef RAVELO_CLIENT_COMMS_CRVSERVEREXCEPTION_H_
#define RAVELO_CLIENT_COMMS_CRVSERVEREXCEPTION_H_

#include <cstdint>

#include "library/hx/HXException.h"
#include "library/mfc/CString.h"

class CRVServerException : public HXException {
 public:
  CRVServerException(int32_t error_code, const CString& message);
  ~CRVServerException() override;

  int32_t GetErrorCode() const { return mErrorCode; }

 private:
  int32_t mErrorCode;
};

#endif  // RAVELO_CLIENT_COMMS_CRVSERVEREXCEPTION_H_
