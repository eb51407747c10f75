// CRVComClient: the daemon's one client of the Ravelo server. Every thread
// that needs the server (configuration, session and reservation managers,
// state report, the plug-in's port) calls one of its request methods.
//
// It keeps one protocol connection for the whole process, drops it when the
// server's host changed or a reset was asked for, pings the host first when
// running as root (so that a dead host costs no TCP connect), and holds one
// lock for the whole of each request, so requests of all threads travel one
// after the other on the one connection. Every exchange is bounded by the
// server time-out setting. It adds the computer's name and version texts to
// the requests, turns the server's error statuses into CRVServerException
// where the caller wants that, and leaves the lock before any failure
// reaches the caller.
//
// It is the production implementation of RVServerLink. The process-wide
// object (Instance) is made on first use and never destroyed; only the
// daemon's start-up wiring uses it, and everything else receives the link by
// injection. Its collaborators (settings, preferences, the ping, "am I
// root", the connection it opens) are injected so that tests can make their
// own. Any thread may call any method.

#ifndef RAVELO_CLIENT_COMMS_CRVCOMCLIENT_H_
#define RAVELO_CLIENT_COMMS_CRVCOMCLIENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVServerLink.h"
#include "library/RaveloCom/RVClient.h"
#include "library/mfc/CArray.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComTable;

class CRVComClient : public RVServerLink {
 public:
  // What the client works with. Tests replace any of them.
  struct Collaborators {
    // The server settings (host, port, time-out, ping settings). Not owned.
    CRVServerInfo* server_info = nullptr;
    // The preference domain, for "Client Version". Not owned.
    CRVServerInfo::Store* preferences = nullptr;
    // True when |host| answers within |tries| waits of |timeout_seconds|.
    std::function<bool(const char* host, int32_t tries, int32_t timeout_seconds)> ping;
    // Whether the process runs as root (only root may ping).
    std::function<bool()> is_root;
    // Makes the protocol connection to |host|:|port| (opening nothing yet).
    // Empty: the real client end. Tests may hand a scripted one.
    std::function<
        std::unique_ptr<HXComRVClient>(const CString& host, uint32_t port, int64_t timeout_seconds)>
        make_connection;
  };

  static constexpr char kApplicationName[] = "RaveloClient";
  static constexpr char kClientVersionKey[] = "Client Version";
  static constexpr char kDefaultClientVersion[] = "8.3.1";
  static constexpr char kInitReauthenticateBroadcast[] = "com.halvex.ravelo.initreauthenticate";
  // Text ids: the server cannot be reached.
  static constexpr uint32_t kServerNotAvailableText = 60020;
  // The status that means the server could not reach its database.
  static constexpr int32_t kDatabaseConnectFailStatus = 513;

  // The daemon's client over the daemon's settings, the real ping and the
  // process's real user. Made on first call; never destroyed, since another
  // thread may be mid-request while the process exits.
  static CRVComClient& Instance();
  // ShutDown on the process's client when it has been made.
  static void ShutDownInstanceIfMade();
  static Collaborators ProductionCollaborators();

  explicit CRVComClient(Collaborators collaborators);
  CRVComClient(const CRVComClient&) = delete;
  CRVComClient& operator=(const CRVComClient&) = delete;
  ~CRVComClient() override;

  // Ends the link for good, from any thread and without waiting for the
  // request in flight: its socket is shut so that it fails at once (and
  // leaves the lock), and every later request fails at once with
  // HXComException("The connection has been shut down."). For the daemon's
  // stop, which must save while the server may be frozen.
  void ShutDown();

  // RVServerLink; see there for what each request does with its reply.
  void RequestReset() override;
  bool IsConnected() override;
  CString GetClientVersion() override;
  void InitiateReAuthenticate() override;
  void AssetHold(uint32_t duration_minutes,
                 const COleDateTime& hold_time,
                 const CString& user,
                 const CString& second_text) override;
  bool AuthenticateUser(CString& logon_id,
                        const CString& password,
                        const CString& access_level,
                        bool* name_changed,
                        CString* reply_text) override;
  bool CancelQueuedReservation(const CString& logon_id) override;
  ReplyPacket CreateExpressUser(const CString& logon_id_seed) override;
  ReplyPacket GetClientAccessPeriods() override;
  void GetClientConfig(HXComRVClient::CClientConfig* config) override;
  std::unique_ptr<HXComTable> GetClientPrompts() override;
  ReplyPacket GetQueuedReservation() override;
  std::unique_ptr<HXComTable> GetScheduledReservationList(
      const CArray<int32_t>& reservation_ids) override;
  COleDateTime GetServerDateTime() override;
  ReplyPacket GetStartupNotice() override;
  void GetUserInformation(const CString& logon_id,
                          const COleDateTime& date,
                          HXComRVClient::CUserInfo* info) override;
  bool IsSessionExtensionAllowed(const CString& logon_id, bool* allowed) override;
  bool ScheduledReservationActive(int32_t reservation_id, int32_t block_flag) override;
  bool SessionEnd(const CString& logon_id,
                  const CString& password,
                  bool server_authenticated,
                  const COleDateTime& start,
                  int32_t duration_minutes,
                  int32_t reservation_type,
                  int32_t reservation_id,
                  bool express,
                  bool resent,
                  int32_t end_type) override;
  ReplyPacket SessionStart(const CString& logon_id,
                           const CString& alias,
                           const COleDateTime& start,
                           int32_t duration_minutes,
                           int32_t reservation_type,
                           int32_t start_kind,
                           int32_t wait_minutes,
                           bool guest_account) override;
  void SetClientState(int32_t client_state) override;
  void SetClientState(int32_t client_state,
                      int32_t reservation_type,
                      const COleDateTime& start,
                      const CString& logon_id,
                      const CString& alias,
                      int32_t duration_minutes,
                      int32_t reservation_id) override;

  // Reads a reply's status (an Int32, null counting as 0); any other than 0
  // is logged with the status's text and the server's text, and raised as
  // CRVServerException.
  static void CheckServerResponse(HXComDecodePacket& reply);

 private:
  // Takes the lock and readies the connection; the lock stays held, also
  // when this raises (the caller leaves it).
  void AttachSocketToThread();
  void DestroyIfServerChanged();
  void DestroyIfResetPending();
  void DestroyAndThrowIfPingFails();
  void Connect();
  void DetachSocketFromThread();

  // One request: attach, |body| with the connection, detach, with the debug
  // reports of each failure; the lock is left whatever happens.
  template <class Body>
  auto Request(const char* name, Body body) -> decltype(body(std::declval<HXComRVClient&>()));

  // Puts |next| in the place of the connection, under mClientGuard; shut
  // down at once when the link is.
  void ReplaceClient(std::unique_ptr<HXComRVClient> next);

  Collaborators mCollaborators;
  CCriticalSection mLock;
  // Changed under mLock and mClientGuard both; ShutDown, which must not wait
  // for mLock (an exchange may hold it for the whole server time-out), reads
  // it under mClientGuard alone.
  std::unique_ptr<HXComRVClient> mClient;
  std::mutex mClientGuard;
  std::atomic<bool> mShutDown{false};
  std::atomic<bool> mResetPending{false};
};

#endif  // RAVELO_CLIENT_COMMS_CRVCOMCLIENT_H_
