#include "client/Comms/RVListener.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "client/Comms/RVVerbManager.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComException.h"
#include "platform/base/journal_stream.h"

namespace {

CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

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
  std::lock_guard<std::mutex> lock(mMutex);
  if (mListener) {
    mListener->Stop();
    mListener.reset();
  }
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
    if (mListener) {
      mListener->Shutdown();
    }
  }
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
    // or finds a listening socket it can shut down.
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
  // Only this thread resets mListener before the destructor, so the pointer
  // stays valid while the loop and the connections run.
  RVSingleListener* listener;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    listener = mListener.get();
  }
  int64_t pauseMs = 0;
  while (WaitForRoom()) {
    std::unique_ptr<HXComSingleServer> server;
    try {
      server = listener->AcceptServer();
    } catch (const HXException& e) {
      if (listener->IsShutDown()) {
        break;
      }
      ReportError("Failed to accept server connection: %s", Esc(e.GetMessage()).c_str());
    } catch (const std::exception& e) {
      // Anything else (memory) fails this accept, never the thread: the
      // daemon would hear no more pushes.
      if (listener->IsShutDown()) {
        break;
      }
      ReportError("Failed to accept server connection: %s", Esc(e.what()).c_str());
    } catch (...) {
      if (listener->IsShutDown()) {
        break;
      }
      ReportError("Failed to accept server connection: General exception.");
    }
    if (server) {
      listener->TakeAcceptError();
      pauseMs = 0;
      StartConnection(listener, std::move(server));
      continue;
    }
    if (listener->TakeAcceptError() == 0) {
      pauseMs = 0;
      continue;
    }
    pauseMs = pauseMs == 0 ? kFirstAcceptPauseMs : std::min(pauseMs * 2, kMaxAcceptPauseMs);
    if (mCollaborators.pause_after_failed_accept) {
      mCollaborators.pause_after_failed_accept(pauseMs);
    } else {
      PauseUnlessStopped(pauseMs);
    }
  }
  // The shutdown has woken every connection; wait for them to end.
  std::map<uint64_t, std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    connections.swap(mConnections);
    mEnded.clear();
  }
  for (auto& [id, thread] : connections) {
    thread.join();
  }
  return 0;
}

bool RVListener::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    JoinEndedConnections(lock);
    if (mStopping) {
      return false;
    }
    if (mConnections.size() < static_cast<size_t>(kMaxConnections)) {
      return true;
    }
    mStateChanged.wait(lock);
  }
}

void RVListener::JoinEndedConnections(std::unique_lock<std::mutex>& lock) {
  while (!mEnded.empty()) {
    const uint64_t id = mEnded.back();
    mEnded.pop_back();
    auto found = mConnections.find(id);
    if (found == mConnections.end()) {
      continue;
    }
    std::thread ended = std::move(found->second);
    mConnections.erase(found);
    // It has left ServeConnection's last lock; joining is brief.
    lock.unlock();
    ended.join();
    lock.lock();
  }
}

void RVListener::StartConnection(RVSingleListener* listener,
                                 std::unique_ptr<HXComSingleServer> server) {
  std::lock_guard<std::mutex> lock(mMutex);
  const uint64_t id = mNextConnection++;
  // The thread reports its end under this lock, so its entry is in the map
  // by then.
  mConnections.emplace(id,
                       std::thread([this, listener, id, connection = std::move(server)]() mutable {
                         ServeConnection(listener, std::move(connection));
                         std::lock_guard<std::mutex> ended(mMutex);
                         mEnded.push_back(id);
                         mStateChanged.notify_all();
                       }));
}

void RVListener::ServeConnection(RVSingleListener* listener,
                                 std::unique_ptr<HXComSingleServer> server) {
  try {
    listener->Serve(std::move(server));
  } catch (const HXComDisconnectException&) {
    if (!listener->IsShutDown()) {
      // The normal end of a push: the server closed after its request.
      ReportDebug(1, "Server closed the connection.");
    }
  } catch (const HXException& e) {
    if (!listener->IsShutDown()) {
      // Also the normal end of a connection ("Server closed connection.").
      ReportError("Failed to accept server connection: %s", Esc(e.GetMessage()).c_str());
    }
  } catch (const std::exception& e) {
    // Anything else a connection raises (memory, a handler's own fault) ends
    // that connection, never the process: this runs on a thread of its own.
    if (!listener->IsShutDown()) {
      ReportError("Failed to serve server connection: %s", Esc(e.what()).c_str());
    }
  } catch (...) {
    if (!listener->IsShutDown()) {
      ReportError("Failed to serve server connection: General exception.");
    }
  }
}

void RVListener::PauseUnlessStopped(int64_t millis) {
  std::unique_lock<std::mutex> lock(mMutex);
  mStateChanged.wait_for(lock, std::chrono::milliseconds(millis), [this] { return mStopping; });
}
