// HXComTable: the table field of a packet, named columns and rows of cells.
// The servers send their lists this way (client prompts, access periods,
// reservations, the database server's catalogues) and the daemon sends its
// list of reservation ids.
//
// On the wire: a TableStart field with the column count C, a UInt32 row count
// R, C String column names, then R x C cells row by row, each of any type 1 to
// 11 or null. Column types are not sent; each cell carries its own.
//
// A writing table appends its fields to a packet being built (AddColumn...,
// Start, a cell per column and AddRow per row, End); a reading table is made
// by HXComDecodePacket::DecodeTable and owns its cells. The row and column
// counts come from the peer: a table whose cells cannot fit in the bytes left
// is refused before anything is reserved or read.
//
// Belongs to the thread that owns its packet; the packet is not owned and
// must outlive a writing table. Misuse of the writing sequence stops the
// process with an assertion.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMTABLE_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMTABLE_H_

#include <cstdint>
#include <vector>

#include "library/hxcom/HXComValue.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;

class HXComTable {
 public:
  // An empty table to be written into |packet|.
  explicit HXComTable(HXComEncodePacket* packet);
  virtual ~HXComTable();
  HXComTable(const HXComTable&) = delete;
  HXComTable& operator=(const HXComTable&) = delete;

  // Writing. |typeCode| is kept for the writer only; it is never sent.
  void AddColumn(const char* name, uint32_t typeCode);
  // Appends the table's head, a placeholder for the row count and the column
  // names.
  void Start();
  // The next cell of the current row.
  void EncodeInteger32(int32_t value);
  // Ends a full row.
  void AddRow();
  // Fills in the row count.
  void End();

  // Reading. Moves to the next row (the first call to row 0); false when there
  // are no rows or the current row is the last one, which then stays current.
  bool GetRow();
  // The cell of the current row in column |index|, owned by the table. Raises
  // HXComTableException for an index outside the columns.
  HXComValue* ColumnByIndex(int32_t index);
  // The cell in the first column named exactly |name| (case counts). Raises
  // HXComTableException carrying the name when there is none.
  HXComValue* ColumnByName(const char* name);

  uint32_t GetNumRows() const { return m_NumRows; }
  uint32_t GetNumColumns() const { return m_NumColumns; }
  // The name of column |index| (below GetNumColumns()).
  const CString& GetColumnName(uint32_t index) const;

 private:
  friend class HXComDecodePacket;

  struct Column {
    CString name;
    uint32_t type;
  };

  // A table of |columns| x |rows| to be read from |packet|.
  HXComTable(uint32_t columns, uint32_t rows, HXComDecodePacket* packet);
  // Reads the column names and the cells; raises the packet's failures.
  void DecodeFromPacket();

  bool m_Encoding;
  bool m_Started;
  uint32_t m_NumRows;
  uint32_t m_NumColumns;
  uint32_t m_CurrentCol;
  int32_t m_RowCountField;
  std::vector<Column> m_Columns;
  HXComEncodePacket* m_EncodePacket;
  HXComDecodePacket* m_DecodePacket;
  // Row by row, kept as plain values (see HXComValue): no allocation per
  // cell.
  std::vector<HXComValue> m_Cells;
  // -1 (all bits) before the first GetRow.
  uint32_t m_CurrentRowIndex;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMTABLE_H_
