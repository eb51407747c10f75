/*
 * Builds each request of the Ravelo server protocol the same way: a packet opened with the
 * operation's verb, its arguments encoded one by one in a fixed order, SetComplete, then one
 * synchronous exchange through SendSyncPacket. Most operations hand the reply packet back unread.
 * GetClientConfig and GetUserInfo decode it into the caller's record, GetClientPrompts and
 * GetScheduledReservations return its table, and UserPasswordVerify reads a status and a text from
 * it. Each call first writes a debug trace line whose user and server texts pass through Esc. The
 * order of the encode calls in a method is the request's layout on the wire.
 */
#include "library/RaveloCom/RVClient.h"

#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"

namespace {

// The pc names, logon ids and texts in the trace lines come from users and
// the server: never a format, and escaped so they cannot break the line.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

// Booleans in these requests travel as 32-bit integers, 1 or 0, unlike the single bytes
// CUserInfo::DoEncode writes for its flags.
int32_t Flag(bool value) {
  return value ? 1 : 0;
}

}  // namespace

HXComRVClient::HXComRVClient(const char* app_name,
                             const char* server_host,
                             uint32_t server_port,
                             int64_t timeout_seconds)
    : HXComClient(app_name, server_host, server_port, timeout_seconds) {}

HXComRVClient::~HXComRVClient() = default;

