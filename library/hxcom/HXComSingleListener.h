// HXComSingleListener: a listener that serves one connection at a time, to
// its end, on the thread that calls AcceptConnection; further peers wait in
// the listen backlog meanwhile. A derived listener makes the server object
// of each connection (CreateServer); the daemon's is RVSingleListener. The
// listener owns that object for exactly the connection's life.
//
// Each connection is bounded by the idle time-out given to the constructor:
// a peer that stays silent that long (during the handshake or between
// requests) is disconnected, and so is one whose request (the handshake's
// included) has not arrived whole that long after its first byte, or that
// sends too much that is not a packet: no peer can hold the listener.
//
// Owned by the listener thread, which alone calls Start, AcceptConnection
// and Stop; its servers call GetClientList there too. Shutdown and
// GetClientList may be called from any thread: Shutdown also wakes the
// connection being served.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "library/hxcom/HXComListener.h"
#include "library/mfc/CString.h"

class HXComSingleServer;

class HXComSingleListener : public HXComListener {
 public:
  static constexpr int64_t kDefaultIdleTimeoutMs = 30 * 1000;

  // |idle_timeout_ms| of 0 or less means the default.
  explicit HXComSingleListener(uint32_t listen_port,
                               int64_t idle_timeout_ms = kDefaultIdleTimeoutMs);
  ~HXComSingleListener() override;

  // Closes the listening socket.
  void Stop() override;

  // Waits for a peer and serves its connection to the end; raises the
  // exception that ended it, after the server object was destroyed. A failed
  // accept raises HXComSocketException.
  void AcceptConnection() override;

  void Shutdown() override;

  // "machine.application.id" (id in eight digits) of the connection being
  // served, if any.
  void GetClientList(std::vector<CString>* list);

  int GetIdleTimeoutMs() const { return m_IdleTimeoutMs; }

 protected:
  // Makes the server object of the next connection, given this listener.
  virtual std::unique_ptr<HXComSingleServer> CreateServer() = 0;

 private:
  // Ends the current connection: OnConnectionClosed, then the server is
  // destroyed (closing its socket) once no other thread can reach it.
  void ReleaseClient();

  int m_IdleTimeoutMs;
  // Guards m_Client and the listening descriptor against a Shutdown or a
  // GetClientList from another thread.
  std::mutex m_ClientMutex;
  // The connection being served; null between connections.
  std::unique_ptr<HXComSingleServer> m_Client;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_
