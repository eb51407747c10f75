// RVSerializableOrderedListImpl: the list behind RVSerializableOrderedList,
// records kept in ascending IsGreaterThan order, where a new element goes
// after every element it equals (equal keys keep their order of arrival).
// Held in a vector, so reaching an element by index costs the same wherever
// it stands (a save walks every index). Elements arrive mostly in order (a
// file is stored head to tail), so an element no smaller than the tail is
// appended; any other goes in at the upper bound of its key. A batch (a load,
// an update) is sorted once, stably, and merged, so n elements cost
// n log n, never n squared.
//
// The list owns every element from Add on and destroys it through its virtual
// destructor (RemoveAt, RemoveAll, the destructor). GetAt, GetHead and GetTail
// lend elements: they stay the list's.
//
// No lock: the record that holds the list guards it. Every index is computed
// by the caller from GetCount, so an index out of range is a programming error
// and stops the process with an assertion failure naming the condition.

#ifndef RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLISTIMPL_H_
#define RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLISTIMPL_H_

#include <functional>
#include <memory>
#include <vector>

#include "client/Utilities/RVSerializableIndexedObject.h"
#include "platform/base/check.h"

class RVSerializableOrderedListImpl {
 public:
  RVSerializableOrderedListImpl();
  ~RVSerializableOrderedListImpl();
  RVSerializableOrderedListImpl(const RVSerializableOrderedListImpl&) = delete;
  RVSerializableOrderedListImpl& operator=(const RVSerializableOrderedListImpl&) = delete;

  // Takes ownership of |element| (not null) and inserts it before the first
  // element that is greater, or at the tail.
  void Add(RVSerializableIndexedObject* element);
  void Add(std::unique_ptr<RVSerializableIndexedObject> element);
  // Takes ownership of every element of |elements| (none null) and adds them
  // as many Adds in the vector's order would, in O((n + m) log m) for m new
  // elements. Cannot fail halfway: the list holds all of them or, when
  // memory runs out, none.
  void AddAll(std::vector<std::unique_ptr<RVSerializableIndexedObject>> elements);
  // True when some element IsEqualTo |element|, which is only compared.
  bool Find(const RVSerializableIndexedObject& element) const;
  // 0 <= index < GetCount().
  RVSerializableIndexedObject* GetAt(int index) const;
  unsigned GetCount() const;
  // Null for an empty list (callers check GetCount first).
  RVSerializableIndexedObject* GetHead() const;
  RVSerializableIndexedObject* GetTail() const;
  // Destroys the element at 0 <= index < GetCount().
  void RemoveAt(int index);
  // Destroys the first |count| elements, 0 <= count <= GetCount(), in one
  // move of the rest.
  void RemoveHead(int count);
  // Destroys every element |doomed| picks, keeping the order of the rest;
  // one pass. |doomed| sees each element once, head to tail. Returns how
  // many went.
  int RemoveIf(const std::function<bool(const RVSerializableIndexedObject&)>& doomed);
  // Destroys every element, from the tail to the head.
  void RemoveAll();

 private:
  // Stops the process when |index| is outside the list, naming the caller.
  void CheckIndex(int index,
                  platform::SourceLocation caller = platform::SourceLocation::current()) const;
  // Room for |more| elements beyond the present ones, so that the insertion
  // that follows cannot fail halfway. The room grows by at least half again,
  // so n Adds move the elements O(log n) times, not n times.
  void MakeRoomFor(size_t more);

  std::vector<std::unique_ptr<RVSerializableIndexedObject>> mElements;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEORDEREDLISTIMPL_H_
