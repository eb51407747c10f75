/*
 * Carries protocol packets over a connected socket. Receive and Send wrap CAsyncSocket and turn
 * each failure into an HXCom exception through RaiseSocketError, and all packet reading goes
 * through ReceiveBuffered, which serves fed bytes, the read-ahead buffer or a direct Receive.
 * HandleReceive is one step of a reader whose state lives in members: it gathers a header,
 * resynchronises on the magic in CheckHeader, bounds the announced length, gathers the body and
 * hands the decrypted packet to OnPacketComplete. ResetReceiveState clears that state once a
 * packet is whole. In fed mode, Feed and ProcessFed drive the same steps, and SendAll queues bytes
 * for SendQueued.
 */
#include "library/hxcom/HXComDataSocket.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "library/hx/Log.h"
#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "platform/base/check.h"
#include "platform/time/clock.h"

// Starts with the server time-out text, the one a waiting client reports; SetTimeoutText replaces
// it for an end that waits on a client.
HXComDataSocket::HXComDataSocket()
    : m_CurrentRxPacketSize(0),
      m_HaveHeader(false),
      m_CurrentHeaderLength(0),
      m_Encrypted(false),
      m_TimeoutText(kServerTimeoutText) {
  memset(m_RxHeader, 0, sizeof(m_RxHeader));
  memset(m_SessionKey, 0, sizeof(m_SessionKey));
}

HXComDataSocket::~HXComDataSocket() {
  m_RxPacket.Empty();
}

void HXComDataSocket::RaiseSocketError(int error, const char* operation) {
  // The time-out is tested first so that it raises HXComException with the end's own text rather
  // than a socket error. A time-out and a disconnect both close the socket before raising;
  // would-block and other errors leave it open.
  if (IsTimeoutErrno(error)) {
    ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::%s] %s", operation, m_TimeoutText);
    Disconnect();
    throw HXComException(m_TimeoutText);
  }
  ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::%s] %s", operation,
                      GetSocketErrorText(error).c_str());
  if (IsDisconnectErrno(error)) {
    Disconnect();
    throw HXComDisconnectException();
  }
  if (IsWouldBlockErrno(error)) {
    throw HXComWouldBlockException();
  }
  throw HXComSocketException(error);
}

int HXComDataSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
  const int count = CAsyncSocket::Receive(lpBuf, nBufLen, nFlags);
  // Taken before anything else can overwrite it.
  const int error = errno;
  if (count > 0) {
    ReportCategoryDebug(kCategoryHXCom, 3, "Received %d bytes of data", count);
    return count;
  }
  // A zero return for a non-empty buffer is the peer's orderly close. It is logged as an error
  // unless closes between requests are accepted and no part of a request has arrived.
  if (count == 0 && nBufLen > 0) {
    if (m_ClosingBetweenRequestsIsNormal && BetweenRequests()) {
      ReportCategoryDebug(kCategoryHXCom, 1, "Peer closed the connection between requests");
    } else {
      ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::Receive] Connection closed");
    }
    Disconnect();
    throw HXComDisconnectException();
  }
  // Only a zero-length read gets here, and it returns 0 without closing anything.
  if (count == 0) {
    return 0;
  }
  // A negative count: RaiseSocketError never returns, so nothing follows it.
  RaiseSocketError(error, "Receive");
}

int HXComDataSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
  // With an I/O time-out of 0 or less, count stays -1 and error stays EAGAIN, so the first branch
  // is skipped and the plain send below runs at once.
  int count = -1;
  int error = EAGAIN;
  const int io_timeout = GetIoTimeout();
  if (io_timeout > 0) {
    // Nearly every send finds room in the socket buffer: try without waiting
    // first, and wait (bounded) only when there is none.
    SetTimeouts(GetConnectTimeout(), 0);
    count = CAsyncSocket::Send(lpBuf, nBufLen, nFlags | MSG_DONTWAIT);
    // errno is taken before SetTimeouts can overwrite it.
    error = errno;
    SetTimeouts(GetConnectTimeout(), io_timeout);
  }
  // Reached after a would-block from the non-waiting try, or directly when no I/O time-out is set.
  // This send may wait, bounded by the time-out just restored.
  if (count < 0 && IsWouldBlockErrno(error)) {
    count = CAsyncSocket::Send(lpBuf, nBufLen, nFlags);
    error = errno;
  }
  // A zero count is returned as success here, unlike in Receive.
  if (count >= 0) {
    ReportCategoryDebug(kCategoryHXCom, 3, "Sent %d bytes of data", count);
    return count;
  }
  RaiseSocketError(error, "Send");
}

void HXComDataSocket::Disconnect() {
  Close();
}

void HXComDataSocket::Close() {
  // The read-ahead is dropped first so that bytes from this connection are never served to a later
  // one.
  DiscardReadAhead();
  CAsyncSocket::Close();
}

int HXComDataSocket::ReceiveBuffered(void* buffer, uint32_t length) {
  // A fed end never touches the socket. It copies from m_FedInput and returns 0 when nothing is
  // left, which HandleReceive then adds as no progress.
  if (m_Fed) {
    const size_t count = std::min<size_t>(length, m_FedInput.size() - m_FedStart);
    memcpy(buffer, m_FedInput.data() + m_FedStart, count);
    m_FedStart += count;
    // Once every fed byte is taken the string is cleared, so Feed starts from an empty buffer.
    if (m_FedStart == m_FedInput.size()) {
      m_FedInput.clear();
      m_FedStart = 0;
    }
    return static_cast<int>(count);
  }
  // The read-ahead is refilled only when it is empty, so bytes already buffered are always handed
  // out before the socket is read again.
  if (m_ReadAheadStart == m_ReadAheadEnd) {
    // Reads of kReadAheadSize (4096) bytes or more go straight into the caller's buffer. For
    // example, 5000 body bytes still wanted skip the buffer.
    if (length >= kReadAheadSize) {
      return Receive(buffer, static_cast<int>(length));
    }
    if (!m_ReadAhead) {
      m_ReadAhead = std::make_unique<uint8_t[]>(kReadAheadSize);
    }
    // Empty before the call: a Receive that raises must leave nothing behind.
    DiscardReadAhead();
    // Receive here returns a positive count or raises, because a zero return for a non-empty
    // buffer raises. The cast therefore never sees a negative value.
    m_ReadAheadEnd = static_cast<uint32_t>(Receive(m_ReadAhead.get(), kReadAheadSize));
  }
  // Example: 100 bytes read ahead and a 13-byte header wanted. 13 are copied and 87 stay for the
  // body step.
  const uint32_t count = std::min(length, m_ReadAheadEnd - m_ReadAheadStart);
  memcpy(buffer, m_ReadAhead.get() + m_ReadAheadStart, count);
  m_ReadAheadStart += count;
  return static_cast<int>(count);
}

void HXComDataSocket::OnPacketReceived(HXComDecodePacket& /*packet*/) {
  // The base must never be reached: an end that reads packets overrides this or OnPacketComplete.
  RAVELO_CHECK(false);
}

void HXComDataSocket::OnPacketComplete(std::unique_ptr<HXComDecodePacket> packet) {
  // The packet is destroyed when this returns; an override that answers later keeps it instead.
  OnPacketReceived(*packet);
}

void HXComDataSocket::Feed(const uint8_t* data, size_t count) {
  // Compacts before appending once half or more of the string is spent. Example: with 100 held and
  // 60 taken, the 60 are erased and the 40 left move to the front, so spent bytes do not pile up.
  if (m_FedStart > 0 && m_FedStart >= m_FedInput.size() / 2) {
    m_FedInput.erase(0, m_FedStart);
    m_FedStart = 0;
  }
  m_FedInput.append(reinterpret_cast<const char*>(data), count);
}

