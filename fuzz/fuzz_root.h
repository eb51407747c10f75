// The path root of a fuzz target: an empty temporary folder, made once when
// the target starts and removed when it exits, so that whatever the inputs
// make the code under test write stays inside it. For the targets' own
// LLVMFuzzerInitialize, on the one thread libFuzzer starts them on.

#ifndef RAVELO_FUZZ_FUZZ_ROOT_H_
#define RAVELO_FUZZ_FUZZ_ROOT_H_

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/path_root.h"

namespace fuzz {
namespace internal {

// Never destroyed: the exit handler below reads it.
inline std::string*& TemporaryRootPath() {
  static std::string* path = nullptr;
  return path;
}

inline void RemoveTemporaryRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(*TemporaryRootPath(), ignored);
}

}  // namespace internal

// Makes the folder the root of every path (platform::SetRootForTesting) and
// returns it; later calls return the same one. Aborts when no folder can be
// made: a target without its root would write to the computer's paths.
inline const std::string& UseTemporaryRoot() {
  std::string*& path = internal::TemporaryRootPath();
  if (path == nullptr) {
    char folder[] = "/tmp/rvfuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    path = new std::string(folder);
    platform::SetRootForTesting(*path);
    atexit(internal::RemoveTemporaryRoot);
  }
  return *path;
}

}  // namespace fuzz

#endif  // RAVELO_FUZZ_FUZZ_ROOT_H_
