/*
 * Pins the port protocol's bytes and the port paths. Both ends of a port share the encode and
 * decode functions, so these tests compare them against literal bytes and against paths built from
 * the root. The tests also check the name-length limit that keeps a bind path inside sun_path.
 */
#include "platform/ports/local_port_wire.h"

#include <gtest/gtest.h>

#include "platform/base/path_root.h"

namespace {

using std::string_literals::operator""s;

// Both ends share these functions, so a symmetric mistake would pass every
// round trip: pin the bytes themselves.
TEST(LocalPortWireTest, FramesAreLittleEndianWithAKindByte) {
  // A request frame is a four-byte little-endian message id, then a four-byte little-endian data
  // length, then the data itself: -2 fills all four id bytes, and "hi" gives a length of 2.
  std::string request;
  platform::AppendLocalPortRequest(-2, "hi", &request);
  EXPECT_EQ(request, "\xfe\xff\xff\xff\x02\x00\x00\x00hi"s);

  // A reply frame is one kind byte and a four-byte length: no value gives kind 0 and no body, an
  // empty value gives kind 1 with length 0, so "no data" and "empty data" stay apart.
  struct Case {
    std::optional<std::string> reply;
    std::string bytes;
  } cases[] = {
      {std::nullopt, "\x00\x00\x00\x00\x00"s},
      {""s, "\x01\x00\x00\x00\x00"s},
      {"ab"s,
       "\x01\x02\x00\x00\x00"
       "ab"s},
  };
  for (const Case& c : cases) {
    std::string out;
    platform::AppendLocalPortReply(c.reply, &out);
    EXPECT_EQ(out, c.bytes);
  }

  // Both four-byte fields have their top byte's high bit set, so a decoder that sign-extends a
  // byte or reads big-endian gets a different number for the id or for the unsigned length.
  auto header = platform::DecodeLocalPortRequestHeader("\x01\x02\x03\x84\x00\x00\x01\x80");
  EXPECT_EQ(header.message_id, static_cast<int32_t>(0x84030201));
  EXPECT_EQ(header.length, 0x80010000u);
  // The reply length's two upper bytes are zero and its lower two are 0xff, so a decoder that
  // reads bytes in the wrong order gets a different length.
  auto reply = platform::DecodeLocalPortReplyHeader("\x01\xff\xff\x00\x00");
  EXPECT_EQ(reply.kind, 1);
  EXPECT_EQ(reply.length, 0xffffu);
}

TEST(LocalPortWireTest, PortsLiveUnderTheRoot) {
  EXPECT_EQ(platform::LocalPortSocketPath("com.halvex.ravelo.daemon"),
            platform::Root() + "/run/ravelo/com.halvex.ravelo.daemon");
  EXPECT_EQ(platform::LocalPortLockPath("com.halvex.ravelo.daemon.statusitem"),
            platform::Root() + "/run/ravelo/com.halvex.ravelo.daemon.statusitem.lock");
  EXPECT_TRUE(platform::IsValidLocalPortName("com.halvex.ravelo.daemon.statusitem"));
  // The path the owner binds (the socket's, and ".new") with its NUL must
  // fit sun_path (108 bytes).
  std::string longest(107 - platform::LocalPortFolder().size() - 1 - 4, 'n');
  // The name is sized so the folder, a slash, the name and ".new" come to 107 characters, and the
  // terminating NUL fills the 108th byte.
  EXPECT_EQ(platform::LocalPortBindPath(longest).size(), 107u);
  EXPECT_TRUE(platform::IsValidLocalPortName(longest));
  // One character more would push the bind path's NUL past the end of sun_path.
  EXPECT_FALSE(platform::IsValidLocalPortName(longest + "n"));
}

TEST(LocalPortWireTest, APortUnderAnotherRootIsInTheSameFolderThere) {
  const std::string here = platform::LocalPortSocketPath("com.halvex.ravelo.daemon");
  const std::string there =
      platform::LocalPortSocketPathUnder("/srv/other", "com.halvex.ravelo.daemon");
  // Only the root prefix is swapped: everything after Root() in the local socket path is kept
  // unchanged under the other root.
  EXPECT_EQ(there, "/srv/other" + here.substr(platform::Root().size()));
}

}  // namespace
