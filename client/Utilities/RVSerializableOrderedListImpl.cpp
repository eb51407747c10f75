#include "client/Utilities/RVSerializableOrderedListImpl.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Always on: a release build must not walk off the list.
[[noreturn]] void ListAssertFailed(const char* operation, const char* condition) {
  fprintf(stderr, "Assertion failed: %s: %s\n", operation, condition);
  fflush(stderr);
  abort();
}

}  // namespace

RVSerializableOrderedListImpl::RVSerializableOrderedListImpl() : mHead(nullptr), mTail(nullptr) {}

RVSerializableOrderedListImpl::~RVSerializableOrderedListImpl() {
  RemoveAll();
}

void RVSerializableOrderedListImpl::Add(RVSerializableIndexedObject* element) {
  if (element == nullptr) {
    ListAssertFailed("RVSerializableOrderedListImpl::Add", "Element != NULL");
  }
  Node* after = mHead;
  while (after != nullptr && !after->element->IsGreaterThan(*element)) {
    after = after->next;
  }
  Node* node;
  try {
    node = new Node{element, nullptr, after};
  } catch (...) {
    // The element is the list's from the call on, also when it cannot be kept.
    delete element;
    throw;
  }
  if (after == nullptr) {
    node->previous = mTail;
    if (mTail != nullptr) {
      mTail->next = node;
    } else {
      mHead = node;
    }
    mTail = node;
    return;
  }
  node->previous = after->previous;
  if (after->previous != nullptr) {
    after->previous->next = node;
  } else {
    mHead = node;
  }
  after->previous = node;
}

bool RVSerializableOrderedListImpl::Find(const RVSerializableIndexedObject& element) const {
  for (Node* node = mHead; node != nullptr; node = node->next) {
    if (node->element->IsEqualTo(element)) {
      return true;
    }
  }
  return false;
}

unsigned RVSerializableOrderedListImpl::GetCount() const {
  unsigned count = 0;
  for (Node* node = mHead; node != nullptr; node = node->next) {
    ++count;
  }
  return count;
}

RVSerializableOrderedListImpl::Node* RVSerializableOrderedListImpl::NodeAt(
    int index,
    const char* operation) const {
  if (index < 0) {
    ListAssertFailed(operation, "Index >= 0");
  }
  Node* node = mHead;
  for (int i = 0; i < index && node != nullptr; ++i) {
    node = node->next;
  }
  if (node == nullptr) {
    ListAssertFailed(operation, "Index < GetCount()");
  }
  return node;
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetAt(int index) const {
  return NodeAt(index, "RVSerializableOrderedListImpl::GetAt")->element;
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetHead() const {
  return mHead != nullptr ? mHead->element : nullptr;
}

RVSerializableIndexedObject* RVSerializableOrderedListImpl::GetTail() const {
  return mTail != nullptr ? mTail->element : nullptr;
}

void RVSerializableOrderedListImpl::RemoveAt(int index) {
  Node* node = NodeAt(index, "RVSerializableOrderedListImpl::RemoveAt");
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else {
    mHead = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else {
    mTail = node->previous;
  }
  delete node->element;
  delete node;
}

void RVSerializableOrderedListImpl::RemoveAll() {
  // Unlinked before it is destroyed, so a destructor that looks at the list
  // never finds a dangling element.
  while (mTail != nullptr) {
    Node* node = mTail;
    mTail = node->previous;
    if (mTail != nullptr) {
      mTail->next = nullptr;
    } else {
      mHead = nullptr;
    }
    delete node->element;
    delete node;
  }
}
