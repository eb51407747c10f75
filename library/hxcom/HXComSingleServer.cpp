/*
 * Ties a connection to the listener that made it and guards its descriptor. ShutdownConnection and
 * Close take the same mutex, so a shutdown from the listener's thread never acts on a descriptor
 * number that Close has already given back.
 */
#include "library/hxcom/HXComSingleServer.h"

#include <sys/socket.h>

#include "library/hx/Log.h"
#include "library/hxcom/HXComSingleListener.h"

HXComSingleServer::HXComSingleServer(HXComSingleListener& listener) : m_Listener(listener) {}

HXComSingleServer::~HXComSingleServer() = default;

void HXComSingleServer::GetClientList(std::vector<CString>* list) {
  m_Listener.GetClientList(list);
}

void HXComSingleServer::OnConnectionClosed() {
  ReportCategoryDebug(kCategoryHXCom, 1, "Client Closed Connection");
}

void HXComSingleServer::ShutdownConnection() {
  std::lock_guard<std::mutex> lock(m_DescriptorMutex);
  // -1 means the socket is already closed, so there is nothing left to wake.
  if (GetSocket() != -1) {
    shutdown(GetSocket(), SHUT_RDWR);
  }
}

void HXComSingleServer::Close() {
  std::lock_guard<std::mutex> lock(m_DescriptorMutex);
  HXComServer::Close();
}
