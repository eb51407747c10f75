// RVEncryptedFile: a cache file as the daemon writes it, two blobs of an
// RVFile: the SHA-1 digest of the plain archive, then the archive enciphered
// with RijndaelEncrypt under a 16-byte key (AES-128-CBC, zero IV, the cipher
// exactly as long as the archive). Reading deciphers and refuses an archive
// whose digest does not match with "Invalid hash - file corrupted"; nothing
// after the second blob is read.
//
// Belongs to the one operation that opened it. Every failure raises
// HXException: those of RVFile pass on unchanged, any other failure of Read
// or Write becomes "RVEncryptedFile::Read - General exception" or
// "RVEncryptedFile::Write - General exception".

#ifndef RAVELO_CLIENT_UTILITIES_RVENCRYPTEDFILE_H_
#define RAVELO_CLIENT_UTILITIES_RVENCRYPTEDFILE_H_

#include <cstdint>

#include "client/Utilities/FileUtilities.h"
#include "library/hx/Blob.h"
#include "library/mfc/CString.h"

class RVEncryptedFile {
 public:
  // |mode| is kRead or kWrite; kAppend is refused with "Open flag 'kAppend' is
  // invalid with RVEncryptedFile's" before anything is opened. |key| (16
  // bytes, not owned) must outlive the file. |path| is a real path.
  RVEncryptedFile(const CString& path, RVFile::OpenMode mode, const uint8_t* key);
  RVEncryptedFile(const RVEncryptedFile&) = delete;
  RVEncryptedFile& operator=(const RVEncryptedFile&) = delete;

  // Reads the plain archive into |archive|; |archive| is unchanged on failure.
  void Read(HXBlob& archive);
  // Writes the digest and the cipher of |archive|. An empty archive cannot
  // be written.
  void Write(const HXBlob& archive);
  // Puts what was written in place (see RVFile::Close).
  void Close();

 private:
  const uint8_t* mKey;
  RVFile mFile;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVENCRYPTEDFILE_H_
