// HXComServer: the server's role on one accepted protocol connection. It
// sends the challenge and the process's public RSA key (AUTHENTICATE), checks
// the peer's CONNECT (names, challenge response, optional wrapped session
// key, after which every body is encrypted), then reads request after
// request, hands each to the handler registered for its verb (or to
// DefaultHandler) and sends the handler's reply.
//
// A peer that does not answer the challenge correctly is disconnected
// without a reply. A handler that raises gets an error reply with the
// exception's message, and the connection ends. Every receive and send is
// bounded by the socket's time-out, set by the listener to its idle time-out,
// so a silent peer is dropped after that long.
//
// Served one of two ways. Run serves the connection to its end on the calling
// thread, handlers included. A poll loop instead feeds the bytes it reads
// (HXComDataSocket's fed use) after Begin, and gives the requests that follow
// the handshake to a sink (SetRequestSink) to be answered elsewhere, one at a
// time, through AnswerRequest; the handshake itself is answered as it is fed.
//
// Made by a listener (HXComSingleListener::CreateServer) and used on one
// thread at a time: the listener's (Run), or the poll loop's, except
// AnswerRequest, which runs on the thread that answers requests while the
// loop leaves the connection alone.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSERVER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSERVER_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "library/hxcom/HXComDataSocket.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;
class RsaCrypt;

// A verb and what handles it: the request in, the reply out (owned by the
// caller, which sends it; null sends nothing).
class HXComServerHandler {
 public:
  using Function = std::function<std::unique_ptr<HXComEncodePacket>(HXComDecodePacket& request)>;

  HXComServerHandler(const CString& verb, Function function);
  virtual ~HXComServerHandler();

  const CString& GetVerbName() const { return m_VerbName; }
  const Function& GetFunction() const { return m_Function; }

 private:
  CString m_VerbName;
  Function m_Function;
};

// Looked up in order; the first entry with the verb wins.
using HXComServerHandlers = std::vector<HXComServerHandler>;

class HXComServer : public HXComDataSocket {
 public:
  HXComServer();
  ~HXComServer() override;

  // The life of the connection: the handshake, then requests until the
  // first exception, which passes on (HXComDisconnectException when the
  // peer closed the connection). Never returns normally.
  void Run();

  // The start of a connection: the challenge and the public key go out
  // (queued when fed). Raises when there is no key pair or no random bytes.
  void Begin();

  // Handles one complete packet: CONNECT before the handshake is done,
  // requests after it.
  void OnPacketReceived(HXComDecodePacket& request) override;
  // Requests after the handshake go to the sink when there is one.
  void OnPacketComplete(std::unique_ptr<HXComDecodePacket> packet) override;

  // Takes every request after the handshake instead of answering it here.
  using RequestSink = std::function<void(std::unique_ptr<HXComDecodePacket> request)>;
  void SetRequestSink(RequestSink sink) { m_RequestSink = std::move(sink); }

  // The answer to one request after the handshake: the reply's wire bytes
  // (empty: the handler sent nothing), and what the handler raised, if it
  // did; the reply is then the error reply, and the connection ends once it
  // has gone out.
  struct Answer {
    HXBlob reply;
    std::exception_ptr failure;
  };
  // Runs the request's handler; never raises.
  Answer AnswerRequest(HXComDecodePacket& request);
  // Sends an answer's reply bytes (queued when fed).
  void QueueReply(const HXBlob& reply) { SendAll(reply); }
  // The error reply to |request| with |reason|, as wire bytes.
  HXBlob ErrorReplyBytes(const HXComDecodePacket& request, const CString& reason) const;

  // Registers the handler of |verb|, looked up after earlier ones.
  void AddHandler(const char* verb, HXComServerHandler::Function function);

  // Answers a verb no handler knows: the error reply "Unknown verb.".
  virtual std::unique_ptr<HXComEncodePacket> DefaultHandler(HXComDecodePacket& request);

  // Asked after a valid CONNECT; false closes the connection.
  virtual bool OnClientConnect();

  // One name per connection of the listener, "machine.application.id".
  virtual void GetClientList(std::vector<CString>* list);

  // Sends a packet in full under the connection's encryption.
  void Transmit(const HXComEncodePacket& packet);

  bool IsClientConnected() const { return m_Connected; }
  const CString& GetMachineName() const { return m_MachineName; }
  const CString& GetAppName() const { return m_AppName; }
  uint32_t GetClientId() const { return m_ClientId; }

 protected:
  // The server side of the handshake.
  void HandleConnect(HXComDecodePacket& connect);
  // Takes the peer's session key into m_SessionKey; false when the CONNECT
  // carries none. Raises HXException "Invalid decryption key" when the
  // wrapped key does not give 16 bytes.
  bool ReadSessionKey(HXComDecodePacket& connect);

  bool m_Connected;
  CString m_MachineName;
  CString m_AppName;
  uint32_t m_ClientId;
  HXComServerHandlers m_Handlers;
  int32_t m_ExpectedResponse;

 private:
  void ForceDisconnect();
  HXBlob ErrorReplyBytesOrNone(const HXComDecodePacket& request, const CString& reason) const;

  // The process's key pair, fixed for the connection when Begin runs.
  RsaCrypt* m_Key;
  RequestSink m_RequestSink;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSERVER_H_
