/*
 * Tests RVFile, which stores blobs each preceded by a four-byte little-endian length. A kWrite
 * save goes to a new temporary file beside the target, is synced, and only Close renames it over
 * the target and syncs the folder. A FaultFileSystem placed on the stack records each system call
 * and can fail or stop one. The tests use it to show that every failure leaves the old file or the
 * new one whole, with no temporary file left behind. Reads are checked against damaged files, and
 * RemoveAbandonedTemporaryFiles against names left by processes that have ended.
 */
#include "client/Utilities/FileUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/HXException.h"
#include "tests/client/Utilities/fault_file_system.h"
#include "tests/support/test_root.h"

namespace {

using ravelo_test::FaultFileSystem;

// Exact HXException texts. Several cases expect the system's reason appended after a space.
constexpr char kEndOfFile[] = "Tried to read beyond the end of file.";
constexpr char kUnknownError[] = "An unknown file error occured.";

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

HXBlob Blob(const std::string& bytes) {
  return HXBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::string Text(const HXBlob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// Returns the HXException message, or an empty string if nothing was thrown. Exceptions of other
// types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HXException& e) {
    return e.GetMessageText();
  }
  return "";
}

// Sorted so the comparison does not depend on directory order. Tests use it to show that no
// temporary file is left in the folder.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RVFileTest : public ::testing::Test {
 protected:
  // Each test gets a scratch folder of its own, so FolderEntries sees only what that test made.
  RVFileTest() : folder_(ravelo_test::MakeScratchDir()), path_(folder_ + "/blobs.bin") {}

  // Writes |blobs| with kWrite and closes.
  void Save(const std::vector<std::string>& blobs) {
    RVFile file(path_.c_str(), RVFile::kWrite);
    for (const std::string& blob : blobs)
      file.WriteBlob(Blob(blob));
    // Close is what puts the new file in place. Without it the target keeps its old bytes, as
    // AFileLeftWithoutCloseChangesNothing shows.
    file.Close();
  }

  std::string folder_;
  std::string path_;
};

TEST_F(RVFileTest, BlobsAreLengthPrefixedAndReadBackInTurn) {
  Save({"abc", std::string("\0\x01\xFF", 3)});
  // (4 + 3) + (4 + 3) = 14 bytes. The zero byte inside the second blob shows that blob length
  // comes from the count, not from a terminator.
  EXPECT_EQ(ReadAll(path_), std::string("\x03\0\0\0abc\x03\0\0\0\0\x01\xFF", 14));

  RVFile file(path_.c_str(), RVFile::kRead);
  HXBlob first, second, third;
  file.ReadBlob(first);
  file.ReadBlob(second);
  EXPECT_EQ(Text(first), "abc");
  EXPECT_EQ(Text(second), std::string("\0\x01\xFF", 3));
  // A read past the last blob throws kEndOfFile rather than returning an empty blob.
  EXPECT_EQ(ErrorOf([&] { file.ReadBlob(third); }), kEndOfFile);
}

TEST_F(RVFileTest, WriteReplacesTheOldFileOnlyAtClose) {
  Save({"old"});
  {
    RVFile file(path_.c_str(), RVFile::kWrite);
    file.WriteBlob(Blob("new contents"));
    // Before Close the target still holds the old bytes, because the new data sits in the
    // temporary file.
    EXPECT_EQ(ReadAll(path_), std::string("\x03\0\0\0old", 7));
    file.Close();
  }
  EXPECT_EQ(ReadAll(path_), std::string("\x0C\0\0\0new contents", 16));
  struct stat info;
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The result is a regular file of mode 0600, and no temporary name is left beside it.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"blobs.bin"}));
}

TEST_F(RVFileTest, AFileLeftWithoutCloseChangesNothing) {
  Save({"old"});
  {
    RVFile file(path_.c_str(), RVFile::kWrite);
    // Leaving scope without Close removes the temporary file and leaves the target as it was.
    file.WriteBlob(Blob("new"));
  }
  EXPECT_EQ(ReadAll(path_), std::string("\x03\0\0\0old", 7));
  EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"blobs.bin"}));
}

