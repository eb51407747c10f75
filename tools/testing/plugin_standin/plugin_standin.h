// A stand-in for the authorization plug-in (the login window's end of the
// daemon's plug-in port) and for the status item's requests: what the
// command line ravelo-plugin and the daemon's integration tests use to talk
// to a running daemon as those two would.
//
// A plug-in call sends one function with its fields, enciphered under the
// port key exactly as the plug-in does (RVPluginPortCodec, the daemon's own
// codec), and reads the reply fields back. A status request asks the
// status-item port (message 0) and reads the reply as the status item does.
//
// It checks nothing about the functions: any name, any number of fields
// goes out as given, so that refusals can be tried too.
//
// Owned by its caller; one thread at a time. Each call connects (and stays
// connected for the next) through platform::LocalPortClient.

#ifndef RAVELO_TOOLS_TESTING_PLUGIN_STANDIN_PLUGIN_STANDIN_H_
#define RAVELO_TOOLS_TESTING_PLUGIN_STANDIN_PLUGIN_STANDIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/Daemon/RVPluginPortCodec.h"
#include "client/StatusItem/StatusReply.h"
#include "platform/ports/local_port.h"
#include "platform/ports/local_port_client.h"

namespace plugin_standin {

struct PluginStandInOptions {
  std::string port_name = platform::kDaemonPortName;
  std::string status_port_name = platform::kStatusItemPortName;
  int64_t send_timeout_ms = 5000;
  // The first request waits for the daemon's whole start-up, which asks the
  // server: longer than any one exchange.
  int64_t receive_timeout_ms = 120000;
  RVPluginPortCodec::Key key = RVPluginPortCodec::PortKey();
};

enum class CallOutcome {
  kReply,    // the daemon replied with fields
  kNoReply,  // the daemon's function sends no reply (or it refused the request)
  kFailed,   // the daemon could not be asked, or its reply cannot be read
};

struct PluginCallResult {
  CallOutcome outcome = CallOutcome::kFailed;
  std::vector<std::string> fields;
  // Why it failed, for a message.
  std::string error;
};

struct StatusResult {
  CallOutcome outcome = CallOutcome::kFailed;
  // The empty reply: no session in progress.
  bool no_session = false;
  statusitem::StatusReply reply;
  // The reply's bytes as they came.
  std::string raw;
  std::string error;
};

class PluginStandIn {
 public:
  explicit PluginStandIn(PluginStandInOptions options = {});

  // Sends |function| with |fields| after it.
  PluginCallResult Call(const std::string& function, const std::vector<std::string>& fields = {});

  // The status item's status request.
  StatusResult AskStatus();

  // The status item's "item created" message; false when it could not be
  // sent.
  bool SendItemCreated(std::string* error);

 private:
  const PluginStandInOptions options_;
  platform::LocalPortClient plugin_client_;
  platform::LocalPortClient status_client_;
};

// |text| in double quotes, with backslash escapes for quotes, backslashes
// and bytes below 0x20 or DEL, so that a field prints on one line.
std::string Quoted(const std::string& text);

}  // namespace plugin_standin

#endif  // RAVELO_TOOLS_TESTING_PLUGIN_STANDIN_PLUGIN_STANDIN_H_
