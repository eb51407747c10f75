#include "client/Comms/RVListener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/Comms/RVVerbManager.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComSingleServer.h"
#include "platform/base/journal_stream.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"

namespace {

CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

// How much one wake-up reads from a connection; poll is level-triggered, so
// the rest comes on the next turn of the loop.
constexpr size_t kReadChunkBytes = 16 * 1024;

// Connections taken in one turn of the loop, at most.
constexpr size_t kAcceptsPerTurn = 64;

// IDS_VERBREPLYTIMEOUT: the push could not be handled in time.
constexpr uint32_t kVerbReplyTimeoutText = 60033;

}  // namespace

RVListener::Collaborators RVListener::ProductionCollaborators() {
  Collaborators collaborators;
  collaborators.server_info = &CRVServerInfo::Instance();
  collaborators.preferences = &CRVServerInfo::PreferencesStore();
  collaborators.verb_manager = &RVVerbManager::Instance();
  collaborators.exit_process = &RVListener::ExitProcess;
  return collaborators;
}

void RVListener::ExitProcess(int status) {
  // The log's sinks write each line through at once; what may still sit in a
  // buffer is the standard streams'.
  fflush(nullptr);
  _exit(status);
}

RVListener::RVListener() : RVListener(ProductionCollaborators()) {}

RVListener::RVListener(Collaborators collaborators) : mCollaborators(std::move(collaborators)) {}

RVListener::~RVListener() {
  Stop();
  WaitForExit();
  StopHandlerThread();
  JoinLookupThread();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mListener) {
    mListener->Stop();
    mListener.reset();
  }
}

int64_t RVListener::PushStartWindowMs(int64_t timeout_ms) {
  return timeout_ms - std::min(kPushStartMarginMs, timeout_ms / 6);
}

int32_t RVListener::GetClientPort() {
  const std::optional<std::string> text = mCollaborators.preferences->GetString(kClientPortKey);
  const int64_t port = CRVServerInfo::LeadingInteger(text ? *text : kDefaultClientPort);
  // Only the low 16 bits are used; keep the value as int32 carries it.
  return static_cast<int32_t>(static_cast<uint32_t>(port & 0xFFFFFFFF));
}

void RVListener::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    mStateChanged.notify_all();
  }
  // Ends the loop; ThreadWorker then closes the connections.
  HXThread::Stop();
}

bool RVListener::WaitUntilListening(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mMutex);
  mStateChanged.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [this] { return mState != State::kStarting; });
  return mState == State::kListening;
}

void RVListener::SetState(State state) {
  mState = state;
  mStateChanged.notify_all();
}

void RVListener::FailedToListen(const CString& reason) {
  ReportError("Failed to listen for server connections: %s", Esc(reason).c_str());
  // Also where the service manager keeps it (the journal): the log may be
  // off, and the service is restarted, then given up on, for this.
  char line[512];
  snprintf(line, sizeof(line),
           "RaveloDaemon: cannot listen for server connections on \"Client Port\" %u (%s); "
           "exiting with status 1.",
           static_cast<unsigned>(GetClientPort()) & 0xFFFFu, Esc(reason).c_str());
  platform::WriteStandardErrorLine(platform::LogPriority::kError, line);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    SetState(State::kFailed);
  }
  mCollaborators.exit_process(1);
}

bool RVListener::StartListening() {
  const uint32_t port = static_cast<uint32_t>(GetClientPort()) & 0xFFFF;
  CString failure;
  {
    // Under the lock, so that a Stop either comes first (and nothing starts)
    // or finds the thread about to run its loop, which it then ends.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping) {
      return false;
    }
    if (port == 0) {
      failure = "The client port is 0.";
    } else {
      mListener = std::make_unique<RVSingleListener>(
          port, mCollaborators.server_info, mCollaborators.verb_manager,
          mCollaborators.server_info->GetTimeoutMillis(), mCollaborators.resolver);
      if (!mCollaborators.bind_address.empty()) {
        mListener->SetBindAddress(mCollaborators.bind_address.c_str());
      }
      try {
        mListener->Start();
        // The loop accepts only when a peer is there; an accept that finds
        // none (a peer that gave up meanwhile) must not wait for the next.
        const int flags = fcntl(mListener->GetSocket(), F_GETFL);
        if (flags == -1 || fcntl(mListener->GetSocket(), F_SETFL, flags | O_NONBLOCK) == -1) {
          throw HXComSocketException(errno);
        }
        SetState(State::kListening);
        return true;
      } catch (const HXException& e) {
        failure = e.GetMessage();
        mListener.reset();
      }
    }
  }
  FailedToListen(failure);
  return false;
}

int32_t RVListener::ThreadWorker() {
  if (!StartListening()) {
    return 1;
  }
  mLoop = platform::RunLoop::Current();
  mHandlerThread = std::thread([this] { HandleRequests(); });
  WatchListeningSocket();
  // Runs the loop until Stop.
  const int32_t result = HXThread::ThreadWorker();
  // The handler in hand ends first: it works on a connection's server. A
  // look-up in flight is waited for (the resolver bounds it) so that no
  // thread outlives the listener; its answer is dropped with the loop.
  StopHandlerThread();
  JoinLookupThread();
  CloseEveryConnection();
  if (mListenSource != 0) {
    mLoop->RemoveFd(mListenSource);
    mListenSource = 0;
  }
  if (mResumeTimer != 0) {
    mLoop->CancelTimer(mResumeTimer);
    mResumeTimer = 0;
  }
  return result;
}

// ---- Accepting ----

void RVListener::WatchListeningSocket() {
  mListenSource = mLoop->AddFd(mListener->GetSocket(), POLLIN, [this](short) { OnListenReady(); });
}

void RVListener::OnListenReady() {
  // A flood of connections must not keep the loop from the ones it has: the
  // rest wait for the next turn (poll reports the socket again).
  for (size_t accepted = 0; accepted < kAcceptsPerTurn;) {
    std::unique_ptr<HXComSingleServer> server;
    CString failure;
    try {
      server = mListener->AcceptServer();
    } catch (const HXException& e) {
      failure.Format("Failed to accept server connection: %s", Esc(e.GetMessage()).c_str());
    } catch (const std::exception& e) {
      // Anything else (memory) fails this accept, never the thread: the
      // daemon would hear no more pushes.
      failure.Format("Failed to accept server connection: %s", Esc(e.what()).c_str());
    } catch (...) {
      failure = "Failed to accept server connection: General exception.";
    }
    const int error = mListener->TakeAcceptError();
    if (server) {
      mAcceptPauseMs = 0;
      OnAccepted(std::move(server));
      ++accepted;
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      return;  // every waiting peer is taken
    }
    if (error == ECONNABORTED) {
      continue;  // that peer gave up; the next may be there
    }
    ReportError("%s", failure.c_str());
    mAcceptPauseMs =
        mAcceptPauseMs == 0 ? kFirstAcceptPauseMs : std::min(mAcceptPauseMs * 2, kMaxAcceptPauseMs);
    PauseAccepting(mAcceptPauseMs);
    return;
  }
}

void RVListener::PauseAccepting(int64_t millis) {
  if (mListenSource != 0) {
    mLoop->RemoveFd(mListenSource);
    mListenSource = 0;
  }
  if (mCollaborators.pause_after_failed_accept) {
    mCollaborators.pause_after_failed_accept(millis);
    mLoop->Post([this] { WatchListeningSocket(); });
    return;
  }
  mResumeTimer = mLoop->AddTimer(millis * 1000, 0, [this] {
    mResumeTimer = 0;
    WatchListeningSocket();
  });
}

// ---- Connections ----

struct RVListener::Connection {
  uint64_t id = 0;
  std::unique_ptr<HXComSingleServer> server;
  platform::SourceId source = 0;
  short events = 0;
  platform::TimerId deadline = 0;
  // Monotonic microseconds: when the connection came, and since when it has
  // had nothing in hand (the handshake or the last reply done).
  int64_t accepted_micros = 0;
  int64_t idle_since_micros = 0;
  bool connected = false;
  // Accepted and not yet let through: its peer waits for the look-up in
  // flight. Nothing of it is read, and no deadline runs, until then.
  bool held = false;
  // The peer's dotted address.
  std::string peer;
  // A request of it is with the handler thread.
  bool awaiting_answer = false;
  // The handler raised: the connection ends once the error reply has gone.
  std::exception_ptr failure;

