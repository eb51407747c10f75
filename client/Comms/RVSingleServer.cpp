#include "client/Comms/RVSingleServer.h"

#include <mutex>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleListener.h"
#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"

namespace {

struct VerbEntry {
  const char* verb;
  uint32_t code;
};

// Matched in this order, exactly (letter case counts).
constexpr VerbEntry kVerbTable[] = {
    {"cancelsession", kVerbCancelSession},
    {"changecontrol", kVerbChangeControl},
    {"changeduration", kVerbChangeDuration},
    {"enablecomputer", kVerbEnableComputer},
    {"newblockreservation", kVerbNewBlockReservation},
    {"deleteblockreservation", kVerbDeleteBlockReservation},
    {"queuereservation", kVerbQueueReservation},
    {"queuestate", kVerbQueueState},
    {"quotachanged", kVerbQuotaChanged},
    {"scheduledreservation", kVerbScheduledReservation},
    {"sendmessage", kVerbSendMessage},
    {"servercontact", kVerbServerContact},
    {"startup", kVerbStartup},
};

// Verb texts come from the peer: log them escaped, as arguments.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

}  // namespace

RVSingleServer::RVSingleServer(RVSingleListener& listener,
                               CRVServerInfo& server_info,
                               RVVerbManager& verb_manager)
    : HXComSingleServer(listener),
      mListener(listener),
      mServerInfo(server_info),
      mVerbManager(verb_manager) {}

RVSingleServer::~RVSingleServer() = default;

std::unique_ptr<HXComEncodePacket> RVSingleServer::DefaultHandler(HXComDecodePacket& request) {
  return HandleRequest(request);
}

std::unique_ptr<HXComEncodePacket> RVSingleServer::HandleRequest(HXComDecodePacket& request) {
  // Connections are read side by side; their verbs are handled in turn.
  std::lock_guard<std::mutex> handling(mListener.HandlerLock());
  const CString& verb = request.GetVerbName();
  ReportCategoryDebug(kCategoryHXCom, 4, "Handling verb: %s", Esc(verb).c_str());
  if (VerbToCode(verb) == kVerbUnknown) {
    return UnknownVerbReply(request);
  }
  // The daemon's next request goes to the peer that pushed this verb when
  // that peer is allowed through "Server Push Addresses". A peer the
  // configured name resolves to changes nothing: the name already leads
  // there, and adopting the dotted address would lose the name, so that a
  // server that moves would strand the computer. The peer is judged by the
  // addresses the listener resolved last: a look-up here would hold every
  // push behind this one for as long as the name server takes.
  CString peer;
  uint32_t peer_port = 0;
  if (GetPeerName(peer, peer_port)) {
    const RVSingleListener::Peer kind = mListener.KnownPeer(peer.ToUtf8());
    if (kind == RVSingleListener::Peer::kPushAddress) {
      mServerInfo.SetHostAddress(peer.c_str());
    } else if (kind == RVSingleListener::Peer::kRefused) {
      ReportError(
          "RVSingleServer::HandleRequest - %s is no longer the server's address; "
          "keeping the server address.",
          Esc(peer).c_str());
    }
  }
  return DispatchVerb(request);
}

std::unique_ptr<HXComEncodePacket> RVSingleServer::UnknownVerbReply(HXComDecodePacket& request) {
  ReportCategoryError(kCategoryHXCom, "Received an unknown verb: %s",
                      Esc(request.GetVerbName()).c_str());
  return std::make_unique<HXComServerErrorPacket>(request, LoadString(kUnhandledVerbText));
}

std::unique_ptr<HXComEncodePacket> RVSingleServer::DispatchVerb(HXComDecodePacket& request) {
  const uint32_t code = VerbToCode(request.GetVerbName());
  RVVerbHandler* handler = mVerbManager.GetHandler(code);
  if (handler != nullptr) {
    return handler->HandleVerb(code, request);
  }
  ReportCategoryError(kCategoryHXCom, "No handler for verb: %s",
                      Esc(request.GetVerbName()).c_str());
  return std::make_unique<HXComServerErrorPacket>(request, LoadString(kUnhandledVerbText));
}

uint32_t RVSingleServer::VerbToCode(const CString& verb) {
  for (const VerbEntry& entry : kVerbTable) {
    if (verb.Compare(entry.verb) == 0) {
      return entry.code;
    }
  }
  return kVerbUnknown;
}
