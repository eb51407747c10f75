#include "library/hxcom/HXComSingleListener.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "library/hx/Log.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComSingleServer.h"

namespace {

int IdleMillis(int64_t idle_timeout_ms) {
  if (idle_timeout_ms <= 0) {
    return static_cast<int>(HXComSingleListener::kDefaultIdleTimeoutMs);
  }
  return idle_timeout_ms > INT32_MAX ? INT32_MAX : static_cast<int>(idle_timeout_ms);
}

}  // namespace

HXComSingleListener::HXComSingleListener(uint32_t listen_port, int64_t idle_timeout_ms)
    : HXComListener(listen_port), m_IdleTimeoutMs(IdleMillis(idle_timeout_ms)) {}

HXComSingleListener::~HXComSingleListener() = default;

void HXComSingleListener::Stop() {
  // Shutdown may run on another thread at the same moment and reads the
  // listening descriptor under this lock.
  std::lock_guard<std::mutex> lock(m_ClientMutex);
  HXComListener::Stop();
}

void HXComSingleListener::GetClientList(std::vector<CString>* list) {
  std::lock_guard<std::mutex> lock(m_ClientMutex);
  for (HXComSingleServer* client : m_Clients) {
    CString name;
    name.Format("%s.%s.%08d", client->GetMachineName().c_str(), client->GetAppName().c_str(),
                static_cast<int>(client->GetClientId()));
    list->push_back(name);
  }
}

void HXComSingleListener::Shutdown() {
  std::lock_guard<std::mutex> lock(m_ClientMutex);
  HXComListener::Shutdown();
  for (HXComSingleServer* client : m_Clients) {
    client->ShutdownConnection();
  }
}

void HXComSingleListener::ReleaseClient(std::unique_ptr<HXComSingleServer> server) {
  {
    std::lock_guard<std::mutex> lock(m_ClientMutex);
    m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), server.get()), m_Clients.end());
  }
  server->OnConnectionClosed();
  // Destroyed here, outside the lock: nothing else can reach it any more.
}

std::unique_ptr<HXComSingleServer> HXComSingleListener::AcceptServer() {
  std::unique_ptr<HXComSingleServer> server = CreateServer();
  server->SetTimeouts(m_IdleTimeoutMs, m_IdleTimeoutMs);
  // The idle time-out also bounds each request as a whole, so a peer that
  // trickles bytes cannot hold its connection for longer.
  server->SetRequestDeadlineMillis(m_IdleTimeoutMs);
  // Sends never raise SIGPIPE: CAsyncSocket passes MSG_NOSIGNAL on each.

  if (!Accept(*server)) {
    throw HXComSocketException(errno);
  }
  ReportCategoryDebug(kCategoryHXCom, 1, "Listener Socket Accepted Connection");
  std::lock_guard<std::mutex> lock(m_ClientMutex);
  m_Clients.push_back(server.get());
  // A Shutdown that came while accept was returning must still end this
  // connection at once.
  if (IsShutDown()) {
    server->ShutdownConnection();
  }
  return server;
}

void HXComSingleListener::Serve(std::unique_ptr<HXComSingleServer> server) {
  HXComSingleServer* current = server.get();
  try {
    current->Run();
  } catch (...) {
    ReleaseClient(std::move(server));
    throw;
  }
  // Run never returns normally; should it, the connection still ends here.
  ReleaseClient(std::move(server));
}

void HXComSingleListener::AcceptConnection() {
  Serve(AcceptServer());
}
