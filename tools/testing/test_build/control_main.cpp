// ravelo-daemon-control: sends one command to the control socket of the
// daemon's test build and prints the reply (control_protocol.h lists the
// commands). Exit status: 0 for "ok", 1 for an error reply, 2 when the
// daemon could not be asked.
//
//   RAVELO_ROOT=/tmp/rv.X ravelo-daemon-control advance 300 5

#include <stdio.h>

#include <string>

#include "platform/ports/local_port_client.h"
#include "tools/testing/test_build/control_protocol.h"

namespace {

constexpr int64_t kSendTimeoutMs = 5000;
// An advance in small steps takes a while of real time.
constexpr int64_t kReceiveTimeoutMs = 15 * 60 * 1000;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARGUMENT ...]\n", argv[0]);
    return 2;
  }
  std::string request;
  for (int i = 1; i < argc; ++i)
    request += std::string(i > 1 ? " " : "") + argv[i];
  platform::LocalPortClient client(test_build::kControlPortName);
  platform::LocalPortResult result =
      client.Send(test_build::kControlMessageId, request, kSendTimeoutMs, kReceiveTimeoutMs);
  if (!result.has_reply()) {
    fprintf(stderr, "%s: no reply from the daemon: %s\n", argv[0],
            result.failed() ? result.error_text.c_str() : "none");
    return 2;
  }
  printf("%s\n", result.data.c_str());
  return result.data.rfind("ok", 0) == 0 ? 0 : 1;
}
