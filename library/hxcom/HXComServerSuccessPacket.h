// HXComServerSuccessPacket: the success reply to a request: the request's
// verb and message id, then 'S'. Left open: the verb handler appends its
// result fields and completes it. Owned by the server end's listener thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSERVERSUCCESSPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSERVERSUCCESSPACKET_H_

#include "library/hxcom/HXComEncodePacket.h"

class HXComServerSuccessPacket : public HXComEncodePacket {
 public:
  explicit HXComServerSuccessPacket(const HXComPacket& request);
  ~HXComServerSuccessPacket() override;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSERVERSUCCESSPACKET_H_
