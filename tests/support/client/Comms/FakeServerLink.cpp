/*
 * Stands in for the client's server link: it records each call a test makes, then hands the call
 * to a real CRVComClient whose connection is a ScriptedConnection that answers from scripted
 * responses instead of a socket. Each operation goes through Run, which records the call with its
 * arguments as text and picks a response: a one-shot queue first, then a standing response, then a
 * scenario, then the default. Run puts that response in a thread-local Exchange, which the
 * connection and the ping read while the client runs. The connection turns it into a reply, an
 * error reply, a close, a refusal or a time-out, advancing the test's clock by the response's
 * delay. The recorded calls, the requests and the scripted tables are guarded by mutex_.
 */
#include "tests/support/client/Comms/FakeServerLink.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <string>
#include <utility>

#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComTable.h"
#include "platform/time/clock.h"
#include "tools/testing/test_server/scenario.h"

namespace {

// These overloads turn arguments into the strings a Call records, so tests compare calls as text.
std::string Text(const CString& text) {
  return text.ToUtf8();
}
std::string Text(int64_t value) {
  return std::to_string(value);
}
// A name of its own, so a bool is recorded as true or false rather than as a number.
std::string Flag(bool value) {
  return value ? "true" : "false";
}
// Recorded to the second.
std::string Text(const COleDateTime& date) {
  return Text(date.Format("%Y-%m-%d %H:%M:%S"));
}
// Example: ids 4, 7 and 9 give "4,7,9"; an empty array gives an empty string.
std::string Text(const CArray<int32_t>& ids) {
  std::string text;
  for (int32_t i = 0; i < ids.GetSize(); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(ids.GetAt(i));
  }
  return text;
}

}  // namespace

// Points at the exchange in progress on this thread, set by Run only for the length of the call
// into link_. The connection and the ping therefore see the response picked for that one call;
// outside a call it is null.
thread_local const FakeServerLink::Exchange* FakeServerLink::t_exchange = nullptr;

// The link's connection, answering from the scripted response instead of a
// socket. It fails the way the client end fails, through the same code
// where it can (the data socket's time-out, the reply checks).
class FakeServerLink::ScriptedConnection : public HXComRVClient {
 public:
  ScriptedConnection(FakeServerLink* owner,
                     const CString& host,
                     uint32_t port,
                     int64_t timeout_seconds)
      : HXComRVClient(CRVComClient::kApplicationName, host.c_str(), port, timeout_seconds),
        owner_(owner) {}

  // Refused when a close has set refuse_ or when this exchange's response is kRefused: the error
  // is logged and thrown with the same text and errno as the client end's own connect failure.
  bool Connect(int /*unused*/) override {
    if (connected_) {
      return true;
    }
    const std::optional<FakeServerLink::Response>& response = t_exchange->response;
    if (refuse_ || (response && response->kind == FakeServerLink::Response::Kind::kRefused)) {
      ReportCategoryError(kCategoryHXCom, "[HXComClient::Connect] %s",
                          GetSocketErrorText(ECONNREFUSED).c_str());
      throw HXComSocketException(ECONNREFUSED);
    }
    // A connection that is not refused clears refuse_.
    refuse_ = false;
    connected_ = true;
    return true;
  }

  bool IsConnected() const override { return connected_; }

  void Disconnect() override {
    connected_ = false;
    HXComRVClient::Disconnect();
  }

