#include "library/hxcom/HXComListener.h"

#include <errno.h>
#include <sys/socket.h>

#include "library/hx/Log.h"
#include "library/hx/RsaCrypt.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "platform/base/check.h"

HXComListener::HXComListener(uint32_t listen_port) : m_ListenPort(listen_port) {}

HXComListener::~HXComListener() {
  if (GetSocket() != -1) {
    ReportCategoryDebug(kCategoryHXCom, 1, "Listener Socket Closing");
    Close();
  }
}

bool HXComListener::Start() {
  RAVELO_CHECK(m_ListenPort != 0);
  ReportCategoryDebug(kCategoryHXCom, 1, "Listener Socket Starting");

  // The key pair is costly to make: make it now, before any peer waits on it.
  RsaCrypt::GetProcessKey();

  Close();
  mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mSocket == -1) {
    throw HXComSocketException(errno);
  }
  // Before binding, or a restart finds the port held by connections of the
  // previous life in TIME_WAIT.
  int one = 1;
  if (!SetSockOpt(SO_REUSEADDR, &one, sizeof(one))) {
    const int error = errno;
    Close();
    throw HXComSocketException(error);
  }
  if (!Bind(m_ListenPort, m_BindAddress.IsEmpty() ? nullptr : m_BindAddress.c_str())) {
    const int error = errno;
    ReportCategoryError(kCategoryHXCom, "[HXComListener::Start] %s",
                        GetSocketErrorText(error).c_str());
    Close();
    throw HXComSocketException(error);
  }
  // Accepted connections inherit it. Not worth failing over.
  SetSockOpt(SO_KEEPALIVE, &one, sizeof(one));
  if (!Listen(kBacklog)) {
    const int error = errno;
    ReportCategoryError(kCategoryHXCom, "[HXComListener::Start] %s",
                        GetSocketErrorText(error).c_str());
    Close();
    throw HXComSocketException(error);
  }
  return true;
}

void HXComListener::Stop() {
  ReportCategoryDebug(kCategoryHXCom, 1, "Listener Socket Closing");
  Close();
}

void HXComListener::AcceptConnection() {
  RAVELO_CHECK(false);
}

void HXComListener::OnUnhandledException(const char* message) {
  ReportCategoryError(kCategoryHXCom, "Unhandled exception with message '%s'",
                      EscapeForLog(message).c_str());
}

void HXComListener::Shutdown() {
  m_ShutDown.store(true, std::memory_order_release);
  // shutdown() rather than close(): closing a descriptor another thread
  // waits on does not wake it, and its number could be reused at once.
  const int descriptor = GetSocket();
  if (descriptor != -1) {
    shutdown(descriptor, SHUT_RDWR);
  }
}
