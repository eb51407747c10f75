/*
 * Implements the request side of a connection. Connect creates the socket, keeps a duplicate
 * descriptor for ShutDown, draws a fresh session key and runs the handshake. SendSyncPacket
 * transmits a request, waits through GetSyncResponse and ReadHeader for the packet with its
 * message id, resends once on a new connection after a disconnect, and checks the reply in
 * AcceptReply. m_Connected marks a usable connection; Disconnect clears it, so the next request
 * reconnects. m_ShutDownMutex guards only the duplicate descriptor and the shut-down flag, the
 * state another thread touches.
 */
#include "library/hxcom/HXComClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "library/hx/Log.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComClientConnectPacket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "platform/reachability/name_resolver.h"

namespace {

// A request with this verb is never resent, so a disconnect during the handshake raises instead of
// reconnecting from within Connect.
constexpr char kConnectVerb[] = "CONNECT";

// 0 or less becomes the default of 30000 ms, and larger values are capped at INT_MAX so they fit
// m_TimeoutMs, an int.
int ClampMillis(int64_t timeout_ms) {
  if (timeout_ms <= 0) {
    return static_cast<int>(HXComClient::kDefaultTimeoutSeconds * 1000);
  }
  return timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
}

// 0 or fewer seconds gives 0, which ClampMillis turns into the default. Above INT_MAX / 1000
// seconds it returns INT_MAX instead of multiplying, so the product cannot overflow.
int64_t SecondsToMillis(int64_t seconds) {
  if (seconds <= 0) {
    return 0;
  }
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

}  // namespace

HXComClient::HXComClient(const char* app_name,
                         const char* server_host,
                         uint32_t server_port,
                         int64_t timeout_seconds)
    : m_TimeoutMs(ClampMillis(SecondsToMillis(timeout_seconds))),
      m_AppName(app_name),
      m_ServerHost(server_host),
      m_ServerPort(server_port),
      m_Connected(false) {
  SetTimeoutText(kServerTimeoutText);
}

HXComClient::~HXComClient() {
  Disconnect();
  m_RxBuffer.Empty();
}

void HXComClient::SetTimeoutMillis(int64_t timeout_ms) {
  m_TimeoutMs = ClampMillis(timeout_ms);
}

// The duplicate is closed under the lock, so a concurrent ShutDown sees either the open duplicate
// or -1.
void HXComClient::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(m_ShutDownMutex);
    if (m_ShutDownSocket >= 0) {
      close(m_ShutDownSocket);
      m_ShutDownSocket = -1;
    }
  }
  HXComDataSocket::Disconnect();
  m_Connected = false;
}

// The flag is set even when no socket is open, so every later connect raises in
// RememberSocketForShutDown before it reaches the server.
void HXComClient::ShutDown() {
  std::lock_guard<std::mutex> lock(m_ShutDownMutex);
  m_ShutDown = true;
  if (m_ShutDownSocket >= 0) {
    // On the socket itself, which the duplicate shares: the exchange's own
    // descriptor sees the end of the connection.
    shutdown(m_ShutDownSocket, SHUT_RDWR);
  }
}

// Runs right after Create, under the same lock as ShutDown. Either ShutDown came first and the
// flag raises here, or it comes later and finds this duplicate to shut. A duplicate left from an
// earlier connection is closed first.
void HXComClient::RememberSocketForShutDown() {
  std::lock_guard<std::mutex> lock(m_ShutDownMutex);
  if (m_ShutDownSocket >= 0) {
    close(m_ShutDownSocket);
    m_ShutDownSocket = -1;
  }
  if (m_ShutDown) {
    throw HXComException(kShutDownText);
  }
  m_ShutDownSocket = fcntl(GetSocket(), F_DUPFD_CLOEXEC, 0);
}

bool HXComClient::IsConnected() const {
  if (GetSocket() == -1) {
    return false;
  }
  // A zero time-out makes poll return at once; POLLOUT means the socket can take more data.
  pollfd entry = {GetSocket(), POLLOUT, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & POLLOUT) != 0;
}

bool HXComClient::Connect(int /*unused*/) {
  if (m_Connected) {
    return true;
  }
  SetTimeouts(m_TimeoutMs, m_TimeoutMs);
  // errno is saved before Close, which may change it.
  if (!Create()) {
    const int error = errno;
    Close();
    throw HXComSocketException(error);
  }
  try {
    RememberSocketForShutDown();
  } catch (...) {
    Disconnect();
    throw;
  }
  // Encryption is off and read-ahead bytes from an earlier connection are dropped, because the new
  // connection's AUTHENTICATE arrives in clear and must be read from its first byte.
  SetEncrypted(false);
  DiscardReadAhead();
  // Every connection, also the one a resend opens, gets a key of its own.
  if (RAND_bytes(m_SessionKey, static_cast<int>(sizeof(m_SessionKey))) != 1) {
    Disconnect();
    throw HXComException("No random bytes for the session key.");
  }
  // Set before the handshake because Handshake sends CONNECT through SendSyncPacket, which would
  // otherwise call Connect again; a failure clears it through Disconnect.
  m_Connected = true;
  try {
    ConnectSocket();
    Handshake();
  } catch (...) {
    Disconnect();
    throw;
  }
  return true;
}

void HXComClient::ConnectSocket() {
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  // Ports above 65535 are refused rather than cut by the 16-bit cast below: 70000 is reported, not
  // turned into 4464.
  if ((m_ServerPort & 0xFFFF0000) != 0) {
    ReportCategoryError(kCategoryHXCom, "[HXComClient::Connect] Invalid port %lu",
                        static_cast<unsigned long>(m_ServerPort));
    throw HXComSocketException(EINVAL);
  }
  address.sin_port = htons(static_cast<uint16_t>(m_ServerPort));
  // Resolved here rather than in CAsyncSocket so that a name the resolver
  // does not know is reported as such instead of as some socket error; the
  // look-up is bounded by the exchange's own time-out, like the rest of it.
  bool timedOut = false;
  if (!platform::ResolveFirstIPv4Within(m_ServerHost.ToUtf8(), m_TimeoutMs, &address.sin_addr,
                                        &timedOut)) {
    if (timedOut) {
      ReportCategoryError(kCategoryHXCom,
                          "[HXComClient::Connect] Looking up the host name %s took too long.",
                          EscapeForLog(m_ServerHost.c_str()).c_str());
      throw HXComException(kServerTimeoutText);
    }
    ReportCategoryError(kCategoryHXCom, "[HXComClient::Connect] Could not resolve host name: %s",
                        EscapeForLog(m_ServerHost.c_str()).c_str());
    throw HXComException("Could not resolve the server's host name.");
  }
  if (!CAsyncSocket::Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address))) {
    // errno is read at once, before the logging calls, which may change it. A connect time-out
    // raises the same time-out text as a slow name look-up.
    const int error = errno;
    if (IsTimeoutErrno(error)) {
      ReportCategoryError(kCategoryHXCom, "[HXComClient::Connect] %s", kServerTimeoutText);
      throw HXComException(kServerTimeoutText);
    }
    ReportCategoryError(kCategoryHXCom, "[HXComClient::Connect] %s",
                        GetSocketErrorText(error).c_str());
    throw HXComSocketException(error);
  }
}

void HXComClient::Handshake() {
  // Message id 0 takes the first packet, the server's AUTHENTICATE, which carries the challenge
  // and, optionally, a public key.
  GetSyncResponse(0);
  HXComDecodePacket auth(std::move(m_RxBuffer));

  int32_t challenge = 0;
  auth.DecodeInteger32(&challenge);
  const HXBlob wrapped_key = BuildSessionKey(auth);

  // The reply is awaited only for its checks: SendSyncPacket has already raised for an error reply
  // or another verb.
  HXComClientConnectPacket connect(m_AppName.c_str(), Response(challenge), wrapped_key);
  std::unique_ptr<HXComDecodePacket> reply = SendSyncPacket(connect);
  // The reply to CONNECT came in clear; everything after it is encrypted.
  SetEncrypted(wrapped_key.GetSize() > 0);
}

