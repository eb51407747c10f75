// A verb the server pushes, handed straight to a verb handler as the push
// listener would hand it, and the reply read back as the server would read
// it, in the test server's terms. For the tests of the handlers; the
// listener itself is tested over loopback.
//
// Any thread: the handler takes its own locks.

#ifndef RAVELO_TESTS_SUPPORT_CLIENT_COMMS_PUSHEDVERB_H_
#define RAVELO_TESTS_SUPPORT_CLIENT_COMMS_PUSHEDVERB_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "tools/testing/test_server/field.h"
#include "tools/testing/test_server/test_server.h"

namespace ravelo_test {

// |reply| as the server reads it; none (null) leaves |replied| false.
inline test_server::PushResult ReadVerbReply(std::unique_ptr<HXComEncodePacket> reply) {
  test_server::PushResult result;
  if (!reply) {
    return result;
  }
  HXComDecodePacket packet(reply->GetPacketData(false, nullptr));
  packet.DecodeResponseStatus();
  result.replied = true;
  if (packet.IsErrorResponse()) {
    result.error_reply = true;
    result.text = packet.GetErrorReason().ToUtf8();
    return result;
  }
  test_server::DecodeRemainingFields(&packet, &result.fields);
  return result;
}

// |verb| with |fields|, known inside as |code|, handled by |handler|.
inline test_server::PushResult PushTo(RVVerbHandler& handler,
                                      uint32_t code,
                                      const char* verb,
                                      const std::vector<test_server::Field>& fields) {
  HXComEncodePacket request(verb);
  for (const test_server::Field& field : fields) {
    test_server::EncodeField(field, &request);
  }
  HXComDecodePacket received(request.GetPacketData(false, nullptr));
  return ReadVerbReply(handler.HandleVerb(code, received));
}

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_CLIENT_COMMS_PUSHEDVERB_H_
