#include "client/Utilities/FileUtilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "client/Utilities/RVFileSystem.h"
#include "library/hx/HXException.h"

namespace {

constexpr char kEndOfFile[] = "Tried to read beyond the end of file.";
constexpr char kUnknownError[] = "An unknown file error occured.";

// Names tried for the new file before a save gives up; a name is only taken
// by a file left behind when a save was cut short.
constexpr int kTemporaryNameAttempts = 64;

CString FormatError(const char* step, const std::string& path, int error) {
  CString message;
  message.Format("Failed to %s file %s: %s.", step, CString::FromUtf8(path).c_str(),
                 strerror(error));
  return message;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

constexpr char kTemporaryInfix[] = ".tmp.";

std::string TemporaryPathFor(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  return path + kTemporaryInfix + std::to_string(getpid()) + "." + std::to_string(counter++);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The pid of a name TemporaryPathFor made ("<path>.tmp.<pid>.<n>"), or 0.
pid_t TemporaryFileOwner(const std::string& name) {
  const size_t counterDot = name.rfind('.');
  if (counterDot == std::string::npos || !AllDigits(name.substr(counterDot + 1))) {
    return 0;
  }
  const size_t pidDot = name.rfind('.', counterDot - 1);
  if (pidDot == std::string::npos || pidDot < 4 ||
      !AllDigits(name.substr(pidDot + 1, counterDot - pidDot - 1)) ||
      name.compare(pidDot - 4, 5, kTemporaryInfix) != 0) {
    return 0;
  }
  const long long pid = std::stoll(name.substr(pidDot + 1, counterDot - pidDot - 1));
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// Whether |pid| names no process: the null signal only asks, it delivers
// nothing. A process of another user (EPERM) still runs.
bool ProcessIsGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// --- RVFile ----------------------------------------------------------------

RVFile::RVFile(const CString& path, OpenMode mode) : mImpl(new RVFileImpl(path, mode)) {}

RVFile::~RVFile() {
  delete mImpl;
}

void RVFile::ReadBlob(HXBlob& blob) {
  mImpl->ReadBlob(blob);
}

void RVFile::WriteBlob(const HXBlob& blob) {
  mImpl->WriteBlob(blob);
}

void RVFile::Close() {
  mImpl->Close();
}

void RVFile::Remove(const CString& path) {
  RVFileImpl::Remove(path);
}

int RVFile::RemoveAbandonedTemporaryFiles(const std::string& folder, const std::string& prefix) {
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    return 0;
  }
  DIR* listing = fdopendir(folderFd);
  if (listing == nullptr) {
    close(folderFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const pid_t owner = TemporaryFileOwner(name);
    struct stat info;
    if (owner == 0 || owner == getpid() || !ProcessIsGone(owner) ||
        fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (unlinkat(folderFd, name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  closedir(listing);  // closes folderFd too
  return removed;
}

// --- RVFileImpl ------------------------------------------------------------

RVFileImpl::RVFileImpl(const CString& path, uint32_t mode)
    : mPath(path.ToUtf8()), mMode(mode), mFileDescriptor(-1), mFileSize(0), mOffset(0) {
  RVFileSystem& fs = RVFileSystem::Get();
  switch (mode) {
    case RVFile::kRead: {
      mFileDescriptor = fs.Open(mPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (mFileDescriptor < 0) {
        throw HXException(FormatError("open", mPath, errno));
      }
      struct stat info;
      if (fs.Fstat(mFileDescriptor, &info) != 0) {
        const int error = errno;
        Abandon();
        throw HXException(FormatError("open", mPath, error));
      }
      mFileSize = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
      return;
    }
    case RVFile::kWrite: {
      // Exclusive and without following links: the new file is always one
      // this save made itself, and only its owner may read it.
      int error = EEXIST;
      for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        mTemporaryPath = TemporaryPathFor(mPath);
        mFileDescriptor = fs.Open(mTemporaryPath.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = mFileDescriptor < 0 ? errno : 0;
      }
      if (mFileDescriptor < 0) {
        mTemporaryPath.clear();
        throw HXException(FormatError("open", mPath, error));
      }
      return;
    }
    case RVFile::kAppend:
      mFileDescriptor =
          fs.Open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (mFileDescriptor < 0) {
        throw HXException(FormatError("open", mPath, errno));
      }
      return;
    default:
      throw HXException(FormatError("open", mPath, EINVAL));
  }
}

RVFileImpl::~RVFileImpl() {
  Abandon();
}

void RVFileImpl::Abandon() {
  RVFileSystem& fs = RVFileSystem::Get();
  if (mFileDescriptor >= 0) {
    fs.Close(mFileDescriptor);
    mFileDescriptor = -1;
  }
  if (!mTemporaryPath.empty()) {
    fs.Unlink(mTemporaryPath.c_str());
    mTemporaryPath.clear();
  }
}

void RVFileImpl::ThrowFileError(bool atEndOfFile, int error) {
  if (atEndOfFile) {
    throw HXException(kEndOfFile);
  }
  // The text stays as callers and logs know it; the system's reason (a full
  // disk, a failing one) follows it, so the log says what went wrong.
  std::string text = kUnknownError;
  if (error != 0) {
    text += " ";
    text += strerror(error);
    text += ".";
  }
  throw HXException(text.c_str());
}

void RVFileImpl::ThrowSystemError(const char* step, int error) const {
  throw HXException(FormatError(step, mPath, error));
}

size_t RVFileImpl::ReadFully(void* buffer, size_t count) {
  if (mFileDescriptor < 0) {
    ThrowFileError(false);
  }
  RVFileSystem& fs = RVFileSystem::Get();
  size_t done = 0;
  while (done < count) {
    const ssize_t n = fs.Read(mFileDescriptor, static_cast<uint8_t*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowFileError(false, errno);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  mOffset += done;
  return done;
}

void RVFileImpl::WriteFully(const void* buffer, size_t count) {
  if (mFileDescriptor < 0) {
    ThrowFileError(false);
  }
  RVFileSystem& fs = RVFileSystem::Get();
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        fs.Write(mFileDescriptor, static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Taken before the clean-up can overwrite it; a write of nothing at
      // all has no reason of its own.
      const int error = n < 0 ? errno : 0;
      // A new file that missed bytes must never be put in place.
      Abandon();
      ThrowFileError(false, error);
    }
    done += static_cast<size_t>(n);
  }
}

void RVFileImpl::ReadBlob(HXBlob& blob) {
  if (mMode != RVFile::kRead) {
    ThrowFileError(false);
  }
  uint8_t word[4];
  if (ReadFully(word, sizeof(word)) < sizeof(word)) {
    ThrowFileError(true);
  }
  const uint32_t length = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                          static_cast<uint32_t>(word[2]) << 16 |
                          static_cast<uint32_t>(word[3]) << 24;
  if (length == 0) {
    ThrowFileError(false);
  }
  // The length comes from the file: nothing is allocated for bytes the file
  // does not have.
  const uint64_t left = mFileSize > mOffset ? mFileSize - mOffset : 0;
  if (length > left) {
    ThrowFileError(true);
  }
  HXBlob data(length);
  uint8_t* bytes = data.GetBuffer(length);
  if (ReadFully(bytes, length) < length) {
    ThrowFileError(true);
  }
  data.SetSize(length);
  blob = std::move(data);
}

void RVFileImpl::WriteBlob(const HXBlob& blob) {
  if (mMode == RVFile::kRead) {
    ThrowFileError(false);
  }
  const uint32_t length = blob.GetSize();
  if (length == 0) {
    ThrowFileError(false);
  }
  const uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  WriteFully(word, sizeof(word));
  WriteFully(blob.GetData(), length);
}

void RVFileImpl::Close() {
  if (mFileDescriptor < 0) {
    ThrowFileError(false);
  }
  RVFileSystem& fs = RVFileSystem::Get();
  if (mMode == RVFile::kRead) {
    fs.Close(mFileDescriptor);
    mFileDescriptor = -1;
    return;
  }
  // Only data that has reached the disk may replace the old file.
  if (fs.Fsync(mFileDescriptor) != 0) {
    const int error = errno;
    Abandon();
    ThrowSystemError("sync", error);
  }
  const int fd = mFileDescriptor;
  mFileDescriptor = -1;
  if (fs.Close(fd) != 0) {
    const int error = errno;
    Abandon();
    ThrowSystemError("close", error);
  }
  if (mMode != RVFile::kWrite) {
    return;
  }
  if (fs.Rename(mTemporaryPath.c_str(), mPath.c_str()) != 0) {
    const int error = errno;
    Abandon();
    ThrowSystemError("replace", error);
  }
  mTemporaryPath.clear();
  // The new name must survive a power cut as well as the new bytes.
  const std::string folder = FolderOf(mPath);
  const int folderFd = fs.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (folderFd < 0) {
    ThrowSystemError("sync the folder of", errno);
  }
  const int syncResult = fs.Fsync(folderFd);
  const int syncError = errno;
  fs.Close(folderFd);
  // A file system that cannot sync folders says so with EINVAL; there is
  // nothing more to do on it.
  if (syncResult != 0 && syncError != EINVAL) {
    ThrowSystemError("sync the folder of", syncError);
  }
}

void RVFileImpl::Remove(const CString& path) {
  const std::string realPath = path.ToUtf8();
  if (RVFileSystem::Get().Unlink(realPath.c_str()) != 0) {
    throw HXException(FormatError("remove", realPath, errno));
  }
}
