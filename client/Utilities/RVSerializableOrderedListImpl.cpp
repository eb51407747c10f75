#include "client/Utilities/RVSerializableOrderedListImpl.h"

#include <algorithm>
#include <utility>

#include "platform/check.h"

RVSerializableOrderedListImpl::RVSerializableOrderedListImpl() = default;

RVSerializableOrderedListImpl::~RVSerializableOrderedListImpl() {
  RemoveAll();
}

void RVSerializableOrderedListImpl::Add(RVSerializableIndexedObject* element) {
  // The element is the list's from the call on, also when it cannot be kept.
  Add(std::unique_ptr<RVSerializableIndexedObject>(element));
}

void RVSerializableOrderedListImpl::Add(std::unique_ptr<RVSerializableIndexedObject> element) {
  RAVELO_CHECK(element != nullptr);
  // Room first: the insertion below then cannot fail halfway.
  mElements.reserve(mElements.size() + 1);
  const auto after = std::find_if(mElements.begin(), mElements.end(), [&](const auto& present) {
    return present->IsGreaterThan(*element);
  });
  mElements.insert(after, std::move(element));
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

void RVSerializableOrderedListImpl::RemoveAll() {
  while (!mElements.empty()) {
    std::unique_ptr<RVSerializableIndexedObject> removed = std::move(mElements.back());
    mElements.pop_back();
  }
}
