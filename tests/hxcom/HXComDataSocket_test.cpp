/*
 * Tests the receive state machine and send path of HXComDataSocket over a connected socket pair.
 * TestDataSocket takes one end of the pair and records every packet handed to OnPacketReceived,
 * and the fixture writes raw bytes from the other end. Each HandleReceive call advances the
 * machine one step: it first completes a 13-byte header (magic, length, id), then reads the body,
 * then decodes the packet and passes it on. Refused lengths, disconnects and time-outs throw and
 * leave the socket closed. A failing packet or handler leaves the machine ready for the next
 * packet.
 */
#include "library/hxcom/HXComDataSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "library/hx/HXException.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "tests/hxcom/HXComTestUtil.h"

namespace {

using hxcom_test::Bytes;

// A data socket on one end of a connected pair, keeping what it receives.
class TestDataSocket : public HXComDataSocket {
 public:
  // Installs the descriptor directly, without Create or Connect, so the socket reads and writes
  // fds[0] as if it were connected; the fixture closes only the peer end.
  void Adopt(int fd) { mSocket = fd; }
  // Copies kHXComSessionKeySize bytes, so |key| must hold at least that many; the tests pass a
  // 16-byte key.
  void SetKey(const uint8_t* key) { memcpy(m_SessionKey, key, kHXComSessionKeySize); }

  // Records the verb and id of every packet, and for "ping" its first Int32; other verbs push 0 so
  // that values stays index-aligned with verbs. When fail_next is set, the packet is recorded and
  // then the handler throws once, which lets a test check that the machine survives a handler
  // failure.
  void OnPacketReceived(HXComDecodePacket& packet) override {
    verbs.push_back(packet.GetVerbName().c_str());
    ids.push_back(packet.GetMessageId());
    int32_t value = 0;
    if (packet.GetVerbName() == "ping") {
      packet.DecodeInteger32(&value);
    }
    values.push_back(value);
    if (fail_next) {
      fail_next = false;
      throw HXException("handler failed");
    }
  }

  using HXComDataSocket::SendAll;
  // Expose the receive state so tests can check it between single steps.
  bool HaveHeader() const { return m_HaveHeader; }
  uint32_t HeaderLength() const { return m_CurrentHeaderLength; }
  uint32_t RxPacketSize() const { return m_CurrentRxPacketSize; }

  std::vector<std::string> verbs;
  std::vector<uint32_t> ids;
  std::vector<int32_t> values;
  bool fail_next = false;
};

// A packet "ping" with one scrambled Int32.
Bytes PingPacket(int32_t value, bool encrypt = false, const uint8_t* key = nullptr) {
  HXComEncodePacket packet("ping");
  // The true argument flags the field as scrambled, so the round trip also covers unscrambling on
  // receipt.
  packet.EncodeInteger32(value, true);
  packet.SetComplete();
  return hxcom_test::ToBytes(packet.GetPacketData(encrypt, key));
}

// A header announcing |length| bytes.
Bytes Header(uint32_t length, uint32_t id = 1) {
  // Magic, then length and id as little-endian 32-bit words, 13 bytes in all; for example,
  // Header(14) gives the length bytes 0E 00 00 00.
  Bytes header = {'H', 'X', 'C', 'O', 'M'};
  for (int i = 0; i < 4; ++i) {
    header.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  for (int i = 0; i < 4; ++i) {
    header.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  return header;
}

class DataSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    socket_.Adopt(fds[0]);
    peer_ = fds[1];
    // No test may hang on a missing byte.
    socket_.SetTimeouts(5000, 5000);
  }
  void TearDown() override {
    if (peer_ != -1) {
      close(peer_);
    }
  }

  // write may take fewer bytes than asked, so this loops until every byte is written; a failed
  // ASSERT returns only from this helper.
  void Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t count = write(peer_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(count, 0);
      done += static_cast<size_t>(count);
    }
  }

  // Steps the machine until |packets| packets arrived (at most |max_steps|).
  void ReceivePackets(size_t packets, int max_steps = 20) {
    // The step limit turns a machine that never completes a packet into a test failure instead of
    // an endless loop; a step with no data ends in the 5-second time-out.
    for (int i = 0; i < max_steps && socket_.verbs.size() < packets; ++i) {
      socket_.HandleReceive();
    }
    ASSERT_EQ(packets, socket_.verbs.size());
  }