TEST_F(RVFileTest, ASymbolicLinkAtThePathIsReplacedNotFollowed) {
  const std::string victim = folder_ + "/victim";
  WriteAll(victim, "precious");
  // path_ starts out as a link to victim.
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  // The rename replaces the link itself, so victim keeps its bytes and path_ becomes a regular
  // file.
  Save({"data"});
  EXPECT_EQ(ReadAll(victim), "precious");
  struct stat info;
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadAll(path_), std::string("\x04\0\0\0data", 8));
}

TEST_F(RVFileTest, ASaveWritesANewPrivateFileSyncsItRenamesItAndSyncsTheFolder) {
  FaultFileSystem fs;
  Save({"ab", "cd"});
  // Two blobs take four writes, a length word and a body each. The second open, fsync and close
  // act on the folder, so that the rename itself reaches the disk.
  EXPECT_EQ(fs.ops(), (std::vector<std::string>{"open", "write", "write", "write", "write", "fsync",
                                                "close", "rename", "open", "fsync", "close"}));
  const FaultFileSystem::Call& create = fs.calls()[0];
  // The temporary name is path_ followed by a dot and more.
  EXPECT_EQ(create.path.rfind(path_ + ".", 0), 0u) << create.path;
  // Exclusive create without following links means an existing name or link at the temporary path
  // makes the open fail rather than be written through. There is no O_TRUNC, and the mode is 0600.
  EXPECT_EQ(create.flags & (O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_ACCMODE),
            O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY);
  EXPECT_EQ(create.flags & O_TRUNC, 0);
  EXPECT_EQ(create.mode, 0600u);
  // Call 7 is the rename, and its source is the file just written.
  EXPECT_EQ(fs.calls()[7].path, create.path);  // the rename's source
  // Call 8 opens the containing folder with O_DIRECTORY so it can be synced.
  EXPECT_EQ(fs.calls()[8].path, folder_);
  EXPECT_NE(fs.calls()[8].flags & O_DIRECTORY, 0);
}

TEST_F(RVFileTest, AFailedStepOfASaveLeavesTheOldFile) {
  struct Case {
    const char* op;
    int occurrence;
    int error;
    std::string message;
    bool replaced;  // the new file was already in place when the step failed
  };
  const std::string p = path_;
  // Each case fails the given occurrence of one call with that errno. Messages name path_, not the
  // temporary name. The two folder cases come after the rename, so the new contents are already in
  // place when the error is raised.
  const Case cases[] = {
      {"open", 1, EACCES, "Failed to open file " + p + ": Permission denied.", false},
      // A full disk keeps the unknown file error's text and says why.
      {"write", 1, ENOSPC, std::string(kUnknownError) + " No space left on device.", false},
      {"write", 3, EIO, std::string(kUnknownError) + " Input/output error.", false},
      {"write", 4, ENOSPC, std::string(kUnknownError) + " No space left on device.", false},
      {"fsync", 1, EIO, "Failed to sync file " + p + ": Input/output error.", false},
      {"fsync", 1, ENOSPC, "Failed to sync file " + p + ": No space left on device.", false},
      {"close", 1, EIO, "Failed to close file " + p + ": Input/output error.", false},
      {"close", 1, ENOSPC, "Failed to close file " + p + ": No space left on device.", false},
      {"rename", 1, EIO, "Failed to replace file " + p + ": Input/output error.", false},
      {"open", 2, EIO, "Failed to sync the folder of file " + p + ": Input/output error.", true},
      {"fsync", 2, EIO, "Failed to sync the folder of file " + p + ": Input/output error.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.occurrence) + " " + strerror(c.error));
    // Reset to the old contents each time, because the last two cases leave the new file behind.
    Save({"old"});
    {
      FaultFileSystem fs;
      fs.FailAt(c.op, c.occurrence, c.error);
      EXPECT_EQ(ErrorOf([&] { Save({"ab", "cd"}); }), c.message);
    }
    EXPECT_EQ(ReadAll(path_), c.replaced ? std::string("\x02\0\0\0ab\x02\0\0\0cd", 12)
                                         : std::string("\x03\0\0\0old", 7));
    // No case leaves a temporary file, whatever step failed.
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"blobs.bin"}));
  }
}

