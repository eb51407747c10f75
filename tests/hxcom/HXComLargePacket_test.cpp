// A large packet (a reservation list, a prompts table: tens of KiB) builds
// with a few moves of its fields, not one per doubling, and a packet that is
// only sent hands its bytes to the send without a copy.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "tests/support/counted_new.h"

namespace {

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// About 100 KiB of body in some 3,200 fields: a row of a reservation list
// is a handful of short texts and numbers, some scrambled.
constexpr int kRows = 1000;

std::string Name(int row) {
  return "Patron " + std::to_string(100000 + row) + " of the main library";
}

// The names are made beforehand, so that building allocates only for the
// packet.
void BuildList(HXComEncodePacket* packet, const std::vector<std::string>& names) {
  for (int row = 0; row < kRows; ++row) {
    packet->EncodeString(names[static_cast<size_t>(row)].c_str(), row % 3 == 0);
    packet->EncodeInteger32(row, row % 4 == 0);
    packet->EncodeString("Reserved for the reading room, second floor, by the window");
    packet->EncodeInteger32(3600);
  }
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int row = 0; row < kRows; ++row) {
    names.push_back(Name(row));
  }
  return names;
}

TEST(HXComLargePacketTest, ABodyOf100KiBMovesAtMostThreeTimes) {
  const std::vector<std::string> names = Names();
  const HXBlob empty;  // the shared empty blob, made once in a process
  const ravelo_test::AllocationWatch watch;
  HXComEncodePacket packet("GET_RESERVATION_LIST", 7);
  BuildList(&packet, names);
  // Each move of the body takes a blob (its record and its bytes), each move
  // of the field offsets one array: three of each at most.
  EXPECT_LE(watch.News(), 3 * 2 + 3);
  EXPECT_GE(packet.GetPacketData(false, nullptr).GetSize(), 100u * 1024);
  EXPECT_EQ(packet.GetFieldCount(), 1 + 4 * kRows);
}

TEST(HXComLargePacketTest, ATakenPacketGoesToTheSendWithoutACopyAndReadsBackWhole) {
  const std::vector<std::string> names = Names();
  for (bool encrypt : {false, true}) {
    const uint8_t* key = encrypt ? kSessionKey : nullptr;
    HXComEncodePacket reference("GET_RESERVATION_LIST", 7);
    BuildList(&reference, names);
    const HXBlob expected = reference.GetPacketData(encrypt, key);

    HXComEncodePacket packet("GET_RESERVATION_LIST", 7);
    BuildList(&packet, names);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The other end reads into a buffer made beforehand, on a thread started
    // beforehand: nothing it does is counted below.
    std::vector<uint8_t> received(expected.GetSize());
    std::thread reader([&] {
      size_t got = 0;
      while (got < received.size()) {
        const ssize_t count = recv(ends[1], received.data() + got, received.size() - got, 0);
        if (count <= 0) {
          return;
        }
        got += static_cast<size_t>(count);
      }
    });

    const ravelo_test::AllocationWatch watch;
    const HXBlob wire = std::move(packet).TakePacketData(encrypt, key);
    size_t sent = 0;
    while (sent < wire.GetSize()) {
      const ssize_t count = send(ends[0], wire.GetData() + sent, wire.GetSize() - sent, 0);
      ASSERT_GT(count, 0);
      sent += static_cast<size_t>(count);
    }
    EXPECT_EQ(watch.News(), 0) << (encrypt ? "encrypted" : "in clear");

    reader.join();
    close(ends[0]);
    close(ends[1]);
    ASSERT_EQ(wire.GetSize(), expected.GetSize());
    EXPECT_TRUE(HXBlob(received.data(), static_cast<uint32_t>(received.size())) == expected)
        << (encrypt ? "encrypted" : "in clear");

    HXBlob bytes(received.data(), static_cast<uint32_t>(received.size()));
    if (encrypt) {
      HXComDecodePacket::DecryptPacket(&bytes, kSessionKey);
    }
    HXComDecodePacket read(std::move(bytes));
    EXPECT_TRUE(read.IsVerb("GET_RESERVATION_LIST"));
    CString text;
    int32_t number = 0;
    for (int row = 0; row < kRows; ++row) {
      read.DecodeString(&text);
      ASSERT_EQ(std::string(text.c_str()), names[static_cast<size_t>(row)]);
      read.DecodeInteger32(&number);
      ASSERT_EQ(number, row);
      read.DecodeString(&text);
      read.DecodeInteger32(&number);
    }
  }
}

// A small packet's body lies in the packet itself: taking it copies it, as
// GetPacketData does, and gives the same bytes.
TEST(HXComLargePacketTest, ASmallTakenPacketGivesTheSameBytes) {
  HXComEncodePacket reference("checkuser", 9);
  reference.EncodeString("Patron 29384756102", true);
  const HXBlob expected = reference.GetPacketData(true, kSessionKey);
  HXComEncodePacket packet("checkuser", 9);
  packet.EncodeString("Patron 29384756102", true);
  EXPECT_TRUE(std::move(packet).TakePacketData(true, kSessionKey) == expected);
}

}  // namespace
