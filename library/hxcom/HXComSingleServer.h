// HXComSingleServer: the server object of one connection accepted by an
// HXComSingleListener. The listener lists it while the connection lasts;
// when the connection ends, OnConnectionClosed deletes it, which closes its
// socket and takes it off the list. The daemon's RVSingleServer derives from
// it and answers the verbs in DefaultHandler.
//
// Made by the listener's CreateServer and used only on the listener thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_

#include <vector>

#include "library/hxcom/HXComServer.h"
#include "library/mfc/CString.h"

class HXComSingleListener;

class HXComSingleServer : public HXComServer {
 public:
  HXComSingleServer();
  // Requires a listener; takes the server off its list.
  ~HXComSingleServer() override;

  void SetListener(HXComSingleListener* listener) { m_Listener = listener; }
  HXComSingleListener* GetListener() const { return m_Listener; }

  // The listener's list.
  void GetClientList(std::vector<CString>* list) override;

  // The connection has ended: logs and deletes this object.
  virtual void OnConnectionClosed();

  // Closes the descriptor under the listener's lock, so that a Shutdown from
  // another thread never acts on a descriptor number already given back.
  void Close() override;

 private:
  HXComSingleListener* m_Listener;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSINGLESERVER_H_