  TestDataSocket socket_;
  int peer_ = -1;
};

TEST_F(DataSocketTest, HeaderInPiecesReadsLikeHeaderAtOnce) {
  // Each split adds up to the 13 header bytes. With {1, 11, 1}, HaveHeader stays false after 12
  // bytes and turns true only when the 13th arrives.
  const std::vector<std::vector<size_t>> splits = {{13}, {4, 4, 5}, {1, 11, 1}};
  int32_t value = 100;
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    // A new value for each split lets values.back() show that the packet just read is the one that
    // was sent.
    const Bytes packet = PingPacket(++value);
    size_t offset = 0;
    for (size_t piece : split) {
      Write(Bytes(packet.begin() + offset, packet.begin() + offset + piece));
      offset += piece;
      socket_.HandleReceive();
      EXPECT_EQ(offset == 13, socket_.HaveHeader());
    }
    Write(Bytes(packet.begin() + 13, packet.end()));
    const size_t before = socket_.verbs.size();
    ReceivePackets(before + 1);
    EXPECT_EQ("ping", socket_.verbs.back());
    EXPECT_EQ(value, socket_.values.back());
    EXPECT_FALSE(socket_.HaveHeader());
    EXPECT_EQ(0u, socket_.HeaderLength());
  }
}

TEST_F(DataSocketTest, TwoJunkBytesFailTheCheckOnceThenThePacketIsRead) {
  Bytes stream = {'x', 'y'};
  const Bytes packet = PingPacket(7);
  stream.insert(stream.end(), packet.begin(), packet.end());
  Write(stream);

  // The 13 bytes read are "xy" plus the first 11 packet bytes. The magic check fails, the bytes
  // from the 'H' on are kept as a partial header, and the next step reads 2 more bytes to complete
  // it.
  socket_.HandleReceive();
  // The first 13 bytes were not a header: the 11 from the 'H' on are kept.
  EXPECT_FALSE(socket_.HaveHeader());
  EXPECT_EQ(11u, socket_.HeaderLength());
  ReceivePackets(1);
  EXPECT_EQ(7, socket_.values[0]);
}

TEST_F(DataSocketTest, ThirteenJunkBytesWithoutMagicAreDropped) {
  Bytes stream(13, 'z');
  const Bytes packet = PingPacket(8);
  stream.insert(stream.end(), packet.begin(), packet.end());
  Write(stream);

  socket_.HandleReceive();
  // None of the 13 'z' bytes can start the magic, so all of them are discarded and header reading
  // starts from zero.
  EXPECT_FALSE(socket_.HaveHeader());
  EXPECT_EQ(0u, socket_.HeaderLength());
  ReceivePackets(1);
  EXPECT_EQ(8, socket_.values[0]);
}

TEST_F(DataSocketTest, LengthsOutOfBoundsAreRefusedAndCloseTheSocket) {
  struct Case {
    uint32_t length;
    const char* message;
  };
  const Case cases[] = {
      {0, "Received packet too short."},
      {13, "Received packet too short."},
      {5242881, "Received packet too long."},
      {0xFFFFFFFF, "Received packet too long."},
  };
  // Each case uses its own pair and socket, because a refused length closes the socket. Length 13
  // would be a header with no body; Header(14) is accepted in the next test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    TestDataSocket socket;
    socket.Adopt(fds[0]);
    const Bytes header = Header(c.length);
    ASSERT_EQ(13, write(fds[1], header.data(), header.size()));
    try {
      socket.HandleReceive();
      ADD_FAILURE() << "accepted";
    } catch (const HXComException& e) {
      EXPECT_STREQ(c.message, e.GetMessageText());
    }
    EXPECT_FALSE(socket.HaveHeader());
    EXPECT_EQ(0u, socket.HeaderLength());
    EXPECT_EQ(-1, socket.GetSocket());
    close(fds[1]);
  }
}

TEST_F(DataSocketTest, ShortestPacketIsAccepted) {
  Bytes packet = Header(14);
  // Length 14 is the header plus exactly one body byte.
  packet.push_back(0x0A);  // a String type byte with no room for its length
  Write(packet);
  socket_.HandleReceive();
  EXPECT_TRUE(socket_.HaveHeader());
  // The packet is taken whole; its single field cannot be read.
  EXPECT_THROW(socket_.HandleReceive(), HXComPacketException);
  EXPECT_FALSE(socket_.HaveHeader());
}

