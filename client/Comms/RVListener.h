// RVListener: the thread on which the daemon receives the Ravelo server's
// pushed commands. It listens on "Client Port" and reads up to
// kMaxConnections connections side by side, each on a thread of its own and
// each bounded by the server time-out per request, so peers that connect and
// stay silent delay a real push by at most one time-out. Their verbs are
// still handled one at a time (RVSingleListener::HandlerLock), as the
// handlers expect.
//
// The daemon does not run without its listener: when the port cannot be
// listened on (in use, 0, not a number) the thread logs why and ends the
// process with status 1, through an exit seam that tests replace.
//
// A failing accept (out of descriptors) is logged and tried again after a
// pause that doubles with each failure in a row, so the thread never spins.
//
// Made and started once by the context; never stopped in the daemon. Stop
// (tests) shuts the socket down so the thread can end; the destructor stops
// and waits for it. Start, Stop and WaitUntilListening may be called from
// any thread.

#ifndef RAVELO_CLIENT_COMMS_RVLISTENER_H_
#define RAVELO_CLIENT_COMMS_RVLISTENER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleListener.h"
#include "library/hx/HXThread.h"
#include "library/hxcom/HXComSingleServer.h"

class RVVerbManager;

class RVListener : public HXThread {
 public:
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
    // Waits |millis| after a failed accept, or less when the listener is
    // stopped meanwhile. Empty: waits in real time. Tests count the pauses.
    std::function<void(int64_t millis)> pause_after_failed_accept;
  };

  // A failed accept (out of descriptors, say) keeps failing until something
  // else gives way; the thread waits before the next try, this long after
  // the first failure in a row, twice as long after each further one, at
  // most the maximum. An accepted connection starts the series again.
  static constexpr int64_t kFirstAcceptPauseMs = 50;
  // Connections read at once; the next peer waits in the backlog.
  static constexpr int kMaxConnections = 4;
  static constexpr int64_t kMaxAcceptPauseMs = 5000;

  static constexpr char kClientPortKey[] = "Client Port";
  static constexpr char kDefaultClientPort[] = "28202";

  static Collaborators ProductionCollaborators();
  // Flushes what is buffered for the log and the standard streams and ends
  // the process at once with |status|: other threads are not stopped first.
  [[noreturn]] static void ExitProcess(int status);

  // The daemon's listener.
  RVListener();
  explicit RVListener(Collaborators collaborators);
  // Stops the thread, waits for it, closes the socket.
  ~RVListener() override;

  // "Client Port" as a decimal integer: the default when absent, 0 when it
  // holds no number.
  int32_t GetClientPort();

  // Shuts the socket down (also ending the connection being served) so the
  // thread ends.
  void Stop() override;

  // Waits, at most |timeout_ms| of real time, until the socket listens.
  // False when it failed to, or the time ran out.
  bool WaitUntilListening(int64_t timeout_ms);

 protected:
  int32_t ThreadWorker() override;

 private:
  enum class State { kStarting, kListening, kFailed };

  // Sets up the listener under mMutex; false when the thread is to end.
  bool StartListening();
  void FailedToListen(const CString& reason);
  // Waits |millis| of real time or until Stop.
  void PauseUnlessStopped(int64_t millis);
  void SetState(State state);
  // Waits until fewer than kMaxConnections are served, joining the threads of
  // those that ended; false once stopping.
  bool WaitForRoom();
  // Serves |server| on a new thread.
  void StartConnection(RVSingleListener* listener, std::unique_ptr<HXComSingleServer> server);
  // Serves one connection to its end and logs how it ended.
  void ServeConnection(RVSingleListener* listener, std::unique_ptr<HXComSingleServer> server);
  void JoinEndedConnections(std::unique_lock<std::mutex>& lock);

  Collaborators mCollaborators;
  std::mutex mMutex;  // guards everything below
  std::condition_variable mStateChanged;
  std::unique_ptr<RVSingleListener> mListener;
  bool mStopping = false;
  State mState = State::kStarting;
  // The connections' threads, by id; those in mEnded have finished serving.
  std::map<uint64_t, std::thread> mConnections;
  std::vector<uint64_t> mEnded;
  uint64_t mNextConnection = 0;
};

#endif  // RAVELO_CLIENT_COMMS_RVLISTENER_H_
