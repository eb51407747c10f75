/*
 * Tests how HXComEncodePacket turns a verb, a message id and typed fields into wire bytes,
 * compared against golden vectors and reference computations. The bytes are a 13-byte header, then
 * the verb field, then each field as a type byte, an optional length word and its value. Scrambled
 * fields are XORed with one RC4 keystream that runs across the whole packet. Encrypted packets
 * carry an AES-CBC body under a key derived from the session key and header bytes. Other cases
 * cover the reply packets, tables, replaceable marked fields, the packet's own copies of texts and
 * verb, message ids across threads, and misuse that must abort.
 */
#include "library/hxcom/HXComEncodePacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComClientConnectPacket.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComServerAuthPacket.h"
#include "library/hxcom/HXComServerErrorPacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComTable.h"
#include "platform/host/host_info.h"
#include "platform/testing/fake_host_info.h"
#include "tests/hxcom/HXComGoldenPackets.h"
#include "tests/support/own_process.h"

namespace {

using namespace hxcom_test;

// Every golden vector and every reference keystream below assumes the default scrambling key and
// packet key mask, so this case tells a key mismatch apart from an encoding fault.
TEST(HXComEncodePacketTest, TestsRunWithTheDefaultProtocolKeys) {
  // The golden vectors are computed with the built-in keys.
  EXPECT_TRUE(ProtocolKeys::Get().scramblingKey == ProtocolKeys::kDefaultScramblingKey);
  EXPECT_TRUE(ProtocolKeys::Get().packetKeyMask == ProtocolKeys::kDefaultPacketKeyMask);
}

TEST(HXComEncodePacketTest, PlainRequestWithANullField) {
  // The second argument is the message id that goes into the header, fixed here so the bytes can
  // match the golden vector.
  HXComEncodePacket packet("GET_INFO", 0x0A0B0C0D);
  packet.EncodeInteger32(0x01020304);
  packet.EncodeNull(kHXComTypeString);
  packet.EncodeUInteger8(7);
  EXPECT_EQ(ToHex(GoldenPlainRequest()), ToHex(packet.GetPacketData(false, nullptr)));
}

// The scrambled fields here are the two strings and the -2, with clear fields between them; the
// golden vector only matches if the keystream continues from one scrambled field to the next
// instead of restarting.
TEST(HXComEncodePacketTest, TwoScrambledStringsShareOneKeystream) {
  HXComEncodePacket packet("LOGIN", 0x102);
  packet.EncodeString("alice", true);
  packet.EncodeInteger32(5, false);
  packet.EncodeNull(kHXComTypeInteger32);
  packet.EncodeString("pw1", true);
  packet.EncodeInteger32(-2, true);
  EXPECT_EQ(ToHex(GoldenScrambledRequest()), ToHex(packet.GetPacketData(false, nullptr)));
}

TEST(HXComEncodePacketTest, EncryptedRequestOfFifteenLetterVerb) {
  HXComEncodePacket packet("ABCDEFGHIJKLMNO", 0x11223344);
  packet.EncodeInteger32(1000);
  const HXBlob clear = packet.GetPacketData(false, nullptr);
  // 39 = 13 header + 21 verb field (1 type, 4 length, 15 letters, 1 terminator) + 5 for the
  // Integer32 (1 type, 4 value).
  EXPECT_EQ(39u, clear.GetSize());
  EXPECT_EQ(ToHex(GoldenClearForEncryption()), ToHex(clear));

  const HXBlob encrypted = packet.GetPacketData(true, GoldenSessionKey());
  // The 26 body bytes after the header are padded to two 16-byte blocks: 13 + 32 = 45.
  EXPECT_EQ(45u, encrypted.GetSize());
  EXPECT_EQ(ToHex(GoldenEncryptedRequest()), ToHex(encrypted));
}

TEST(HXComEncodePacketTest, WholeBlockBodyGetsAFullBlockOfPadding) {
  // "ABCDEFGHIJ" is 1 + 4 + 11 = 16 bytes of body.
  HXComEncodePacket packet("ABCDEFGHIJ", 3);
  const HXBlob encrypted = packet.GetPacketData(true, GoldenSessionKey());
  // A body that is already a whole block still gets a full block of padding, so 16 becomes 32.
  ASSERT_EQ(13u + 32u, encrypted.GetSize());
  // Header byte 5 holds the total size, 45, so the length is stored before the key is derived from
  // the header.
  EXPECT_EQ(45, encrypted.GetData()[5]);

  // The packet key is rebuilt from the session key, the header from offset 5 and the default mask,
  // then used to decrypt the body independently of the decoder.
  const Bytes key = PacketKey(GoldenSessionKey(), encrypted.GetData() + 5,
                              ProtocolKeys::kDefaultPacketKeyMask.data());
  const Bytes body(encrypted.GetData() + 13, encrypted.GetData() + 45);
  const Bytes clear = OpenSslAesCbc(false, key.data(), body, false);
  EXPECT_EQ(ToHex(FromHex("0A 0B 00 00 00 41 42 43 44 45 46 47 48 49 4A 00")),
            ToHex(Bytes(clear.begin(), clear.begin() + 16)));
  // The padding is 16 bytes of 0x10, i.e. the pad byte equals the pad length.
  EXPECT_EQ(Bytes(16, 0x10), Bytes(clear.begin() + 16, clear.end()));
}

TEST(HXComEncodePacketTest, PacketsEncryptDifferentlyWithTheirHeaders) {
  HXComEncodePacket one("PING", 1);
  HXComEncodePacket two("PING", 2);
  const HXBlob a = one.GetPacketData(true, GoldenSessionKey());
  const HXBlob b = two.GetPacketData(true, GoldenSessionKey());
  ASSERT_EQ(a.GetSize(), b.GetSize());
  // Only the message id differs, yet the ciphertexts differ, because the header feeds the packet
  // key.
  EXPECT_NE(ToHex(a.GetData() + 13, a.GetSize() - 13), ToHex(b.GetData() + 13, b.GetSize() - 13));
}

TEST(HXComEncodePacketTest, SuccessAndErrorReplies) {
  HXComDecodePacket request(ToBlob(GoldenPlainRequest()));

  HXComServerSuccessPacket success(request);
  // A success reply is not complete until its result value is encoded; an error reply is complete
  // as soon as it is built with its message.
  EXPECT_FALSE(success.IsComplete());
  success.EncodeInteger32(42);
  EXPECT_EQ(ToHex(GoldenSuccessReply()), ToHex(success.GetPacketData(false, nullptr)));

  HXComServerErrorPacket error(request, "No such user");
  EXPECT_TRUE(error.IsComplete());
  EXPECT_EQ(ToHex(GoldenErrorReply()), ToHex(error.GetPacketData(false, nullptr)));
}

TEST(HXComEncodePacketTest, TableOfReservationIds) {
  HXComEncodePacket packet("LIST", 7);
  // The status comes first, then the table encodes its column definitions, rows and end marker
  // into the same packet in call order.
  packet.EncodeInteger8(kHXComStatusSuccess);
  HXComTable table(&packet);
  table.AddColumn("reservation_id", kHXComTypeInteger32);
  table.Start();
  for (int32_t id : {11, 22, 33}) {
    table.EncodeInteger32(id);
    table.AddRow();
  }
  table.End();
  EXPECT_EQ(ToHex(GoldenTableReply()), ToHex(packet.GetPacketData(false, nullptr)));
}

TEST(HXComEncodePacketTest, DateTime) {
  HXComEncodePacket packet("SET_TIME", 9);
  packet.EncodeDateTime(COleDateTime(2024, 3, 5, 13, 45, 30));
  EXPECT_EQ(ToHex(GoldenDateTimeRequest()), ToHex(packet.GetPacketData(false, nullptr)));
}

TEST(HXComEncodePacketTest, BuildingTwiceGivesTheSameBytes) {
  HXComEncodePacket packet("LOGIN", 0x102);
  packet.EncodeString("alice", true);
  packet.EncodeInteger32(-2, true);
  // GetPacketData must not change the packet: building twice, encrypted or clear, must yield
  // identical bytes, so the keystream is not consumed by a build.
  const HXBlob first = packet.GetPacketData(true, GoldenSessionKey());
  const HXBlob second = packet.GetPacketData(true, GoldenSessionKey());
  EXPECT_EQ(ToHex(first), ToHex(second));
  EXPECT_EQ(ToHex(packet.GetPacketData(false, nullptr)),
            ToHex(packet.GetPacketData(false, nullptr)));
}

// The keystream of a packet comes from shared tables up to 64 KiB and from
// RC4 itself past them: whatever its length, and however it is split between
// fields, a packet's scrambled bytes must be the plain keystream's, from
// GetPacketData and from TakePacketData alike, and read back as they went in.
TEST(HXComEncodePacketTest, ScrambledBytesOfEveryLengthFollowTheKeystream) {
  // The lengths sit on either side of 4096 and 64 KiB, where the keystream moves from shared
  // tables to live RC4, plus one well past both.
  const size_t kLengths[] = {1, 4095, 4096, 65535, 65536, 65537, 200 * 1024};
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  // 200 KiB of reference keystream covers the longest payload in both the whole and split forms.
  const Bytes stream = ReferenceRc4Keystream(key.data(), 16, 200 * 1024);
  // Header (13), the verb "S" (7), then the first field's type byte and
  // length word.
  constexpr size_t kFirstPayload = 13 + 7 + 5;
  for (const size_t length : kLengths) {
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i) {
      payload[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // All of it in one field, then split in two with a clear field between.
    for (const bool split : {false, true}) {
      const size_t first = split ? length / 2 : length;
      const HXBlob head(payload.data(), static_cast<uint32_t>(first));
      const HXBlob tail(payload.data() + first, static_cast<uint32_t>(length - first));
      auto build = [&](HXComEncodePacket* packet, bool scrambled) {
        packet->EncodeBinary(head, scrambled);
        if (split) {
          packet->EncodeInteger32(77);
          packet->EncodeBinary(tail, scrambled);
        }
      };
      HXComEncodePacket clear("S", 5);
      build(&clear, false);
      Bytes expected = ToBytes(clear.GetPacketData(false, nullptr));
      // kFirstPayload - 5 is the first field's type byte, which gains the scrambled flag; the
      // length word stays clear.
      expected[kFirstPayload - 5] |= kHXComScrambledFlag;
      for (size_t i = 0; i < first; ++i) {
        // The first scrambled byte of the packet takes keystream byte 0.
        expected[kFirstPayload + i] ^= stream[i];
      }
      if (split) {
        // The second binary value begins after the first value, the 5-byte Integer32 field and the
        // second field's 5-byte type and length.
        const size_t second = kFirstPayload + first + 5 + 5;
        expected[second - 5] |= kHXComScrambledFlag;
        // The second field continues at keystream index first rather than 0, which is how a
        // keystream shared by all fields shows up in the expected bytes.
        for (size_t i = first; i < length; ++i) {
          expected[second + i - first] ^= stream[i];
        }
      }
      const std::string what = std::to_string(length) + (split ? " split" : " whole");

      HXComEncodePacket packet("S", 5);
      build(&packet, true);
      const HXBlob wire = packet.GetPacketData(false, nullptr);
      EXPECT_TRUE(ToBytes(wire) == expected) << what;
      // TakePacketData on an rvalue packet must give the same bytes as GetPacketData.
      EXPECT_TRUE(ToBytes(std::move(packet).TakePacketData(false, nullptr)) == expected) << what;

      // Decoding must unscramble both fields so that their concatenation equals the original
      // payload.
      HXComDecodePacket received(wire);
      const uint8_t* data = nullptr;
      uint32_t count = 0;
      ASSERT_FALSE(received.DecodeBinary(&data, &count)) << what;
      Bytes read(data, data + count);
      if (split) {
        int32_t between = 0;
        ASSERT_FALSE(received.DecodeInteger32(&between)) << what;
        ASSERT_FALSE(received.DecodeBinary(&data, &count)) << what;
        read.insert(read.end(), data, data + count);
      }
      EXPECT_TRUE(read == payload) << what;
    }
  }
}

TEST(HXComEncodePacketTest, IndexReplacesAMarkedField) {
  HXComEncodePacket packet("X", 1);
  // MarkField reserves index 1, since the verb occupies field 0, and leaves a placeholder that is
  // replaced later.
  const int32_t mark = packet.MarkField();
  packet.EncodeInteger8(1);
  EXPECT_EQ(1, mark);
  EXPECT_EQ(0x80, packet.GetField(mark)->GetType());
  // Offset 20 is 13 header bytes plus the 7-byte verb field "X", so the placeholder's type byte
  // 0x80 is on the wire.
  EXPECT_EQ(ToHex(FromHex("80")), ToHex(packet.GetPacketData(false, nullptr).GetData() + 20, 1));

  // Passing an index replaces that field instead of appending: the mark becomes a UInteger32, and
  // index 2, the Integer8, becomes a string, so the count stays 3.
  packet.EncodeUInteger32(0xDEADBEEF, false, mark);
  packet.EncodeString("replaced", false, 2);
  ASSERT_EQ(3, packet.GetFieldCount());
  EXPECT_EQ(ToHex(FromHex("48 58 43 4F 4D | 27 00 00 00 | 01 00 00 00"
                          "0A 02 00 00 00 58 00"
                          "06 EF BE AD DE"
                          "0A 09 00 00 00 72 65 70 6C 61 63 65 64 00")),
            ToHex(packet.GetPacketData(false, nullptr)));
}

// The packet keeps its texts in blocks of its own: texts that fill a block,
// one longer than a block, the verb and a replaced text all come back intact,
// in order, and the packet's bytes do not depend on the caller's buffers.
TEST(HXComEncodePacketTest, TextsOfEverySizeSurviveTheCallersBuffers) {
  std::vector<std::string> texts;
  // Lengths cluster around 16 and around 2048 to cross block boundaries in the packet's text
  // storage, and 5000 exceeds any one block.
  for (size_t length : {0, 1, 15, 16, 17, 100, 2046, 2047, 2048, 2049, 5000}) {
    texts.push_back(std::string(length, static_cast<char>('a' + texts.size())));
  }
  for (int i = 0; i < 60; ++i) {
    texts.push_back("text " + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '\xE9'));
  }
  std::string verb = "GET_SESSION_INFO";
  HXComEncodePacket packet(verb.c_str(), 5);
  // The caller's verb buffer is overwritten right after construction, so a match later proves the
  // packet copied it.
  verb.assign(verb.size(), '?');
  const int32_t mark = packet.MarkField();
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string scratch = texts[i];
    packet.EncodeString(scratch.c_str(), i % 2 == 0);
    // Each source buffer is scrubbed after encoding; alternate texts are scrambled, so both paths
    // must copy.
    scratch.assign(scratch.size(), '?');
  }
  packet.EncodeString("replaced", true, mark);
  // mark + 1 is the first text (empty), replaced by texts[3], hence the i == 0 case in the check
  // below.
  packet.EncodeString(texts[3].c_str(), false, mark + 1);

