// HXComSingleListener: a listener that serves one connection at a time, to
// its end, on the thread that calls AcceptConnection; further peers wait in
// the listen backlog meanwhile. A derived listener makes the server object
// of each connection (CreateServer); the daemon's is RVSingleListener.
//
// Each connection is bounded by the idle time-out given to the constructor:
// a peer that stays silent that long (during the handshake or between
// requests) is disconnected, so it cannot hold the listener.
//
// Owned by the listener thread, which alone calls Start, AcceptConnection
// and Stop; its servers call GetClientList there too. Shutdown alone may be
// called from any thread: it also wakes the connection being served.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_

#include <cstdint>
#include <list>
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
  // Frees the list, not the servers (Stop deletes them).
  ~HXComSingleListener() override;

  // Closes the socket and deletes every server still listed.
  void Stop() override;

  // Waits for a peer and serves its connection to the end; raises the
  // exception that ended it, after the server object was deleted. A failed
  // accept raises HXComSocketException.
  void AcceptConnection() override;

  void Shutdown() override;

  // Takes |server| off the list (its destructor calls this).
  void RemoveClient(HXComSingleServer* server);

  // "machine.application.id" (id in eight digits) for each listed server.
  void GetClientList(std::vector<CString>* list);

  int GetIdleTimeoutMs() const { return m_IdleTimeoutMs; }

 protected:
  // Makes the server object of the next connection (owned by the listener
  // until the connection ends).
  virtual HXComSingleServer* CreateServer() = 0;

 private:
  friend class HXComSingleServer;

  int m_IdleTimeoutMs;
  // Guards m_Clients and the descriptors of the listed servers against a
  // Shutdown from another thread.
  std::mutex m_ClientsMutex;
  std::list<HXComSingleServer*> m_Clients;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSINGLELISTENER_H_
