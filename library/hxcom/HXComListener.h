// HXComListener: the listening TCP socket of the protocol's server end. The
// daemon listens on its client port for the management server's pushed
// commands; a derived listener (HXComSingleListener) accepts the connections
// and serves each to its end.
//
// The socket sets SO_REUSEADDR, so a restarted daemon can listen again at once
// while connections of its previous life linger in TIME_WAIT, and SO_KEEPALIVE,
// which the accepted connections inherit.
//
// Owned by the thread that serves it (the daemon's listener thread): Start,
// Stop and AcceptConnection run there. Shutdown alone may be called from any
// thread once Start has returned, to end a wait in accept (tests stopping a
// listener); Stop follows only after the serving thread has left
// AcceptConnection.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMLISTENER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMLISTENER_H_

#include <atomic>
#include <cstdint>

#include "library/mfc/CAsyncSocket.h"
#include "library/mfc/CString.h"

class HXComListener : public CAsyncSocket {
 public:
  static constexpr int kBacklog = 200;

  // |listen_port| must not be 0 when Start is called.
  explicit HXComListener(uint32_t listen_port);
  ~HXComListener() override;

  // Listens on the port, on every local address unless SetBindAddress named
  // one. Raises HXComSocketException when the socket cannot be made, bound
  // or put to listen (the socket is then closed). True otherwise.
  virtual bool Start();
  // Closes the listening socket.
  virtual void Stop();

  // Serves the next connection (derived listeners).
  virtual void AcceptConnection();

  // Logs an exception nothing else handled.
  virtual void OnUnhandledException(const char* message);

  // Wakes a thread blocked in accept (it fails at once, as will every later
  // accept) so the listener can be stopped. Final: the listener is not
  // started again. Any thread.
  virtual void Shutdown();
  bool IsShutDown() const { return m_ShutDown.load(std::memory_order_acquire); }

  // Listens on |address| (a dotted IPv4 address) only; before Start. Tests
  // listen on the loopback address.
  void SetBindAddress(const char* address) { m_BindAddress = address; }

  uint32_t GetListenPort() const { return m_ListenPort; }

 protected:
  uint32_t m_ListenPort;

 private:
  CString m_BindAddress;
  std::atomic<bool> m_ShutDown{false};
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMLISTENER_H_
