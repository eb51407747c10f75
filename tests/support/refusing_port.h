// A loopback port that nobody listens on, for tests of peers that are away.

#ifndef RAVELO_TESTS_SUPPORT_REFUSING_PORT_H_
#define RAVELO_TESTS_SUPPORT_REFUSING_PORT_H_

#include "tests/support/loopback_port.h"

namespace ravelo_test {

// Bound but never listened on, held while the object lives: connecting to
// it is refused, and no other test process can take it meanwhile.
class RefusingPort : public LoopbackPort {
 public:
  RefusingPort() : LoopbackPort(kRefusing) {}
};

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_REFUSING_PORT_H_