  // As the client end's exchange: a closed connection gets the request
  // once more on a new connection, and only once.
  std::unique_ptr<HXComDecodePacket> SendSyncPacket(const HXComEncodePacket& request) override {
    using Kind = FakeServerLink::Response::Kind;
    // A copy of the picked response; nullopt means the scenario answers, from what was actually
    // sent.
    std::optional<FakeServerLink::Response> scripted = t_exchange->response;
    // The first pass has resent false; a kClose continues the loop with resent true, so a second
    // close in one exchange throws instead of retrying.
    for (bool resent = false;; resent = true) {
      if (!connected_ && !Connect(1)) {
        throw HXComException("Failed to Connect to Server");
      }
      // Decoded before the response is chosen, so a scenario can select on the request's fields.
      FakeServerLink::SentRequest sent = Sent(request);
      const FakeServerLink::Response response =
          scripted ? std::move(*scripted) : owner_->FromScenario(sent);
      // Recorded before the hook and the delay, so a hook already sees the request among
      // SentRequests; a retry after a close records the request a second time.
      owner_->RecordSent(std::move(sent));
      owner_->RunHook(t_exchange->operation);
      Kind kind = response.kind;
      const int64_t timeout_ms = owner_->options_.timeout_millis;
      // Example: with timeout_millis 3000, a delay of 3000 or more becomes silence, so the clock
      // moves 3000 and the receive times out; a delay of 500 moves it 500, and the response is
      // then given.
      if (response.delay_ms >= timeout_ms) {
        kind = Kind::kSilent;
      } else {
        Wait(response.delay_ms);
      }
      switch (kind) {
        case Kind::kReply: {
          // Built on the request so it matches it; AcceptReply then runs the client's own reply
          // checks on the decoded bytes.
          HXComServerSuccessPacket reply(request);
          for (const test_server::Field& field : response.fields) {
            test_server::EncodeField(field, &reply);
          }
          reply.SetComplete();
          return Received(reply, request);
        }
        case Kind::kErrorReply: {
          HXComServerErrorPacket reply(request, CString::FromUtf8(response.reason));
          reply.SetComplete();
          return Received(reply, request);
        }
        // Logged as the data socket logs a closed connection. The first close picks the next
        // response for the same operation, so a RespondOnce queue can give the retry a different
        // answer.
        case Kind::kClose:
          ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::Receive] Connection closed");
          Disconnect();
          if (resent) {
            throw HXComDisconnectException();
          }
          ReportCategoryDebug(kCategoryHXCom, 2, "Attempting Reconnection to Server");
          // With a scenario in use Pick may give nullopt, and the retry then takes the scenario's
          // next turn.
          scripted = owner_->Pick(t_exchange->operation);
          // The new connection is refused when the next response says so.
          refuse_ = scripted &&
                    (scripted->kind == Kind::kRefused || scripted->kind == Kind::kNoConnection);
          continue;
        // Silence uses up the whole timeout on the clock before the time-out error.
        case Kind::kSilent:
          Wait(timeout_ms);
          break;
        // A refusal or a missing connection arrives here only when the connection was already
        // open, and then shows as a receive time-out; kTimeout fails with no time beyond its
        // delay.
        case Kind::kTimeout:
        case Kind::kNoConnection:
        case Kind::kRefused:
          break;
      }
      // Every case other than a reply or a close ends here, with the data socket's time-out error
      // raised through RaiseSocketError.
      RaiseSocketError(ETIMEDOUT, "Receive");
    }
  }

 private:
  // Decoded from the encoded packet's bytes, so the recorded fields are what the request carries,
  // not the arguments of the call.
  static FakeServerLink::SentRequest Sent(const HXComEncodePacket& request) {
    FakeServerLink::SentRequest sent;
    sent.verb = request.GetVerbName().ToUtf8();
    HXComDecodePacket readable(request.GetPacketData(false, nullptr));
    test_server::DecodeRemainingFields(&readable, &sent.fields);
    return sent;
  }

  static std::unique_ptr<HXComDecodePacket> Received(const HXComEncodePacket& reply,
                                                     const HXComEncodePacket& request) {
    return AcceptReply(std::make_unique<HXComDecodePacket>(reply.GetPacketData(false, nullptr)),
                       request);
  }

  // Time passing while the link waits for the server.
  void Wait(int64_t millis) {
    // Without a clock, or with a delay of zero or less, no time passes. Advance gets a thousand
    // times the milliseconds: 250 gives 250000.
    if (owner_->options_.clock != nullptr && millis > 0) {
      owner_->options_.clock->Advance(millis * 1000);
    }
  }

  FakeServerLink* owner_;
  bool connected_ = false;
  // Set after a close when the next response is kRefused or kNoConnection, so that the
  // reconnection is refused.
  bool refuse_ = false;
};

