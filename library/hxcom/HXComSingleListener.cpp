#include "library/hxcom/HXComSingleListener.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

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

HXComSingleListener::~HXComSingleListener() {
  std::lock_guard<std::mutex> lock(m_ClientsMutex);
  m_Clients.clear();
}

void HXComSingleListener::Stop() {
  {
    // Shutdown may run on another thread at the same moment and reads the
    // listening descriptor under this lock.
    std::lock_guard<std::mutex> lock(m_ClientsMutex);
    HXComListener::Stop();
  }
  for (;;) {
    HXComSingleServer* server;
    {
      std::lock_guard<std::mutex> lock(m_ClientsMutex);
      if (m_Clients.empty()) {
        break;
      }
      server = m_Clients.front();
    }
    // Takes itself off the list.
    delete server;
  }
}

void HXComSingleListener::RemoveClient(HXComSingleServer* server) {
  std::lock_guard<std::mutex> lock(m_ClientsMutex);
  m_Clients.remove(server);
}

void HXComSingleListener::GetClientList(std::vector<CString>* list) {
  std::lock_guard<std::mutex> lock(m_ClientsMutex);
  for (HXComSingleServer* server : m_Clients) {
    CString name;
    name.Format("%s.%s.%08d", server->GetMachineName().c_str(), server->GetAppName().c_str(),
                static_cast<int>(server->GetClientId()));
    list->push_back(name);
  }
}

void HXComSingleListener::Shutdown() {
  std::lock_guard<std::mutex> lock(m_ClientsMutex);
  HXComListener::Shutdown();
  for (HXComSingleServer* server : m_Clients) {
    if (server->GetSocket() != -1) {
      shutdown(server->GetSocket(), SHUT_RDWR);
    }
  }
}

void HXComSingleListener::AcceptConnection() {
  HXComSingleServer* server = CreateServer();
  // Set before anything can fail: the server's destructor needs it.
  server->SetListener(this);
  server->SetTimeouts(m_IdleTimeoutMs, m_IdleTimeoutMs);
  // Sends never raise SIGPIPE: CAsyncSocket passes MSG_NOSIGNAL on each.

  if (!Accept(*server)) {
    const int error = errno;
    delete server;
    throw HXComSocketException(error);
  }
  ReportCategoryDebug(kCategoryHXCom, 1, "Listener Socket Accepted Connection");
  {
    std::lock_guard<std::mutex> lock(m_ClientsMutex);
    m_Clients.push_back(server);
    // A Shutdown that came while accept was returning must still end this
    // connection at once.
    if (IsShutDown()) {
      shutdown(server->GetSocket(), SHUT_RDWR);
    }
  }

  try {
    server->Run();
  } catch (...) {
    server->OnConnectionClosed();
    throw;
  }
  // Run never returns normally; should it, the connection still ends here.
  server->OnConnectionClosed();
}
