// CArray: the growable array of 32-bit integers the protocol and session code
// fill and walk by index.
//
// A plain value owned by whoever declares it; no lock (an array shared
// between threads is guarded by its owner's lock). Every index the system
// passes is computed from the array's own size, so an index out of range is a
// programming error: the operation stops the process with an assertion
// failure naming itself and quoting the condition that failed, in every build
// type. The array never reads or writes outside its elements.

#ifndef RAVELO_LIBRARY_MFC_CARRAY_H_
#define RAVELO_LIBRARY_MFC_CARRAY_H_

#include <cstdint>
#include <vector>

#include "platform/base/check.h"

template <class T>
class CArray {
 public:
  CArray() = default;

  int32_t GetSize() const { return static_cast<int32_t>(mElements.size()); }
  int32_t GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return mElements.empty(); }
  void RemoveAll() { mElements.clear(); }

  T GetAt(int32_t nIndex) const {
    RAVELO_CHECK(nIndex >= 0 && nIndex <= GetUpperBound());
    return mElements[static_cast<size_t>(nIndex)];
  }

  void SetAt(int32_t nIndex, T value) {
    RAVELO_CHECK(nIndex >= 0 && nIndex <= GetUpperBound());
    mElements[static_cast<size_t>(nIndex)] = value;
  }

  // The reference is valid until the array next grows.
  T& ElementAt(int32_t nIndex) {
    RAVELO_CHECK(nIndex >= 0 && nIndex <= GetUpperBound());
    return mElements[static_cast<size_t>(nIndex)];
  }

  // Replaces the element at |nIndex|, or appends when |nIndex| is the size;
  // the array grows by at most one element per call.
  void SetAtGrow(int32_t nIndex, T value) {
    RAVELO_CHECK(nIndex >= 0 && nIndex <= GetUpperBound() + 1);
    if (nIndex < GetSize()) {
      SetAt(nIndex, value);
    } else {
      InsertAt(nIndex, value, 1);
    }
  }

  // Inserts |nCount| copies of |value| at |nIndex|, moving later elements up;
  // an index past the end appends. A count of 0 or less changes nothing.
  void InsertAt(int32_t nIndex, T value, int32_t nCount = 1) {
    RAVELO_CHECK(nIndex >= 0);
    if (nCount <= 0) {
      return;
    }
    size_t at = nIndex < GetSize() ? static_cast<size_t>(nIndex) : mElements.size();
    mElements.insert(mElements.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<size_t>(nCount), value);
  }

 private:
  std::vector<T> mElements;
};

#endif  // RAVELO_LIBRARY_MFC_CARRAY_H_