// A parse error fails the test, yet a reply is still returned so the test can go on.
FakeServerLink::Response FakeServerLink::Response::Reply(const std::string& fields_text) {
  Response response;
  std::string error;
  if (!test_server::ParseFields(fields_text, "scripted reply", &response.fields, &error)) {
    ADD_FAILURE() << error;
  }
  return response;
}

// A reply whose fields are an int32 status followed by a string.
FakeServerLink::Response FakeServerLink::Response::Status(int32_t status, const std::string& text) {
  Response response;
  response.fields = {test_server::Field::Int32(status), test_server::Field::String(text)};
  return response;
}

FakeServerLink::Response FakeServerLink::Response::OfKind(Kind kind) {
  Response response;
  response.kind = kind;
  return response;
}

FakeServerLink::Response FakeServerLink::Response::NoConnection() {
  return OfKind(Kind::kNoConnection);
}

FakeServerLink::Response FakeServerLink::Response::Refused() {
  return OfKind(Kind::kRefused);
}

FakeServerLink::Response FakeServerLink::Response::Timeout() {
  return OfKind(Kind::kTimeout);
}

FakeServerLink::Response FakeServerLink::Response::Silent() {
  return OfKind(Kind::kSilent);
}

FakeServerLink::Response FakeServerLink::Response::ErrorReply(const std::string& reason) {
  Response response = OfKind(Kind::kErrorReply);
  response.reason = reason;
  return response;
}

FakeServerLink::Response FakeServerLink::Response::Close() {
  return OfKind(Kind::kClose);
}

FakeServerLink::FakeServerLink() : FakeServerLink(Options()) {}

// The host is fixed for every link; the client version is stored only when the options give one.
FakeServerLink::FakeServerLink(Options options)
    : options_(std::move(options)),
      settings_(std::make_unique<ravelo_test::MapStore>()),
      default_(Response::NoConnection()) {
  settings_->Set(CRVServerInfo::kHostKey, "ravelo-server.test");
  if (!options_.client_version.empty()) {
    settings_->Set(CRVComClient::kClientVersionKey, options_.client_version);
  }
  info_ = std::make_unique<CRVServerInfo>(settings_.get());
  // The client's timeout matches the one SendSyncPacket compares delays against.
  info_->SetTimeoutMillis(options_.timeout_millis);
  CRVComClient::Collaborators collaborators;
  collaborators.server_info = info_.get();
  collaborators.preferences = settings_.get();
  // Running as root, the link pings first: an unreachable server is one
  // whose ping fails, as in the daemon.
  collaborators.is_root = [] { return true; };
  // The ping fails only inside an exchange whose picked response is kNoConnection; outside Run it
  // succeeds.
  collaborators.ping = [](const char*, int32_t, int32_t) {
    return t_exchange == nullptr || !t_exchange->response ||
           t_exchange->response->kind != Response::Kind::kNoConnection;
  };
  // Every connection the client makes is scripted and reads this object's tables through owner_.
  collaborators.make_connection = [this](const CString& host, uint32_t port,
                                         int64_t timeout_seconds) {
    return std::make_unique<ScriptedConnection>(this, host, port, timeout_seconds);
  };
  link_ = std::make_unique<CRVComClient>(std::move(collaborators));
}

FakeServerLink::~FakeServerLink() = default;

// Replaces the standing response; RespondOnce instead appends, so queued answers go to successive
// exchanges, or to a retry after a close, in order, before the standing one.
void FakeServerLink::Respond(Operation operation, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[operation] = std::move(response);
}

void FakeServerLink::RespondOnce(Operation operation, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  once_[operation].push_back(std::move(response));
}

void FakeServerLink::SetDefaultResponse(Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(response);
}

void FakeServerLink::SetExchangeHook(std::function<void(Operation)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

// nullopt goes back to asking the real link.
void FakeServerLink::SetConnected(std::optional<bool> connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
}

std::vector<FakeServerLink::Call> FakeServerLink::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<FakeServerLink::Call> FakeServerLink::CallsOf(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> calls;
  for (const Call& call : calls_) {
    if (call.operation == operation) {
      calls.push_back(call);
    }
  }
  return calls;
}

void FakeServerLink::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  sent_.clear();
}

