// RVListener: the thread on which the daemon receives the Ravelo server's
// pushed commands. It listens on "Client Port" and reads every connection
// side by side on the thread's run loop, never waiting in a socket: each
// connection's bytes are fed to its protocol server (RVSingleServer) as they
// come, so a peer that connects and stays silent, or sends half a request,
// holds up nobody else. Each connection must complete its handshake, and
// each request, within the server time-out from its start ("Server Timeout"),
// and may stay idle between requests as long; otherwise it is closed.
//
// At most Collaborators::max_connections are open at once; when one more
// comes, the connection idle longest (no request of it read or in hand, no
// reply owed) is closed to make room, or the newcomer when none is idle, so
// that peers that connect and say nothing can never keep the server out.
//
// Each new connection's peer is checked before its handshake
// (RVSingleListener): a peer already in the allowed set goes on at once. When
// the set must be resolved first (the host changed, or a look-up is due for a
// peer outside it), the connection is held unread, counted against the cap
// like any other, and the look-up runs on a short-lived thread of its own,
// never on the loop: the name server may take the whole server time-out, and
// every connection and push would wait for it. At most one look-up is in
// flight; its answer comes back to the loop, which then lets through or
// refuses (closes and logs) every connection held meanwhile. The handler
// thread never resolves either: it judges peers by the loop's last answer.
//
// Requests are handled one at a time, in the order they arrived, on a
// handler thread of the listener's own, never on the loop: a handler may wait
// for the engine. The loop goes on reading other connections meanwhile and
// sends each reply when its handler ends; a connection sends nothing further
// of its own until its reply has gone, so replies on one connection go out in
// the order of its requests. A push whose handler cannot start within the
// server time-out less kPushStartMarginMs of its first byte (it queued behind
// others) gets the error reply (IDS_VERBREPLYTIMEOUT) and never runs: the
// server has given up on it by then, and doing it later would be behind its
// back. A handler that starts carries that moment as its caller's deadline
// (platform/time/caller_deadline.h), so the engine withdraws its event when
// the event cannot start by then and the handler answers with an error.
//
// The daemon does not run without its listener: when the port cannot be
// listened on (in use, 0, not a number) the thread logs why and ends the
// process with status 1, through an exit seam that tests replace.
//
// A failing accept (out of descriptors) is logged and tried again after a
// pause that doubles with each failure in a row (a run-loop timer), so the
// thread never spins.
//
// Made and started once by the context; never stopped in the daemon. Stop
// ends the loop; the thread then waits for the handler in hand, joins the
// handler thread and the look-up in flight (bounded by the resolver) and
// closes every connection, so the listener leaves no thread behind. The
// destructor stops and waits. Start, Stop, WaitUntilListening,
// QueuedPushCount and OpenConnectionCount may be called from any thread.

#ifndef RAVELO_CLIENT_COMMS_RVLISTENER_H_
#define RAVELO_CLIENT_COMMS_RVLISTENER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleListener.h"
#include "library/hx/Blob.h"
#include "library/hx/HXThread.h"
#include "platform/base/log_limiter.h"
#include "platform/time/run_loop.h"

class HXComDecodePacket;
class HXComSingleServer;
class RVVerbManager;

class RVListener : public HXThread {
 public:
  // Connections open at once, as many as the plug-in port allows.
  static constexpr size_t kMaxConnections = 64;

  // What the listener works with. Tests replace any of them.
  struct Collaborators {
    // Server host, push addresses and the time-out of each exchange. Not
    // owned.
    CRVServerInfo* server_info = nullptr;
    // The preference domain, for "Client Port". Not owned.
    CRVServerInfo::Store* preferences = nullptr;
    // The handlers of the verbs. Not owned.
    RVVerbManager* verb_manager = nullptr;
    // Empty: the system's resolver.
    RVSingleListener::Resolver resolver;
    // Ends the process with the status; the daemon's flushes and _exits.
    // When a test's returns, the thread ends instead.
    std::function<void(int status)> exit_process;
    // Empty: every local address. Tests listen on the loopback only.
    std::string bind_address;
    // Called with the pause after a failed accept; when set, accepting
    // resumes as soon as it returns instead of after the pause. Tests count
    // the pauses.
    std::function<void(int64_t millis)> pause_after_failed_accept;
    // The most connections open at once.
    size_t max_connections = kMaxConnections;
  };

  // A failed accept (out of descriptors, say) keeps failing until something
  // else gives way; the thread waits before the next try, this long after
  // the first failure in a row, twice as long after each further one, at
  // most the maximum. An accepted connection starts the series again.
  static constexpr int64_t kFirstAcceptPauseMs = 50;
  static constexpr int64_t kMaxAcceptPauseMs = 5000;

  // A push must start this much before the server's exchange time-out runs
  // out (at most a sixth of that time-out), leaving room for the handler's
  // own work and the reply's way back.
  static constexpr int64_t kPushStartMarginMs = 5000;

  static constexpr char kClientPortKey[] = "Client Port";
  static constexpr char kDefaultClientPort[] = "28202";

  static Collaborators ProductionCollaborators();
  // Flushes what is buffered for the log and the standard streams and ends
  // the process at once with |status|: other threads are not stopped first.
  [[noreturn]] static void ExitProcess(int status);

  // How long after a request's first byte its handler may still start, for
  // a server time-out of |timeout_ms|.
  static int64_t PushStartWindowMs(int64_t timeout_ms);

  // The daemon's listener.
  RVListener();
  explicit RVListener(Collaborators collaborators);
  // Stops the thread and waits for it; closes the socket.
  ~RVListener() override;

  // "Client Port" as a decimal integer: the default when absent, 0 when it
  // holds no number.
  int32_t GetClientPort();

  // Ends the loop; the thread then closes every connection and ends.
  void Stop() override;

  // Waits, at most |timeout_ms| of real time, until the socket listens.
  // False when it failed to, or the time ran out.
  bool WaitUntilListening(int64_t timeout_ms);

  // Requests read whole and not yet answered (queued or being handled), for
  // tests that drive virtual time in step with the listener.
  size_t QueuedPushCount() const { return mQueuedPushes.load(); }
  // Connections open now, for tests.
  size_t OpenConnectionCount() const { return mOpenConnections.load(); }

 protected:
  int32_t ThreadWorker() override;

 private:
  enum class State { kStarting, kListening, kFailed };
  struct Connection;
  // A request read whole, waiting for the handler thread.
  struct Job {
    uint64_t connection = 0;
    // Owned by the connection, which the loop leaves alone until the answer
    // is back (and closes only after the handler thread has ended).
    HXComSingleServer* server = nullptr;
    std::unique_ptr<HXComDecodePacket> request;
    // Monotonic microseconds by which the handler must have started.
    int64_t start_deadline_micros = 0;
  };

  // Sets up the listener under mMutex; false when the thread is to end.
  bool StartListening();
  void FailedToListen(const CString& reason);
  void SetState(State state);

  // The loop's side; all on the listener thread.
  void WatchListeningSocket();
  void OnListenReady();
  void PauseAccepting(int64_t millis);
  // Checks the new connection's peer: lets it through, refuses it, or holds
  // it for a look-up.
  void OnAccepted(std::unique_ptr<HXComSingleServer> server);
  // Counts the connection in (closing the one idle longest when full) and
  // begins its handshake unless |held|; null when it was closed.
  Connection* AddConnection(std::unique_ptr<HXComSingleServer> server,
                            const std::string& peer,
                            bool held);
  // Starts the handshake; false when it closed the connection.
  bool BeginConnection(Connection* connection);
  // Resolves the allowed addresses on the look-up thread, unless a look-up
  // is in flight already; its answer comes back to the loop (OnLookupDone),
  // which then lets through or refuses every held connection.
  void StartLookup();
  void OnLookupDone(const RVSingleListener::Lookup& lookup,
                    const RVSingleListener::Resolution& resolution);
  void JoinLookupThread();
  bool CloseOldestIdleConnection();
  void OnConnectionReady(uint64_t id, short revents);
  // Feeds what the connection has buffered to its server, hands on a request
  // or sends what the handshake queued; closes the connection on failure.
  void ServeBuffered(Connection* connection);
  // Sends what is queued; false when it closed the connection.
  bool FlushReplies(Connection* connection);
  // Watches the connection for |events| (0: not at all).
  void Watch(Connection* connection, short events);
  void RestartDeadline(Connection* connection);
  void OnAnswer(uint64_t id, HXBlob reply, std::exception_ptr failure);
  // Logs how a connection ended, as a served connection's end is logged.
  void LogConnectionEnd(std::exception_ptr failure);
  void CloseConnection(uint64_t id);
  void CloseEveryConnection();

  // The handler thread.
  void QueueRequest(Connection* connection, std::unique_ptr<HXComDecodePacket> request);
  void HandleRequests();
  void AnswerJob(Job& job);
  void StopHandlerThread();

  Collaborators mCollaborators;
  std::mutex mMutex;  // guards mListener, mStopping, mState
  std::condition_variable mStateChanged;
  std::unique_ptr<RVSingleListener> mListener;
  bool mStopping = false;
  State mState = State::kStarting;

  // The listener thread's own.
  platform::RunLoop* mLoop = nullptr;
  platform::SourceId mListenSource = 0;
  platform::TimerId mResumeTimer = 0;
  int64_t mAcceptPauseMs = 0;
  uint64_t mNextConnection = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> mConnections;
  platform::LogLineLimiter mDropped;
  // A look-up of the allowed addresses is in flight on mLookupThread.
  bool mLookupInFlight = false;

  // The look-up thread: short-lived, at most one at a time, started and
  // joined by the listener thread only.
  std::thread mLookupThread;

  // The handler thread and its queue.
  std::thread mHandlerThread;
  std::mutex mJobsMutex;  // guards mJobs and mHandlerStopping
  std::condition_variable mJobsChanged;
  std::deque<Job> mJobs;
  bool mHandlerStopping = false;

  std::atomic<size_t> mQueuedPushes{0};
  std::atomic<size_t> mOpenConnections{0};
};

#endif  // RAVELO_CLIENT_COMMS_RVLISTENER_H_