// First counts the calls of a full save, then for each call index stops the save there and checks
// that the file is wholly one version.
TEST_F(RVFileTest, ASaveCutShortAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  const std::string oldContents("\x03\0\0\0old", 7);
  const std::string newContents("\x02\0\0\0ab\x02\0\0\0cd", 12);
  size_t steps;
  {
    Save({"old"});
    FaultFileSystem fs;
    Save({"ab", "cd"});
    steps = fs.calls().size();
  }
  for (size_t stop = 0; stop < steps; ++stop) {
    Save({"old"});
    {
      FaultFileSystem fs;
      // From call number stop on, the fault system halts the save. Any error raised is ignored,
      // and only the file is checked.
      fs.StopAt(static_cast<int>(stop));
      ErrorOf([&] { Save({"ab", "cd"}); });
    }
    const std::string contents = ReadAll(path_);
    EXPECT_TRUE(contents == oldContents || contents == newContents) << "stopped at step " << stop;
  }
}

TEST_F(RVFileTest, ShortWritesAreCarriedOn) {
  FaultFileSystem fs;
  // Writes are cut short by the fault system, so the six-byte body takes more than one write call.
  // The file must still come out whole.
  fs.LimitWrites(1);
  Save({"abcdef"});
  EXPECT_EQ(ReadAll(path_), std::string("\x06\0\0\0abcdef", 10));
}

TEST_F(RVFileTest, ATakenTemporaryNameIsSkipped) {
  FaultFileSystem fs;
  // The first exclusive create reports EEXIST. The save then tries another temporary name, as the
  // differing paths of the first two calls show.
  fs.FailAt("open", 1, EEXIST);
  Save({"x"});
  EXPECT_EQ(ReadAll(path_), std::string("\x01\0\0\0x", 5));
  EXPECT_NE(fs.calls()[0].path, fs.calls()[1].path);
}

TEST_F(RVFileTest, AnEmptyBlobCannotBeWritten) {
  Save({"old"});
  // A zero-length blob is refused with the unknown error and the old file stays.
  EXPECT_EQ(ErrorOf([&] { Save({""}); }), kUnknownError);
  EXPECT_EQ(ReadAll(path_), std::string("\x03\0\0\0old", 7));
}