// The moved-from vector is cleared before reuse; the calls are cleared too, as ClearCalls does.
std::vector<FakeServerLink::SentRequest> FakeServerLink::TakeSentRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SentRequest> sent = std::move(sent_);
  sent_.clear();
  calls_.clear();
  return sent;
}

void FakeServerLink::Record(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

// Example: after RespondOnce(op, A) and Respond(op, B), exchanges get A, then B for every exchange
// after it. With a scenario in use and nothing scripted, nullopt lets the connection ask the
// scenario; otherwise default_ answers, which is NoConnection unless it was changed.
std::optional<FakeServerLink::Response> FakeServerLink::Pick(Operation operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto queued = once_.find(operation);
  if (queued != once_.end() && !queued->second.empty()) {
    Response response = std::move(queued->second.front());
    queued->second.pop_front();
    return response;
  }
  auto standing = standing_.find(operation);
  if (standing != standing_.end()) {
    return standing->second;
  }
  if (scenario_ != nullptr) {
    return std::nullopt;
  }
  return default_;
}

// Reached only when Pick gave nullopt, that is, with a scenario in use. turns_ counts exchanges
// for each verb and group, and the group's last response repeats: a group of two answers first,
// second, second and so on. Holds mutex_, so it is called without it.
FakeServerLink::Response FakeServerLink::FromScenario(const SentRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t group_index = 0;
  const test_server::ResponseGroup* group =
      scenario_->Select(request.verb, request.fields, &group_index);
  if (group == nullptr) {
    // A request the scenario does not cover gets an error reply that names the verb, not a failure
    // of the test.
    return Response::ErrorReply("The test scenario has no response for " + request.verb);
  }
  const size_t turn = turns_[{request.verb, group_index}]++;
  const test_server::Response& scripted =
      group->responses[std::min(turn, group->responses.size() - 1)];
  Response response;
  switch (scripted.kind) {
    case test_server::ResponseKind::kReply:
      response.fields = scripted.fields;
      break;
    case test_server::ResponseKind::kError:
      response = Response::ErrorReply(scripted.error_text);
      break;
    case test_server::ResponseKind::kClose:
      response = Response::Close();
      break;
    case test_server::ResponseKind::kSilent:
      response = Response::Silent();
      break;
  }
  // Copied for every kind, so a scenario's close or error can also be late, or turn into silence.
  response.delay_ms = scripted.delay_ms;
  return response;
}

// Parsing happens outside the lock; a parse error fails the test, but the scenario is still
// installed, and its turns start over.
void FakeServerLink::UseScenario(const std::string& scenario_text) {
  auto scenario = std::make_unique<test_server::Scenario>();
  std::string error;
  if (!test_server::ParseScenario(scenario_text, "scenario", scenario.get(), &error)) {
    ADD_FAILURE() << error;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = std::move(scenario);
  turns_.clear();
}

void FakeServerLink::ClearScenario() {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_.reset();
  turns_.clear();
}

void FakeServerLink::RecordSent(SentRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back(std::move(request));
}

std::vector<FakeServerLink::SentRequest> FakeServerLink::SentRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<std::string> FakeServerLink::SentVerbs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> verbs;
  for (const SentRequest& request : sent_) {
    verbs.push_back(request.verb);
  }
  return verbs;
}

// The hook is copied under the lock and called without it, so a hook may call Respond or any other
// locked method without deadlock on this non-recursive mutex.
void FakeServerLink::RunHook(Operation operation) {
  std::function<void(Operation)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = hook_;
  }
  if (hook) {
    hook(operation);
  }
}

// Records the call first, so it appears even when the exchange throws, and picks one response per
// call. The destructor of restore puts back the previous exchange even when request throws.
template <class Request>
auto FakeServerLink::Run(Operation operation, Call call, Request request) -> decltype(request()) {
  Record(std::move(call));
  const Exchange exchange{operation, Pick(operation)};
  const Exchange* const saved = t_exchange;
  t_exchange = &exchange;
  struct Restore {
    const Exchange* saved;
    ~Restore() { t_exchange = saved; }
  } restore{saved};
  return request();
}

