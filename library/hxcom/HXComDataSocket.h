// HXComDataSocket: the connected TCP socket that carries protocol packets,
// the common base of the client end (HXComClient) and the server end
// (HXComServer) of a connection.
//
// It turns socket failures into the protocol's exceptions (a closed peer or a
// broken connection into HXComDisconnectException, with the socket already
// closed), reads packets in steps through a small state machine that finds
// each header by its magic and refuses lengths out of bounds, and holds the
// connection's encryption switch and session key.
//
// Every send and receive is bounded by the socket's time-out (SetTimeouts of
// CAsyncSocket): one that runs out closes the socket and raises
// HXComException with the end's time-out text, so a silent peer never holds a
// thread for longer than that. An end that reads requests (the server end)
// may also give each request one deadline for the whole of it
// (SetRequestDeadlineMillis), so that a peer trickling a byte at a time
// cannot hold it either, and never skips more than kMaxSkippedBytes looking
// for a header.
//
// An end served from a poll loop never waits in the socket at all: its owner
// reads what is there (MSG_DONTWAIT), hands the bytes to Feed and calls
// ProcessFed, which runs the same state machine over them; while fed, every
// send is queued and goes out through SendQueued, which never waits either.
//
// Owned by whoever made the end; used by one thread at a time (the caller's
// thread for a client, the listener thread for a server).

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMDATASOCKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMDATASOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComPacket.h"
#include "library/mfc/CAsyncSocket.h"

class HXComDecodePacket;
class HXComEncodePacket;

// Bounds of a packet, header included.
constexpr uint32_t kHXComMinPacketSize = kHXComHeaderSize + 1;
constexpr uint32_t kHXComMaxPacketSize = 5 * 1024 * 1024;

class HXComDataSocket : public CAsyncSocket {
 public:
  // The largest piece Flush reads at once.
  static constexpr uint32_t kFlushChunkSize = 8192;

  HXComDataSocket();
  ~HXComDataSocket() override;

  // One receive or send. Return the byte count (a send may take fewer bytes
  // than asked); raise HXComDisconnectException when the peer closed the
  // connection or it broke, HXComException with the time-out text when the
  // socket's time-out ran out (both after closing the socket),
  // HXComWouldBlockException for EAGAIN and HXComSocketException for any
  // other error.
  int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
  int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;

  // Closes the socket. The client end also forgets that it is connected.
  virtual void Disconnect();

  // Closes the descriptor and drops any bytes read ahead of need.
  void Close() override;

  // What to do with a complete packet read by HandleReceive; the packet
  // belongs to HandleReceive. Only the server end reads packets this way.
  virtual void OnPacketReceived(HXComDecodePacket& packet);
  // Where HandleReceive hands each complete packet; the base passes it to
  // OnPacketReceived. An end that answers later keeps the packet.
  virtual void OnPacketComplete(std::unique_ptr<HXComDecodePacket> packet);

  // Fed use (see above). From this call on, receives take only fed bytes
  // and sends are queued. Before the first Feed.
  void SetFed() { m_Fed = true; }
  bool IsFed() const { return m_Fed; }
  // Keeps |count| bytes read from the socket for ProcessFed.
  void Feed(const uint8_t* data, size_t count);
  // Runs receive steps over the fed bytes until they are used up or one
  // complete packet has been handed on, so that its owner can hold the rest
  // back until that packet is answered. True when a packet was handed on.
  // Raises as HandleReceive does.
  bool ProcessFed();
  bool HasFedBytes() const { return m_FedStart < m_FedInput.size(); }
  // Some of a packet has arrived, or fed bytes wait: the peer is in the
  // middle of a request.
  bool IsMidRequest() const { return m_RequestStartMicros >= 0 || HasFedBytes(); }
  // When the request in progress began (monotonic microseconds), -1 when
  // none has; and when the last packet handed on began.
  int64_t RequestStartMicros() const { return m_RequestStartMicros; }
  int64_t LastPacketStartMicros() const { return m_LastPacketStartMicros; }
  // Sends what is queued without waiting; true when nothing is left.
  // Raises as Send does (HXComDisconnectException when the peer is gone).
  bool SendQueued();
  bool HasQueuedBytes() const { return m_QueuedStart < m_Queued.size(); }

  // One step of the receive state machine: one Receive (or bytes already
  // read ahead) and what follows from it. A complete packet is decrypted, read and handed to
  // OnPacketReceived; whatever happens to it, the machine is then ready for the next header. A
  // header announcing a length out of bounds closes the socket (the stream can no longer be trusted
  // to be in step) and raises HXComException.
  void HandleReceive();

  // With 13 header bytes in m_RxHeader: true when they start with the magic;
  // otherwise keeps the bytes from the next 'H' on (or none) and returns
  // false, so the stream resynchronises on the next possible header.
  bool CheckHeader();

  // Reads and drops |count| bytes, at most kFlushChunkSize at a time.
  void Flush(uint32_t count);

  // From its first byte (skipped ones included), a request read by
  // HandleReceive must arrive whole within |timeout_ms| (on the injectable
  // clock), or the connection is closed with the time-out text. 0 or less:
  // only the time-out of each receive applies.
  void SetRequestDeadlineMillis(int64_t timeout_ms) { m_RequestDeadlineMs = timeout_ms; }

  void SetEncrypted(bool encrypted) { m_Encrypted = encrypted; }
  bool IsEncrypted() const { return m_Encrypted; }
  // The connection's session key (kHXComSessionKeySize bytes).
  const uint8_t* GetSessionKey() const { return m_SessionKey; }

  // Decrypts a whole received packet in place when the switch is on.
  void DecryptIfNeeded(HXBlob* data) const;

  // The packet's wire form under this connection's switch and session key.
  HXBlob GetPacketData(const HXComEncodePacket& packet) const;
  // The same for a packet that is only sent: its bytes are taken without a
  // copy where they can be (HXComEncodePacket::TakePacketData), and the
  // packet is spent.
  HXBlob TakePacketData(HXComEncodePacket&& packet) const;

  // The answer to a connect challenge, the same on both ends: (challenge x
  // multiplier + addend) mod modulus in signed 64-bit arithmetic, the
  // remainder taking the dividend's sign, cut to 32 bits (ProtocolKeys).
  static int32_t Response(int32_t challenge);

  // The message of the exception raised when the time-out runs out.
  // The most bytes HandleReceive skips looking for a packet's magic before
  // it gives the connection up: a peer that speaks the protocol sends none.
  static constexpr uint32_t kMaxSkippedBytes = 64 * 1024;

  static constexpr char kServerTimeoutText[] = "Timed out waiting for the server.";
  static constexpr char kClientTimeoutText[] = "Timed out waiting for the client.";

 protected:
  // Sends |data| in full, each Send starting where the last one stopped;
  // when fed, queues it for SendQueued.
  void SendAll(const HXBlob& data);

  // Receive through a small read-ahead buffer: a header and a short body
  // that arrived together are taken with one call into the system instead
  // of two. Everything that reads packets goes through it; Flush and long
  // reads drain it first.
  int ReceiveBuffered(void* buffer, uint32_t length);
  // Forgets bytes read ahead (a new or closed connection).
  void DiscardReadAhead() { m_ReadAheadStart = m_ReadAheadEnd = 0; }

  // |text| must outlive the socket (a literal).
  void SetTimeoutText(const char* text) { m_TimeoutText = text; }

  // Closes the socket and raises the exception for a failed Receive or Send
  // whose errno was |error|. |operation| names the call for the log line.
  [[noreturn]] void RaiseSocketError(int error, const char* operation);

  HXBlob m_RxPacket;
  uint32_t m_CurrentRxPacketSize;
  bool m_HaveHeader;
  uint8_t m_RxHeader[kHXComHeaderSize];
  uint32_t m_CurrentHeaderLength;
  bool m_Encrypted;
  uint8_t m_SessionKey[kHXComSessionKeySize];
  // Set by an end that reads requests: the peer closing the connection
  // between two requests is then its normal end, not an error.
  bool m_ClosingBetweenRequestsIsNormal = false;

 private:
  void ResetReceiveState();
  // Milliseconds left of the request in progress; -1 when none is running.
  int64_t RequestMillisLeft() const;
  bool BetweenRequests() const;

  static constexpr uint32_t kReadAheadSize = 4096;

  const char* m_TimeoutText;
  std::unique_ptr<uint8_t[]> m_ReadAhead;
  uint32_t m_ReadAheadStart = 0;
  uint32_t m_ReadAheadEnd = 0;
  int64_t m_RequestDeadlineMs = 0;
  // When the request in progress began (monotonic microseconds); -1: none.
  int64_t m_RequestStartMicros = -1;
  uint32_t m_SkippedBytes = 0;
  int64_t m_LastPacketStartMicros = -1;
  uint64_t m_PacketsHandedOn = 0;
  // Fed use: bytes handed in and not yet taken, and bytes queued to send.
  bool m_Fed = false;
  std::string m_FedInput;
  size_t m_FedStart = 0;
  std::string m_Queued;
  size_t m_QueuedStart = 0;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMDATASOCKET_H_
