/*
 * Runs a scripted server on the loopback address and provides a one-shot client for it.
 * TestServer::Start builds a TestListener, which binds, listens and reads back its real port, then
 * runs Serve on its own thread. Each accepted connection is a TestConnection, whose DefaultHandler
 * hands every request to TestServer::Answer. Answer records the request, picks a response from the
 * scenario under mutex_, wakes waiters, calls the observer and builds the reply, possibly after a
 * delay that Stop cuts short. Push is the client side: it encodes fields, sends one synchronous
 * request and gathers the reply or the failure in a PushResult.
 */
#include "tools/testing/test_server/test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <utility>

#include "library/hx/HXException.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"
#include "library/mfc/CString.h"
#include "platform/time/clock.h"

namespace test_server {

namespace {

// The longest real wait between two looks at the clock while a delayed
// answer waits: a manual clock moved by a test is seen this soon.
constexpr int64_t kDelaySliceMicros = 5000;

std::string Utf8(const CString& text) {
  return text.ToUtf8();
}

}  // namespace

// One accepted connection: every verb goes to the server's scenario.
class TestConnection : public HXComSingleServer {
 public:
  TestConnection(HXComSingleListener& listener, TestServer* owner)
      : HXComSingleServer(listener), owner_(owner) {}
  ~TestConnection() override = default;

  // A null result from Answer means nothing is sent: this happens for close, for silent, and for a
  // delay cut short by Stop.
  std::unique_ptr<HXComEncodePacket> DefaultHandler(HXComDecodePacket& request) override {
    return owner_->Answer(request, this);
  }

 private:
  TestServer* owner_;
};

// Listens on the loopback address alone, on a given or an ephemeral port
// (the base listener takes neither).
class TestListener : public HXComSingleListener {
 public:
  TestListener(TestServer* owner, uint16_t port, int64_t idle_timeout_ms)
      : HXComSingleListener(port, idle_timeout_ms), owner_(owner) {}
  ~TestListener() override = default;

  // Binds to kListenAddress and then reads the port back with getsockname, so port 0 becomes the
  // port the kernel chose and GetListenPort reports it. On failure the errno is saved before Close
  // runs, and HXComSocketException carries it.
  bool Start() override {
    // Made now so that the first peer does not wait for the key pair.
    RsaCrypt::GetProcessKey();
    Close();
    mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mSocket == -1) {
      throw HXComSocketException(errno);
    }
    int one = 1;
    if (!SetSockOpt(SO_REUSEADDR, &one, sizeof(one)) ||
        !Bind(m_ListenPort, TestServer::kListenAddress) || !Listen(kBacklog)) {
      const int error = errno;
      Close();
      throw HXComSocketException(error);
    }
    sockaddr_in address;
    socklen_t length = sizeof(address);
    if (getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const int error = errno;
      Close();
      throw HXComSocketException(error);
    }
    m_ListenPort = ntohs(address.sin_port);
    return true;
  }

 protected:
  // Every accepted connection gets its own TestConnection that answers through the same
  // TestServer.
  std::unique_ptr<HXComSingleServer> CreateServer() override {
    return std::make_unique<TestConnection>(*this, owner_);
  }

 private:
  TestServer* owner_;
};

// Prints "field TYPE_CODE 0|1 TEXT", where the digit is the scrambled flag. Recorded requests and
// push results both use it, so their fields print alike.
std::string FieldLine(const Field& field) {
  return "field " + std::to_string(field.type_code) + " " + (field.scrambled ? "1" : "0") + " " +
         field.ToText();
}

// Produces one block per request: a request line with the sequence number, quoted verb and message
// id, then a peer line, one line per field, an optional unreadable line, and a closing "end".
std::string RecordedRequest::ToText() const {
  std::string out = "request " + std::to_string(sequence) + " " + QuoteText(verb) + " " +
                    std::to_string(message_id) + "\n";
  out += "peer " + QuoteText(peer_machine) + " " + QuoteText(peer_application) + "\n";
  for (const Field& field : fields) {
    out += FieldLine(field) + "\n";
  }
  if (!decode_error.empty()) {
    out += "unreadable " + QuoteText(decode_error) + "\n";
  }
  out += "end\n";
  return out;
}

// Produces one of three shapes: "no reply", "reply error" with quoted text, or "reply success"
// followed by field lines. Unlike a recorded request, no "end" line follows.
std::string PushResult::ToText() const {
  if (!replied) {
    return "no reply: " + text + "\n";
  }
  if (error_reply) {
    return "reply error " + QuoteText(text) + "\n";
  }
  std::string out = "reply success\n";
  for (const Field& field : fields) {
    out += FieldLine(field) + "\n";
  }
  if (!decode_error.empty()) {
    out += "unreadable " + QuoteText(decode_error) + "\n";
  }
  return out;
}

TestServer::TestServer(Scenario scenario)
    : idle_timeout_ms_(HXComSingleListener::kDefaultIdleTimeoutMs),
      scenario_(std::move(scenario)) {}

// port_hold_ is closed only here, not in Stop, so a port held for Start(0) stays reserved across
// Stop and a later Start.
TestServer::~TestServer() {
  Stop();
  if (port_hold_ >= 0) {
    close(port_hold_);
  }
}

void TestServer::SetIdleTimeoutMs(int64_t idle_timeout_ms) {
  idle_timeout_ms_ = idle_timeout_ms;
}

void TestServer::SetRecordObserver(std::function<void(const RecordedRequest&)> observer) {
  observer_ = std::move(observer);
}

// Fails when already started. Port 0 means: hold one loopback port through HoldPort the first time
// and reuse it afterwards, so Start(0), Stop and Start(0) again listen on the same port.
bool TestServer::Start(uint16_t port, std::string* error) {
  if (listener_) {
    *error = "already started";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that a Stop from an earlier run does not cut this run's delays short.
    stopping_ = false;
  }
  if (port == 0 && port_hold_ < 0 && !HoldPort(error)) {
    return false;
  }
  if (port == 0) {
    port = port_;
  }
  auto listener = std::make_unique<TestListener>(this, port, idle_timeout_ms_);
  try {
    listener->Start();
  } catch (const HXException& e) {
    *error = std::string("cannot listen on ") + kListenAddress + ":" + std::to_string(port) + ": " +
             e.GetMessageText();
    return false;
  }
  port_ = static_cast<uint16_t>(listener->GetListenPort());
  listener_ = std::move(listener);
  // Started last, after listener_ is set, because Serve reads listener_.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Binding to the loopback address with port 0 lets the kernel choose a port, and getsockname reads
// it back. The socket is kept in port_hold_ and is never told to listen. The error message uses
// errno from whichever call failed.
bool TestServer::HoldPort(std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int one = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("cannot hold a loopback port: ") + strerror(errno);
    if (fd >= 0) {
      close(fd);
    }
    return false;
  }
  port_hold_ = fd;
  port_ = ntohs(address.sin_port);
  return true;
}

// Accepts and serves connections until the listener is shut down. A socket error sleeps 5 ms
// unless the listener is shutting down, and any other HXException simply moves on to the next
// peer.
void TestServer::Serve() {
  while (!listener_->IsShutDown()) {
    try {
      listener_->AcceptConnection();
    } catch (const HXComSocketException&) {
      // A failed accept (or a connection that ended in a socket error):
      // do not spin should the failure last.
      if (!listener_->IsShutDown()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } catch (const HXException&) {
      // The end of a connection; serve the next peer.
    }
  }
}

// Order matters: set stopping_ and wake WaitDelay, shut the listener down so the accept loop ends,
// join the thread, then close. Without a listener it returns at once, so a second call, or the
// destructor's call after Stop, does nothing.
void TestServer::Stop() {
  if (!listener_) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  listener_->Shutdown();
  if (thread_.joinable()) {
    thread_.join();
  }
  // Closed here rather than on the serving thread: Shutdown reads the
  // listening descriptor, which Stop closes, and nothing orders the two
  // across threads.
  listener_->Stop();
  listener_.reset();
}

// Clearing turns_ makes every group of the new scenario start again from its first response.
// Recorded requests are kept.
void TestServer::SetScenario(Scenario scenario) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_ = std::move(scenario);
  turns_.clear();
}

std::vector<RecordedRequest> TestServer::GetRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t TestServer::GetRequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// Counts every request recorded since the last ClearRequests, including unreadable ones. Returns
// false when |timeout_ms| passes first.
bool TestServer::WaitForRequests(size_t count, int64_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= count; });
}

// next_sequence_ is not reset, so sequence numbers keep rising across clears.
void TestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Times the delay with platform::GetClock so that a test's clock drives it. Each wait is at most 5
// ms, so a moved clock is noticed quickly. Returns false as soon as stopping_ is set; for example,
// a 12 ms delay re-reads the clock after slices of about 5, 5 and 2 ms.
bool TestServer::WaitDelay(int64_t delay_ms) {
  const int64_t deadline = platform::GetClock().MonotonicMicros() + delay_ms * 1000;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const int64_t left = deadline - platform::GetClock().MonotonicMicros();
    if (left <= 0) {
      return true;
    }
    changed_.wait_for(lock, std::chrono::microseconds(std::min(left, kDelaySliceMicros)));
  }
  return false;
}

