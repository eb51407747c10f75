// RVVerbHandler: what handles a command the Ravelo server pushes to this
// computer. The session manager, the reservation manager, the notification
// manager and the context implement it and register for their verbs' codes
// with RVVerbManager; the push listener calls HandleVerb for each request
// of a registered verb, on the thread of the connection it came in on.
//
// The verbs travel as texts and are known inside by four-character codes
// (the constants below); RVSingleServer maps one to the other.
//
// Handlers are process-wide objects that are never deleted through this
// interface (its destructor is protected and not virtual). HandleVerb runs
// on a connection's thread, one request at a time across the listener's
// connections (RVSingleListener::HandlerLock); a handler takes the locks of
// whatever it changes.

#ifndef RAVELO_CLIENT_COMMS_RVVERBHANDLER_H_
#define RAVELO_CLIENT_COMMS_RVVERBHANDLER_H_

#include <cstdint>
#include <memory>

#include "library/hx/HXEventHandler.h"

class HXComDecodePacket;
class HXComEncodePacket;

// The codes of the pushed verbs, in the order the verb table lists them.
constexpr uint32_t kVerbCancelSession = HXFourCharCode("SCnS");
constexpr uint32_t kVerbChangeControl = HXFourCharCode("SChC");
constexpr uint32_t kVerbChangeDuration = HXFourCharCode("SChD");
constexpr uint32_t kVerbEnableComputer = HXFourCharCode("SEnC");
constexpr uint32_t kVerbNewBlockReservation = HXFourCharCode("SNBR");
constexpr uint32_t kVerbDeleteBlockReservation = HXFourCharCode("SDBR");
constexpr uint32_t kVerbQueueReservation = HXFourCharCode("SQuR");
constexpr uint32_t kVerbQueueState = HXFourCharCode("SCQS");
constexpr uint32_t kVerbQuotaChanged = HXFourCharCode("SChQ");
constexpr uint32_t kVerbScheduledReservation = HXFourCharCode("SScR");
constexpr uint32_t kVerbSendMessage = HXFourCharCode("SSnM");
constexpr uint32_t kVerbServerContact = HXFourCharCode("SCon");
constexpr uint32_t kVerbStartup = HXFourCharCode("SStU");
// Any verb text outside the table.
constexpr uint32_t kVerbUnknown = HXFourCharCode("Unkn");

class RVVerbHandler {
 public:
  // Handles |request| (a pushed verb whose code is |verb|) and returns the
  // reply to send: a success or error reply of the protocol, or null to send
  // none. An HXException it raises becomes an error reply carrying its
  // message, and ends the connection.
  virtual std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb,
                                                        HXComDecodePacket& request) = 0;

 protected:
  RVVerbHandler() = default;
  ~RVVerbHandler() = default;
  RVVerbHandler(const RVVerbHandler&) = default;
  RVVerbHandler& operator=(const RVVerbHandler&) = default;
};

#endif  // RAVELO_CLIENT_COMMS_RVVERBHANDLER_H_