void FakeServerLink::RequestReset() {
  Record({"RequestReset", {}});
  link_->RequestReset();
}

// SetConnected's value, when there is one, answers instead of the real link.
bool FakeServerLink::IsConnected() {
  Record({"IsConnected", {}});
  std::optional<bool> connected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected = connected_;
  }
  return connected ? *connected : link_->IsConnected();
}

CString FakeServerLink::GetClientVersion() {
  Record({"GetClientVersion", {}});
  return link_->GetClientVersion();
}

void FakeServerLink::InitiateReAuthenticate() {
  Record({"InitiateReAuthenticate", {}});
  link_->InitiateReAuthenticate();
}

void FakeServerLink::AssetHold(uint32_t duration_minutes,
                               const COleDateTime& hold_time,
                               const CString& user,
                               const CString& second_text) {
  Run(Operation::kAssetHold,
      {"AssetHold", {Text(duration_minutes), Text(hold_time), Text(user), Text(second_text)}},
      [&] { link_->AssetHold(duration_minutes, hold_time, user, second_text); });
}

// logon_id is recorded before the call, so the record holds its value on entry.
bool FakeServerLink::AuthenticateUser(CString& logon_id,
                                      const CString& password,
                                      const CString& access_level,
                                      bool* name_changed,
                                      CString* reply_text) {
  return Run(Operation::kAuthenticateUser,
             {"AuthenticateUser", {Text(logon_id), Text(password), Text(access_level)}}, [&] {
               return link_->AuthenticateUser(logon_id, password, access_level, name_changed,
                                              reply_text);
             });
}

bool FakeServerLink::CancelQueuedReservation(const CString& logon_id) {
  return Run(Operation::kCancelQueuedReservation, {"CancelQueuedReservation", {Text(logon_id)}},
             [&] { return link_->CancelQueuedReservation(logon_id); });
}

RVServerLink::ReplyPacket FakeServerLink::CreateExpressUser(const CString& logon_id_seed) {
  return Run(Operation::kCreateExpressUser, {"CreateExpressUser", {Text(logon_id_seed)}},
             [&] { return link_->CreateExpressUser(logon_id_seed); });
}

RVServerLink::ReplyPacket FakeServerLink::GetClientAccessPeriods() {
  return Run(Operation::kGetClientAccessPeriods, {"GetClientAccessPeriods", {}},
             [&] { return link_->GetClientAccessPeriods(); });
}

void FakeServerLink::GetClientConfig(HXComRVClient::CClientConfig* config) {
  Run(Operation::kGetClientConfig, {"GetClientConfig", {}},
      [&] { link_->GetClientConfig(config); });
}

std::unique_ptr<HXComTable> FakeServerLink::GetClientPrompts() {
  return Run(Operation::kGetClientPrompts, {"GetClientPrompts", {}},
             [&] { return link_->GetClientPrompts(); });
}

RVServerLink::ReplyPacket FakeServerLink::GetQueuedReservation() {
  return Run(Operation::kGetQueuedReservation, {"GetQueuedReservation", {}},
             [&] { return link_->GetQueuedReservation(); });
}

std::unique_ptr<HXComTable> FakeServerLink::GetScheduledReservationList(
    const CArray<int32_t>& reservation_ids) {
  return Run(Operation::kGetScheduledReservationList,
             {"GetScheduledReservationList", {Text(reservation_ids)}},
             [&] { return link_->GetScheduledReservationList(reservation_ids); });
}

COleDateTime FakeServerLink::GetServerDateTime() {
  return Run(Operation::kGetServerDateTime, {"GetServerDateTime", {}},
             [&] { return link_->GetServerDateTime(); });
}

RVServerLink::ReplyPacket FakeServerLink::GetStartupNotice() {
  return Run(Operation::kGetStartupNotice, {"GetStartupNotice", {}},
             [&] { return link_->GetStartupNotice(); });
}

