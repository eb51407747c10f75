/*
 * Builds the exception from the server's status code and the message.
 */
#include "client/Comms/CRVServerException.h"

CRVServerException::CRVServerException(int32_t error_code, const CString& message)
    : HXException(message), mErrorCode(error_code) {}

CRVServerException::~CRVServerException() = default;
