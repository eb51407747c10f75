/*
 * Serves one accepted protocol connection. Begin sends an auth packet carrying a random challenge
 * and the process's public key. Each received packet then arrives through OnPacketComplete. Until
 * a CONNECT packet with the expected challenge response is accepted, any other verb drops the
 * connection. After that, requests go either to the request sink or to AnswerRequest, which finds
 * a handler by verb, falls back to DefaultHandler and turns exceptions into error replies. The
 * session key unwrapped from CONNECT turns encryption on only after the success reply has gone out
 * in clear. Begin must run before any packet is handled, since it sets m_Key and
 * m_ExpectedResponse.
 */
#include "library/hxcom/HXComServer.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComServerAuthPacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "platform/base/check.h"

namespace {

// Compared with the verb of every packet that arrives before m_Connected is set.
constexpr char kConnectVerb[] = "CONNECT";

// Numbers the accepted connections of the process, from 1.
std::atomic<uint32_t> g_NextClientId{1};

}  // namespace

HXComServerHandler::HXComServerHandler(const CString& verb, Function function)
    : m_VerbName(verb), m_Function(std::move(function)) {}

HXComServerHandler::~HXComServerHandler() = default;

HXComServer::HXComServer()
    : m_Connected(false), m_ClientId(0), m_ExpectedResponse(0), m_Key(nullptr) {
  SetTimeoutText(kClientTimeoutText);
  m_ClosingBetweenRequestsIsNormal = true;
}

HXComServer::~HXComServer() = default;

void HXComServer::AddHandler(const char* verb, HXComServerHandler::Function function) {
  // Handlers are searched in insertion order and the search stops at the first match, so a second
  // handler for the same verb is never reached.
  m_Handlers.emplace_back(CString(verb), std::move(function));
}

void HXComServer::Transmit(const HXComEncodePacket& packet) {
  const HXBlob data = GetPacketData(packet);
  ReportCategoryDebug(kCategoryHXCom, 4, "Transmitting Sync Packet Data");
  SendAll(data);
}

void HXComServer::Run() {
  Begin();
  // Never returns normally; the loop ends only when Begin or HandleReceive throws.
  for (;;) {
    HandleReceive();
  }
}

void HXComServer::Begin() {
  ReportCategoryDebug(kCategoryHXCom, 2, "Setting up Server Socket");
  // Sends never raise SIGPIPE: CAsyncSocket passes MSG_NOSIGNAL.

  m_Key = RsaCrypt::GetProcessKey();
  if (m_Key == nullptr) {
    ReportCategoryError(kCategoryHXCom, "[HXComServer::Run] No key pair for the handshake");
    Disconnect();
    throw HXComException("No key pair for the connection.");
  }
  uint32_t random = 0;
  if (RAND_bytes(reinterpret_cast<uint8_t*>(&random), sizeof(random)) != 1) {
    Disconnect();
    throw HXComException("No random bytes for the challenge.");
  }
  // Masking the top bit keeps the challenge non-negative, so random 0xFFFFFFFF gives 0x7FFFFFFF.
  const int32_t challenge = static_cast<int32_t>(random & 0x7FFFFFFF);
  m_ExpectedResponse = Response(challenge);
  // The auth packet and the CONNECT exchange travel unencrypted.
  SetEncrypted(false);

  HXComServerAuthPacket auth(challenge, m_Key->GetPublicExponent(), m_Key->GetPublicModulus());
  Transmit(auth);
}

void HXComServer::ForceDisconnect() {
  ReportCategoryDebug(kCategoryHXCom, 2, "Disconnecting Client Forcibly");
  Disconnect();
}

HXBlob HXComServer::ErrorReplyBytesOrNone(const HXComDecodePacket& request,
                                          const CString& reason) const {
  try {
    return ErrorReplyBytes(request, reason);
  } catch (...) {
    // Nothing to send; the handler's failure is what matters.
    return HXBlob();
  }
}

void HXComServer::OnPacketComplete(std::unique_ptr<HXComDecodePacket> packet) {
  // With a sink installed, connected requests are handed over along with ownership. The CONNECT
  // stage always runs here.
  if (m_Connected && m_RequestSink) {
    m_RequestSink(std::move(packet));
    return;
  }
  OnPacketReceived(*packet);
}

void HXComServer::OnPacketReceived(HXComDecodePacket& request) {
  if (!m_Connected) {
    // Only CONNECT is accepted at this stage; anything else drops the connection without a reply.
    if (request.GetVerbName() == kConnectVerb) {
      HandleConnect(request);
    } else {
      ForceDisconnect();
    }
    return;
  }

  Answer answer = AnswerRequest(request);
  // On a handler failure the error reply is sent first, with send errors swallowed, and then the
  // original exception propagates to the caller.
  if (answer.failure) {
    try {
      SendAll(answer.reply);
    } catch (const HXException&) {
      // The connection ends anyway; the handler's failure is what matters.
    }
    std::rethrow_exception(answer.failure);
  }
  // A handler that returned no packet yields an empty reply, and nothing is sent.
  if (answer.reply.GetSize() != 0) {
    ReportCategoryDebug(kCategoryHXCom, 4, "Transmitting Sync Packet Data");
    SendAll(answer.reply);
  }
}

HXBlob HXComServer::ErrorReplyBytes(const HXComDecodePacket& request, const CString& reason) const {
  HXComServerErrorPacket reply(request, reason);
  return GetPacketData(reply);
}