void FakeServerLink::GetUserInformation(const CString& logon_id,
                                        const COleDateTime& date,
                                        HXComRVClient::CUserInfo* info) {
  Run(Operation::kGetUserInformation, {"GetUserInformation", {Text(logon_id), Text(date)}},
      [&] { link_->GetUserInformation(logon_id, date, info); });
}

bool FakeServerLink::IsSessionExtensionAllowed(const CString& logon_id, bool* allowed) {
  return Run(Operation::kIsSessionExtensionAllowed, {"IsSessionExtensionAllowed", {Text(logon_id)}},
             [&] { return link_->IsSessionExtensionAllowed(logon_id, allowed); });
}

bool FakeServerLink::ScheduledReservationActive(int32_t reservation_id, int32_t block_flag) {
  return Run(Operation::kScheduledReservationActive,
             {"ScheduledReservationActive", {Text(reservation_id), Text(block_flag)}},
             [&] { return link_->ScheduledReservationActive(reservation_id, block_flag); });
}

bool FakeServerLink::SessionEnd(const CString& logon_id,
                                const CString& password,
                                bool server_authenticated,
                                const COleDateTime& start,
                                int32_t duration_minutes,
                                int32_t reservation_type,
                                int32_t reservation_id,
                                bool express,
                                bool resent,
                                int32_t end_type) {
  // Each argument is recorded in the order of the parameters, booleans as true or false.
  return Run(Operation::kSessionEnd,
             {"SessionEnd",
              {Text(logon_id), Text(password), Flag(server_authenticated), Text(start),
               Text(duration_minutes), Text(reservation_type), Text(reservation_id), Flag(express),
               Flag(resent), Text(end_type)}},
             [&] {
               return link_->SessionEnd(logon_id, password, server_authenticated, start,
                                        duration_minutes, reservation_type, reservation_id, express,
                                        resent, end_type);
             });
}

RVServerLink::ReplyPacket FakeServerLink::SessionStart(const CString& logon_id,
                                                       const CString& alias,
                                                       const COleDateTime& start,
                                                       int32_t duration_minutes,
                                                       int32_t reservation_type,
                                                       int32_t start_kind,
                                                       int32_t wait_minutes,
                                                       bool guest_account) {
  return Run(Operation::kSessionStart,
             {"SessionStart",
              {Text(logon_id), Text(alias), Text(start), Text(duration_minutes),
               Text(reservation_type), Text(start_kind), Text(wait_minutes), Flag(guest_account)}},
             [&] {
               return link_->SessionStart(logon_id, alias, start, duration_minutes,
                                          reservation_type, start_kind, wait_minutes,
                                          guest_account);
             });
}

// Both overloads record the name SetClientState under the same Operation, so
// CallsOf("SetClientState") returns either kind; they differ only in their number of arguments.
void FakeServerLink::SetClientState(int32_t client_state) {
  Run(Operation::kSetClientState, {"SetClientState", {Text(client_state)}},
      [&] { link_->SetClientState(client_state); });
}

void FakeServerLink::SetClientState(int32_t client_state,
                                    int32_t reservation_type,
                                    const COleDateTime& start,
                                    const CString& logon_id,
                                    const CString& alias,
                                    int32_t duration_minutes,
                                    int32_t reservation_id) {
  Run(Operation::kSetClientState,
      {"SetClientState",
       {Text(client_state), Text(reservation_type), Text(start), Text(logon_id), Text(alias),
        Text(duration_minutes), Text(reservation_id)}},
      [&] {
        link_->SetClientState(client_state, reservation_type, start, logon_id, alias,
                              duration_minutes, reservation_id);
      });
}

// Example: AssetHold with "30" and "x" prints AssetHold("30", "x"); gtest uses this when it prints
// calls.
std::ostream& operator<<(std::ostream& out, const FakeServerLink::Call& call) {
  out << call.operation << "(";
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    out << (i == 0 ? "" : ", ") << '"' << call.arguments[i] << '"';
  }
  return out << ")";
}
