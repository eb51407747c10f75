#include "library/hxcom/HXComTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "tests/hxcom/HXComTestUtil.h"

namespace {

using namespace hxcom_test;

// A packet "T", id 1, whose fields after the verb are |fields| (hex) and then
// |filler| bytes of 0x0C (a type no reader accepts, so reading any of them
// as a cell would fail differently from the size check).
Bytes Packet(const std::string& fields, size_t filler = 0) {
  Bytes packet = FromHex("48 58 43 4F 4D | 00 00 00 00 | 01 00 00 00 | 0A 02 00 00 00 54 00");
  const Bytes rest = FromHex(fields);
  packet.insert(packet.end(), rest.begin(), rest.end());
  packet.insert(packet.end(), filler, 0x0C);
  const uint32_t size = static_cast<uint32_t>(packet.size());
  for (int i = 0; i < 4; ++i) {
    packet[5 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  return packet;
}

std::unique_ptr<HXComTable> Decode(HXComDecodePacket& packet) {
  return packet.DecodeTable();
}

// Three columns (Int32, String, Int32) and two rows, the second with a null
// Int32.
const char kThreeByTwo[] =
    "0D 03 00 00 00 | 06 02 00 00 00"
    "0A 03 00 00 00 69 64 00 | 0A 05 00 00 00 6E 61 6D 65 00 | 0A 05 00 00 00 73 65 61 74 00"
    "05 01 00 00 00 | 0A 04 00 00 00 41 6E 6E 00 | 05 09 00 00 00"
    "05 02 00 00 00 | 0A 04 00 00 00 42 65 6E 00 | 85";

TEST(HXComTableTest, ReadsRowsAndCells) {
  HXComDecodePacket packet(ToBlob(Packet(kThreeByTwo)));
  std::unique_ptr<HXComTable> table = Decode(packet);
  EXPECT_EQ(3u, table->GetNumColumns());
  EXPECT_EQ(2u, table->GetNumRows());

  ASSERT_TRUE(table->GetRow());
  EXPECT_EQ(1, table->ColumnByName("id")->AsInteger32());
  EXPECT_STREQ("Ann", table->ColumnByName("name")->AsString());
  EXPECT_EQ(9, table->ColumnByIndex(2)->AsInteger32());

  ASSERT_TRUE(table->GetRow());
  EXPECT_EQ(2, table->ColumnByIndex(0)->AsInteger32());
  EXPECT_STREQ("Ben", table->ColumnByIndex(1)->AsString());
  HXComValue* seat = table->ColumnByName("seat");
  EXPECT_TRUE(seat->IsNull());
  EXPECT_EQ(0, seat->AsInteger32());
  EXPECT_STREQ("", seat->AsString());

  // Past the last row: false, and the last row stays current.
  EXPECT_FALSE(table->GetRow());
  EXPECT_FALSE(table->GetRow());
  EXPECT_STREQ("Ben", table->ColumnByIndex(1)->AsString());
  uint8_t type;
  EXPECT_FALSE(packet.PeekField(&type));
}

TEST(HXComTableTest, NoRows) {
  HXComDecodePacket packet(
      ToBlob(Packet("0D 01 00 00 00 | 06 00 00 00 00 | 0A 02 00 00 00 78 00 | 05 07 00 00 00")));
  std::unique_ptr<HXComTable> table = Decode(packet);
  EXPECT_FALSE(table->GetRow());
  // The table ends where its cells end: the next field reads.
  int32_t next = 0;
  EXPECT_FALSE(packet.DecodeInteger32(&next));
  EXPECT_EQ(7, next);
}

TEST(HXComTableTest, NullNamesAndNullCountsReadAsEmpty) {
  HXComDecodePacket packet(ToBlob(Packet("0D 02 00 00 00 | 86 | 8A | 0A 02 00 00 00 62 00")));
  std::unique_ptr<HXComTable> table = Decode(packet);
  EXPECT_EQ(2u, table->GetNumColumns());
  EXPECT_EQ(0u, table->GetNumRows());
  EXPECT_STREQ("", table->GetColumnName(0));
  EXPECT_STREQ("b", table->GetColumnName(1));
}

TEST(HXComTableTest, UnknownColumnsRaiseWithTheNameOrIndex) {
  HXComDecodePacket packet(ToBlob(Packet(kThreeByTwo)));
  std::unique_ptr<HXComTable> table = Decode(packet);
  ASSERT_TRUE(table->GetRow());
  try {
    table->ColumnByName("Name");
    FAIL() << "no exception";
  } catch (const HXComTableException& e) {
    EXPECT_STREQ("Name", e.GetMessageText());
  }
  try {
    table->ColumnByIndex(3);
    FAIL() << "no exception";
  } catch (const HXComTableException& e) {
    EXPECT_STREQ("3", e.GetMessageText());
  }
  EXPECT_THROW(table->ColumnByIndex(-1), HXComTableException);
  // Unchanged by the failures.
  EXPECT_STREQ("Ann", table->ColumnByName("name")->AsString());
}

TEST(HXComTableTest, FirstOfTwoColumnsWithOneNameWins) {
  HXComDecodePacket packet(
      ToBlob(Packet("0D 02 00 00 00 | 06 01 00 00 00 | 0A 02 00 00 00 61 00 | 0A 02 00 00 00 61 00"
                    "05 01 00 00 00 | 05 02 00 00 00")));
  std::unique_ptr<HXComTable> table = Decode(packet);
  ASSERT_TRUE(table->GetRow());
  EXPECT_EQ(1, table->ColumnByName("a")->AsInteger32());
}

// Counts from the peer held against the bytes it sent. The filler bytes are
// of a type no cell may have, so a table that started reading cells would
// fail with another message; and the field count shows where reading stopped.
struct ClaimCase {
  const char* name;
  const char* fields;
  size_t filler;
  uint32_t fieldsRead;  // verb, TableStart, row count, names
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
  *os << c.name;
}

const ClaimCase kClaims[] = {
    // 65,536 x 65,536 cells claimed in a packet of 1,000 bytes.
    {"HugeInSmallPacket", "0D 00 00 01 00 | 06 00 00 01 00", 1000 - 30, 3},
    // More columns than bytes: refused before a name is read.
    {"ColumnsPastTheEnd", "0D 00 10 00 00 | 06 01 00 00 00", 100, 3},
    // R x C overflows 32 bits but not 64.
    {"ProductOver32Bits", "0D FF FF FF FF | 06 FF FF FF FF", 50, 3},
    // 32 cells fit the 34 bytes after the counts until the two names take 14.
    {"CellsPastTheEnd",
     "0D 02 00 00 00 | 06 10 00 00 00 | 0A 02 00 00 00 61 00 | 0A 02 00 00 00 62 00", 20, 5},
};

class HXComTableClaimTest : public testing::TestWithParam<ClaimCase> {};

TEST_P(HXComTableClaimTest, IsRefusedBeforeAnyCellIsRead) {
  const Bytes wire = Packet(GetParam().fields, GetParam().filler);
  HXComDecodePacket packet(ToBlob(wire));
  try {
    packet.DecodeTable();
    FAIL() << "no exception";
  } catch (const HXComPacketException& e) {
    EXPECT_STREQ("There is not enough data in the decode packet", e.GetMessageText());
    EXPECT_EQ(wire.size(), e.GetPacketData().GetSize());
  }
  EXPECT_EQ(GetParam().fieldsRead, packet.GetFieldIndex());
}

INSTANTIATE_TEST_SUITE_P(Claims,
                         HXComTableClaimTest,
                         testing::ValuesIn(kClaims),
                         [](const testing::TestParamInfo<ClaimCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(HXComTableTest, HugeClaimPacketIsAThousandBytes) {
  EXPECT_EQ(1000u, Packet(kClaims[0].fields, kClaims[0].filler).size());
}

TEST(HXComTableTest, FailureHalfWayPassesOnAndFreesTheCellsRead) {
  // Two cells read, the third is of a refused type (12).
  HXComDecodePacket packet(
      ToBlob(Packet("0D 01 00 00 00 | 06 03 00 00 00 | 0A 02 00 00 00 61 00"
                    "0A 06 00 00 00 68 65 6C 6C 6F 00 | 05 01 00 00 00 | 0C 00 00 00 00")));
  EXPECT_THROW(packet.DecodeTable(), HXComPacketException);
  EXPECT_EQ(7u, packet.GetFieldIndex());
}

TEST(HXComTableTest, WritesTheTableFields) {
  HXComEncodePacket packet("T", 1);
  HXComTable table(&packet);
  table.AddColumn("a", kHXComTypeInteger32);
  table.AddColumn("bc", kHXComTypeInteger32);
  table.Start();
  table.EncodeInteger32(1);
  table.EncodeInteger32(-1);
  table.AddRow();
  table.EncodeInteger32(2);
  table.EncodeInteger32(3);
  table.AddRow();
  table.End();
  packet.EncodeInteger8(9);
  EXPECT_EQ(ToHex(Packet("0D 02 00 00 00 | 06 02 00 00 00 | 0A 02 00 00 00 61 00"
                         "0A 03 00 00 00 62 63 00"
                         "05 01 00 00 00 | 05 FF FF FF FF | 05 02 00 00 00 | 05 03 00 00 00"
                         "01 09")),
            ToHex(packet.GetPacketData(false, nullptr)));
  EXPECT_EQ(2u, table.GetNumRows());
}

TEST(HXComTableTest, EmptyWrittenTableReadsBack) {
  HXComEncodePacket sent("T", 1);
  HXComTable table(&sent);
  table.AddColumn("only", kHXComTypeInteger32);
  table.Start();
  table.End();
  HXComDecodePacket received(sent.GetPacketData(false, nullptr));
  std::unique_ptr<HXComTable> read = received.DecodeTable();
  EXPECT_EQ(1u, read->GetNumColumns());
  EXPECT_STREQ("only", read->GetColumnName(0));
  EXPECT_FALSE(read->GetRow());
}

TEST(HXComTableDeathTest, WritingOutOfOrderStops) {
  HXComEncodePacket packet("T", 1);
  HXComTable table(&packet);
  table.AddColumn("a", kHXComTypeInteger32);
  EXPECT_DEATH(table.AddRow(), "m_CurrentCol == m_NumColumns && m_Started");
  EXPECT_DEATH(table.EncodeInteger32(1), "m_CurrentCol < m_NumColumns");
  EXPECT_DEATH(table.End(), "HXComTable::End: m_Encoding && m_Started");
  table.Start();
  EXPECT_DEATH(table.AddColumn("b", kHXComTypeInteger32), "m_Encoding && !m_Started");
  EXPECT_DEATH(table.AddRow(), "m_CurrentCol == m_NumColumns");
  table.EncodeInteger32(1);
  EXPECT_DEATH(table.EncodeInteger32(2), "m_CurrentCol < m_NumColumns");
  EXPECT_DEATH(table.GetRow(), "!m_Encoding");
}

TEST(HXComTableDeathTest, ReadingBeforeARowStops) {
  HXComDecodePacket packet(ToBlob(Packet(kThreeByTwo)));
  std::unique_ptr<HXComTable> table = Decode(packet);
  EXPECT_DEATH(table->ColumnByIndex(0), "m_CurrentRowIndex != kNoRow");
  EXPECT_DEATH(table->AddColumn("x", 5), "HXComTable::AddColumn: m_Encoding && !m_Started");
}

}  // namespace