std::unique_ptr<HXComEncodePacket> TestServer::Answer(HXComDecodePacket& request,
                                                      HXComServer* connection) {
  RecordedRequest record;
  record.verb = Utf8(request.GetVerbName());
  record.message_id = request.GetMessageId();
  record.peer_machine = Utf8(connection->GetMachineName());
  record.peer_application = Utf8(connection->GetAppName());
  bool readable = true;
  CString unreadable_reason;
  // A request that cannot be decoded is still recorded, and it is answered with an error packet
  // carrying the decode message.
  try {
    DecodeRemainingFields(&request, &record.fields);
  } catch (const HXException& e) {
    readable = false;
    unreadable_reason = e.GetMessage();
    record.decode_error = e.GetMessageText();
  }

  Response response;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number and the append happen under one lock, so requests_ is always in sequence
    // order.
    record.sequence = next_sequence_++;
    requests_.push_back(record);
    if (readable) {
      size_t group_index = 0;
      const ResponseGroup* group = scenario_.Select(record.verb, record.fields, &group_index);
      if (group != nullptr) {
        // The turn counts per verb and group. With three responses, turns 0, 1 and 2 take one
        // each, and every later request gets the last one; Select never returns an empty group, so
        // size() - 1 cannot wrap.
        const size_t turn = turns_[{record.verb, group_index}]++;
        response = group->responses[std::min(turn, group->responses.size() - 1)];
        found = true;
      }
    }
  }
  // Waiters are notified and the observer is called after the lock is released, so the observer
  // can call GetRequests without deadlocking.
  changed_.notify_all();
  if (observer_) {
    observer_(record);
  }

  if (!readable) {
    return std::make_unique<HXComServerErrorPacket>(request, unreadable_reason);
  }
  if (!found) {
    return std::make_unique<HXComServerErrorPacket>(
        request, CString::FromUtf8("The test scenario has no response for " + record.verb));
  }
  // The delay applies to every kind of response, including close and silent.
  if (response.delay_ms > 0 && !WaitDelay(response.delay_ms)) {
    return nullptr;
  }
  switch (response.kind) {
    case ResponseKind::kReply: {
      auto reply = std::make_unique<HXComServerSuccessPacket>(request);
      for (const Field& field : response.fields) {
        EncodeField(field, reply.get());
      }
      reply->SetComplete();
      return reply;
    }
    case ResponseKind::kError:
      return std::make_unique<HXComServerErrorPacket>(request,
                                                      CString::FromUtf8(response.error_text));
    case ResponseKind::kClose:
      connection->Disconnect();
      return nullptr;
    case ResponseKind::kSilent:
      return nullptr;
  }
  return nullptr;
}

// An empty verb fails without connecting. An error reply from the server sets both |replied| and
// |error_reply|; any other HXException leaves |replied| false. A reply whose fields cannot be
// decoded is still a reply, with |decode_error| set.
PushResult Push(const std::string& host,
                uint16_t port,
                const std::string& verb,
                const std::vector<Field>& fields,
                int64_t timeout_ms) {
  PushResult result;
  if (verb.empty()) {
    result.text = "a request needs a verb";
    return result;
  }
  HXComClient client(TestServer::kPushApplicationName, host.c_str(), port, 0);
  client.SetTimeoutMillis(timeout_ms);
  const CString verb_text = CString::FromUtf8(verb);
  HXComEncodePacket request(verb_text.c_str());
  for (const Field& field : fields) {
    EncodeField(field, &request);
  }
  request.SetComplete();
  std::unique_ptr<HXComDecodePacket> reply;
  try {
    reply = client.SendSyncPacket(request);
  } catch (const HXComServerException& e) {
    result.replied = true;
    result.error_reply = true;
    result.text = e.GetMessage().ToUtf8();
    return result;
  } catch (const HXException& e) {
    result.text = e.GetMessage().ToUtf8();
    return result;
  }
  result.replied = true;
  try {
    DecodeRemainingFields(reply.get(), &result.fields);
  } catch (const HXException& e) {
    result.decode_error = e.GetMessage().ToUtf8();
  }
  return result;
}

}  // namespace test_server
