// RVFile: a file of length-prefixed blobs (a 4-byte little-endian length, then
// the bytes), the container of the encrypted cache files. RVFileImpl does the
// work; RVFile owns one and forwards to it.
//
// A file opened kWrite never changes the file at its path until Close: the
// blobs go to a new file beside it (mode 0600, created exclusively, never
// through a symbolic link), which Close syncs, closes and renames over the
// old one before syncing the folder. A write that fails, or a file destroyed
// without Close, removes the new file and leaves the old one as it was, so a
// reader always finds either the old or the new contents whole.
//
// Every failure raises HXException: "Failed to open file %s: %s.", "Tried to
// read beyond the end of file." (also for a length word larger than the rest
// of the file, checked before anything is allocated), "An unknown file error
// occured." (a failed read or write, followed by the system's reason, "An
// unknown file error occured. No space left on device.", and any blob of
// length 0), and the
// failures of Close and Remove, which name the step and the system's text.
//
// An RVFile belongs to the one operation that opened it. All file-system calls
// go through RVFileSystem::Get().

#ifndef RAVELO_CLIENT_UTILITIES_FILEUTILITIES_H_
#define RAVELO_CLIENT_UTILITIES_FILEUTILITIES_H_

#include <cstdint>
#include <string>

#include "library/hx/Blob.h"
#include "library/mfc/CString.h"

class RVFileImpl;

class RVFile {
 public:
  enum OpenMode : uint32_t {
    kAppend = 0,  // created when missing, mode 0600; blobs go at the end
    kRead = 1,
    kWrite = 2,  // replaces the file whole at Close
  };

  // |path| is a real path (already under the path root), as UTF-8 text.
  RVFile(const CString& path, OpenMode mode);
  ~RVFile();
  RVFile(const RVFile&) = delete;
  RVFile& operator=(const RVFile&) = delete;

  // Reads the next blob into |blob|.
  void ReadBlob(HXBlob& blob);
  // Appends |blob| with its length word.
  void WriteBlob(const HXBlob& blob);
  // Makes what was written durable and, for kWrite, puts it in place of the
  // old file. Raises when any step fails; the file is closed either way.
  void Close();

  // Removes the file at |path|.
  static void Remove(const CString& path);

  // Removes, in |folder| (a real path), the new files of saves that were cut
  // short: regular files named |prefix|...".tmp.<pid>.<n>" whose process no
  // longer runs. Files of a running process, this one included, stay.
  // Returns how many were removed; raises nothing.
  static int RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& prefix);

 private:
  RVFileImpl* mImpl;
};

class RVFileImpl {
 public:
  RVFileImpl(const CString& path, uint32_t mode);
  ~RVFileImpl();
  RVFileImpl(const RVFileImpl&) = delete;
  RVFileImpl& operator=(const RVFileImpl&) = delete;

  void ReadBlob(HXBlob& blob);
  void WriteBlob(const HXBlob& blob);
  void Close();
  static void Remove(const CString& path);

 private:
  // |error|: the errno of the failed call, whose text follows the unknown
  // file error's; 0 when there is none.
  [[noreturn]] static void ThrowFileError(bool atEndOfFile, int error = 0);
  [[noreturn]] void ThrowSystemError(const char* step, int error) const;
  // Reads up to |count| bytes; fewer only at the end of the file.
  size_t ReadFully(void* buffer, size_t count);
  void WriteFully(const void* buffer, size_t count);
  // Closes the descriptor and, for kWrite, removes the new file.
  void Abandon();

  std::string mPath;
  // kWrite: the new file that Close renames over mPath.
  std::string mTemporaryPath;
  uint32_t mMode;
  int mFileDescriptor;
  // kRead: the file's size when opened, and how far it has been read, so a
  // length word can be checked against what is left.
  uint64_t mFileSize;
  uint64_t mOffset;
};

#endif  // RAVELO_CLIENT_UTILITIES_FILEUTILITIES_H_