bool HXComDataSocket::ProcessFed() {
  // Comparing the count of packets handed on tells a step that finished a packet apart from one
  // that only gathered bytes. An exception from a step goes to the caller.
  while (HasFedBytes()) {
    const uint64_t before = m_PacketsHandedOn;
    HandleReceive();
    if (m_PacketsHandedOn != before) {
      return true;
    }
  }
  return false;
}

bool HXComDataSocket::SendQueued() {
  while (HasQueuedBytes()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps the call from
    // waiting. A partial send advances m_QueuedStart and the loop tries the rest.
    const ssize_t count = send(GetSocket(), m_Queued.data() + m_QueuedStart,
                               m_Queued.size() - m_QueuedStart, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      ReportCategoryDebug(kCategoryHXCom, 3, "Sent %d bytes of data", static_cast<int>(count));
      m_QueuedStart += static_cast<size_t>(count);
      continue;
    }
    const int error = errno;
    // An interrupted call is simply retried.
    if (count < 0 && error == EINTR) {
      continue;
    }
    // The socket buffer is full: returns false with the rest still queued for the next call.
    if (count < 0 && IsWouldBlockErrno(error)) {
      return false;
    }
    // A send that takes no bytes is reported as EPIPE.
    RaiseSocketError(count < 0 ? error : EPIPE, "Send");
  }
  m_Queued.clear();
  m_QueuedStart = 0;
  return true;
}

void HXComDataSocket::ResetReceiveState() {
  // Called once a body is whole. m_CurrentHeaderLength is already 0 by then, having been set when
  // the header was taken.
  m_RxPacket.Empty();
  m_CurrentRxPacketSize = 0;
  m_HaveHeader = false;
  m_RequestStartMicros = -1;
  m_SkippedBytes = 0;
}

int64_t HXComDataSocket::RequestMillisLeft() const {
  // Example: with a 5000 ms deadline and 3200 ms spent, 1800 is left; with 6000 ms spent the
  // result is 0, which HandleReceive treats as a time-out.
  if (m_RequestDeadlineMs <= 0 || m_RequestStartMicros < 0) {
    return -1;
  }
  const int64_t spent_ms = (platform::GetClock().MonotonicMicros() - m_RequestStartMicros) / 1000;
  return spent_ms >= m_RequestDeadlineMs ? 0 : m_RequestDeadlineMs - spent_ms;
}

bool HXComDataSocket::BetweenRequests() const {
  // True only with no header or partial header, no skipped bytes and nothing read ahead, so a
  // close at this point loses no part of a request.
  return !m_HaveHeader && m_CurrentHeaderLength == 0 && m_SkippedBytes == 0 &&
         m_ReadAheadStart == m_ReadAheadEnd;
}

