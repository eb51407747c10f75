// Writing a fuzz input to the peer of a connected socket, for the targets that
// play one end of a connection. Any thread.

#ifndef RAVELO_FUZZ_FUZZ_SOCKET_H_
#define RAVELO_FUZZ_FUZZ_SOCKET_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Sends all of |data|, or as much as the peer takes before it closes: a peer
// that hangs up on a bad input is one of the outcomes being fuzzed, so it is
// no failure here. MSG_NOSIGNAL keeps that hang-up from raising SIGPIPE.
inline void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace fuzz

#endif  // RAVELO_FUZZ_FUZZ_SOCKET_H_
