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
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mfc_internal {

// Always on, unlike assert(): a release build must not walk off the array.
[[noreturn]] inline void ArrayAssertFailed(const char* operation, const char* condition) {
  fprintf(stderr, "Assertion failed: %s: %s\n", operation, condition);
  fflush(stderr);
  abort();
}

}  // namespace mfc_internal

template <class T>
class CArray {
 public:
  CArray() = default;

  int32_t GetSize() const { return static_cast<int32_t>(mElements.size()); }
  int32_t GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return mElements.empty(); }
  void RemoveAll() { mElements.clear(); }

  T GetAt(int32_t nIndex) const {
    Check(nIndex >= 0 && nIndex <= GetUpperBound(), "GetAt", kInArray);
    return mElements[static_cast<size_t>(nIndex)];
  }

  void SetAt(int32_t nIndex, T value) {
    Check(nIndex >= 0 && nIndex <= GetUpperBound(), "SetAt", kInArray);
    mElements[static_cast<size_t>(nIndex)] = value;
  }

  // The reference is valid until the array next grows.
  T& ElementAt(int32_t nIndex) {
    Check(nIndex >= 0 && nIndex <= GetUpperBound(), "ElementAt", kInArray);
    return mElements[static_cast<size_t>(nIndex)];
  }

  // Replaces the element at |nIndex|, or appends when |nIndex| is the size;
  // the array grows by at most one element per call.
  void SetAtGrow(int32_t nIndex, T value) {
    Check(nIndex >= 0 && nIndex <= GetUpperBound() + 1, "SetAtGrow", kInOrAtEnd);
    if (nIndex < GetSize()) {
      SetAt(nIndex, value);
    } else {
      InsertAt(nIndex, value, 1);
    }
  }

  // Inserts |nCount| copies of |value| at |nIndex|, moving later elements up;
  // an index past the end appends. A count of 0 or less changes nothing.
  void InsertAt(int32_t nIndex, T value, int32_t nCount = 1) {
    Check(nIndex >= 0, "InsertAt", kNotNegative);
    if (nCount <= 0) {
      return;
    }
    size_t at = nIndex < GetSize() ? static_cast<size_t>(nIndex) : mElements.size();
    mElements.insert(mElements.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<size_t>(nCount), value);
  }

 private:
  // The texts the failure reports quote, as the checks have always read.
  static constexpr const char* kInArray = "nIndex>=0 && nIndex<=GetUpperBound()";
  static constexpr const char* kInOrAtEnd = "nIndex>=0 && nIndex<=(GetUpperBound()+1)";
  static constexpr const char* kNotNegative = "nIndex>=0";

  static void Check(bool ok, const char* operation, const char* condition) {
    if (!ok) {
      mfc_internal::ArrayAssertFailed(operation, condition);
    }
  }

  std::vector<T> mElements;
};

#endif  // RAVELO_LIBRARY_MFC_CARRAY_H_