void HXComRVClient::GetClientConfig(const CString& pc_name,
                                    int32_t client_type,
                                    CClientConfig* config) {
  // The trace is written before the request is built, so it appears even when the exchange that
  // follows throws.
  ReportCategoryDebug(kCategoryHXCom, 0, "GetClientConfig PC='%s'", Esc(pc_name).c_str());
  HXComEncodePacket request(kGetClientConfigVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeInteger32(client_type);
  request.SetComplete();
  // A failure of the exchange throws here, before config is touched.
  ReplyPacket reply = SendSyncPacket(request);
  // The reply is consumed here rather than returned, and it is freed when reply leaves scope;
  // config must not be null.
  config->Decode(*reply);
}

HXComRVClient::ReplyPacket HXComRVClient::SessionStart(const CString& pc_name,
                                                       const CString& logon_id,
                                                       const CString& alias,
                                                       const COleDateTime& start,
                                                       int32_t duration_minutes,
                                                       int32_t reservation_type,
                                                       int32_t start_kind,
                                                       int32_t wait_minutes,
                                                       bool guest_account) {
  ReportCategoryDebug(kCategoryHXCom, 0, "SessionStart PCName='%s', LogonID ='%s'",
                      Esc(pc_name).c_str(), Esc(logon_id).c_str());
  HXComEncodePacket request(kSessionStartVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeString(logon_id.c_str());
  request.EncodeString(alias.c_str());
  // start travels as a date-time value between alias and the duration; duration_minutes,
  // reservation_type, start_kind and wait_minutes follow as four 32-bit integers.
  request.EncodeDateTime(start);
  request.EncodeInteger32(duration_minutes);
  request.EncodeInteger32(reservation_type);
  request.EncodeInteger32(start_kind);
  request.EncodeInteger32(wait_minutes);
  // guest_account goes last, widened through Flag.
  request.EncodeInteger32(Flag(guest_account));
  request.SetComplete();
  // Handed back unread: the caller decodes the server's answer from the returned packet, which it
  // owns.
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::SessionEnd(const CString& pc_name,
                                                     const CString& logon_id,
                                                     const CString& password,
                                                     bool server_authenticated,
                                                     const COleDateTime& start,
                                                     int32_t duration_minutes,
                                                     int32_t reservation_type,
                                                     int32_t end_type,
                                                     bool resent,
                                                     int32_t reservation_id,
                                                     bool express) {
  ReportCategoryDebug(kCategoryHXCom, 0, "SessionEnd PCName='%s', LogonID ='%s', Duration = %d",
                      Esc(pc_name).c_str(), Esc(logon_id).c_str(), duration_minutes);
  HXComEncodePacket request(kSessionEndVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeString(logon_id.c_str());
  request.EncodeString(password.c_str());
  // The three booleans (server_authenticated, resent and express) each go through Flag at their
  // fixed positions among the 32-bit fields.
  request.EncodeInteger32(Flag(server_authenticated));
  request.EncodeDateTime(start);
  request.EncodeInteger32(duration_minutes);
  request.EncodeInteger32(reservation_type);
  request.EncodeInteger32(end_type);
  request.EncodeInteger32(Flag(resent));
  request.EncodeInteger32(reservation_id);
  request.EncodeInteger32(Flag(express));
  request.SetComplete();
  return SendSyncPacket(request);
}

// The one request with nothing after the verb.
HXComRVClient::ReplyPacket HXComRVClient::RaveloServerTimeSynch() {
  ReportCategoryDebug(kCategoryHXCom, 0, "RaveloServerTimeSynch");
  HXComEncodePacket request(kTimeSynchVerb);
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::SetPCState(const CString& pc_name,
                                                     int32_t client_state,
                                                     const CString& client_version,
                                                     const CString& os_version) {
  ReportCategoryDebug(kCategoryHXCom, 0, "SetPCState PCName='%s', State = %d", Esc(pc_name).c_str(),
                      client_state);
  HXComEncodePacket request(kSetPCStateVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeInteger32(client_state);
  request.EncodeString(client_version.c_str());
  request.EncodeString(os_version.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

// The long form shares the verb with the short one and repeats its first four fields in the same
// order. It then appends the session's six: reservation type, start, duration, logon id, alias and
// reservation id.
HXComRVClient::ReplyPacket HXComRVClient::SetPCState(const CString& pc_name,
                                                     int32_t client_state,
                                                     const CString& client_version,
                                                     const CString& os_version,
                                                     int32_t reservation_type,
                                                     const COleDateTime& start,
                                                     int32_t duration_minutes,
                                                     const CString& logon_id,
                                                     const CString& alias,
                                                     int32_t reservation_id) {
  // This trace adds the logon id and the reservation id, but leaves out the versions and the
  // alias.
  ReportCategoryDebug(
      kCategoryHXCom, 0,
      "SetPCState PCName='%s', State = %d, User= '%s', Duration = %d , ReservationId = %d",
      Esc(pc_name).c_str(), client_state, Esc(logon_id).c_str(), duration_minutes, reservation_id);
  HXComEncodePacket request(kSetPCStateVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeInteger32(client_state);
  request.EncodeString(client_version.c_str());
  request.EncodeString(os_version.c_str());
  // From here on the fields exist only in the long form.
  request.EncodeInteger32(reservation_type);
  request.EncodeDateTime(start);
  request.EncodeInteger32(duration_minutes);
  request.EncodeString(logon_id.c_str());
  request.EncodeString(alias.c_str());
  request.EncodeInteger32(reservation_id);
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::GetQueuedReservation(const CString& pc_name) {
  ReportCategoryDebug(kCategoryHXCom, 0, "GetQueuedReservation PC Name='%s'", Esc(pc_name).c_str());
  HXComEncodePacket request(kGetQueuedReservationVerb);
  request.EncodeString(pc_name.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

// Keyed by the user's logon id alone, unlike GetQueuedReservation, which sends the computer's
// name.
HXComRVClient::ReplyPacket HXComRVClient::CancelQueuedReservation(const CString& logon_id) {
  ReportCategoryDebug(kCategoryHXCom, 0, "CancelQueuedReservation User Logon ID='%s'",
                      Esc(logon_id).c_str());
  HXComEncodePacket request(kCancelQueuedReservationVerb);
  request.EncodeString(logon_id.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::AssetHold(const CString& pc_name,
                                                    int32_t duration_minutes,
                                                    const COleDateTime& hold_time,
                                                    const CString& user,
                                                    const CString& second_text) {
  ReportCategoryDebug(kCategoryHXCom, 0, "AssetHold: PC Name='%s', Duration = %d, User=%s",
                      Esc(pc_name).c_str(), duration_minutes, Esc(user).c_str());
  HXComEncodePacket request(kAssetHoldVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeInteger32(duration_minutes);
  request.EncodeDateTime(hold_time);
  // Only pc_name and user are traced; second_text goes on the wire after user without appearing in
  // the log.
  request.EncodeString(user.c_str());
  request.EncodeString(second_text.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::CanExtend(const CString& pc_name,
                                                    const CString& logon_id) {
  ReportCategoryDebug(kCategoryHXCom, 0, "CanExtend: PC Name='%s' User = '%s'",
                      Esc(pc_name).c_str(), Esc(logon_id).c_str());
  HXComEncodePacket request(kCanExtendVerb);
  // The computer's name goes before the logon id, the same order SessionStart and SessionEnd use.
  request.EncodeString(pc_name.c_str());
  request.EncodeString(logon_id.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

int32_t HXComRVClient::UserPasswordVerify(const CString& logon_id,
                                          const CString& password,
                                          const CString& access_level,
                                          CString* reply_text) {
  // Only the logon id and access level are traced; the password never reaches the log.
  ReportCategoryDebug(kCategoryHXCom, 0, "UserPasswordVerify User='%s', AccessLevel='%s'",
                      Esc(logon_id).c_str(), Esc(access_level).c_str());
  HXComEncodePacket request(kUserPasswordVerifyVerb);
  // The true second argument selects the scrambled form for the logon id and the password;
  // access_level goes in the form every other string here uses.
  request.EncodeString(logon_id.c_str(), true);
  request.EncodeString(password.c_str(), true);
  request.EncodeString(access_level.c_str());
  request.SetComplete();
  ReplyPacket reply = SendSyncPacket(request);
  // Starts at 0, which is the value returned if the decode leaves it unset.
  int32_t status = 0;
  reply->DecodeInteger32(&status);
  // Decoded into a local and copied out only after both decodes return, so a throw leaves the
  // caller's text unchanged; reply_text must not be null.
  CString text;
  reply->DecodeString(&text);
  *reply_text = text;
  return status;
}

std::unique_ptr<HXComTable> HXComRVClient::GetClientPrompts(const CString& pc_name) {
  ReportCategoryDebug(kCategoryHXCom, 0, "GetClientPrompts Pc='%s'", Esc(pc_name).c_str());
  HXComEncodePacket request(kGetClientPromptsVerb);
  request.EncodeString(pc_name.c_str());
  request.SetComplete();
  ReplyPacket reply = SendSyncPacket(request);
  // reply goes out of scope on return, so the table is all the caller keeps of the exchange; the
  // caller owns it.
  return reply->DecodeTable();
}

void HXComRVClient::GetUserInfo(const CString& pc_name,
                                const CString& logon_id,
                                int32_t client_type,
                                const COleDateTime& reservation_start,
                                CUserInfo* info) {
  ReportCategoryDebug(kCategoryHXCom, 0, "GetUserInfo User ='%s'", Esc(logon_id).c_str());
  HXComEncodePacket request(kGetUserInfoVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeString(logon_id.c_str());
  request.EncodeInteger32(client_type);
  // reservation_start goes last, after the client type.
  request.EncodeDateTime(reservation_start);
  request.SetComplete();
  ReplyPacket reply = SendSyncPacket(request);
  // Decode reads the reply's status and then, through the record's own decoding, the user's fields
  // and its nested reservation and quotas records; info must not be null.
  info->Decode(*reply);
}

HXComRVClient::ReplyPacket HXComRVClient::GetAccessTime(const CString& pc_name) {
  ReportCategoryDebug(kCategoryHXCom, 0, "GetAccessTime PC ='%s'", Esc(pc_name).c_str());
  HXComEncodePacket request(kGetAccessTimeVerb);
  request.EncodeString(pc_name.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

std::unique_ptr<HXComTable> HXComRVClient::GetScheduledReservations(
    const CString& pc_name,
    const CArray<int32_t>& reservation_ids) {
  ReportCategoryDebug(kCategoryHXCom, 0, "GetScheduledReservations Computer = '%s'",
                      Esc(pc_name).c_str());
  HXComEncodePacket request(kGetScheduledReservationsVerb);
  request.EncodeString(pc_name.c_str());
  {
    // The id table writes straight into request. The inner scope ends it after End and before
    // SetComplete closes the packet.
    HXComTable ids(&request);
    // One 32-bit column named by kReservationIdColumn, declared before Start.
    ids.AddColumn(kReservationIdColumn, kHXComTypeInteger32);
    ids.Start();
    // Each id becomes one row, in index order: its value is encoded and then AddRow is called.
    // With an empty array Start and End still run, so a table with no rows is sent.
    for (int32_t i = 0; i < reservation_ids.GetSize(); ++i) {
      ids.EncodeInteger32(reservation_ids.GetAt(i));
      ids.AddRow();
    }
    ids.End();
  }
  request.SetComplete();
  ReplyPacket reply = SendSyncPacket(request);
  // Same ownership as GetClientPrompts: only the returned table outlives the call.
  return reply->DecodeTable();
}

HXComRVClient::ReplyPacket HXComRVClient::ScheduledReservationActive(const CString& pc_name,
                                                                     int32_t reservation_id,
                                                                     int32_t block_flag) {
  ReportCategoryDebug(kCategoryHXCom, 0,
                      "ScheduledReservationActive Id=%d, Pc = '%s', IsBlockReservation=%d",
                      reservation_id, Esc(pc_name).c_str(), block_flag);
  HXComEncodePacket request(kScheduledReservationActiveVerb);
  request.EncodeString(pc_name.c_str());
  request.EncodeInteger32(reservation_id);
  // block_flag is sent as given rather than through Flag, so any value, not just 1 or 0, reaches
  // the server.
  request.EncodeInteger32(block_flag);
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::CreateExpressUser(const CString& logon_id_seed) {
  ReportCategoryDebug(kCategoryHXCom, 0, "CreateExpressUser LogonIdSeed ='%s'",
                      Esc(logon_id_seed).c_str());
  HXComEncodePacket request(kCreateExpressUserVerb);
  // The seed is escaped only for the trace; the copy on the wire is sent unchanged.
  request.EncodeString(logon_id_seed.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}

HXComRVClient::ReplyPacket HXComRVClient::GetStartupNotice(const CString& pc_name) {
  // The same single-string request as GetQueuedReservation and GetAccessTime, differing only in
  // the verb and the trace.
  ReportCategoryDebug(kCategoryHXCom, 0, "GetStartupNotice, PcName = %s", Esc(pc_name).c_str());
  HXComEncodePacket request(kGetStartupNoticeVerb);
  request.EncodeString(pc_name.c_str());
  request.SetComplete();
  return SendSyncPacket(request);
}