TEST_F(DataSocketTest, LargestPacketIsAcceptedAndRead) {
  // A verb and one Binary field filling the packet to the limit exactly.
  HXComEncodePacket packet("big");
  // The 13-byte header, the verb field for "big" (type byte, 4-byte length, 3 letters and a zero
  // byte) and the Binary field's type byte and length word.
  const uint32_t overhead = 13 + (6 + 3) + 5;
  const std::vector<uint8_t> payload(kHXComMaxPacketSize - overhead, 0x5A);
  packet.EncodeBinary(HXBlob(payload.data(), static_cast<uint32_t>(payload.size())));
  packet.SetComplete();
  const HXBlob wire = packet.GetPacketData(false, nullptr);
  ASSERT_EQ(kHXComMaxPacketSize, wire.GetSize());

  // The packet is written from another thread so that writing the whole packet does not wait on
  // the reader in this thread.
  std::thread writer([&] {
    size_t done = 0;
    while (done < wire.GetSize()) {
      ssize_t count = write(peer_, wire.GetData() + done, wire.GetSize() - done);
      if (count <= 0) {
        return;
      }
      done += static_cast<size_t>(count);
    }
  });
  try {
    for (int i = 0; i < 100000 && socket_.verbs.empty(); ++i) {
      socket_.HandleReceive();
    }
  } catch (const HXException& e) {
    ADD_FAILURE() << e.GetMessageText();
    // Closing our end makes the writer's next write fail, so it returns and join can finish.
    socket_.Close();
  }
  writer.join();
  ASSERT_EQ(1u, socket_.verbs.size());
  EXPECT_EQ("big", socket_.verbs[0]);
}

TEST_F(DataSocketTest, PeerClosingDuringBodyRaisesDisconnectWithSocketClosed) {
  const Bytes packet = PingPacket(1);
  // The header plus 3 body bytes; the peer then closes, so the third step reaches end of stream
  // partway through the body.
  Write(Bytes(packet.begin(), packet.begin() + 16));
  close(peer_);
  peer_ = -1;
  socket_.HandleReceive();  // header
  socket_.HandleReceive();  // three body bytes
  EXPECT_THROW(socket_.HandleReceive(), HXComDisconnectException);
  EXPECT_EQ(-1, socket_.GetSocket());
}

TEST_F(DataSocketTest, SendToClosedPeerRaisesDisconnectWithSocketClosed) {
  close(peer_);
  peer_ = -1;
  const uint8_t byte = 1;
  EXPECT_THROW(socket_.Send(&byte, 1), HXComDisconnectException);
  EXPECT_EQ(-1, socket_.GetSocket());
}

