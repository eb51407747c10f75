// Reading the fields of a verb the server pushed, and building its reply, the
// same way in every handler: a null Int32 reads as 0 and a null String as the
// empty text; a field of another type, or one that is missing, raises the
// decoder's HXException. A success reply starts with the status; an error
// reply ('E') carries a reason.
//
// Free functions; any thread (each works on the packets it is given).

#ifndef RAVELO_CLIENT_COMMS_RVVERBREPLY_H_
#define RAVELO_CLIENT_COMMS_RVVERBREPLY_H_

#include <cstdint>
#include <memory>

#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;

namespace rv_verb {

// The next Int32 of |request|.
int32_t ReadInteger(HXComDecodePacket& request);
// The next String of |request|.
CString ReadString(HXComDecodePacket& request);

// The success reply to |request|: the status alone, or the status and |text|.
std::unique_ptr<HXComEncodePacket> StatusReply(HXComDecodePacket& request, int32_t status);
std::unique_ptr<HXComEncodePacket> StatusAndTextReply(HXComDecodePacket& request,
                                                      int32_t status,
                                                      const CString& text);
// The error reply to |request|, with |reason|.
std::unique_ptr<HXComEncodePacket> ErrorReply(HXComDecodePacket& request, const CString& reason);

}  // namespace rv_verb

#endif  // RAVELO_CLIENT_COMMS_RVVERBREPLY_H_