  HXBlob wire = packet.GetPacketData(true, GoldenSessionKey());
  HXComDecodePacket::DecryptPacket(&wire, GoldenSessionKey());
  HXComDecodePacket decoded(std::move(wire));
  EXPECT_STREQ("GET_SESSION_INFO", decoded.GetVerbName());
  CString text;
  ASSERT_FALSE(decoded.DecodeString(&text));
  EXPECT_STREQ("replaced", text);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "text " << i);
    ASSERT_FALSE(decoded.DecodeString(&text));
    EXPECT_EQ(i == 0 ? texts[3] : texts[i], std::string(text.c_str()));
  }
  // No bytes may remain after the last text, so the replacements neither left stale data nor
  // shifted the following fields.
  EXPECT_EQ(0u, decoded.GetBytesLeft());
}

// The verb's text is made only when asked for, from the packet's own copy:
// before and after the body outgrows the packet, through the base class too,
// and unchanged by the caller's buffer or by later fields.
TEST(HXComEncodePacketTest, TheVerbReadsBackAsGivenWhenAskedFor) {
  std::string verb = "scheduledreservationactive";
  HXComEncodePacket packet(verb.c_str(), 3);
  verb.assign(verb.size(), '?');
  EXPECT_STREQ("scheduledreservationactive", packet.GetVerb());
  packet.EncodeString(std::string(5000, 'x').c_str());
  EXPECT_STREQ("scheduledreservationactive", packet.GetVerb());
  const HXComPacket& asPacket = packet;
  EXPECT_EQ("scheduledreservationactive", std::string(asPacket.GetVerbName()));
  packet.EncodeInteger32(7);
  // The base class and the derived class must return the same verb object, not two copies.
  EXPECT_EQ(&asPacket.GetVerbName(), &packet.GetVerbName());
  EXPECT_EQ("scheduledreservationactive", std::string(packet.GetVerbName()));
}

TEST(HXComEncodePacketTest, BinaryAndNullOfEveryKindOfField) {
  HXComEncodePacket packet("B", 0);
  const uint8_t bytes[3] = {0, 1, 2};
  packet.EncodeBinary(HXBlob(bytes, 3));
  packet.EncodeInteger8(-1, true);
  packet.EncodeNull(kHXComTypeBinary);
  packet.EncodeNull(kHXComTypeDateTime);
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  const Bytes stream = ReferenceRc4Keystream(key.data(), 16, 1);
  Bytes expected = FromHex(
      "48 58 43 4F 4D | 20 00 00 00 | 00 00 00 00"
      "0A 02 00 00 00 42 00"
      "0B 03 00 00 00 00 01 02"
      "41 FF"
      "8B 89");
  // Offset 29 is the Integer8 value: 20 bytes of header and verb plus the 8-byte binary field give
  // 28 for its type byte. Being the packet's first scrambled byte, it takes keystream byte 0.
  expected[29] ^= stream[0];
  EXPECT_EQ(ToHex(expected), ToHex(packet.GetPacketData(false, nullptr)));
}

TEST(HXComEncodePacketTest, ServerAuthPacket) {
  const uint8_t exponent[1] = {0x11};
  const uint8_t modulus[3] = {0xC1, 0x02, 0x03};
  HXComServerAuthPacket packet(0x01020304, HXBlob(exponent, 1), HXBlob(modulus, 3));
  EXPECT_TRUE(packet.IsComplete());
  EXPECT_EQ("AUTHENTICATE", std::string(packet.GetVerbName()));
  const HXBlob data = packet.GetPacketData(false, nullptr);
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  const Bytes stream = ReferenceRc4Keystream(key.data(), 16, 4);
  Bytes expected = FromHex(
      "48 58 43 4F 4D | 37 00 00 00 | 00 00 00 00"
      "0A 0D 00 00 00 41 55 54 48 45 4E 54 49 43 41 54 45 00"
      "45 04 03 02 01"
      "05 01 00 00 00"
      "0B 01 00 00 00 11"
      "0B 03 00 00 00 C1 02 03");
  for (int i = 0; i < 4; ++i) {
    // The id value starts at 32: 13 header + 18 for the verb field, then its type byte at 31.
    expected[32 + i] ^= stream[i];
  }
  // The id comes from the counter: copy it over before comparing.
  std::copy(data.GetData() + 9, data.GetData() + 13, expected.begin() + 9);
  EXPECT_EQ(ToHex(expected), ToHex(data));
}

class HXComClientConnectPacketTest : public testing::Test {
 protected:
  void SetUp() override {
    host_.host_name = "desk-07.branch.example";
    // The fake host info replaces the platform lookup so the encoded host name is known; TearDown
    // clears it so later cases see the real host.
    platform::SetHostInfoForTesting(&host_);
  }
  void TearDown() override { platform::SetHostInfoForTesting(nullptr); }

  platform::FakeHostInfo host_;
};

TEST_F(HXComClientConnectPacketTest, WithoutAWrappedKeyHasFourFields) {
  HXComClientConnectPacket packet("Ravelo", -5, HXBlob());
  EXPECT_TRUE(packet.IsComplete());
  ASSERT_EQ(4, packet.GetFieldCount());
  EXPECT_EQ("CONNECT", std::string(packet.GetVerbName()));
  for (int32_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(packet.GetField(i)->IsScrambled()) << i;
  }
  // The full host name is given but only its first label is encoded.
  EXPECT_STREQ("desk-07", packet.GetField(1)->AsString());
  EXPECT_STREQ("Ravelo", packet.GetField(2)->AsString());
  EXPECT_EQ(-5, packet.GetField(3)->AsInteger32());
}

TEST_F(HXComClientConnectPacketTest, WithAWrappedKeyReadsBackInOrder) {
  const uint8_t wrapped[4] = {9, 8, 7, 6};
  HXComClientConnectPacket packet("Ravelo", 77, HXBlob(wrapped, 4));
  // A non-empty wrapped key adds two fields to the four: an Integer32 that reads back as 1, then
  // the key as binary.
  ASSERT_EQ(6, packet.GetFieldCount());
  HXComDecodePacket received(packet.GetPacketData(false, nullptr));
  CString host;
  CString application;
  int32_t response = 0;
  int32_t flag = 0;
  HXBlob key;
  EXPECT_FALSE(received.DecodeString(&host));
  EXPECT_FALSE(received.DecodeString(&application));
  EXPECT_FALSE(received.DecodeInteger32(&response));
  EXPECT_FALSE(received.DecodeInteger32(&flag));
  EXPECT_FALSE(received.DecodeBinary(&key));
  EXPECT_STREQ("desk-07", host);
  EXPECT_STREQ("Ravelo", application);
  EXPECT_EQ(77, response);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(ToHex(wrapped, 4), ToHex(key));
}