// A length word larger than what remains fails with kEndOfFile, even for 4 GiB and 2 GiB claims. A
// zero length raises the unknown error, matching the write side.
TEST_F(RVFileTest, DamagedFilesRaiseTheirErrorWithoutAllocatingWhatTheyClaim) {
  struct Case {
    const char* name;
    std::string contents;
    int blobs;  // read this many
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", 1, kEndOfFile},
      {"length word cut short", std::string("\x03\0\0", 3), 1, kEndOfFile},
      {"body one byte short", std::string("\x04\0\0\0abc", 7), 1, kEndOfFile},
      {"length of 4 GiB",
       std::string("\xFF\xFF\xFF\xFF"
                   "abc",
                   7),
       1, kEndOfFile},
      {"length of 2 GiB",
       std::string("\0\0\0\x80"
                   "abc",
                   7),
       1, kEndOfFile},
      {"blob of length 0", std::string("\0\0\0\0abc", 7), 1, kUnknownError},
      {"second blob missing", std::string("\x01\0\0\0a", 5), 2, kEndOfFile},
      {"second length past the end", std::string("\x01\0\0\0a\x09\0\0\0abcdefgh", 17), 2,
       kEndOfFile},
  };
  for (const Case& c : cases) {
    WriteAll(path_, c.contents);
    RVFile file(path_.c_str(), RVFile::kRead);
    std::string error;
    // The blob starts non-empty. The loop reads up to c.blobs blobs and stops at the first error.
    HXBlob blob = Blob("kept");
    for (int i = 0; i < c.blobs && error.empty(); ++i)
      error = ErrorOf([&] { file.ReadBlob(blob); });
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(RVFileTest, AReadErrorIsAnUnknownFileError) {
  Save({"abc"});
  FaultFileSystem fs;
  // The first read call fails with EIO, which surfaces as the unknown error plus the system's
  // reason.
  fs.FailAt("read", 1, EIO);
  RVFile file(path_.c_str(), RVFile::kRead);
  HXBlob blob;
  EXPECT_EQ(ErrorOf([&] { file.ReadBlob(blob); }),
            std::string(kUnknownError) + " Input/output error.");
}

TEST_F(RVFileTest, OpeningAMissingFileNamesThePathAndTheReason) {
  EXPECT_EQ(ErrorOf([&] { RVFile file(path_.c_str(), RVFile::kRead); }),
            "Failed to open file " + path_ + ": No such file or directory.");
}

TEST_F(RVFileTest, RemoveDeletesTheFileAndReportsAMissingOne) {
  Save({"x"});
  // A second Remove of the same path throws and names the path and the errno text.
  RVFile::Remove(path_.c_str());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(ErrorOf([&] { RVFile::Remove(path_.c_str()); }),
            "Failed to remove file " + path_ + ": No such file or directory.");
}

TEST_F(RVFileTest, AppendAddsBlobsAtTheEndOfAPrivateFile) {
  for (const char* blob : {"a", "b"}) {
    RVFile file(path_.c_str(), RVFile::kAppend);
    file.WriteBlob(Blob(blob));
    file.Close();
  }
  EXPECT_EQ(ReadAll(path_), std::string("\x01\0\0\0a\x01\0\0\0b", 10));
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The pid of a process that has ended and been reaped.
pid_t GonePid() {
  // The child exits at once and is reaped, so its pid no longer names a running process unless the
  // system has reused it.
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// A name is removed only when it is a regular file starting with the prefix, followed by ".tmp.",
// a pid of a gone process, a dot and a numeric counter. This process's own saves and pid 1 are
// kept.
TEST_F(RVFileTest, OnlyTheTemporaryFilesOfGoneProcessesAreRemoved) {
  const std::string gone = std::to_string(GonePid());
  const std::string self = std::to_string(getpid());
  const std::string prefix = "com.halvex.ravelo.";
  const std::vector<std::string> removed = {
      prefix + "RVClientPrompts.bin.tmp." + gone + ".0",
      prefix + "RVClientTransactions.bin.tmp." + gone + ".17",
  };
  const std::vector<std::string> kept = {
      prefix + "RVClientPrompts.bin",                     // the file itself
      prefix + "RVClientPrompts.bin.tmp." + self + ".3",  // a save of this process
      prefix + "RVClientPrompts.bin.tmp.1.0",             // init runs
      prefix + "RVClientPrompts.bin.tmp." + gone + ".x",  // not the saves' pattern
      prefix + "RVClientPrompts.bin.tmp." + gone,         // no counter
      prefix + "RVClientPrompts.bin.tmq." + gone + ".1",  // not ".tmp."
      "other.bin.tmp." + gone + ".0",                     // not a cache file
  };
  for (const std::string& name : removed)
    WriteAll(folder_ + "/" + name, "partial");
  for (const std::string& name : kept)
    WriteAll(folder_ + "/" + name, "keep");
  // Only regular files: a folder or a link of that name stays.
  const std::string folderName = prefix + "a.tmp." + gone + ".1";
  const std::string linkName = prefix + "b.tmp." + gone + ".2";
  ASSERT_EQ(mkdir((folder_ + "/" + folderName).c_str(), 0700), 0);
  ASSERT_EQ(symlink("/nowhere", (folder_ + "/" + linkName).c_str()), 0);

  // The return value is the count removed: the two names in removed.
  EXPECT_EQ(RVFile::RemoveAbandonedTemporaryFiles(folder_, prefix), 2);

  std::vector<std::string> expected = kept;
  expected.push_back(folderName);
  expected.push_back(linkName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(folder_), expected);
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(RVFile::RemoveAbandonedTemporaryFiles(folder_ + "/missing", prefix), 0);
}

}  // namespace
