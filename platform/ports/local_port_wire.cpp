/*
 * Builds the paths of a port's socket, lock and bind files under the resolved run folder, and
 * encodes and decodes the request and reply frames. Integers go on the wire as four little-endian
 * bytes. A request is the message id, then the data's length, then the data. A reply is one kind
 * byte and a length, followed by the data only for a data reply.
 */
#include "platform/ports/local_port_wire.h"

#include <sys/un.h>

#include "platform/base/path_root.h"

namespace platform {
namespace {

// Where the port sockets live, before the root is applied.
constexpr char kLocalPortSystemFolder[] = "/var/run";

void AppendUint32(uint32_t value, std::string* out) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<char>((value >> shift) & 0xff));
}

uint32_t ReadUint32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

bool IsValidLocalPortName(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  // Both socket paths must fit sun_path with its terminating NUL.
  return LocalPortBindPath(name).size() < sizeof(sockaddr_un::sun_path);
}

std::string LocalPortFolder() {
  return ResolvePath(kLocalPortSystemFolder);
}

std::string LocalPortSocketPath(std::string_view name) {
  return LocalPortFolder() + "/" + std::string(name);
}

std::string LocalPortSocketPathUnder(std::string_view root, std::string_view name) {
  return ResolvePathUnder(root, kLocalPortSystemFolder) + "/" + std::string(name);
}

std::string LocalPortLockPath(std::string_view name) {
  return LocalPortSocketPath(name) + ".lock";
}

std::string LocalPortBindPath(std::string_view name) {
  return LocalPortSocketPath(name) + ".new";
}

void AppendLocalPortRequest(int32_t message_id, std::string_view data, std::string* out) {
  // A negative id travels as its two's-complement bit pattern and comes back whole through the
  // cast in DecodeLocalPortRequestHeader.
  AppendUint32(static_cast<uint32_t>(message_id), out);
  AppendUint32(static_cast<uint32_t>(data.size()), out);
  out->append(data);
}

void AppendLocalPortReply(const std::optional<std::string>& reply, std::string* out) {
  // A reply of none is five bytes, its kind byte and a zero length, which the client requires; an
  // empty data reply differs only in the kind byte.
  out->push_back(static_cast<char>(reply ? kLocalPortReplyData : kLocalPortReplyNone));
  AppendUint32(reply ? static_cast<uint32_t>(reply->size()) : 0, out);
  if (reply)
    out->append(*reply);
}

LocalPortRequestHeader DecodeLocalPortRequestHeader(const char* bytes) {
  LocalPortRequestHeader header;
  header.message_id = static_cast<int32_t>(ReadUint32(bytes));
  header.length = ReadUint32(bytes + 4);
  return header;
}

LocalPortReplyHeader DecodeLocalPortReplyHeader(const char* bytes) {
  LocalPortReplyHeader header;
  header.kind = static_cast<uint8_t>(bytes[0]);
  header.length = ReadUint32(bytes + 1);
  return header;
}

}  // namespace platform
