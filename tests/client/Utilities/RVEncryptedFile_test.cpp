/*
 * Checks the on-disk layout of RVEncryptedFile and its failure cases. Save writes one blob under a
 * key and closes the file, and each test then reads the raw bytes or reopens the file for reading.
 * A written file holds two length-prefixed parts: a SHA-1 digest of the archive, then the Rijndael
 * cipher of the archive. Reading decrypts the cipher and checks it against the stored digest, so a
 * wrong key is caught as a hash mismatch. Append mode is refused when the file is constructed.
 */
#include "client/Utilities/RVEncryptedFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "library/hx/Crypt.h"
#include "library/hx/HXException.h"
#include "tests/support/test_root.h"

namespace {

// Two different 16-byte keys, so that a file written under one can be read back under the other.
const uint8_t kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
const uint8_t kOtherKey[16] = {'f', 'e', 'd', 'c', 'b', 'a', '9', '8',
                               '7', '6', '5', '4', '3', '2', '1', '0'};

class RVEncryptedFileTest : public ::testing::Test {
 protected:
  // Each fixture gets a fresh scratch directory, so the file is absent until Save or a constructor
  // creates it.
  RVEncryptedFileTest() : path_(ravelo_test::MakeScratchDir() + "/cache.bin") {}

  // Writes the whole plaintext as one blob and closes the file before any test reads it back.
  void Save(const std::string& plain, const uint8_t* key) {
    RVEncryptedFile file(path_.c_str(), RVFile::kWrite, key);
    file.Write(HXBlob(plain.data(), static_cast<uint32_t>(plain.size())));
    file.Close();
  }

  std::string path_;
};

// The constructor throws for kAppend before anything is created, so no file exists afterwards.
TEST_F(RVEncryptedFileTest, AppendIsRefusedBeforeAnythingIsOpened) {
  try {
    RVEncryptedFile file(path_.c_str(), RVFile::kAppend, kKey);
    FAIL() << "no exception";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "Open flag 'kAppend' is invalid with RVEncryptedFile's");
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(RVEncryptedFileTest, TheFileIsTheDigestThenTheCipherOfTheArchive) {
  // The text is 37 bytes, which is not a multiple of 16, so the archive length cannot be taken
  // from the cipher's block count.
  const std::string plain = "an archive of 37 bytes, not 16-whole.";
  Save(plain, kKey);
  const HXBlob archive(plain.data(), static_cast<uint32_t>(plain.size()));
  const HXBlob digest = Sha1Digest(archive);
  const HXBlob cipher = RijndaelEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), kKey);
  // Each part is preceded by a four-byte little-endian length: 0x14 (20) for the SHA-1 digest, and
  // 0x25 (37) for the archive's own length rather than the cipher's size.
  std::string expected("\x14\0\0\0", 4);
  expected.append(reinterpret_cast<const char*>(digest.GetData()), digest.GetSize());
  expected.append(std::string("\x25\0\0\0", 4));
  expected.append(reinterpret_cast<const char*>(cipher.GetData()), cipher.GetSize());
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot(path_.substr(ravelo_test::TestRoot().size())), expected);

  // Reopening under the same key decrypts the cipher and gives back exactly the original 37 bytes.
  RVEncryptedFile file(path_.c_str(), RVFile::kRead, kKey);
  HXBlob read;
  file.Read(read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.GetData()), read.GetSize()), plain);
}

// Under the wrong key, decryption yields bytes whose digest does not match, so Read throws.
TEST_F(RVEncryptedFileTest, AnotherKeyFailsTheDigestAndLeavesTheArchive) {
  Save("written under one key", kKey);
  RVEncryptedFile file(path_.c_str(), RVFile::kRead, kOtherKey);
  HXBlob archive("kept", 4);
  try {
    file.Read(archive);
    FAIL() << "no exception";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "Invalid hash - file corrupted");
  }
  // Read throws before it assigns, so the caller's blob keeps its earlier four bytes.
  EXPECT_EQ(archive.GetSize(), 4u);
}

}  // namespace
