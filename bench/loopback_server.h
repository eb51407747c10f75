// The project's own listener on the loopback address, answering "checkuser"
// with a success and one integer, for the benchmarks that time a request or
// a connection against it; and a bare listening socket for their references.
//
// Owned by the benchmark that makes it; its serving thread is its own.
// Construct and destroy it on one thread.

#ifndef RAVELO_BENCH_LOOPBACK_SERVER_H_
#define RAVELO_BENCH_LOOPBACK_SERVER_H_

#include <cstdint>
#include <memory>
#include <thread>

class HXComDecodePacket;
class HXComEncodePacket;
class HXComSingleListener;

namespace bench {

// The reply the server gives every "checkuser".
std::unique_ptr<HXComEncodePacket> AnswerCheckUser(HXComDecodePacket& request);

// A TCP socket listening on 127.0.0.1 at a port the system chose, written to
// |port|; the caller closes it.
int ListenOnLoopback(uint32_t* port);

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint32_t port() const;

 private:
  std::unique_ptr<HXComSingleListener> mListener;
  std::thread mThread;
};

}  // namespace bench

#endif  // RAVELO_BENCH_LOOPBACK_SERVER_H_