  bool IsIdle() const {
    return !awaiting_answer && !failure && !server->IsMidRequest() && !server->HasQueuedBytes();
  }
};

void RVListener::OnAccepted(std::unique_ptr<HXComSingleServer> server) {
  CString peer;
  uint32_t peer_port = 0;
  if (!server->GetPeerName(peer, peer_port)) {
    // Gone before it could be looked at: nothing to serve.
    ReportError("RVSingleListener::Accept - Closed a connection whose address cannot be read.");
    mListener->ReleaseClient(std::move(server));
    return;
  }
  const std::string address = peer.ToUtf8();
  const RVSingleListener::PeerCheck check = mListener->CheckPeer(address);
  if (check.allowed_now) {
    AddConnection(std::move(server), address, /*held=*/false);
    return;
  }
  if (!check.lookup_due && !mLookupInFlight) {
    mListener->ReportRefusedPeer(address);
    mListener->ReleaseClient(std::move(server));
    return;
  }
  // The look-up may take the whole server time-out: the peer waits for it
  // unread while the loop goes on with every other connection.
  if (AddConnection(std::move(server), address, /*held=*/true) != nullptr) {
    StartLookup();
  }
}

RVListener::Connection* RVListener::AddConnection(std::unique_ptr<HXComSingleServer> server,
                                                  const std::string& peer,
                                                  bool held) {
  if (mConnections.size() >= mCollaborators.max_connections && !CloseOldestIdleConnection()) {
    const platform::LogLineLimiter::Verdict verdict = mDropped.Next();
    if (verdict.log_line) {
      ReportWarning(
          "RVListener - Every server connection is in the middle of a request; closed a new "
          "one.");
    }
    mListener->ReleaseClient(std::move(server));
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  Connection* raw = connection.get();
  raw->id = mNextConnection++;
  raw->accepted_micros = platform::GetClock().MonotonicMicros();
  raw->idle_since_micros = raw->accepted_micros;
  raw->server = std::move(server);
  raw->peer = peer;
  raw->held = held;
  mConnections.emplace(raw->id, std::move(connection));
  mOpenConnections.store(mConnections.size());
  if (held) {
    return raw;
  }
  return BeginConnection(raw) ? raw : nullptr;
}

bool RVListener::BeginConnection(Connection* raw) {
  raw->held = false;
  // The handshake's deadline counts from here: a peer held for a slow
  // look-up has not had its turn yet.
  raw->accepted_micros = platform::GetClock().MonotonicMicros();
  raw->idle_since_micros = raw->accepted_micros;
  raw->server->SetFed();
  raw->server->SetRequestSink([this, raw](std::unique_ptr<HXComDecodePacket> request) {
    QueueRequest(raw, std::move(request));
  });
  try {
    raw->server->Begin();
  } catch (...) {
    LogConnectionEnd(std::current_exception());
    CloseConnection(raw->id);
    return false;
  }
  if (!FlushReplies(raw)) {
    return false;
  }
  Watch(raw, raw->server->HasQueuedBytes() ? POLLOUT : POLLIN);
  if (raw->source == 0) {
    CloseConnection(raw->id);
    return false;
  }
  RestartDeadline(raw);
  return true;
}

// ---- Looking up the server's addresses ----

void RVListener::StartLookup() {
  if (mLookupInFlight) {
    return;  // its answer serves every connection held meanwhile
  }
  mLookupInFlight = true;
  RVSingleListener::Lookup lookup = mListener->NextLookup();
  RVSingleListener* listener = mListener.get();
  platform::RunLoop* loop = mLoop;
  try {
    mLookupThread = std::thread([this, listener, loop, lookup]() {
      RVSingleListener::Resolution resolution;
      try {
        resolution = listener->Resolve(lookup);
      } catch (const std::exception& e) {
        // A resolver that raises (memory, no thread for its own time-out)
        // fails the look-up, never the process.
        ReportError("RVListener - Looking up the server's addresses failed: %s",
                    Esc(e.what()).c_str());
        resolution = RVSingleListener::Resolution{};
        resolution.failed = true;
      } catch (...) {
        ReportError("RVListener - Looking up the server's addresses failed.");
        resolution = RVSingleListener::Resolution{};
        resolution.failed = true;
      }
      loop->Post(
          [this, lookup, resolution = std::move(resolution)] { OnLookupDone(lookup, resolution); });
    });
  } catch (const std::system_error& e) {
    // No thread to be had: the look-up counts as failed, so the held peers
    // are judged by what is known and the 10-s rule tries again later.
    ReportError("RVListener - Cannot look up the server's addresses: %s", Esc(e.what()).c_str());
    RVSingleListener::Resolution failed;
    failed.failed = true;
    mLoop->Post([this, lookup, failed] { OnLookupDone(lookup, failed); });
  }
}

void RVListener::OnLookupDone(const RVSingleListener::Lookup& lookup,
                              const RVSingleListener::Resolution& resolution) {
  // The thread has posted this as its last act; the join only waits for it
  // to return.
  JoinLookupThread();
  mLookupInFlight = false;
  mListener->ApplyLookup(lookup, resolution);
  std::vector<uint64_t> held;
  for (const auto& [id, connection] : mConnections) {
    if (connection->held) {
      held.push_back(id);
    }
  }
  // In the order they came.
  bool again = false;
  for (uint64_t id : held) {
    auto found = mConnections.find(id);
    if (found == mConnections.end()) {
      continue;
    }
    Connection* connection = found->second.get();
    const RVSingleListener::PeerCheck check = mListener->CheckPeer(connection->peer);
    if (check.allowed_now) {
      BeginConnection(connection);
    } else if (check.lookup_due) {
      // The host changed while the answer was on its way: it is the old
      // host's, so the peer waits for the next.
      again = true;
    } else {
      mListener->ReportRefusedPeer(connection->peer);
      CloseConnection(id);
    }
  }
  if (again) {
    StartLookup();
  }
}

void RVListener::JoinLookupThread() {
  if (mLookupThread.joinable()) {
    mLookupThread.join();
  }
}

bool RVListener::CloseOldestIdleConnection() {
  Connection* oldest = nullptr;
  for (const auto& [id, connection] : mConnections) {
    if (connection->IsIdle() &&
        (oldest == nullptr || connection->idle_since_micros < oldest->idle_since_micros)) {
      oldest = connection.get();
    }
  }
  if (oldest == nullptr) {
    return false;
  }
  const platform::LogLineLimiter::Verdict verdict = mDropped.Next();
  if (verdict.log_line) {
    ReportWarning(
        "RVListener - Too many server connections; closed the one idle longest to make room.");
  }
  CloseConnection(oldest->id);
  return true;
}

void RVListener::Watch(Connection* connection, short events) {
  if (connection->source != 0 && connection->events == events) {
    return;
  }
  if (connection->source != 0) {
    mLoop->RemoveFd(connection->source);
    connection->source = 0;
  }
  connection->events = events;
  if (events == 0) {
    return;
  }
  const uint64_t id = connection->id;
  connection->source = mLoop->AddFd(connection->server->GetSocket(), events,
                                    [this, id](short revents) { OnConnectionReady(id, revents); });
}

void RVListener::RestartDeadline(Connection* connection) {
  if (connection->deadline != 0) {
    mLoop->CancelTimer(connection->deadline);
    connection->deadline = 0;
  }
  if (connection->awaiting_answer) {
    return;  // the handler's own deadline bounds it
  }
  // The handshake counts from the connection's start, a request from its
  // first byte, and a connection with nothing in hand may wait as long.
  int64_t since = connection->idle_since_micros;
  if (!connection->connected) {
    since = connection->accepted_micros;
  } else if (connection->server->RequestStartMicros() >= 0) {
    since = connection->server->RequestStartMicros();
  }
  const int64_t due = since + static_cast<int64_t>(mListener->GetIdleTimeoutMs()) * 1000;
  const int64_t delay = std::max<int64_t>(0, due - platform::GetClock().MonotonicMicros());
  const uint64_t id = connection->id;
  connection->deadline = mLoop->AddTimer(delay, 0, [this, id] {
    auto found = mConnections.find(id);
    if (found == mConnections.end()) {
      return;
    }
    found->second->deadline = 0;
    if (found->second->awaiting_answer) {
      return;
    }
    ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::HandleReceive] %s",
                        HXComDataSocket::kClientTimeoutText);
    LogConnectionEnd(std::make_exception_ptr(HXComException(HXComDataSocket::kClientTimeoutText)));
    CloseConnection(id);
  });
}

