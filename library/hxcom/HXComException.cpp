/*
 * Builds the messages for the protocol library's exception family. Each constructor forms its
 * text, either directly, through the helpers in the anonymous namespace, or through
 * GetSocketErrorText, and hands it to HXException. HXComPacketException also keeps the offending
 * packet's bytes. The errno predicates compare against the named errno constants only.
 */
#include "library/hxcom/HXComException.h"

#include <errno.h>

namespace {

// Formats the signed value in decimal, so -1 gives "-1". It serves unknown socket errors and
// column indexes alike.
CString DecimalText(int32_t value) {
  CString text;
  text.Format("%d", static_cast<int>(value));
  return text;
}

// The expected type is printed before the found type, although it is the second parameter. For
// example, DecodeText(3, 7, 2) gives "Invalid Decode. Expected Type: 7. Got Type: 3. Field: 2".
CString DecodeText(uint32_t code_found, uint32_t code_expected, uint32_t field) {
  // The type codes print as "%d" like the peers' log lines do; the field
  // number is unsigned.
  CString text;
  text.Format("Invalid Decode. Expected Type: %d. Got Type: %d. Field: %lu",
              static_cast<int>(code_expected), static_cast<int>(code_found),
              static_cast<unsigned long>(field));
  return text;
}

}  // namespace

CString GetSocketErrorText(int32_t error) {
  // Matched by name: the numbers differ between systems.
  switch (error) {
    case EBADF:
      return CString("Bad file descriptor.");
    case EPIPE:
      return CString("Broken pipe.");
    case ECONNRESET:
      return CString("Connection reset by peer.");
    case ECONNREFUSED:
      return CString("Connection refused.");
    // Any error without a sentence of its own, such as ETIMEDOUT, becomes its bare number.
    default:
      return DecimalText(error);
  }
}

// Zero or any unlisted value gives false, so such errors fall through to the other checks or to
// HXComSocketException.
bool IsDisconnectErrno(int32_t error) {
  return error == EPIPE || error == ENETDOWN || error == ENETRESET || error == ECONNABORTED ||
         error == ECONNRESET;
}

bool IsWouldBlockErrno(int32_t error) {
  // Both names are tested because some systems give them distinct values; where they are equal,
  // one comparison suffices.
  return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsTimeoutErrno(int32_t error) {
  return error == ETIMEDOUT;
}

HXComException::HXComException(const char* message) : HXException(message) {}

HXComException::HXComException(const CString& message) : HXException(message) {}

HXComException::~HXComException() = default;

// The error should be captured from errno before any other call can overwrite it; the text is
// fixed here, at construction.
HXComSocketException::HXComSocketException(int32_t error)
    : HXComException(GetSocketErrorText(error)) {}

HXComSocketException::~HXComSocketException() = default;

HXComDisconnectException::HXComDisconnectException()
    : HXComException("Server closed connection.") {}

HXComDisconnectException::~HXComDisconnectException() = default;

HXComWouldBlockException::HXComWouldBlockException()
    : HXComException("Socket would block. Should never, ever happen on a Mac.") {}

HXComWouldBlockException::~HXComWouldBlockException() = default;

// Keeps packet_data so a catcher can read the bytes that failed through GetPacketData.
HXComPacketException::HXComPacketException(const char* message, const HXBlob& packet_data)
    : HXComException(message), m_PacketData(packet_data) {}

HXComPacketException::HXComPacketException(const CString& message, const HXBlob& packet_data)
    : HXComException(message), m_PacketData(packet_data) {}

HXComPacketException::~HXComPacketException() = default;

HXComDecodeException::HXComDecodeException(uint32_t code_found,
                                           uint32_t code_expected,
                                           uint32_t field)
    : HXComException(DecodeText(code_found, code_expected, field)) {}

HXComDecodeException::~HXComDecodeException() = default;

HXComServerException::HXComServerException(const CString& reason) : HXComException(reason) {}

HXComServerException::~HXComServerException() = default;

HXComTableException::HXComTableException(const CString& column_name)
    : HXComException(column_name) {}

// The index is not checked here; index 5 gives the message "5".
HXComTableException::HXComTableException(int32_t column_index)
    : HXComException(DecimalText(column_index)) {}

HXComTableException::~HXComTableException() = default;
