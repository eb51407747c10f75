// HXComServerErrorPacket: the error reply to a request: the request's verb
// and message id, 'E' and the reason. Nothing follows the reason; complete
// when made. Owned by the server end's listener thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMSERVERERRORPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMSERVERERRORPACKET_H_

#include "library/hxcom/HXComEncodePacket.h"
#include "library/mfc/CString.h"

class HXComServerErrorPacket : public HXComEncodePacket {
 public:
  HXComServerErrorPacket(const HXComPacket& request, const CString& reason);
  ~HXComServerErrorPacket() override;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMSERVERERRORPACKET_H_
