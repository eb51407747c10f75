/*
 * Tests RVArchive, which saves an RVSerializableObject to a file and loads it back into one. As
 * these tests lay it out, the file is a length word, a 20-byte digest, a length word and the
 * cipher of the serialized archive. A load that fails the digest or length checks never calls
 * Serialize. Saves run the calls open, writes, fsync, close, rename and a folder sync under
 * FaultFileSystem, and a save cut short leaves the old or the new record loadable. Failures return
 * false and log one line; save failures are logged once per file and kind until that file saves
 * again.
 */
#include "client/Utilities/RVArchive.h"

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/ProtocolKeys.h"
#include "platform/base/path_root.h"
#include "tests/client/Utilities/fault_file_system.h"
#include "tests/support/captured_log.h"
#include "tests/support/own_process.h"
#include "tests/support/test_root.h"

namespace {

using ravelo_test::FaultFileSystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteAll(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The log without prefixes.
class RecordingLog : public ravelo_test::CapturedLog {
 public:
  RecordingLog() : CapturedLog(std::nullopt, 0) {}
  // Unregistered before the object stops being one: threads may be writing.
  ~RecordingLog() override { Unregister(); }
};

// Lines with their type letter ("[e] ", "[i] ").
class TypedLog : public HXLog {
 public:
  // The type letter at the start of each line lets Count tell error lines from information lines.
  TypedLog() : HXLog("RVArchiveTest") { SetReportFormat(kFormatType); }
  void Write(const char* text) override { text_ += text; }
  // Restarts one character past each match, so overlapping occurrences are counted too.
  size_t Count(const std::string& part) const {
    size_t count = 0;
    for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1))
      ++count;
    return count;
  }

 private:
  std::string text_;
};

// A record with one field of each kind: its archive is 9 + 12 + 8 + n bytes
// for a name of n characters (35 bytes for six).
class TestRecord : public RVSerializableObject {
 public:
  // Store and load use the same field order. A load stops at the first field it cannot read,
  // keeping the fields read before it.
  void Serialize(RVMemoryFile& archive, bool storing) override {
    ++serializeCalls;
    if (storing) {
      archive.WriteBool(flag);
      archive.WriteInt32(number);
      archive.WriteString(name);
    } else {
      archive.ReadBool(flag);
      archive.ReadInt32(number);
      archive.ReadString(name);
    }
  }

  bool flag = false;
  int32_t number = 0;
  CString name;
  int serializeCalls = 0;
};

// Only the first field of TestRecord.
class FlagOnlyRecord : public RVSerializableObject {
 public:
  void Serialize(RVMemoryFile& archive, bool storing) override {
    // Stores a single bool, so a TestRecord loading this archive fills flag and then runs out at
    // number.
    bool value = true;
    if (storing)
      archive.WriteBool(value);
    else
      archive.ReadBool(value);
  }
};

// The archive of a startup notice as the server sends it by default: UInt32 0,
// an empty text, Int32 0 and four empty texts.
class DefaultStartupNoticeArchive : public RVSerializableObject {
 public:
  void Serialize(RVMemoryFile& archive, bool storing) override {
    // Store-only. Loading into this type would fail the assertion.
    ASSERT_TRUE(storing);
    archive.WriteUInt32(0);
    archive.WriteString("");
    archive.WriteInt32(0);
    for (int i = 0; i < 4; ++i)
      archive.WriteString("");
  }
};

class Throwing : public RVSerializableObject {
 public:
  // Throws a non-HXException from inside Serialize; SaveToFile and LoadFromFile let it through.
  void Serialize(RVMemoryFile&, bool) override { throw std::runtime_error("not ours"); }
};

class EmptyRecord : public RVSerializableObject {
 public:
  // Writes nothing, giving a zero-length archive.
  void Serialize(RVMemoryFile&, bool) override {}
};

class RVArchiveTest : public ::testing::Test {
 protected:
  RVArchiveTest()
      : folder_(ravelo_test::MakeScratchDir()), path_(folder_ + "/com.halvex.ravelo.Test.bin") {}

  TestRecord Record(bool flag, int32_t number, const char* name) {
    TestRecord record;
    record.flag = flag;
    record.number = number;
    record.name = name;
    return record;
  }

  // Loads into a fresh record; false when the load failed.
  bool Load(TestRecord* record) { return RVArchive::LoadFromFile(path_.c_str(), *record); }

  std::string folder_;
  std::string path_;
};

TEST_F(RVArchiveTest, ADefaultStartupNoticeSavesToTheKnownBytes) {
  DefaultStartupNoticeArchive record;
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), record));
  const std::string file = ReadAll(path_);
  // 92 = 4 + 20 + 4 + 64: the digest length, the digest, the cipher length and 64 cipher bytes.
  // The expected bytes fix both the format and the key this process uses.
  ASSERT_EQ(file.size(), 92u);
  EXPECT_EQ(Hex(file),
            "14000000"
            "311fe77f04fb0c5c0de47a627da1cde6715f0249"
            "40000000"
            "39c758df3ba10aeef49b14b0822424f17d915bea742afd6df6b51af1ced9d6389b226dfaf8e29e9b4deb83"
            "4c35278bef6fcf114694e2341f9ece05022680e950");
}

TEST_F(RVArchiveTest, ASavedRecordLoadsBackWithTheSameValues) {
  TestRecord saved = Record(true, -123456, "Caf\xE9!!");  // archive of 35 bytes
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  const std::string file = ReadAll(path_);
  EXPECT_EQ(file.size(), 63u);  // 4 + 20 + 4 + 35
  // Length words are little-endian: 0x14 is 20 for the digest and 0x23 is 35 for the cipher, which
  // is as long as the archive itself.
  EXPECT_EQ(Hex(file.substr(0, 4)), "14000000");
  EXPECT_EQ(Hex(file.substr(24, 4)), "23000000");

  TestRecord loaded;
  ASSERT_TRUE(Load(&loaded));
  EXPECT_TRUE(loaded.flag);
  EXPECT_EQ(loaded.number, -123456);
  EXPECT_EQ(loaded.name, "Caf\xE9!!");
}

TEST_F(RVArchiveTest, DamagedFilesAreRefusedWithTheirErrorAndLoadNothing) {
  TestRecord saved = Record(true, 7, "abcdef");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  const std::string good = ReadAll(path_);
  ASSERT_EQ(good.size(), 63u);

  // Copies the good file with one bit inverted.
  auto flip = [&](size_t byte, int bit) {
    std::string damaged = good;
    damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
    return damaged;
  };
  // The cipher length is replaced with a value far past the end of the file.
  std::string largeCipherLength = good;
  largeCipherLength.replace(24, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  // Claims a 21-byte digest and inserts a byte to make it so. The lengths still fit the file, but
  // the digest no longer matches.
  std::string longDigest = good;
  longDigest.replace(0, 4, std::string("\x15\0\0\0", 4));
  longDigest.insert(24, 1, '\0');

  struct Case {
    const char* name;
    std::string contents;
    const char* error;
  };
  const Case cases[] = {
      {"empty file", "", "Tried to read beyond the end of file."},
      {"one byte short", good.substr(0, good.size() - 1), "Tried to read beyond the end of file."},
      {"only the digest", good.substr(0, 24), "Tried to read beyond the end of file."},
      {"cipher length past the end", largeCipherLength, "Tried to read beyond the end of file."},
      {"flipped cipher bit", flip(40, 3), "Invalid hash - file corrupted"},
      {"flipped digest bit", flip(4, 0), "Invalid hash - file corrupted"},
      {"digest of 21 bytes", longDigest, "Invalid hash - file corrupted"},
  };
  for (const Case& c : cases) {
    WriteAll(path_, c.contents);
    // A fresh log per case, so exactly one line is expected each time.
    RecordingLog log;
    TestRecord record = Record(false, 99, "untouched");
    EXPECT_FALSE(Load(&record)) << c.name;
    // Serialize is never reached, so the record keeps 99 and its name.
    EXPECT_EQ(record.serializeCalls, 0) << c.name;
    EXPECT_EQ(record.number, 99) << c.name;
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{std::string("RVArchive::LoadFromFile - Error: ") + c.error + "\n"})
        << c.name;
  }
}

TEST_F(RVArchiveTest, FlippingAnyBitOfTheCipherIsCaught) {
  TestRecord saved = Record(true, 7, "abcdef");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  const std::string good = ReadAll(path_);
  // Every bit from byte 28, where the cipher starts after 4 + 20 + 4 bytes, through the last byte.
  for (size_t byte = 28; byte < good.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = good;
      damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
      WriteAll(path_, damaged);
      TestRecord record;
      EXPECT_FALSE(Load(&record)) << "byte " << byte << " bit " << bit;
      EXPECT_EQ(record.serializeCalls, 0);
    }
  }
}

TEST_F(RVArchiveTest, BytesAppendedAfterTheCipherAreIgnored) {
  TestRecord saved = Record(true, 5, "tail");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  // Appends what looks like another length-prefixed block. The load reads only the declared cipher
  // length and ignores the rest.
  WriteAll(path_, ReadAll(path_) + std::string("\x05\0\0\0garbage", 11));
  TestRecord loaded;
  ASSERT_TRUE(Load(&loaded));
  EXPECT_EQ(loaded.number, 5);
  EXPECT_EQ(loaded.name, "tail");
}

TEST_F(RVArchiveTest, AnArchiveShorterThanTheRecordKeepsTheFieldsReadBeforeTheFailure) {
  FlagOnlyRecord shorter;
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), shorter));
  RecordingLog log;
  TestRecord record = Record(false, 99, "kept");
  // The digest matches, so fields are read until the archive runs out. flag is set, number keeps
  // 99, and the load still returns false.
  EXPECT_FALSE(Load(&record));
  EXPECT_TRUE(record.flag);  // read before the failure
  EXPECT_EQ(record.number, 99);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "RVArchive::LoadFromFile - Error: Read error - insufficent data\n"});
}

TEST_F(RVArchiveTest, AnItemOfAnotherTypeIsRefused) {
  DefaultStartupNoticeArchive other;  // starts with a UInt32, not a bool
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), other));
  RecordingLog log;
  TestRecord record;
  EXPECT_FALSE(Load(&record));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "RVArchive::LoadFromFile - Error: Invalid type read from file\n"});
}

TEST_F(RVArchiveTest, AMissingFileIsReportedWithItsPath) {
  RecordingLog log;
  TestRecord record;
  EXPECT_FALSE(Load(&record));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"RVArchive::LoadFromFile - Error: Failed to open "
                                                  "file " +
                                                  path_ + ": No such file or directory.\n"});
}

TEST_F(RVArchiveTest, AFailedSaveReturnsFalseAndThePreviousFileStillLoads) {
  struct Case {
    const char* op;
    int occurrence;
    int error;
  };
  // A full save: open, four writes, fsync, close, rename, open folder, fsync
  // folder, close folder.
  const Case cases[] = {
      {"open", 1, ENOSPC}, {"write", 1, ENOSPC},  {"write", 2, EIO}, {"write", 4, ENOSPC},
      {"fsync", 1, EIO},   {"fsync", 1, ENOSPC},  {"close", 1, EIO}, {"close", 1, ENOSPC},
      {"rename", 1, EIO},  {"rename", 1, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.occurrence) + " " + strerror(c.error));
    TestRecord old = Record(false, 1, "old");
    ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), old));
    {
      FaultFileSystem fs;
      fs.FailAt(c.op, c.occurrence, c.error);
      RecordingLog log;
      TestRecord fresh = Record(true, 2, "new");
      // Serialize runs once before the failing call, and exactly one error line is logged.
      EXPECT_FALSE(RVArchive::SaveToFile(path_.c_str(), fresh));
      EXPECT_EQ(fresh.serializeCalls, 1);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].rfind("RVArchive::SaveToFile - Error: ", 0), 0u) << log.lines()[0];
    }
    TestRecord loaded;
    // The old record still loads whole with its values.
    ASSERT_TRUE(Load(&loaded));
    EXPECT_EQ(loaded.number, 1);
    EXPECT_EQ(loaded.name, "old");
  }
}

TEST_F(RVArchiveTest, ASaveCutShortAtAnyStepLeavesTheOldOrTheNewRecord) {
  TestRecord old = Record(false, 1, "old");
  TestRecord fresh = Record(true, 2, "new");
  size_t steps;
  {
    FaultFileSystem fs;
    ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), fresh));
    steps = fs.calls().size();
  }
  // Stop runs through steps inclusive; stopping at steps, past the last call, is an uncut save.
  for (size_t stop = 0; stop <= steps; ++stop) {
    ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), old));
    bool saved;
    {
      FaultFileSystem fs;
      fs.StopAt(static_cast<int>(stop));
      saved = RVArchive::SaveToFile(path_.c_str(), fresh);
    }
    // Only the last step, closing the folder after syncing it, cannot undo
    // what is on the disk.
    EXPECT_EQ(saved, stop + 1 >= steps) << "stopped at step " << stop;
    TestRecord loaded;
    ASSERT_TRUE(Load(&loaded)) << "stopped at step " << stop;
    EXPECT_TRUE(loaded.number == 1 || loaded.number == 2) << "stopped at step " << stop;
    EXPECT_EQ(loaded.name, loaded.number == 1 ? "old" : "new");
    // A save that reported success is on disk.
    if (saved) {
      EXPECT_EQ(loaded.number, 2);
    }
  }
}

// A cache file that cannot be saved is an error, logged once per file and
// kind of failure, and again only after a save of that file has succeeded.
TEST_F(RVArchiveTest, AFailingSaveIsAnErrorLoggedOncePerFileAndKind) {
  // missing sits in a folder that does not exist, other is a second file in that folder, and
  // notFolder uses path_, a regular file, as if it were a folder.
  const std::string missing = folder_ + "/gone/com.halvex.ravelo.Test.bin";
  const std::string other = folder_ + "/gone/com.halvex.ravelo.Other.bin";
  const std::string notFolder = path_ + "/com.halvex.ravelo.Test.bin";
  TestRecord record = Record(true, 2, "new");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), record));  // |path_| is a file now
  TypedLog log;
  struct Step {
    const std::string* path;
    size_t errors;  // error lines so far
  } steps[] = {
      {&missing, 1},   {&missing, 1},   {&missing, 1}, {&other, 2},  // another file
      {&notFolder, 3}, {&notFolder, 3},                              // another kind
  };
  // The second column is the running count of error lines. Repeats of the same file and kind add
  // nothing, while a new file or a new kind adds one.
  for (const Step& step : steps) {
    EXPECT_FALSE(RVArchive::SaveToFile(step.path->c_str(), record));
    EXPECT_EQ(log.Count("[e] RVArchive::SaveToFile - Error: Failed to open file "), step.errors)
        << *step.path;
  }
  // Three error lines in all for six failed saves.
  EXPECT_EQ(log.Count("RVArchive::SaveToFile - Error: "), 3u);
  EXPECT_EQ(log.Count("Failed to open file " + missing + ": No such file or directory."), 1u);
  EXPECT_EQ(log.Count("Failed to open file " + notFolder + ": Not a directory."), 1u);

  // The folder appears: the save succeeds and says so; the next failure of
  // that file is logged again, the other file's is still known.
  std::filesystem::create_directories(folder_ + "/gone");
  EXPECT_TRUE(RVArchive::SaveToFile(missing.c_str(), record));
  // The first success after a logged failure writes one information line. The next success writes
  // none.
  EXPECT_EQ(log.Count("[i] RVArchive::SaveToFile - Saved " + missing + " again."), 1u);
  EXPECT_TRUE(RVArchive::SaveToFile(missing.c_str(), record));
  EXPECT_EQ(log.Count("Saved " + missing + " again."), 1u);
  std::filesystem::remove_all(folder_ + "/gone");
  EXPECT_FALSE(RVArchive::SaveToFile(missing.c_str(), record));
  EXPECT_FALSE(RVArchive::SaveToFile(other.c_str(), record));
  // The success cleared missing, so its failure is logged again. other was never cleared, so its
  // count stays at one.
  EXPECT_EQ(log.Count("Failed to open file " + missing + ": No such file or directory."), 2u);
  EXPECT_EQ(log.Count("Failed to open file " + other + ": No such file or directory."), 1u);
}

TEST_F(RVArchiveTest, AnEmptyArchiveCannotBeSaved) {
  TestRecord old = Record(false, 1, "old");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), old));
  RecordingLog log;
  EmptyRecord empty;
  // A zero-length archive is refused with the unknown file error, and the previous file is left
  // loadable.
  EXPECT_FALSE(RVArchive::SaveToFile(path_.c_str(), empty));
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "RVArchive::SaveToFile - Error: An unknown file error occured.\n"});
  TestRecord loaded;
  EXPECT_TRUE(Load(&loaded));
}

TEST_F(RVArchiveTest, ExceptionsOfOtherKindsPassOn) {
  Throwing record;
  EXPECT_THROW(RVArchive::SaveToFile(path_.c_str(), record), std::runtime_error);
  TestRecord saved = Record(true, 1, "x");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  EXPECT_THROW(RVArchive::LoadFromFile(path_.c_str(), record), std::runtime_error);
}

TEST_F(RVArchiveTest, DeleteFileRemovesTheCacheFileAndAcceptsAMissingOne) {
  const std::string cachePath = RVCachePath(kClientPromptsFileName).GetPath().ToUtf8();
  // Creates the cache folder so the save's open can succeed.
  std::filesystem::create_directories(std::filesystem::path(cachePath).parent_path());
  TestRecord saved = Record(true, 1, "x");
  ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(kClientPromptsFileName), saved));
  ASSERT_TRUE(std::filesystem::exists(cachePath));
  RVArchive::DeleteFile(kClientPromptsFileName);
  EXPECT_FALSE(std::filesystem::exists(cachePath));
  // A second delete of the now missing file must not throw.
  RVArchive::DeleteFile(kClientPromptsFileName);
}

// The keys are read once per process: the test's body runs in a child of its
// own (a death test's, which starts this binary again for this test alone),
// so it sees the keys file first whatever ran before it.
TEST_F(RVArchiveTest, TheCacheKeyComesFromTheKeysFile) {
  // The keys are read once per process: the first read must be this case's.
  RAVELO_TEST_IN_OWN_PROCESS();
  // Writes a property list whose Cache Key string has 16 characters, with mode 0600, at the keys
  // file path.
  ravelo_test::WriteFileUnderRoot(
      ProtocolKeys::kKeysFilePath,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>Cache Key</key><string>another 16 chars</string>"
      "</dict></plist>\n",
      0600);
  // The key is those 16 characters taken as raw bytes.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(ProtocolKeys::Get().cacheKey.data()), 16),
            "another 16 chars");

  DefaultStartupNoticeArchive notice;
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), notice));
  const std::string file = ReadAll(path_);
  ASSERT_EQ(file.size(), 92u);
  // Same digest, another cipher.
  EXPECT_EQ(Hex(file.substr(4, 20)), "311fe77f04fb0c5c0de47a627da1cde6715f0249");
  // The cipher differs from the one in ADefaultStartupNoticeSavesToTheKnownBytes, while the digest
  // stays the same, so the digest does not depend on the cache key.
  EXPECT_NE(Hex(file.substr(28, 16)), "39c758df3ba10aeef49b14b0822424f1");

  TestRecord saved = Record(true, 3, "key");
  ASSERT_TRUE(RVArchive::SaveToFile(path_.c_str(), saved));
  TestRecord loaded;
  // A save and a load under the new key round-trip.
  ASSERT_TRUE(Load(&loaded));
  EXPECT_EQ(loaded.name, "key");
}

}  // namespace