void HXComDataSocket::HandleReceive() {
  ReportCategoryDebug(kCategoryHXCom, 2, "Receiving Data On Socket");

  // The receive waits no longer than the request has left.
  const int64_t left_ms = RequestMillisLeft();
  if (left_ms == 0) {
    // The same line as a receive that waited out what was left.
    ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::HandleReceive] %s", m_TimeoutText);
    Disconnect();
    throw HXComException(m_TimeoutText);
  }
  const int io_timeout = GetIoTimeout();
  // A fed end never waits in the socket: its owner keeps the deadline.
  const bool bounded = !m_Fed && left_ms > 0 && (io_timeout <= 0 || left_ms < io_timeout);
  if (bounded) {
    SetTimeouts(GetConnectTimeout(), static_cast<int>(left_ms));
  }
  // The destructor puts the I/O time-out back on every exit, including the throws below and any
  // from ReceiveBuffered.
  struct RestoreTimeout {
    HXComDataSocket* socket;
    bool bounded;
    int io_timeout;
    ~RestoreTimeout() {
      if (bounded) {
        socket->SetTimeouts(socket->GetConnectTimeout(), io_timeout);
      }
    }
  } restore{this, bounded, io_timeout};

  if (!m_HaveHeader) {
    const int count = ReceiveBuffered(m_RxHeader + m_CurrentHeaderLength,
                                      kHXComHeaderSize - m_CurrentHeaderLength);
    // The request clock starts at its first byte, skipped bytes included, because this runs before
    // CheckHeader.
    if (count > 0 && m_RequestStartMicros < 0) {
      m_RequestStartMicros = platform::GetClock().MonotonicMicros();
    }
    m_CurrentHeaderLength += static_cast<uint32_t>(count);
    // A partial header waits for the next step. A header without the magic has already been cut by
    // CheckHeader down to what might start a real one.
    if (m_CurrentHeaderLength < kHXComHeaderSize || !CheckHeader()) {
      return;
    }
    // The length counts the header too, which is why the minimum is one byte more than
    // kHXComHeaderSize.
    const uint32_t length = hxcom_internal::GetUInt32(m_RxHeader + kHXComLengthOffset);
    if (length < kHXComMinPacketSize) {
      ReportCategoryDebug(kCategoryHXCom, 4, "Packet Too Short. Length: %lu",
                          static_cast<unsigned long>(length));
      m_CurrentHeaderLength = 0;
      // The body that follows would be read as the next header.
      Disconnect();
      throw HXComException("Received packet too short.");
    }
    if (length > kHXComMaxPacketSize) {
      ReportCategoryDebug(kCategoryHXCom, 4, "Packet Too Long. Length: %lu",
                          static_cast<unsigned long>(length));
      m_CurrentHeaderLength = 0;
      Disconnect();
      throw HXComException("Received packet too long.");
    }
    uint8_t* buffer = m_RxPacket.GetBuffer(length);
    // The header goes in front of the body, so m_RxPacket holds the whole wire form that
    // decryption and decoding expect.
    memcpy(buffer, m_RxHeader, kHXComHeaderSize);
    m_CurrentRxPacketSize = kHXComHeaderSize;
    m_HaveHeader = true;
    m_CurrentHeaderLength = 0;
    return;
  }

  // m_RxHeader is left untouched while the body arrives, so each body step reads the length from
  // it again.
  const uint32_t length = hxcom_internal::GetUInt32(m_RxHeader + kHXComLengthOffset);
  uint8_t* buffer = m_RxPacket.GetBuffer(length);
  const int count = ReceiveBuffered(buffer + m_CurrentRxPacketSize, length - m_CurrentRxPacketSize);
  m_CurrentRxPacketSize += static_cast<uint32_t>(count);
  if (m_CurrentRxPacketSize < length) {
    return;
  }
  m_RxPacket.SetSize(length);

  // Whatever becomes of this packet, the next step starts on a new header.
  HXBlob data = m_RxPacket;
  // The start time is saved before ResetReceiveState clears it.
  m_LastPacketStartMicros = m_RequestStartMicros;
  ResetReceiveState();
  // The packet is counted before decryption and decoding, either of which can raise, so ProcessFed
  // still sees it as handed on.
  ++m_PacketsHandedOn;
  DecryptIfNeeded(&data);
  auto packet = std::make_unique<HXComDecodePacket>(std::move(data));
  // The test avoids escaping the verb when level-1 debug lines are filtered out.
  if (!IsReportFiltered(kCategoryHXCom, kTypeDebug, 1)) {
    ReportCategoryDebug(kCategoryHXCom, 1, "Complete Packet Received. Verb: %s",
                        EscapeForLog(packet->GetVerbName()).c_str());
  }
  OnPacketComplete(std::move(packet));
}

