// HXComSingleServer: the server object of one connection accepted by an
// HXComSingleListener. The listener makes it (CreateServer), owns it for
// exactly the connection's life and destroys it when the connection has
// ended, which closes its socket. The daemon's RVSingleServer derives from it
// and answers the verbs in DefaultHandler.
//
// Used on the thread that serves the connection (or feeds it, and then
// AnswerRequest on the thread that handles its requests), except
// ShutdownConnection, which the listener calls from any thread to end the
// connection being served.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_

#include <mutex>
#include <vector>

#include "library/hxcom/HXComServer.h"
#include "library/mfc/CString.h"

class HXComSingleListener;

class HXComSingleServer : public HXComServer {
 public:
  // |listener| makes this server and outlives it.
  explicit HXComSingleServer(HXComSingleListener& listener);
  ~HXComSingleServer() override;

  HXComSingleListener& GetListener() const { return m_Listener; }

  // The listener's list.
  void GetClientList(std::vector<CString>* list) override;

  // The connection has ended: logs it. The listener then destroys the
  // server.
  virtual void OnConnectionClosed();

  // Wakes a receive or send blocked on the connection, which then fails, so
  // the connection ends. Any thread.
  void ShutdownConnection();

  // Closes the descriptor under the same lock ShutdownConnection reads it
  // by, so a shutdown from another thread never acts on a descriptor number
  // already given back.
  void Close() override;

 private:
  HXComSingleListener& m_Listener;
  std::mutex m_DescriptorMutex;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_
