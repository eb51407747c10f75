#include "client/Utilities/RVSerializableOrderedListImpl.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/base/check.h"

RVSerializableOrderedListImpl::RVSerializableOrderedListImpl() = default;

RVSerializableOrderedListImpl::~RVSerializableOrderedListImpl() {
  RemoveAll();
}

void RVSerializableOrderedListImpl::Add(RVSerializableIndexedObject* element) {
  // The element is the list's from the call on, also when it cannot be kept.
  Add(std::unique_ptr<RVSerializableIndexedObject>(element));
}

namespace {

// The list's order as a "less than" for the standard algorithms.
bool Before(const std::unique_ptr<RVSerializableIndexedObject>& left,
            const std::unique_ptr<RVSerializableIndexedObject>& right) {
  return right->IsGreaterThan(*left);
}

}  // namespace

void RVSerializableOrderedListImpl::Add(std::unique_ptr<RVSerializableIndexedObject> element) {
  RAVELO_CHECK(element != nullptr);
  MakeRoomFor(1);
  // After every element it equals: at the tail when the tail is not greater
  // (the usual case), else at the upper bound of its key.
  if (mElements.empty() || !mElements.back()->IsGreaterThan(*element)) {
    mElements.push_back(std::move(element));
    return;
  }
  const auto after = std::upper_bound(mElements.begin(), mElements.end(), element, Before);
  mElements.insert(after, std::move(element));
}

void RVSerializableOrderedListImpl::AddAll(
    std::vector<std::unique_ptr<RVSerializableIndexedObject>> elements) {
  for (const auto& element : elements) {
    RAVELO_CHECK(element != nullptr);
  }
  if (elements.empty()) {
    return;
  }
  // Stable: equal keys keep the order they arrived in, as one Add after
  // another would leave them.
  if (!std::is_sorted(elements.begin(), elements.end(), Before)) {
    std::stable_sort(elements.begin(), elements.end(), Before);
  }
  if (mElements.empty()) {
    // Nothing to merge with: the batch becomes the list.
    mElements = std::move(elements);
    return;
  }
  MakeRoomFor(elements.size());
  const auto middle = static_cast<std::ptrdiff_t>(mElements.size());
  const bool inOrder = mElements.empty() || !mElements.back()->IsGreaterThan(*elements.front());
  std::move(elements.begin(), elements.end(), std::back_inserter(mElements));
  if (!inOrder) {
    // Stable too: what the list held comes before the new elements it
    // equals. The merge may take a buffer; without one it still succeeds,
    // only slower.
    std::inplace_merge(mElements.begin(), mElements.begin() + middle, mElements.end(), Before);
  }
}

void RVSerializableOrderedListImpl::MakeRoomFor(size_t more) {
  const size_t needed = mElements.size() + more;
  if (needed <= mElements.capacity())
    return;
  // reserve gives exactly what it is asked for: asked for one more each
  // time, it would move every element on every Add.
  mElements.reserve(std::max(needed, mElements.capacity() + mElements.capacity() / 2));
}

bool RVSerializableOrderedListImpl::Find(const RVSerializableIndexedObject& element) const {
  return std::any_of(mElements.begin(), mElements.end(),
                     [&](const auto& present) { return present->IsEqualTo(element); });
}

unsigned RVSerializableOrderedListImpl::GetCount() const {
  return static_cast<unsigned>(mElements.size());
}

void RVSerializableOrderedListImpl::CheckIndex(int index, platform::SourceLocation caller) const {
  RAVELO_CHECK_FOR(index >= 0, caller);
  RAVELO_CHECK_FOR(static_cast<size_t>(index) < mElements.size(), caller);
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetAt(int index) const {
  CheckIndex(index);
  return mElements[static_cast<size_t>(index)].get();
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetHead() const {
  return mElements.empty() ? nullptr : mElements.front().get();
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetTail() const {
  return mElements.empty() ? nullptr : mElements.back().get();
}

void RVSerializableOrderedListImpl::RemoveAt(int index) {
  CheckIndex(index);
  // Out of the list before it is destroyed, so a destructor that looks at
  // the list never finds a dangling element.
  std::unique_ptr<RVSerializableIndexedObject> removed =
      std::move(mElements[static_cast<size_t>(index)]);
  mElements.erase(mElements.begin() + index);
}

void RVSerializableOrderedListImpl::RemoveHead(int count) {
  RAVELO_CHECK(count >= 0);
  RAVELO_CHECK(static_cast<size_t>(count) <= mElements.size());
  // Out of the list before they are destroyed, as RemoveAt does.
  std::vector<std::unique_ptr<RVSerializableIndexedObject>> removed(
      std::make_move_iterator(mElements.begin()),
      std::make_move_iterator(mElements.begin() + count));
  mElements.erase(mElements.begin(), mElements.begin() + count);
}

int RVSerializableOrderedListImpl::RemoveIf(
    const std::function<bool(const RVSerializableIndexedObject&)>& doomed) {
  std::vector<std::unique_ptr<RVSerializableIndexedObject>> removed;
  // Room first: the pass below then cannot fail halfway.
  removed.reserve(mElements.size());
  size_t kept = 0;
  for (size_t i = 0; i < mElements.size(); ++i) {
    if (doomed(*mElements[i])) {
      removed.push_back(std::move(mElements[i]));
    } else {
      mElements[kept++] = std::move(mElements[i]);
    }
  }
  mElements.resize(kept);
  return static_cast<int>(removed.size());
}

void RVSerializableOrderedListImpl::RemoveAll() {
  while (!mElements.empty()) {
    std::unique_ptr<RVSerializableIndexedObject> removed = std::move(mElements.back());
    mElements.pop_back();
  }
}