void RVListener::OnConnectionReady(uint64_t id, short revents) {
  auto found = mConnections.find(id);
  if (found == mConnections.end()) {
    return;
  }
  Connection* connection = found->second.get();
  if (connection->server->HasQueuedBytes()) {
    // Nothing else until the peer has taken its reply; a peer that is gone
    // shows as a failed send.
    if (!FlushReplies(connection) || connection->server->HasQueuedBytes()) {
      return;
    }
    ServeBuffered(connection);
    return;
  }
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return;
  }
  uint8_t buffer[kReadChunkBytes];
  ssize_t count;
  do {
    count = recv(connection->server->GetSocket(), buffer, sizeof(buffer), MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  if (count > 0) {
    ReportCategoryDebug(kCategoryHXCom, 3, "Received %d bytes of data", static_cast<int>(count));
    connection->server->Feed(buffer, static_cast<size_t>(count));
    ServeBuffered(connection);
    return;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return;
  }
  if (connection->server->IsMidRequest()) {
    ReportCategoryError(kCategoryHXCom, "[HXComDataSocket::Receive] Connection closed");
  }
  // The normal end of a push: the server closed after its request.
  LogConnectionEnd(std::make_exception_ptr(HXComDisconnectException()));
  CloseConnection(id);
}

void RVListener::ServeBuffered(Connection* connection) {
  const uint64_t id = connection->id;
  HXComSingleServer* server = connection->server.get();
  try {
    while (!connection->awaiting_answer && !server->HasQueuedBytes() && server->HasFedBytes()) {
      server->ProcessFed();
      if (server->GetSocket() == -1) {
        // The protocol refused the peer (a wrong CONNECT) and closed it.
        CloseConnection(id);
        return;
      }
      if (!connection->connected && server->IsClientConnected()) {
        connection->connected = true;
        connection->idle_since_micros = platform::GetClock().MonotonicMicros();
      }
    }
  } catch (...) {
    LogConnectionEnd(std::current_exception());
    CloseConnection(id);
    return;
  }
  if (!FlushReplies(connection)) {
    return;
  }
  if (connection->awaiting_answer) {
    // Whatever else the peer sends waits in the socket until the answer.
    Watch(connection, 0);
  } else {
    Watch(connection, server->HasQueuedBytes() ? POLLOUT : POLLIN);
  }
  RestartDeadline(connection);
}

bool RVListener::FlushReplies(Connection* connection) {
  std::exception_ptr ended;
  try {
    if (!connection->server->SendQueued()) {
      Watch(connection, POLLOUT);
      return true;
    }
    if (!connection->failure) {
      return true;
    }
    ended = connection->failure;
  } catch (...) {
    ended = connection->failure ? connection->failure : std::current_exception();
  }
  LogConnectionEnd(ended);
  CloseConnection(connection->id);
  return false;
}

void RVListener::LogConnectionEnd(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HXComDisconnectException&) {
    // The normal end of a push: the server closed after its request.
    ReportDebug(1, "Server closed the connection.");
  } catch (const HXException& e) {
    // Also the normal end of a connection ("Server closed connection.").
    ReportError("Failed to accept server connection: %s", Esc(e.GetMessage()).c_str());
  } catch (const std::exception& e) {
    // Anything else a connection raises (memory, a handler's own fault) ends
    // that connection, never the listener.
    ReportError("Failed to serve server connection: %s", Esc(e.what()).c_str());
  } catch (...) {
    ReportError("Failed to serve server connection: General exception.");
  }
}

