// RVSerializableOrderedList: an owning list of records of one element type T,
// itself a record: it stores the element count and then each element, head to
// tail, and loads by reading the count and that many elements into the list.
//
// T derives from RVSerializableIndexedObject and has a default constructor.
// GetCount, GetAt and Add give typed access; every element operation (Add,
// Find, GetAt, GetCount, GetHead, GetTail, RemoveAt, RemoveAll) is also
// reached through GetImpl(), whose elements are RVSerializableIndexedObject
// pointers to Ts.
//
// No lock: the record that holds the list guards it.

#ifndef RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLIST_H_
#define RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLIST_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableIndexedObject.h"
#include "client/Utilities/RVSerializableObject.h"
#include "client/Utilities/RVSerializableOrderedListImpl.h"

template <class T>
class RVSerializableOrderedList : public RVSerializableObject {
  static_assert(std::is_base_of_v<RVSerializableIndexedObject, T>,
                "list elements are RVSerializableIndexedObjects");
  static_assert(std::is_default_constructible_v<T>, "list elements are made empty, then loaded");

 public:
  RVSerializableOrderedList() : mImpl(std::make_unique<RVSerializableOrderedListImpl>()) {}
  ~RVSerializableOrderedList() override = default;
  RVSerializableOrderedList(const RVSerializableOrderedList&) = delete;
  RVSerializableOrderedList& operator=(const RVSerializableOrderedList&) = delete;

  RVSerializableOrderedListImpl* GetImpl() const { return mImpl.get(); }

  unsigned GetCount() const { return mImpl->GetCount(); }
  // 0 <= index < GetCount(); lent, the list's.
  T* GetAt(int index) const { return static_cast<T*>(mImpl->GetAt(index)); }
  // In order, after every element it equals.
  void Add(std::unique_ptr<T> element) { mImpl->Add(std::move(element)); }

  // Exchanges the elements of the two lists: a record loads into a fresh
  // list and takes its elements only once the whole archive has been read.
  void Swap(RVSerializableOrderedList& other) noexcept { std::swap(mImpl, other.mImpl); }

  // Loading adds to what the list holds. A count below 1 reads nothing more.
  // When an element fails to load, it is destroyed and the exception passes
  // on; the elements loaded before it stay in the list.
  void Serialize(RVMemoryFile& archive, bool storing) override {
    if (storing) {
      const unsigned count = mImpl->GetCount();
      archive.WriteInt32(static_cast<int32_t>(count));
      for (unsigned i = 0; i < count; ++i) {
        mImpl->GetAt(static_cast<int>(i))->Serialize(archive, true);
      }
      return;
    }
    int32_t count = 0;
    archive.ReadInt32(count);
    // Read whole, then added in one sorted merge: a stored list comes back
    // in order, so loading n elements costs n log n at most.
    std::vector<std::unique_ptr<RVSerializableIndexedObject>> loaded;
    // Room for them all at once, but never for more than the archive could
    // hold: every element takes at least one item of 9 bytes.
    loaded.reserve(static_cast<size_t>(std::clamp<int64_t>(
        count, 0, (archive.GetBuffer().GetSize() - archive.GetPosition()) / 9)));
    try {
      // Every element reads at least one item, so a damaged count ends in a
      // read error at the end of the archive, long before memory runs out.
      for (int32_t i = 0; i < count; ++i) {
        auto element = std::make_unique<T>();
        element->Serialize(archive, false);
        loaded.push_back(std::move(element));
      }
    } catch (...) {
      mImpl->AddAll(std::move(loaded));
      throw;
    }
    mImpl->AddAll(std::move(loaded));
  }

 private:
  std::unique_ptr<RVSerializableOrderedListImpl> mImpl;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLIST_H_