HXBlob HXComClient::BuildSessionKey(HXComDecodePacket& auth) {
  uint8_t type = 0;
  // PeekField tells whether any field follows the challenge; with none, the server offered no key
  // and the connection stays in clear. The version is read only to step past it.
  if (!auth.PeekField(&type)) {
    return HXBlob();
  }
  int32_t version = 0;
  auth.DecodeInteger32(&version);
  HXBlob exponent;
  HXBlob modulus;
  auth.DecodeBinary(&exponent);
  auth.DecodeBinary(&modulus);
  HXBlob wrapped = RsaCrypt::Encrypt(modulus, exponent, m_SessionKey, kHXComSessionKeySize);
  if (wrapped.GetSize() == 0) {
    // Going on without the key would send everything in clear to a server
    // that asked for encryption.
    ReportCategoryError(kCategoryHXCom,
                        "[HXComClient::Connect] The server's public key is unusable");
    throw HXComException("The server's public key is unusable.");
  }
  return wrapped;
}

void HXComClient::Transmit(const HXComEncodePacket& packet) {
  const HXBlob data = GetPacketData(packet);
  ReportCategoryDebug(kCategoryHXCom, 4, "Transmitting Sync Packet Data");
  SendAll(data);
}

std::unique_ptr<HXComDecodePacket> HXComClient::SendSyncPacket(const HXComEncodePacket& request) {
  if (!IsReportFiltered(kCategoryHXCom, kTypeDebug, 1)) {
    ReportCategoryDebug(kCategoryHXCom, 1, "Sending Sync Packet: %s",
                        EscapeForLog(request.GetVerbName().c_str()).c_str());
  }
  // resent allows at most two sends. The first HXComDisconnectException clears m_Connected, so the
  // loop reconnects with a new session key; a second one propagates.
  bool resent = false;
  std::unique_ptr<HXComDecodePacket> reply;
  for (;;) {
    if (!m_Connected && !Connect(1)) {
      throw HXComException("Failed to Connect to Server");
    }
    try {
      Transmit(request);
      GetSyncResponse(request.GetMessageId());
      reply = std::make_unique<HXComDecodePacket>(std::move(m_RxBuffer));
      break;
    } catch (const HXComDisconnectException&) {
      if (resent || request.GetVerbName() == kConnectVerb) {
        throw;
      }
      m_Connected = false;
      ReportCategoryDebug(kCategoryHXCom, 2, "Attempting Reconnection to Server");
      resent = true;
    }
  }

  return AcceptReply(std::move(reply), request);
}

std::unique_ptr<HXComDecodePacket> HXComClient::AcceptReply(
    std::unique_ptr<HXComDecodePacket> reply,
    const HXComEncodePacket& request) {
  // Status is checked before the verb, so an error reply raises HXComServerException even when its
  // verb differs.
  reply->DecodeResponseStatus();
  if (reply->IsErrorResponse()) {
    ReportCategoryDebug(kCategoryHXCom, 4, "Server Error Received: Verb: %s, Message: %s",
                        EscapeForLog(reply->GetVerbName().c_str()).c_str(),
                        EscapeForLog(reply->GetErrorReason().c_str()).c_str());
    throw HXComServerException(reply->GetErrorReason());
  }
  if (!reply->IsVerb(request.GetVerb())) {
    CString text;
    text.Format("Incorrect Verb Name. Expected: %s, Received: %s", request.GetVerb(),
                reply->GetVerbName().c_str());
    ReportCategoryDebug(kCategoryHXCom, 4, "%s", EscapeForLog(text.c_str()).c_str());
    throw HXComPacketException(text, reply->GetData());
  }
  if (!IsReportFiltered(kCategoryHXCom, kTypeDebug, 1)) {
    ReportCategoryDebug(kCategoryHXCom, 1, "Received Response to Sync Packet: %s",
                        EscapeForLog(reply->GetVerbName().c_str()).c_str());
  }
  return reply;
}

