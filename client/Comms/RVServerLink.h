// RVServerLink: everything the daemon asks of the Ravelo server, as one
// interface. The configuration, the session engine, the reservations, the
// state report and the daemon's start-up reach the server only through it,
// so that each can be tested against a scripted link (tests/support) without
// a socket.
//
// CRVComClient is the production implementation: one process-wide object
// that serialises every request on one connection. Whoever needs the server
// receives a link by injection and does not own it; only the daemon's
// start-up (and Instance functions that stand for it) wires the real one.
//
// Every implementation may be called from any thread. A request either
// returns what the server answered or raises what the link reports: an
// HXComException (the server cannot be reached, the connection failed or
// broke, "Timed out waiting for the server.", a reply that cannot be read)
// or, where an operation says so, a CRVServerException with the server's
// status and text. Returned packets and tables belong to the caller.

#ifndef RAVELO_CLIENT_COMMS_RVSERVERLINK_H_
#define RAVELO_CLIENT_COMMS_RVSERVERLINK_H_

#include <cstdint>
#include <memory>

#include "library/RaveloCom/RVClient.h"
#include "library/mfc/CArray.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComTable;

class RVServerLink {
 public:
  using ReplyPacket = std::unique_ptr<HXComDecodePacket>;

  virtual ~RVServerLink() = default;

  // The next request drops the connection and makes a new one (a new
  // handshake and session key). Does not wait for another request.
  virtual void RequestReset() = 0;
  // True when there is a connection whose socket is ready for writing. Does
  // not probe the server.
  virtual bool IsConnected() = 0;
  // The "Client Version" preference, or 8.3.1.
  virtual CString GetClientVersion() = 0;
  // Tells the session manager to check its log-on again: posts the
  // broadcast "com.halvex.ravelo.initreauthenticate".
  virtual void InitiateReAuthenticate() = 0;

  // "assethold". An error status raises CRVServerException.
  virtual void AssetHold(uint32_t duration_minutes,
                         const COleDateTime& hold_time,
                         const CString& user,
                         const CString& second_text) = 0;
  // "userpasswordverify". True when the server accepted the password; then
  // |logon_id| takes the server's spelling of the name when it differs in
  // more than letter case (|name_changed| true) and |reply_text| is empty.
  // False for a refusal, with the server's text in |reply_text|. Status 513
  // (no database) raises HXComException with the server's text.
  virtual bool AuthenticateUser(CString& logon_id,
                                const CString& password,
                                const CString& access_level,
                                bool* name_changed,
                                CString* reply_text) = 0;
  // "cancelqueuedreservation". Never raises: false on any failure.
  virtual bool CancelQueuedReservation(const CString& logon_id) = 0;
  // "createexpressuser": the reply, unread.
  virtual ReplyPacket CreateExpressUser(const CString& logon_id_seed) = 0;
  // "getaccesstime": the reply, unread.
  virtual ReplyPacket GetClientAccessPeriods() = 0;
  // "getclientconfig": fills |config|, status included; the caller reads
  // the status.
  virtual void GetClientConfig(HXComRVClient::CClientConfig* config) = 0;
  // "getclientprompts": the reply's table.
  virtual std::unique_ptr<HXComTable> GetClientPrompts() = 0;
  // "getqueuedreservation": the reply, unread.
  virtual ReplyPacket GetQueuedReservation() = 0;
  // "getscheduledreservations" with the ids the computer holds: the reply's
  // table of reservations to add and drop.
  virtual std::unique_ptr<HXComTable> GetScheduledReservationList(
      const CArray<int32_t>& reservation_ids) = 0;
  // "raveloservertimesynch": the server's time. A reply without one raises
  // HXComException, so the caller leaves the clock alone.
  virtual COleDateTime GetServerDateTime() = 0;
  // "getstartupnotice": the reply, unread.
  virtual ReplyPacket GetStartupNotice() = 0;
  // "getuserinfo": fills |info|, status included.
  virtual void GetUserInformation(const CString& logon_id,
                                  const COleDateTime& date,
                                  HXComRVClient::CUserInfo* info) = 0;
  // "canextend". True when the server answered with status 0; |allowed| then
  // holds its answer. Only failures before the exchange raise; any later
  // failure is logged and gives false.
  virtual bool IsSessionExtensionAllowed(const CString& logon_id, bool* allowed) = 0;
  // "scheduledreservationactive". True when the server confirms the
  // reservation, and also when the exchange fails after it started (a
  // reservation that cannot be confirmed counts as active). Only failures
  // before the exchange raise.
  virtual bool ScheduledReservationActive(int32_t reservation_id, int32_t block_flag) = 0;
  // "sessionend". True for status 0; another status logs the server's text
  // and gives false. Every completed exchange posts "initreauthenticate".
  virtual bool SessionEnd(const CString& logon_id,
                          const CString& password,
                          bool server_authenticated,
                          const COleDateTime& start,
                          int32_t duration_minutes,
                          int32_t reservation_type,
                          int32_t reservation_id,
                          bool express,
                          bool resent,
                          int32_t end_type) = 0;
  // "sessionstart": the reply, unread.
  virtual ReplyPacket SessionStart(const CString& logon_id,
                                   const CString& alias,
                                   const COleDateTime& start,
                                   int32_t duration_minutes,
                                   int32_t reservation_type,
                                   int32_t start_kind,
                                   int32_t wait_minutes,
                                   bool guest_account) = 0;
  // "setpcstate", short and long form. An error status raises
  // CRVServerException; success posts "initreauthenticate".
  virtual void SetClientState(int32_t client_state) = 0;
  virtual void SetClientState(int32_t client_state,
                              int32_t reservation_type,
                              const COleDateTime& start,
                              const CString& logon_id,
                              const CString& alias,
                              int32_t duration_minutes,
                              int32_t reservation_id) = 0;
};

#endif  // RAVELO_CLIENT_COMMS_RVSERVERLINK_H_
