// What both ends of a local message port agree on: where a port lives, the
// largest message it carries and how requests and replies are framed.
//
// A port named "com.halvex.ravelo.daemon" is the Unix-domain stream socket
// <root>/run/ravelo/com.halvex.ravelo.daemon (the system's /var/run, through
// the folder map of path_root.h), guarded by the lock file beside it
// with ".lock" appended. A connection carries any number of requests in turn,
// each answered by exactly one reply frame:
//
//   request: int32 message id, uint32 length, |length| bytes
//   reply:   uint8 1 (a reply) or 0 (none), uint32 length, |length| bytes
//
// Integers are little-endian. A reply of zero bytes is distinct from none; a
// "none" frame always has length 0.
//
// Free functions without state: any thread.

#ifndef RAVELO_PLATFORM_PORTS_LOCAL_PORT_WIRE_H_
#define RAVELO_PLATFORM_PORTS_LOCAL_PORT_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The largest request (or reply) body a port carries; more is refused.
inline constexpr uint32_t kLocalPortMaxMessageBytes = 64 * 1024;

inline constexpr size_t kLocalPortRequestHeaderBytes = 8;
inline constexpr size_t kLocalPortReplyHeaderBytes = 5;

inline constexpr uint8_t kLocalPortReplyNone = 0;
inline constexpr uint8_t kLocalPortReplyData = 1;

// A port name becomes a file name, so it must be one: not empty, no '/', no
// NUL, not "." or "..", and short enough that the socket path fits sun_path,
// as does the name the owner binds before it moves the socket into place.
bool IsValidLocalPortName(std::string_view name);

// The folder holding every port's socket and lock file: <root>/run/ravelo.
std::string LocalPortFolder();
// <root>/run/ravelo/<name>
std::string LocalPortSocketPath(std::string_view name);
// The socket of the port |name| under an explicit |root| (ResolvePathUnder).
std::string LocalPortSocketPathUnder(std::string_view root, std::string_view name);
// <root>/run/ravelo/<name>.lock
std::string LocalPortLockPath(std::string_view name);
// <root>/run/ravelo/<name>.new: where the owner binds and starts listening,
// so that the socket path, once there, always accepts.
std::string LocalPortBindPath(std::string_view name);

struct LocalPortRequestHeader {
  int32_t message_id = 0;
  uint32_t length = 0;
};

struct LocalPortReplyHeader {
  uint8_t kind = 0;
  uint32_t length = 0;
};

// Appends a whole request frame to |out|.
void AppendLocalPortRequest(int32_t message_id, std::string_view data, std::string* out);
// Appends a whole reply frame to |out|: nullopt is "no reply".
void AppendLocalPortReply(const std::optional<std::string>& reply, std::string* out);

// Read headers from exactly kLocalPortRequestHeaderBytes or
// kLocalPortReplyHeaderBytes bytes at |bytes|.
LocalPortRequestHeader DecodeLocalPortRequestHeader(const char* bytes);
LocalPortReplyHeader DecodeLocalPortReplyHeader(const char* bytes);

}  // namespace platform

#endif  // RAVELO_PLATFORM_PORTS_LOCAL_PORT_WIRE_H_