bool HXComDataSocket::CheckHeader() {
  if (memcmp(m_RxHeader, kHXComMagic, kHXComMagicSize) == 0) {
    return true;
  }
  // Example: no magic at the front, and the first magic byte sits at index 5. The offset is 5,
  // five bytes count as skipped, the eight bytes from index 5 move to the front, and the next step
  // asks for the 5 missing. With no candidate, all kHXComHeaderSize bytes are dropped.
  const uint8_t* found =
      static_cast<const uint8_t*>(memchr(m_RxHeader + 1, kHXComMagic[0], kHXComHeaderSize - 1));
  const uint32_t offset =
      found == nullptr ? kHXComHeaderSize : static_cast<uint32_t>(found - m_RxHeader);
  // Skipped bytes add up across steps until ResetReceiveState, so the limit applies to each
  // request as a whole.
  m_SkippedBytes += offset;
  if (m_SkippedBytes > kMaxSkippedBytes) {
    ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::CheckHeader] %s",
                        "Too many bytes without a packet header; closing the connection");
    m_CurrentHeaderLength = 0;
    Disconnect();
    throw HXComException("Received too many bytes without a packet header.");
  }
  if (found == nullptr) {
    m_CurrentHeaderLength = 0;
    return false;
  }
  memmove(m_RxHeader, found, kHXComHeaderSize - offset);
  m_CurrentHeaderLength = kHXComHeaderSize - offset;
  return false;
}

void HXComDataSocket::Flush(uint32_t count) {
  ReportCategoryDebug(kCategoryHXCom, 3, "Flushing socket receive data");
  uint8_t discard[kFlushChunkSize];
  // Bytes already read ahead count toward |count| before the socket is read.
  const uint32_t ahead = std::min(count, m_ReadAheadEnd - m_ReadAheadStart);
  m_ReadAheadStart += ahead;
  count -= ahead;
  while (count > 0) {
    const uint32_t piece = std::min(count, kFlushChunkSize);
    // Each Receive returns a positive count or raises, so count falls on every pass and the loop
    // ends.
    count -= static_cast<uint32_t>(Receive(discard, static_cast<int>(piece)));
  }
}

void HXComDataSocket::DecryptIfNeeded(HXBlob* data) const {
  if (m_Encrypted) {
    HXComDecodePacket::DecryptPacket(data, m_SessionKey);
  }
}

HXBlob HXComDataSocket::GetPacketData(const HXComEncodePacket& packet) const {
  return packet.GetPacketData(m_Encrypted, m_SessionKey);
}

HXBlob HXComDataSocket::TakePacketData(HXComEncodePacket&& packet) const {
  return std::move(packet).TakePacketData(m_Encrypted, m_SessionKey);
}

void HXComDataSocket::SendAll(const HXBlob& data) {
  // Once fed, nothing is written here; the bytes wait in m_Queued until the owner calls
  // SendQueued.
  if (m_Fed) {
    m_Queued.append(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
    return;
  }
  const uint8_t* bytes = data.GetData();
  uint32_t sent = 0;
  // Send raises on failure, so the loop ends with every byte sent or by exception.
  while (sent < data.GetSize()) {
    sent += static_cast<uint32_t>(Send(bytes + sent, static_cast<int>(data.GetSize() - sent)));
  }
}

int32_t HXComDataSocket::Response(int32_t challenge) {
  const ProtocolKeys& keys = ProtocolKeys::Get();
  // C++ division truncates, so the remainder keeps the dividend's sign as the
  // peers compute it. With 32-bit factors the product fits in 64 bits.
  const int64_t value =
      static_cast<int64_t>(challenge) * static_cast<int64_t>(keys.challengeMultiplier) +
      static_cast<int64_t>(keys.challengeAddend);
  // A modulus of 0 is replaced by 1, so every challenge then answers 0.
  const int64_t modulus = keys.challengeModulus == 0 ? 1 : keys.challengeModulus;
  // Example: a value of -7 with modulus 5 leaves -2, which keeps its sign through the cut to 32
  // bits. The unsigned step keeps the low 32 bits of any remainder too large for int32_t.
  return static_cast<int32_t>(static_cast<uint32_t>(value % modulus));
}
