// The login screen's line to the daemon: one function of the plug-in's port
// ("com.halvex.ravelo.daemon") per call, each on a connection of its own,
// each with its own time-out, so that nothing of one request (a half-read
// reply, a connection the daemon closed) can leak into the next, and a
// daemon that is down or silent costs one time-out and never a hang.
//
// RVLoginDaemon is the seam the log-on road (RVLoginRoad.h) talks through;
// RVLoginPortDaemon is the real port, at a socket path the caller resolved
// under its own root, enciphered under the port key the caller loaded.
//
// Owned by its caller; one thread at a time.

#ifndef RAVELO_CLIENT_LOGINMODULE_RVLOGINDAEMON_H_
#define RAVELO_CLIENT_LOGINMODULE_RVLOGINDAEMON_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/Daemon/RVPluginPortCodec.h"

struct RVLoginReply {
  // The daemon took the request: |fields| is its reply (empty for the
  // functions that send none).
  bool answered = false;
  std::vector<std::string> fields;
  // Why not, for the log: no daemon, a time-out, a damaged reply.
  std::string error;

  // Field |index|, or the empty text when the reply is shorter.
  std::string Field(size_t index) const;
  // A result flag: field |index| is "1".
  bool Flag(size_t index) const { return Field(index) == "1"; }
};

class RVLoginDaemon {
 public:
  virtual ~RVLoginDaemon() = default;
  // Sends |function| with |args| and waits up to |timeout_ms| for the reply.
  virtual RVLoginReply Call(const std::string& function,
                            const std::vector<std::string>& args,
                            int64_t timeout_ms) = 0;
};

class RVLoginPortDaemon final : public RVLoginDaemon {
 public:
  RVLoginPortDaemon(std::string socket_path, RVPluginPortCodec::Key key);

  RVLoginReply Call(const std::string& function,
                    const std::vector<std::string>& args,
                    int64_t timeout_ms) override;

 private:
  const std::string socket_path_;
  const RVPluginPortCodec::Key key_;
};

#endif  // RAVELO_CLIENT_LOGINMODULE_RVLOGINDAEMON_H_
