// HXComException and its family: every failure of the wire protocol library
// reaches its callers as one of these, so a caller can catch the whole family
// as HXComException (or every exception of the system as HXException) and log
// the message.
//
// Values: made at the point of failure, thrown by value, caught by reference
// on the same thread. Copying one copies its message and shares its packet
// bytes. None of them is raised by its own constructor.
//
// The errno helpers below are the one place that decides which socket errors
// mean "the peer is gone", "try again" or "timed out"; the data socket and the
// protocol ends ask them rather than listing errno values of their own.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMEXCEPTION_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMEXCEPTION_H_

#include <cstdint>

#include "library/hx/Blob.h"
#include "library/hx/HXException.h"
#include "library/mfc/CString.h"

// The text for a socket error number: a fixed sentence for the errors the
// protocol meets most (EBADF, EPIPE, ECONNRESET, ECONNREFUSED), the number in
// decimal for every other. Also used for the socket layers' log lines.
CString GetSocketErrorText(int32_t error);

// True for the errors that mean the connection is broken (EPIPE, ENETDOWN,
// ENETRESET, ECONNABORTED, ECONNRESET): the socket is closed and
// HXComDisconnectException raised, so the client end reconnects.
bool IsDisconnectErrno(int32_t error);
// True for EAGAIN / EWOULDBLOCK (HXComWouldBlockException).
bool IsWouldBlockErrno(int32_t error);
// True for ETIMEDOUT, which CAsyncSocket reports when a connect, send or
// receive outlives the socket's time-out.
bool IsTimeoutErrno(int32_t error);

class HXComException : public HXException {
 public:
  explicit HXComException(const char* message);
  explicit HXComException(const CString& message);
  ~HXComException() override;
};

// A socket call failed with an error not handled otherwise; the message is
// GetSocketErrorText(error).
class HXComSocketException : public HXComException {
 public:
  explicit HXComSocketException(int32_t error);
  ~HXComSocketException() override;
};

// The peer closed the connection or the connection broke; the socket is
// already closed when this is raised.
class HXComDisconnectException : public HXComException {
 public:
  HXComDisconnectException();
  ~HXComDisconnectException() override;
};

// A send or receive reported EAGAIN on a socket that is never non-blocking.
class HXComWouldBlockException : public HXComException {
 public:
  HXComWouldBlockException();
  ~HXComWouldBlockException() override;
};

// A received packet that cannot be read, or a reply that does not match its
// request. Carries the packet's bytes, shared with the packet (no copy).
class HXComPacketException : public HXComException {
 public:
  HXComPacketException(const char* message, const HXBlob& packet_data);
  HXComPacketException(const CString& message, const HXBlob& packet_data);
  ~HXComPacketException() override;

  const HXBlob& GetPacketData() const { return m_PacketData; }

 private:
  HXBlob m_PacketData;
};

// A field of another type than the reader asked for.
class HXComDecodeException : public HXComException {
 public:
  HXComDecodeException(uint32_t code_found, uint32_t code_expected, uint32_t field);
  ~HXComDecodeException() override;
};

// The reply to a request was an error reply; the message is its reason.
class HXComServerException : public HXComException {
 public:
  explicit HXComServerException(const CString& reason);
  ~HXComServerException() override;
};

// A table column asked for by a name or an index the table does not have.
class HXComTableException : public HXComException {
 public:
  // The message is the name itself (never read as a format).
  explicit HXComTableException(const CString& column_name);
  // The message is the index in decimal.
  explicit HXComTableException(int32_t column_index);
  ~HXComTableException() override;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMEXCEPTION_H_
