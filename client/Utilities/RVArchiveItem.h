// SerializeItem: one archive item, written or read, so that a record's
// Serialize names each of its fields once for both directions:
//
//   void CThing::Serialize(RVMemoryFile& archive, bool storing) {
//     SerializeItem(archive, storing, mCount);
//     SerializeItem(archive, storing, mName);
//   }
//
// With |storing| true the value is appended; with false it is read in place,
// and a failed read raises the archive's HXException with the value
// untouched. The item's type follows from the C++ type of the value.
//
// No state; the caller guards the archive and the record.

#ifndef RAVELO_CLIENT_UTILITIES_RVARCHIVEITEM_H_
#define RAVELO_CLIENT_UTILITIES_RVARCHIVEITEM_H_

#include <cstdint>

#include "client/Utilities/RVMemoryFile.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

inline void SerializeItem(RVMemoryFile& archive, bool storing, bool& value) {
  storing ? archive.WriteBool(value) : archive.ReadBool(value);
}

inline void SerializeItem(RVMemoryFile& archive, bool storing, int32_t& value) {
  storing ? archive.WriteInt32(value) : archive.ReadInt32(value);
}

inline void SerializeItem(RVMemoryFile& archive, bool storing, uint32_t& value) {
  storing ? archive.WriteUInt32(value) : archive.ReadUInt32(value);
}

inline void SerializeItem(RVMemoryFile& archive, bool storing, CString& value) {
  storing ? archive.WriteString(value) : archive.ReadString(value);
}

inline void SerializeItem(RVMemoryFile& archive, bool storing, COleDateTime& value) {
  storing ? archive.WriteDateTime(value) : archive.ReadDateTime(value);
}

#endif  // RAVELO_CLIENT_UTILITIES_RVARCHIVEITEM_H_
