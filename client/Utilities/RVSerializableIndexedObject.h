// RVSerializableIndexedObject: a record that can be an element of an
// RVSerializableOrderedList, which keeps its elements in ascending order and
// finds them by key.
//
// As for every record, its owner guards it.

#ifndef RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEINDEXEDOBJECT_H_
#define RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEINDEXEDOBJECT_H_

#include "client/Utilities/RVSerializableObject.h"

class RVSerializableIndexedObject : public RVSerializableObject {
 public:
  ~RVSerializableIndexedObject() override;

  // True when this element is ordered after |other|.
  virtual bool IsGreaterThan(const RVSerializableIndexedObject& other) const = 0;
  // True when this element has the same key as |other|.
  virtual bool IsEqualTo(const RVSerializableIndexedObject& other) const = 0;

 protected:
  RVSerializableIndexedObject() = default;
  RVSerializableIndexedObject(const RVSerializableIndexedObject&) = default;
  RVSerializableIndexedObject& operator=(const RVSerializableIndexedObject&) = default;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEINDEXEDOBJECT_H_
