// RVSerializableObject: the interface of every record the daemon keeps on
// disk. A record writes its fields into an archive in one fixed order and
// reads them back in the same order; RVArchive puts the archive into the
// record's encrypted cache file.
//
// A record has no lock of its own here: its owner guards it and calls
// Serialize while holding its lock.

#ifndef RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEOBJECT_H_
#define RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEOBJECT_H_

class RVMemoryFile;

class RVSerializableObject {
 public:
  virtual ~RVSerializableObject();

  // With |storing| true, appends the record's fields to |archive|; with false,
  // reads them in the same order. A failed read raises the archive's
  // HXException and leaves the fields read before the failure set.
  virtual void Serialize(RVMemoryFile& archive, bool storing) = 0;

 protected:
  RVSerializableObject() = default;
  RVSerializableObject(const RVSerializableObject&) = default;
  RVSerializableObject& operator=(const RVSerializableObject&) = default;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVSERIALIZABLEOBJECT_H_
