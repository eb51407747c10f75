/*
 * Writes a table field into a packet being built, or reads one back. Writing: AddColumn fills
 * m_Columns, Start sends the head with a marked placeholder for the row count, each
 * EncodeInteger32 fills one cell, AddRow checks that the row is full, and End patches the count.
 * Reading: DecodeFromPacket pulls the names and then R×C cells into one flat vector, which GetRow
 * and ColumnByIndex index row by row.
 */
#include "library/hxcom/HXComTable.h"

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "platform/base/check.h"

namespace {

// Means GetRow has not run yet. GetRow starts at 0 and advances only while index + 1 < m_NumRows,
// so it never reaches this value.
constexpr uint32_t kNoRow = UINT32_MAX;

}  // namespace

HXComTable::HXComTable(HXComEncodePacket* packet)
    : m_Encoding(true),
      m_Started(false),
      m_NumRows(0),
      m_NumColumns(0),
      m_CurrentCol(0),
      m_RowCountField(-1),
      m_EncodePacket(packet),
      m_DecodePacket(nullptr),
      m_CurrentRowIndex(kNoRow) {
  RAVELO_CHECK(packet != nullptr);
}

// The counts come from the packet's table head; nothing is read until DecodeFromPacket runs.
HXComTable::HXComTable(uint32_t columns, uint32_t rows, HXComDecodePacket* packet)
    : m_Encoding(false),
      m_Started(false),
      m_NumRows(rows),
      m_NumColumns(columns),
      m_CurrentCol(0),
      m_RowCountField(-1),
      m_EncodePacket(nullptr),
      m_DecodePacket(packet),
      m_CurrentRowIndex(kNoRow) {}

HXComTable::~HXComTable() = default;

void HXComTable::AddColumn(const char* name, uint32_t typeCode) {
  RAVELO_CHECK(m_Encoding && !m_Started);
  RAVELO_CHECK(name != nullptr);
  m_Columns.push_back(Column{CString(name), typeCode});
}

void HXComTable::Start() {
  RAVELO_CHECK(m_Encoding && !m_Started);
  m_Started = true;
  m_NumColumns = static_cast<uint32_t>(m_Columns.size());
  m_CurrentCol = 0;
  m_EncodePacket->EncodeTable(m_NumColumns);
  // Keeps the placeholder's position so End can overwrite it once all rows are known.
  m_RowCountField = m_EncodePacket->MarkField();
  for (const Column& column : m_Columns) {
    m_EncodePacket->EncodeString(column.name, false);
  }
}

void HXComTable::EncodeInteger32(int32_t value) {
  RAVELO_CHECK(m_Encoding && m_Started && m_CurrentCol < m_NumColumns);
  m_EncodePacket->EncodeInteger32(value, false);
  ++m_CurrentCol;
}

void HXComTable::AddRow() {
  // A row counts only when every column has a cell: with 3 columns, three EncodeInteger32 calls
  // must come first.
  RAVELO_CHECK(m_Encoding && m_CurrentCol == m_NumColumns && m_Started);
  m_CurrentCol = 0;
  ++m_NumRows;
}

void HXComTable::End() {
  RAVELO_CHECK(m_Encoding && m_Started);
  // Writes the final count into the placeholder from Start; with no AddRow at all it writes 0.
  m_EncodePacket->EncodeUInteger32(m_NumRows, false, m_RowCountField);
}

void HXComTable::DecodeFromPacket() {
  // Every column name takes at least one byte and every cell one more, so the
  // counts a peer claims are held against the bytes it actually sent before
  // anything is reserved or read.
  const uint64_t cells = uint64_t{m_NumRows} * m_NumColumns;
  const uint64_t left = m_DecodePacket->GetBytesLeft();
  // Example: 100 bytes left and 10 columns leave 90 bytes for cells, so 9 rows pass and 10 rows
  // fail. The subtraction runs only once m_NumColumns <= left, so it cannot wrap.
  if (m_NumColumns > left || cells > left - m_NumColumns) {
    m_DecodePacket->ThrowNotEnoughData();
  }
  m_Columns.reserve(m_NumColumns);
  for (uint32_t i = 0; i < m_NumColumns; ++i) {
    CString name;
    m_DecodePacket->DecodeString(&name);  // a null name stays empty
    m_Columns.push_back(Column{name, 0});
  }
  // Checked again, because names longer than one byte leave fewer bytes than the first estimate
  // assumed.
  if (cells > m_DecodePacket->GetBytesLeft()) {
    m_DecodePacket->ThrowNotEnoughData();
  }
  m_Cells.reserve(static_cast<size_t>(cells));
  for (uint64_t i = 0; i < cells; ++i) {
    m_Cells.push_back(m_DecodePacket->ReadValue());
  }
  m_CurrentRowIndex = kNoRow;
}

bool HXComTable::GetRow() {
  RAVELO_CHECK(!m_Encoding);
  if (m_NumRows == 0) {
    return false;
  }
  // The first call moves to row 0 instead of advancing.
  if (m_CurrentRowIndex == kNoRow) {
    m_CurrentRowIndex = 0;
    return true;
  }
  if (m_CurrentRowIndex + 1 < m_NumRows) {
    ++m_CurrentRowIndex;
    return true;
  }
  return false;
}

HXComValue* HXComTable::ColumnByIndex(int32_t index) {
  RAVELO_CHECK(!m_Encoding && m_CurrentRowIndex != kNoRow);
  if (index < 0 || static_cast<uint32_t>(index) >= m_NumColumns) {
    throw HXComTableException(index);
  }
  // Row-major: row 2, column 1 of a 3-column table is cell 2*3+1 = 7. The product is taken in 64
  // bits so it cannot wrap.
  const uint64_t cell = uint64_t{m_CurrentRowIndex} * m_NumColumns + static_cast<uint32_t>(index);
  return &m_Cells[static_cast<size_t>(cell)];
}

HXComValue* HXComTable::ColumnByName(const char* name) {
  RAVELO_CHECK(!m_Encoding);
  const CString wanted(name);
  for (size_t i = 0; i < m_Columns.size(); ++i) {
    // Exact CString comparison; when names repeat, the first one wins.
    if (m_Columns[i].name == wanted) {
      return ColumnByIndex(static_cast<int32_t>(i));
    }
  }
  throw HXComTableException(wanted);
}

const CString& HXComTable::GetColumnName(uint32_t index) const {
  // Serves writing tables (names from AddColumn) and reading ones (names from the packet) alike.
  RAVELO_CHECK(index < m_Columns.size());
  return m_Columns[index].name;
}