TEST_F(DataSocketTest, ConnectionResetRaisesDisconnect) {
  // A TCP pair on the loopback address, the peer closing with a reset.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 1));
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  TestDataSocket socket;
  ASSERT_TRUE(socket.Create());
  socket.SetTimeouts(5000, 5000);
  ASSERT_TRUE(socket.Connect(reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_NE(-1, accepted);
  // A linger time of zero makes close reset the connection instead of ending it normally, so the
  // read fails with a reset rather than end of stream.
  linger reset = {1, 0};
  setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(accepted);
  close(listener);

  EXPECT_THROW(socket.HandleReceive(), HXComDisconnectException);
  EXPECT_EQ(-1, socket.GetSocket());
}

TEST_F(DataSocketTest, SilentPeerTimesOutAndClosesTheSocket) {
  // The peer never writes, so the 30 ms receive time-out expires on the first step.
  socket_.SetTimeouts(30, 30);
  try {
    socket_.HandleReceive();
    ADD_FAILURE() << "no time-out";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  EXPECT_EQ(-1, socket_.GetSocket());
}

TEST_F(DataSocketTest, PeerThatStopsReadingTimesOutTheSend) {
  socket_.SetTimeouts(50, 50);
  // The peer never reads, so the socket buffers fill and the 50 ms send time-out expires before 8
  // MiB are sent.
  const std::vector<uint8_t> big(8 * 1024 * 1024, 0x44);
  try {
    socket_.SendAll(HXBlob(big.data(), static_cast<uint32_t>(big.size())));
    ADD_FAILURE() << "no time-out";
  } catch (const HXComException& e) {
    EXPECT_STREQ("Timed out waiting for the server.", e.GetMessageText());
  }
  EXPECT_EQ(-1, socket_.GetSocket());
}

TEST_F(DataSocketTest, BytesArrivingTogetherAreReadInTurnAndFlushDropsThoseReadAhead) {
  // Two packets and junk between them, in one write.
  Bytes stream = PingPacket(1);
  const Bytes junk(100, 0x61);
  const Bytes second = PingPacket(2);
  stream.insert(stream.end(), junk.begin(), junk.end());
  stream.insert(stream.end(), second.begin(), second.end());
  Write(stream);

  // Reading the first packet can read ahead into the junk. Flush(100) must drop exactly the 100
  // junk bytes, including any already read ahead, so that the second packet starts at a header.
  ReceivePackets(1);
  socket_.Flush(100);
  ReceivePackets(2);
  EXPECT_EQ(2, socket_.values[1]);
}

TEST_F(DataSocketTest, EncryptedPacketIsDecryptedBeforeReading) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes packet = PingPacket(-5, true, key);
  // The encrypted part after the 13-byte header comes in whole 16-byte blocks.
  ASSERT_EQ(0u, (packet.size() - 13) % 16);
  socket_.SetKey(key);
  socket_.SetEncrypted(true);
  Write(packet);
  ReceivePackets(1);
  EXPECT_EQ("ping", socket_.verbs[0]);
  EXPECT_EQ(-5, socket_.values[0]);
}

TEST_F(DataSocketTest, RefusedOrFailedPacketLeavesTheMachineReadyForTheNext) {
  socket_.SetEncrypted(true);
  // An encrypted part of 15 bytes is not whole blocks.
  Bytes bad = Header(13 + 15);
  bad.resize(13 + 15, 0x11);
  Write(bad);
  socket_.HandleReceive();
  EXPECT_THROW(socket_.HandleReceive(), HXComPacketException);
  EXPECT_FALSE(socket_.HaveHeader());
  // Both the header flag and the announced size are reset, so the next bytes are read as a new
  // header.
  EXPECT_EQ(0u, socket_.RxPacketSize());

  socket_.SetEncrypted(false);
  socket_.fail_next = true;
  Write(PingPacket(1));
  socket_.HandleReceive();
  // The exception from OnPacketReceived leaves HandleReceive unchanged, and the next packet is
  // still read.
  EXPECT_THROW(socket_.HandleReceive(), HXException);
  Write(PingPacket(2));
  ReceivePackets(2);
  EXPECT_EQ(2, socket_.values[1]);
}

TEST_F(DataSocketTest, FlushReadsInPiecesOfAtMost8192Bytes) {
  hxcom_test::CaptureLog log;
  Write(Bytes(20000, 0x33));
  Write(PingPacket(9));
  socket_.Flush(20000);

  std::vector<int> pieces;
  const std::string text = log.Text();
  const std::string marker = "Received ";
  // Collects the number after each "Received " in the log; 20000 = 8192 + 8192 + 3616.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    pieces.push_back(atoi(text.c_str() + at + marker.size()));
  }
  EXPECT_EQ((std::vector<int>{8192, 8192, 3616}), pieces);
  // Exactly the 20000 bytes went: the packet after them reads whole.
  ReceivePackets(1);
  EXPECT_EQ(9, socket_.values[0]);
}

TEST(DataSocketResponseTest, MatchesTheProtocolFormulaIncludingNegativeChallenges) {
  struct Case {
    int32_t challenge;
    int32_t response;
  };
  // (challenge x 1103515245 + 12345) mod 2147483629, truncating division.
  const Case cases[] = {
      {0, 12345},
      {1, 1103527590},
      {-1, -1103502900},
      {-12345, -1407028433},
      {123456789, 1437155490},
      {2147483647, 535934094},
      {INT32_MIN, -1639424649},
  };
  // For example, challenge 1 gives 1103515245 + 12345 = 1103527590, which is below the modulus;
  // challenge -1 gives -1103515245 + 12345 = -1103502900, whose sign survives truncating division.
  for (const Case& c : cases) {
    EXPECT_EQ(c.response, HXComDataSocket::Response(c.challenge)) << c.challenge;
  }
}

}  // namespace