HXComServer::Answer HXComServer::AnswerRequest(HXComDecodePacket& request) {
  Answer answer;
  std::unique_ptr<HXComEncodePacket> reply;
  try {
    const HXComServerHandler* found = nullptr;
    for (const HXComServerHandler& handler : m_Handlers) {
      if (handler.GetVerbName() == request.GetVerbName()) {
        found = &handler;
        break;
      }
    }
    if (found != nullptr) {
      reply = found->GetFunction()(request);
    } else {
      const CString verb = EscapeForLog(request.GetVerbName().c_str());
      ReportCategoryDebug(kCategoryHXCom, 4, "No Handler for Verb: %s", verb.c_str());
      ReportCategoryDebug(kCategoryHXCom, 2, "Calling Default Handler for Packet: %s",
                          verb.c_str());
      reply = DefaultHandler(request);
    }
    if (!reply) {
      return answer;
    }
    // Handlers may leave the reply open; it is completed here so that its bytes can be taken.
    if (!reply->IsComplete()) {
      reply->SetComplete();
    }
    // The filter check avoids escaping the verb when level-1 debug output would be dropped anyway.
    if (!IsReportFiltered(kCategoryHXCom, kTypeDebug, 1)) {
      ReportCategoryDebug(kCategoryHXCom, 1, "Sending Response to Client. Verb: %s",
                          EscapeForLog(reply->GetVerbName().c_str()).c_str());
    }
    // The reply is only sent, never again: its bytes go out without a copy
    // (a reservation list or a prompts table runs to tens of KiB).
    answer.reply = TakePacketData(std::move(*reply));
    return answer;
  } catch (const HXException& e) {
    // The partly built reply is discarded; only the error reply is sent.
    reply.reset();
    ReportCategoryDebug(kCategoryHXCom, 4, "Returning HXException Packet. Message: %s",
                        EscapeForLog(e.GetMessageText()).c_str());
    answer.failure = std::current_exception();
    // The HXException's own message becomes the error reply's reason, whereas any other exception
    // gets a fixed text.
    answer.reply = ErrorReplyBytesOrNone(request, e.GetMessage());
  } catch (...) {
    reply.reset();
    ReportCategoryDebug(kCategoryHXCom, 4, "Returning General Exception Packet");
    answer.failure = std::current_exception();
    answer.reply = ErrorReplyBytesOrNone(request, CString("General exception."));
  }
  return answer;
}

std::unique_ptr<HXComEncodePacket> HXComServer::DefaultHandler(HXComDecodePacket& request) {
  ReportCategoryDebug(kCategoryHXCom, 4, "Unknown Verb Error. Verb: %s",
                      EscapeForLog(request.GetVerbName().c_str()).c_str());
  return std::make_unique<HXComServerErrorPacket>(request, CString("Unknown verb."));
}

bool HXComServer::OnClientConnect() {
  return true;
}

void HXComServer::GetClientList(std::vector<CString>* /*list*/) {
  RAVELO_CHECK(false);
}

void HXComServer::HandleConnect(HXComDecodePacket& connect) {
  CString machine_name;
  CString app_name;
  // The decode calls return true on failure, so a missing machine or application name drops the
  // connection.
  if (connect.DecodeString(&machine_name) || connect.DecodeString(&app_name)) {
    ForceDisconnect();
    return;
  }
  m_MachineName = machine_name;
  m_AppName = app_name;

  int32_t response = 0;
  // A missing integer or a wrong challenge response closes the connection without a reply.
  if (connect.DecodeInteger32(&response) || response != m_ExpectedResponse) {
    ForceDisconnect();
    return;
  }

  const bool have_key = ReadSessionKey(connect);
  // An id is drawn even if OnClientConnect refuses, so refused peers leave gaps in the numbering.
  m_ClientId = g_NextClientId.fetch_add(1);
  if (!OnClientConnect()) {
    Disconnect();
    return;
  }

  ReportCategoryDebug(kCategoryHXCom, 2, "Client Connected OK");
  HXComServerSuccessPacket reply(connect);
  reply.SetComplete();
  Transmit(reply);
  // Set only after the success reply was transmitted; if Transmit throws, the connection stays
  // unaccepted.
  m_Connected = true;
  // The success reply itself went out in clear.
  SetEncrypted(have_key);
}

// Returns false only when CONNECT carries no further field, which means no encryption. Once a
// field is present, anything but a 16-byte unwrapped key throws HXException.
bool HXComServer::ReadSessionKey(HXComDecodePacket& connect) {
  uint8_t type = 0;
  if (!connect.PeekField(&type)) {
    return false;
  }
  int32_t version = 0;
  connect.DecodeInteger32(&version);
  const uint8_t* wrapped = nullptr;
  uint32_t wrapped_length = 0;
  HXBlob key;
  // Packets reach here only inside Run, which has refused to go on without
  // the key pair.
  if (!connect.DecodeBinary(&wrapped, &wrapped_length)) {
    key = m_Key->Decrypt(wrapped, wrapped_length);
  }
  // For example, a key that unwraps to 15 or 32 bytes is rejected.
  if (key.GetSize() != kHXComSessionKeySize) {
    throw HXException("Invalid decryption key");
  }
  memcpy(m_SessionKey, key.GetData(), kHXComSessionKeySize);
  return true;
}
