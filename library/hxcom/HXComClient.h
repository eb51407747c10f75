// HXComClient: the end of a protocol connection that sends requests and
// waits for their replies: the daemon's link to the management server and
// the setup assistant's link to the database server derive from it.
//
// It connects lazily: the first SendSyncPacket opens the TCP connection and
// runs the connect handshake (the server's AUTHENTICATE, our CONNECT with the
// challenge response and, when the server offers a public key, a new random
// session key wrapped in it, after which every body is encrypted). A request
// that meets a closed or broken connection is sent once more on a new
// connection with a new session key and the same message id.
//
// Every wait is bounded by the time-out given to the constructor: connecting,
// each send and each receive. A time-out closes the connection and raises
// HXComException("Timed out waiting for the server."); such a request is not
// sent again (the server may have acted on it), and the next request
// connects afresh.
//
// Owned by its maker; one thread at a time (the daemon's server link holds
// its own lock around every request), except ShutDown, which any thread may
// call while another is in an exchange.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMCLIENT_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMCLIENT_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComDataSocket.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;

class HXComClient : public HXComDataSocket {
 public:
  static constexpr int64_t kDefaultTimeoutSeconds = 30;

  // Opens nothing. |timeout_seconds| of 0 or less means the default.
  HXComClient(const char* app_name,
              const char* server_host,
              uint32_t server_port,
              int64_t timeout_seconds);
  ~HXComClient() override;

  // The time-out in milliseconds (so tests can use tens of them); 0 or less
  // means the default. Applies from the next connection on.
  void SetTimeoutMillis(int64_t timeout_ms);
  int GetTimeoutMillis() const { return m_TimeoutMs; }

  // Connects and runs the handshake unless already connected. |unused| is
  // kept for the callers' sake (they all pass 1). True when connected;
  // every failure raises, with the socket closed.
  virtual bool Connect(int unused = 1);

  // Closes the socket and forgets the connection.
  void Disconnect() override;

  // Ends the connection for good, from any thread: the socket is shut, so
  // that an exchange in flight on another thread fails at once (as a broken
  // connection), and every later connect raises
  // HXComException("The connection has been shut down.") without opening
  // anything. For a process that is stopping.
  void ShutDown();
  static constexpr char kShutDownText[] = "The connection has been shut down.";

  // True when a socket is open and ready for writing. Does not probe the
  // peer. Virtual, as are Connect and SendSyncPacket, so that a test can
  // stand a scripted connection without a socket in for the real one.
  virtual bool IsConnected() const;

  // Sends |request| (complete) and returns its reply, a success reply with
  // the request's verb whose read position stands after the status. An
  // error reply raises HXComServerException with the server's reason; a
  // reply with another verb raises HXComPacketException. The connection
  // stays up in both cases.
  virtual std::unique_ptr<HXComDecodePacket> SendSyncPacket(const HXComEncodePacket& request);

  // Reads the reply with |message_id| into m_RxBuffer (decrypted), dropping
  // replies with other ids; 0 takes the first packet whatever its id.
  void GetSyncResponse(uint32_t message_id);

  // The session key wrapped in the public key of a received AUTHENTICATE,
  // or an empty blob when the server offered none.
  HXBlob BuildSessionKey(HXComDecodePacket& auth);

  // Sends the packet's wire form in full.
  void Transmit(const HXComEncodePacket& packet);

  // What SendSyncPacket does with a received |reply| to |request|: reads
  // its status, raises for an error reply or another verb, else hands it
  // back.
  static std::unique_ptr<HXComDecodePacket> AcceptReply(std::unique_ptr<HXComDecodePacket> reply,
                                                        const HXComEncodePacket& request);

  const CString& GetAppName() const { return m_AppName; }
  const CString& GetServerHost() const { return m_ServerHost; }
  uint32_t GetServerPort() const { return m_ServerPort; }

 private:
  // Reads 13 bytes that start with the magic into |header|, dropping what
  // comes before it, and checks the length they announce.
  uint32_t ReadHeader(uint8_t* header);
  void ReceiveAll(uint8_t* buffer, uint32_t length);
  void ConnectSocket();
  void Handshake();
  // Keeps a duplicate of the new socket for ShutDown; raises when the
  // connection was shut down.
  void RememberSocketForShutDown();

  int m_TimeoutMs;
  CString m_AppName;
  CString m_ServerHost;
  uint32_t m_ServerPort;
  HXBlob m_RxBuffer;
  bool m_Connected;

  // ShutDown's view of the socket: a duplicate descriptor of the open one
  // (so that it can never name another file, whatever the exchange closes),
  // and whether the connection was shut down.
  std::mutex m_ShutDownMutex;
  int m_ShutDownSocket = -1;
  bool m_ShutDown = false;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMCLIENT_H_