void HXComClient::ReceiveAll(uint8_t* buffer, uint32_t length) {
  uint32_t received = 0;
  // ReceiveBuffered may return fewer bytes than asked, so each pass continues where the last
  // stopped.
  while (received < length) {
    received += static_cast<uint32_t>(ReceiveBuffered(buffer + received, length - received));
  }
}

uint32_t HXComClient::ReadHeader(uint8_t* header) {
  ReportCategoryDebug(kCategoryHXCom, 3, "Getting Sync Response Header");
  uint32_t have = 0;
  for (;;) {
    ReceiveAll(header + have, kHXComHeaderSize - have);
    if (memcmp(header, kHXComMagic, kHXComMagicSize) == 0) {
      break;
    }
    // Without the magic at the start, the search resumes at the next occurrence of the magic's
    // first byte. The bytes from there on are kept and only the rest is read: the byte at offset 5
    // keeps 8 bytes and reads 5 more. With none, all 13 are dropped.
    const uint8_t* found =
        static_cast<const uint8_t*>(memchr(header + 1, kHXComMagic[0], kHXComHeaderSize - 1));
    if (found == nullptr) {
      have = 0;
    } else {
      have = kHXComHeaderSize - static_cast<uint32_t>(found - header);
      memmove(header, found, have);
    }
  }
  // The announced length counts the header too; GetSyncResponse reads length minus the header size
  // as the body, and these bounds limit what it allocates.
  const uint32_t length = hxcom_internal::GetUInt32(header + kHXComLengthOffset);
  // The body of a refused header is still on its way: close the connection
  // rather than read it as the next header.
  if (length < kHXComMinPacketSize) {
    ReportCategoryDebug(kCategoryHXCom, 4, "Packet Too Short. Length: %lu",
                        static_cast<unsigned long>(length));
    Disconnect();
    throw HXComException("Packet header too short.");
  }
  if (length > kHXComMaxPacketSize) {
    ReportCategoryDebug(kCategoryHXCom, 4, "Packet Too Long. Length: %lu",
                        static_cast<unsigned long>(length));
    Disconnect();
    throw HXComException("Received packet too long.");
  }
  return length;
}

void HXComClient::GetSyncResponse(uint32_t message_id) {
  ReportCategoryDebug(kCategoryHXCom, 2, "Getting Sync Response");
  try {
    uint8_t header[kHXComHeaderSize];
    uint32_t length = ReadHeader(header);
    // Packets with other ids are skipped by flushing their bodies, which keeps the stream aligned
    // on the next header.
    while (message_id != 0 &&
           hxcom_internal::GetUInt32(header + kHXComMessageIdOffset) != message_id) {
      ReportCategoryDebug(kCategoryHXCom, 2, "Unexpected Packet Message ID");
      Flush(length - kHXComHeaderSize);
      length = ReadHeader(header);
    }

    uint8_t* buffer = nullptr;
    try {
      buffer = m_RxBuffer.GetBuffer(length);
    } catch (const std::bad_alloc&) {
      ReportCategoryDebug(kCategoryHXCom, 2, "Failed to Allocate Packet");
      Flush(length - kHXComHeaderSize);
      throw HXComException("Failed to Allocate Packet");
    }
    memcpy(buffer, header, kHXComHeaderSize);
    ReportCategoryDebug(kCategoryHXCom, 3, "Getting Sync Response Packet Data");
    ReceiveAll(buffer + kHXComHeaderSize, length - kHXComHeaderSize);
    m_RxBuffer.SetSize(length);
    DecryptIfNeeded(&m_RxBuffer);
  } catch (...) {
    // Any failure empties the buffer, so no partial or undecrypted packet is left for a later
    // read.
    m_RxBuffer.Empty();
    throw;
  }
}
