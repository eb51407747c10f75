// TestServer: a scriptable stand-in for the Ravelo server, on the system's
// own protocol ends, for unit tests (in-process) and for integration tests
// and demonstrations (the ravelo-test-server program).
//
// It listens on 127.0.0.1 only, runs the server side of the connect
// handshake, and answers each request from its scenario (scenario.h): a
// reply with typed fields, an error reply, or a fault (close the
// connection, never answer, answer late). Every request is recorded with
// each field's type code, scrambled bit and value before it is answered, so
// a test that got its reply (or its time-out) can read the record at once.
//
// Push() plays the server's other role: it connects to a daemon's client
// port as the protocol's client end, sends one verb with any typed fields
// and reports the reply.
//
// A TestServer serves on a thread of its own, one connection at a time.
// Start, Stop and SetScenario are called by the owning thread; the readers
// of the record may be called from any thread.

#ifndef RAVELO_TOOLS_TESTING_TEST_SERVER_TEST_SERVER_H_
#define RAVELO_TOOLS_TESTING_TEST_SERVER_TEST_SERVER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/scenario.h"

class HXComDecodePacket;
class HXComEncodePacket;
class HXComServer;

namespace test_server {

class TestListener;

struct RecordedRequest {
  // From 1, in the order the requests came in.
  uint64_t sequence = 0;
  std::string verb;
  uint32_t message_id = 0;
  // The names the peer gave in its CONNECT.
  std::string peer_machine;
  std::string peer_application;
  // The fields after the verb.
  std::vector<Field> fields;
  // Set when a field could not be read; |fields| holds those before it.
  std::string decode_error;

  // The record-file form (README.md): "request N VERB", "peer ...", one
  // "field CODE SCRAMBLED TEXT" line per field, "end".
  std::string ToText() const;
};

class TestServer {
 public:
  // The application name Push() gives in its CONNECT.
  static constexpr char kPushApplicationName[] = "RaveloServer";
  // The loopback address, the only one the server listens on.
  static constexpr char kListenAddress[] = "127.0.0.1";

  explicit TestServer(Scenario scenario);
  // Stops the server.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // A peer silent this long (between requests, or in the handshake) is
  // disconnected. Before Start.
  void SetIdleTimeoutMs(int64_t idle_timeout_ms);
  // Called on the server's thread with each request as it is recorded,
  // before it is answered. Before Start.
  void SetRecordObserver(std::function<void(const RecordedRequest&)> observer);

  // Listens on 127.0.0.1:|port| (0: a port the system picks) and starts
  // serving. False with |error| set when the port cannot be had.
  //
  // A port the system picked stays held until the server is destroyed,
  // Stop or not: a test that stops the server to see it away is then
  // refused, rather than reaching a server another test process started
  // on the port just given back.
  bool Start(uint16_t port, std::string* error);
  // Ends the connection being served and every delayed answer, and waits
  // for the serving thread. Safe to call twice. Start may follow, on the
  // same port.
  void Stop();
  // The port listened on, once started.
  uint16_t GetPort() const { return port_; }

  // Replaces the scenario; every verb starts again at its first response.
  void SetScenario(Scenario scenario);

  std::vector<RecordedRequest> GetRequests() const;
  size_t GetRequestCount() const;
  // Waits, in real time and at most |timeout_ms|, until at least |count|
  // requests are recorded.
  bool WaitForRequests(size_t count, int64_t timeout_ms) const;
  void ClearRequests();

  // The answer to one request, on the serving thread (TestConnection).
  std::unique_ptr<HXComEncodePacket> Answer(HXComDecodePacket& request, HXComServer* connection);

 private:
  // Binds |port_hold_| to a port the system picks and sets |port_| to it.
  bool HoldPort(std::string* error);
  // Waits |delay_ms| by the system's clock; false when Stop came first.
  bool WaitDelay(int64_t delay_ms);
  void Serve();

  int64_t idle_timeout_ms_;
  std::function<void(const RecordedRequest&)> observer_;
  uint16_t port_ = 0;
  // Bound, never listened on, with SO_REUSEADDR as the listener sets it:
  // keeps a port the system picked from every other process while this
  // server lives. -1 when the caller named the port.
  int port_hold_ = -1;
  std::unique_ptr<TestListener> listener_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  Scenario scenario_;
  // The next turn of each verb's response groups.
  std::map<std::pair<std::string, size_t>, size_t> turns_;
  std::vector<RecordedRequest> requests_;
  uint64_t next_sequence_ = 1;
};

struct PushResult {
  // A reply came back (success or error).
  bool replied = false;
  // The reply was an error reply; |text| holds its reason.
  bool error_reply = false;
  // The error reply's reason, or why no reply came.
  std::string text;
  // A success reply's fields after the status.
  std::vector<Field> fields;
  // A decode failure in the reply's fields; |fields| holds those before it.
  std::string decode_error;

  // "reply success" and a "field ..." line per field, "reply error TEXT",
  // or "no reply: TEXT".
  std::string ToText() const;
};

// Connects to |host|:|port| as the protocol's client end, sends |verb| with
// |fields| and reads the reply; every wait is bounded by |timeout_ms|.
PushResult Push(const std::string& host,
                uint16_t port,
                const std::string& verb,
                const std::vector<Field>& fields,
                int64_t timeout_ms);

// "field CODE SCRAMBLED TEXT" (the record file's field line).
std::string FieldLine(const Field& field);

}  // namespace test_server

#endif  // RAVELO_TOOLS_TESTING_TEST_SERVER_TEST_SERVER_H_
