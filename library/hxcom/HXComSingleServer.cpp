#include "library/hxcom/HXComSingleServer.h"

#include <mutex>

#include "library/hx/Log.h"
#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComSingleListener.h"
#include "platform/check.h"

HXComSingleServer::HXComSingleServer() : m_Listener(nullptr) {}

HXComSingleServer::~HXComSingleServer() {
  RAVELO_CHECK(m_Listener != nullptr);
  m_Listener->RemoveClient(this);
}

void HXComSingleServer::GetClientList(std::vector<CString>* list) {
  RAVELO_CHECK(m_Listener != nullptr);
  m_Listener->GetClientList(list);
}

void HXComSingleServer::OnConnectionClosed() {
  ReportCategoryDebug(kCategoryHXCom, 1, "Client Closed Connection");
  delete this;
}

void HXComSingleServer::Close() {
  if (m_Listener == nullptr) {
    HXComServer::Close();
    return;
  }
  std::lock_guard<std::mutex> lock(m_Listener->m_ClientsMutex);
  HXComServer::Close();
}