void RVListener::CloseConnection(uint64_t id) {
  auto found = mConnections.find(id);
  if (found == mConnections.end()) {
    return;
  }
  Connection* connection = found->second.get();
  if (connection->source != 0) {
    mLoop->RemoveFd(connection->source);
  }
  if (connection->deadline != 0) {
    mLoop->CancelTimer(connection->deadline);
  }
  std::unique_ptr<HXComSingleServer> server = std::move(connection->server);
  mConnections.erase(found);
  mOpenConnections.store(mConnections.size());
  mListener->ReleaseClient(std::move(server));
}

void RVListener::CloseEveryConnection() {
  while (!mConnections.empty()) {
    CloseConnection(mConnections.begin()->first);
  }
}

// ---- Handling ----

void RVListener::QueueRequest(Connection* connection, std::unique_ptr<HXComDecodePacket> request) {
  connection->awaiting_answer = true;
  int64_t start = connection->server->LastPacketStartMicros();
  if (start < 0) {
    start = platform::GetClock().MonotonicMicros();
  }
  const int64_t window_ms = PushStartWindowMs(mListener->GetIdleTimeoutMs());
  Job job;
  job.connection = connection->id;
  job.server = connection->server.get();
  job.request = std::move(request);
  job.start_deadline_micros = start + window_ms * 1000;
  mQueuedPushes.fetch_add(1);
  std::lock_guard<std::mutex> lock(mJobsMutex);
  mJobs.push_back(std::move(job));
  mJobsChanged.notify_all();
}

