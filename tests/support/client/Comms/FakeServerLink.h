// FakeServerLink: a scripted stand-in for the daemon's server link, for
// tests of everything that talks to the Ravelo server (configuration,
// session engine, reservations, state report, daemon) without a socket.
//
// Per operation a test scripts what the server does with the request: a
// reply with the fields it should carry (in the test server's field syntax,
// "int32 0\nstring \"text\""), a status with its text, or one of the
// failures the link tells apart: the server cannot be reached (nothing is
// sent), the connection is refused, the exchange times out ("Timed out
// waiting for the server."), an error reply, the connection closed under
// the request (sent once more on a new connection), or silence (the link
// waits its time-out, on the injected clock when there is one, and then
// times out). A whole test-server scenario may answer instead, so that one
// scenario text drives the wire tests and the tests without a socket alike.
// Every call is recorded with its arguments as text, and every request the
// link sent with its fields, as the test server records them.
//
// What the caller sees is exactly what the production link gives for the
// same server behaviour, because the fake is the production link
// (CRVComClient) over a scripted connection: the same locks, logs,
// broadcasts, status handling and failures, with the wire replaced.
//
// Scripting, reading the record and calling may happen on any thread. A
// script given while a request of the same operation is under way applies
// from the next request on. The exchange hook runs on the requesting thread
// while the link holds its lock, as a real exchange does.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_COMMS_FAKESERVERLINK_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_COMMS_FAKESERVERLINK_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVServerLink.h"
#include "tests/support/client/Comms/MapStore.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/scenario.h"

namespace platform {
class ManualClock;
}

class FakeServerLink : public RVServerLink {
 public:
  // The operations that reach the server. Both forms of SetClientState are
  // one operation, as they are one request.
  enum class Operation {
    kAssetHold,
    kAuthenticateUser,
    kCancelQueuedReservation,
    kCreateExpressUser,
    kGetClientAccessPeriods,
    kGetClientConfig,
    kGetClientPrompts,
    kGetQueuedReservation,
    kGetScheduledReservationList,
    kGetServerDateTime,
    kGetStartupNotice,
    kGetUserInformation,
    kIsSessionExtensionAllowed,
    kScheduledReservationActive,
    kSessionEnd,
    kSessionStart,
    kSetClientState,
  };

  // What the server (or the way to it) does with one request.
  struct Response {
    enum class Kind {
      // A success reply carrying |fields| after its status byte.
      kReply,
      // The server cannot be reached: the ping fails and nothing is sent.
      kNoConnection,
      // The connection is refused.
      kRefused,
      // The exchange times out at once.
      kTimeout,
      // No answer: the link waits its time-out, then times out.
      kSilent,
      // An error reply ('E') with |reason|.
      kErrorReply,
      // The server closes the connection once the request is in; the link
      // sends it once more on a new connection, which gets the next
      // response, and gives up when that one is closed too.
      kClose,
    };

    Kind kind = Kind::kReply;
    std::vector<test_server::Field> fields;
    std::string reason;
    // A reply or close this long after the request: the clock moves on by
    // it; as long as the time-out or longer, the link times out instead.
    int64_t delay_ms = 0;

    // |fields_text| in the test server's field syntax; a text that does not
    // parse fails the test.
    static Response Reply(const std::string& fields_text);
    // The reply of a refused request: the status, then the server's text.
    static Response Status(int32_t status, const std::string& text);
    static Response NoConnection();
    static Response Refused();
    static Response Timeout();
    static Response Silent();
    static Response ErrorReply(const std::string& reason);
    static Response Close();

   private:
    static Response OfKind(Kind kind);
  };

  // One call of the interface: the method's name and each argument as text
  // (texts as they are, numbers in decimal, flags "true"/"false", dates
  // "YYYY-MM-DD HH:MM:SS", id lists "1,2,3"). Out arguments are not
  // recorded; an in-and-out one is recorded as it came in.
  struct Call {
    std::string operation;
    std::vector<std::string> arguments;

    friend bool operator==(const Call&, const Call&) = default;
  };

  // One request as the link sent it: its verb and fields (scrambled ones in
  // clear), in the test server's record form.
  struct SentRequest {
    std::string verb;
    std::vector<test_server::Field> fields;
  };

  struct Options {
    // Silence moves this clock on by the time-out before the link times
    // out. Null: silence times out at once.
    platform::ManualClock* clock = nullptr;
    // The link's time-out, in milliseconds.
    int64_t timeout_millis = 30000;
    // "Client Version"; empty for none (the link's default).
    std::string client_version;
  };

  FakeServerLink();
  explicit FakeServerLink(Options options);
  FakeServerLink(const FakeServerLink&) = delete;
  FakeServerLink& operator=(const FakeServerLink&) = delete;
  ~FakeServerLink() override;

  // Every later request of |operation| gets |response| (after the ones
  // queued by RespondOnce).
  void Respond(Operation operation, Response response);
  // The next request of |operation| gets |response|; queued in order.
  void RespondOnce(Operation operation, Response response);
  // What an operation with nothing scripted gets. NoConnection at first: an
  // unscripted test sees a server that is away.
  void SetDefaultResponse(Response response);
  // Operations with nothing scripted are answered from |scenario_text| (the
  // test server's scenario syntax) instead, as the test server answers:
  // per verb and matching group, the responses in turn, the last one
  // repeating; a verb it does not know gets the test server's error reply.
  // A text that does not parse fails the test.
  void UseScenario(const std::string& scenario_text);
  // Drops the scenario: operations with nothing scripted get the default
  // response again (a server that went away, unless told otherwise).
  void ClearScenario();

  // Runs on the requesting thread during each exchange, after the request
  // is "sent" and before the reply, while the link's lock is held.
  void SetExchangeHook(std::function<void(Operation)> hook);

  // What IsConnected answers from now on; nullopt: the link's own view
  // (connected once a request got through, until a failure or reset).
  void SetConnected(std::optional<bool> connected);

  std::vector<Call> Calls() const;
  // The calls of one method, by its name ("SessionEnd").
  std::vector<Call> CallsOf(const std::string& operation) const;
  // The requests that went out, a resent one twice, in order.
  std::vector<SentRequest> SentRequests() const;
  std::vector<std::string> SentVerbs() const;
  // Forgets the calls and the sent requests.
  void ClearCalls();
  // The requests that went out, and forgets the calls and requests, in one
  // step: nothing another thread sends in between is lost.
  std::vector<SentRequest> TakeSentRequests();

  // The settings the link works with (host, time-out).
  CRVServerInfo& server_info() { return *info_; }

  // RVServerLink.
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

 private:
  class ScriptedConnection;
  // The request under way on one thread: what it is and what it gets
  // (nullopt: the scenario answers once the request's fields are known).
  struct Exchange {
    Operation operation;
    std::optional<Response> response;
  };

  // Records |call|, picks the response of |operation| and runs |request|
  // (the production link's method) with it as this thread's exchange.
  template <class Request>
  auto Run(Operation operation, Call call, Request request) -> decltype(request());
  // The scripted response of |operation|, consuming a queued one; nullopt
  // when the scenario is to answer.
  std::optional<Response> Pick(Operation operation);
  // The scenario's next response to |request|.
  Response FromScenario(const SentRequest& request);
  void Record(Call call);
  void RecordSent(SentRequest request);
  void RunHook(Operation operation);

  // The link makes its ping and its exchange on the caller's thread, under
  // its own lock, so each caller's exchange reaches them through this.
  static thread_local const Exchange* t_exchange;

  Options options_;
  std::unique_ptr<ravelo_test::MapStore> settings_;
  std::unique_ptr<CRVServerInfo> info_;
  std::unique_ptr<CRVComClient> link_;

  mutable std::mutex mutex_;
  std::map<Operation, std::deque<Response>> once_;
  std::map<Operation, Response> standing_;
  Response default_;
  std::function<void(Operation)> hook_;
  std::optional<bool> connected_;
  std::vector<Call> calls_;
  std::vector<SentRequest> sent_;
  std::unique_ptr<test_server::Scenario> scenario_;
  // The turn of each (verb, group) of the scenario, as the test server
  // keeps them.
  std::map<std::pair<std::string, size_t>, size_t> turns_;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const FakeServerLink::Call& call);

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_COMMS_FAKESERVERLINK_H_
