/*
 * Reads and writes the digest-then-cipher pair of blobs through one RVFile. It checks the mode
 * before the RVFile opens anything, and turns any failure that is not an HXException into one.
 */
#include "client/Utilities/RVEncryptedFile.h"

#include <utility>

#include "library/hx/Crypt.h"
#include "library/hx/HXException.h"

namespace {

// Runs in the initialiser list ahead of mFile's constructor, so kAppend never opens or creates a
// file.
RVFile::OpenMode CheckedMode(RVFile::OpenMode mode) {
  if (mode == RVFile::kAppend) {
    throw HXException("Open flag 'kAppend' is invalid with RVEncryptedFile's");
  }
  return mode;
}

}  // namespace

RVEncryptedFile::RVEncryptedFile(const CString& path, RVFile::OpenMode mode, const uint8_t* key)
    : mKey(key), mFile(path, CheckedMode(mode)) {}

void RVEncryptedFile::Read(HXBlob& archive) {
  try {
    HXBlob digest;
    HXBlob cipher;
    mFile.ReadBlob(digest);
    mFile.ReadBlob(cipher);
    // Deciphered where it was read: one buffer of the file's size, not two.
    HXBlob plain = RijndaelDecrypt(std::move(cipher), mKey);
    // A digest of another length can never match.
    if (!(Sha1Digest(plain) == digest)) {
      throw HXException("Invalid hash - file corrupted");
    }
    // Assigned only after the digest matched, so |archive| keeps its old contents on any failure.
    archive = std::move(plain);
  } catch (const HXException&) {
    throw;
  } catch (...) {
    throw HXException("RVEncryptedFile::Read - General exception");
  }
}

void RVEncryptedFile::Write(const HXBlob& archive) {
  try {
    const HXBlob digest = Sha1Digest(archive);
    const HXBlob cipher = RijndaelEncrypt(archive.GetData(), archive.GetSize(), mKey);
    // The digest goes first, the order in which Read takes the two blobs back.
    mFile.WriteBlob(digest);
    mFile.WriteBlob(cipher);
  } catch (const HXException&) {
    throw;
  } catch (...) {
    throw HXException("RVEncryptedFile::Write - General exception");
  }
}

void RVEncryptedFile::Close() {
  mFile.Close();
}