void RVListener::HandleRequests() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mJobsMutex);
      mJobsChanged.wait(lock, [this] { return mHandlerStopping || !mJobs.empty(); });
      if (mHandlerStopping) {
        return;
      }
      job = std::move(mJobs.front());
      mJobs.pop_front();
    }
    AnswerJob(job);
  }
}

void RVListener::AnswerJob(Job& job) {
  HXComServer::Answer answer;
  if (platform::GetClock().MonotonicMicros() >= job.start_deadline_micros) {
    // The server has given up on it, or will before a reply could reach it.
    ReportError(
        "RVListener - The push \"%s\" could not start before the server's time-out; "
        "answered with an error, not handled.",
        Esc(job.request->GetVerbName()).c_str());
    try {
      answer.reply = job.server->ErrorReplyBytes(*job.request, LoadString(kVerbReplyTimeoutText));
    } catch (...) {
      answer.failure = std::current_exception();
    }
  } else {
    platform::ScopedCallerDeadline deadline(job.start_deadline_micros);
    answer = job.server->AnswerRequest(*job.request);
  }
  job.request.reset();
  const uint64_t id = job.connection;
  mLoop->Post([this, id, reply = std::move(answer.reply), failure = answer.failure] {
    OnAnswer(id, reply, failure);
  });
}

void RVListener::OnAnswer(uint64_t id, HXBlob reply, std::exception_ptr failure) {
  mQueuedPushes.fetch_sub(1);
  auto found = mConnections.find(id);
  if (found == mConnections.end()) {
    return;
  }
  Connection* connection = found->second.get();
  connection->awaiting_answer = false;
  connection->failure = failure;
  connection->idle_since_micros = platform::GetClock().MonotonicMicros();
  if (reply.GetSize() != 0) {
    ReportCategoryDebug(kCategoryHXCom, 4, "Transmitting Sync Packet Data");
    connection->server->QueueReply(reply);
  }
  if (!FlushReplies(connection)) {
    return;
  }
  // Requests the peer sent meanwhile are read now, in their order.
  ServeBuffered(connection);
}

void RVListener::StopHandlerThread() {
  {
    std::lock_guard<std::mutex> lock(mJobsMutex);
    mHandlerStopping = true;
    mJobsChanged.notify_all();
  }
  if (mHandlerThread.joinable()) {
    mHandlerThread.join();
  }
}
