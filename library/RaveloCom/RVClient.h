// HXComRVClient: the request side of the Ravelo server protocol. One
// operation per request the daemon sends to the server; each builds the
// request field by field, sends it with the client end's synchronous exchange
// and either reads the reply itself (into a reply record, a table, or a
// status and a text) or hands the reply packet to its caller.
//
// It keeps no state of its own beyond the client end's connection. The
// daemon's server link (CRVComClient) owns the only instance, supplies the
// computer's name, client type and version texts, and holds its lock around
// every call: one thread at a time.
//
// Every failure of the exchange reaches the caller as the client end's
// exception (the HXComException family); a reply record with a null field is
// refused the same way. Returned packets and tables belong to the caller.

#ifndef RAVELO_LIBRARY_RAVELOCOM_RVCLIENT_H_
#define RAVELO_LIBRARY_RAVELOCOM_RVCLIENT_H_

#include <cstdint>
#include <memory>

#include "library/hxcom/HXComClient.h"
#include "library/mfc/CArray.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComTable;

class HXComRVClient : public HXComClient {
 public:
  // The reply records, each defined in a file of its own name.
  class CRaveloData;
  class CClientConfig;
  class CUserInfo;
  class CReservationInfo;
  class CQuotas;

  // The verbs, as they travel.
  static constexpr char kGetClientConfigVerb[] = "getclientconfig";
  static constexpr char kSessionStartVerb[] = "sessionstart";
  static constexpr char kSessionEndVerb[] = "sessionend";
  static constexpr char kTimeSynchVerb[] = "raveloservertimesynch";
  static constexpr char kSetPCStateVerb[] = "setpcstate";
  static constexpr char kGetQueuedReservationVerb[] = "getqueuedreservation";
  static constexpr char kCancelQueuedReservationVerb[] = "cancelqueuedreservation";
  static constexpr char kAssetHoldVerb[] = "assethold";
  static constexpr char kCanExtendVerb[] = "canextend";
  static constexpr char kUserPasswordVerifyVerb[] = "userpasswordverify";
  static constexpr char kGetClientPromptsVerb[] = "getclientprompts";
  static constexpr char kGetUserInfoVerb[] = "getuserinfo";
  static constexpr char kGetAccessTimeVerb[] = "getaccesstime";
  static constexpr char kGetScheduledReservationsVerb[] = "getscheduledreservations";
  static constexpr char kScheduledReservationActiveVerb[] = "scheduledreservationactive";
  static constexpr char kCreateExpressUserVerb[] = "createexpressuser";
  static constexpr char kGetStartupNoticeVerb[] = "getstartupnotice";

  // The one column of the id table "getscheduledreservations" sends.
  static constexpr char kReservationIdColumn[] = "reservation_id";

  // Passed to the client end unchanged; opens nothing.
  HXComRVClient(const char* app_name,
                const char* server_host,
                uint32_t server_port,
                int64_t timeout_seconds);
  ~HXComRVClient() override;

  using ReplyPacket = std::unique_ptr<HXComDecodePacket>;

  // Fills |config| from the reply (status, then the record or the message).
  void GetClientConfig(const CString& pc_name, int32_t client_type, CClientConfig* config);

  // |start_kind|: 0 a user's session, 1 an administrator's, 2 a librarian's.
  ReplyPacket SessionStart(const CString& pc_name,
                           const CString& logon_id,
                           const CString& alias,
                           const COleDateTime& start,
                           int32_t duration_minutes,
                           int32_t reservation_type,
                           int32_t start_kind,
                           int32_t wait_minutes,
                           bool guest_account);

  // |resent|: the session ended earlier and this is a stored transaction
  // sent again.
  ReplyPacket SessionEnd(const CString& pc_name,
                         const CString& logon_id,
                         const CString& password,
                         bool server_authenticated,
                         const COleDateTime& start,
                         int32_t duration_minutes,
                         int32_t reservation_type,
                         int32_t end_type,
                         bool resent,
                         int32_t reservation_id,
                         bool express);

  ReplyPacket RaveloServerTimeSynch();

  // The short form: four fields after the verb.
  ReplyPacket SetPCState(const CString& pc_name,
                         int32_t client_state,
                         const CString& client_version,
                         const CString& os_version);
  // The long form: the short form's four, then the session's six.
  ReplyPacket SetPCState(const CString& pc_name,
                         int32_t client_state,
                         const CString& client_version,
                         const CString& os_version,
                         int32_t reservation_type,
                         const COleDateTime& start,
                         int32_t duration_minutes,
                         const CString& logon_id,
                         const CString& alias,
                         int32_t reservation_id);

  ReplyPacket GetQueuedReservation(const CString& pc_name);
  ReplyPacket CancelQueuedReservation(const CString& logon_id);
  ReplyPacket AssetHold(const CString& pc_name,
                        int32_t duration_minutes,
                        const COleDateTime& hold_time,
                        const CString& user,
                        const CString& second_text);
  ReplyPacket CanExtend(const CString& pc_name, const CString& logon_id);

  // The logon id and password travel scrambled. Returns the reply's status
  // (a null one counts as 0) and puts its text (a null one is empty) into
  // |reply_text|.
  int32_t UserPasswordVerify(const CString& logon_id,
                             const CString& password,
                             const CString& access_level,
                             CString* reply_text);

  // The reply's table of prompts ("prompt_id", "prompt").
  std::unique_ptr<HXComTable> GetClientPrompts(const CString& pc_name);

  // Fills |info| from the reply (status, then the record or the message).
  void GetUserInfo(const CString& pc_name,
                   const CString& logon_id,
                   int32_t client_type,
                   const COleDateTime& reservation_start,
                   CUserInfo* info);

  ReplyPacket GetAccessTime(const CString& pc_name);

  // Sends the ids, in index order, as a one-column table; returns the
  // reply's table of the reservations to add and drop.
  std::unique_ptr<HXComTable> GetScheduledReservations(const CString& pc_name,
                                                       const CArray<int32_t>& reservation_ids);

  ReplyPacket ScheduledReservationActive(const CString& pc_name,
                                         int32_t reservation_id,
                                         int32_t block_flag);
  ReplyPacket CreateExpressUser(const CString& logon_id_seed);
  ReplyPacket GetStartupNotice(const CString& pc_name);
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_RVCLIENT_H_