TEST(HXComEncodePacketTest, MessageIdsCountFromOneAcrossThreads) {
  // The process's message counter starts once: this case must be its first user.
  RAVELO_TEST_IN_OWN_PROCESS();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  // Run alone the counter starts at 1; run with the other cases it starts
  // where they left it. Either way the packets take the ids that follow.
  const uint32_t first = HXComPacket::NextMessageId() + 1;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) {
        HXComEncodePacket packet("PING");
        ids[t].push_back(packet.GetMessageId());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<uint32_t> all;
  for (const auto& list : ids) {
    all.insert(list.begin(), list.end());
  }
  // The set removes duplicates, so 4000 distinct ids from 8 threads show that no two packets
  // shared an id.
  ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
  EXPECT_EQ(first, *all.begin());
  // With distinct ids, matching first and last spanning exactly 4000 values shows no gaps either.
  EXPECT_EQ(first + static_cast<uint32_t>(kThreads * kPerThread) - 1, *all.rbegin());
}

TEST(HXComEncodePacketTest, RequestIdGoesIntoTheHeader) {
  HXComEncodePacket first("PING");
  HXComEncodePacket second("PING");
  // Consecutive packets take consecutive ids from the counter.
  EXPECT_EQ(first.GetMessageId() + 1, second.GetMessageId());
  const HXBlob data = second.GetPacketData(false, nullptr);
  // The id is checked against header bytes 9 and 10 read as a little-endian 16-bit value.
  EXPECT_EQ(second.GetMessageId(), static_cast<uint32_t>(data.GetData()[9]) |
                                       (static_cast<uint32_t>(data.GetData()[10]) << 8));
}

TEST(HXComEncodePacketDeathTest, MisuseStops) {
  HXComEncodePacket packet("X", 1);
  EXPECT_DEATH(packet.EncodeString(nullptr), "text != nullptr");
  // Index 5 is past the fields of this packet and -2 is negative; both must abort instead of
  // writing out of range.
  EXPECT_DEATH(packet.EncodeInteger32(1, false, 5), "HXComEncodePacket::EncodeInteger32");
  EXPECT_DEATH(packet.EncodeInteger32(1, false, -2), "HXComEncodePacket::EncodeInteger32");
  // 64 is not an accepted field type, so EncodeNull must abort.
  EXPECT_DEATH(packet.EncodeNull(64), "HXComEncodePacket::EncodeNull");
  // Encrypting needs a session key, so a null key must abort.
  EXPECT_DEATH(packet.GetPacketData(true, nullptr), "HXComEncodePacket::GetPacketData");
  // An empty verb aborts with the same message as a null verb.
  EXPECT_DEATH(HXComEncodePacket(""), "verb != nullptr");
  EXPECT_DEATH(HXComEncodePacket(static_cast<const char*>(nullptr), 1), "verb != nullptr");
}

}  // namespace
