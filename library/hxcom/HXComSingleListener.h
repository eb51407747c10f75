// HXComSingleListener: a listener whose AcceptConnection serves one
// connection, to its end, on the calling thread; further peers wait in the
// listen backlog meanwhile. A caller that serves several at once takes each
// accepted connection (AcceptServer) and either serves it on a thread of its
// own (Serve) or feeds it from a poll loop and ends it with ReleaseClient. A derived listener makes
// the server object of each connection (CreateServer); the daemon's is RVSingleListener. The server
// object lives for exactly the connection's life.
//
// Each connection is bounded by the idle time-out given to the constructor:
// a peer that stays silent that long (during the handshake or between
// requests) is disconnected, and so is one whose request (the handshake's
// included) has not arrived whole that long after its first byte, or that
// sends too much that is not a packet: no peer can hold the listener.
//
// Owned by the listener thread, which alone calls Start, AcceptConnection,
// AcceptServer and Stop; Serve runs on the thread serving that connection.
// Shutdown and GetClientList may be called from any thread: Shutdown also
// wakes every connection being served.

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

  // Waits for a peer and returns its server object, counted among the
  // connections being served (and already woken when the listener is shut
  // down). A failed accept raises HXComSocketException.
  std::unique_ptr<HXComSingleServer> AcceptServer();
  // Serves |server| (from AcceptServer) to its end on the calling thread;
  // raises the exception that ended it, after the server was destroyed.
  void Serve(std::unique_ptr<HXComSingleServer> server);

  void Shutdown() override;

  // "machine.application.id" (id in eight digits) of each connection being
  // served.
  void GetClientList(std::vector<CString>* list);

  int GetIdleTimeoutMs() const { return m_IdleTimeoutMs; }

  // Ends |server|'s connection: OnConnectionClosed, then the server is
  // destroyed (closing its socket) once no other thread can reach it. For a
  // caller that serves connections from AcceptServer without Serve.
  void ReleaseClient(std::unique_ptr<HXComSingleServer> server);

 protected:
  // Makes the server object of the next connection, given this listener.
  virtual std::unique_ptr<HXComSingleServer> CreateServer() = 0;

 private:
  int m_IdleTimeoutMs;
  // Guards m_Clients and the listening descriptor against a Shutdown or a
  // GetClientList from another thread.
  std::mutex m_ClientMutex;
  // The connections being served; each is owned by the thread serving it.
  std::vector<HXComSingleServer*> m_Clients;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_
