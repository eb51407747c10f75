// The main() of every test binary: gives the process its own temporary root
// before any test (or any static the tests touch) reads a path.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/path_root.h"
#include "tests/support/test_root.h"

namespace ravelo_test {
namespace {

std::string* g_root = nullptr;

class RootGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last line of defence: nothing below may touch the real machine.
    if (platform::RootIsSystemRoot() || platform::Root() != *g_root) {
      fprintf(stderr, "refusing to run tests with the path root '%s'\n", platform::Root().c_str());
      abort();
    }
  }
};

}  // namespace

const std::string& TestRoot() {
  return *g_root;
}

std::string WriteFileUnderRoot(const std::string& system_path,
                               const std::string& contents,
                               int mode) {
  std::string path = platform::ResolvePath(system_path);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  chmod(path.c_str(), mode);
  return path;
}

std::string ReadFileUnderRoot(const std::string& system_path) {
  std::ifstream in(platform::ResolvePath(system_path), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string MakeScratchDir() {
  static std::atomic<int> counter{0};
  std::string path = *g_root + "/t/" + std::to_string(counter++);
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace ravelo_test

namespace {

constexpr char kRootPrefix[] = "/tmp/rv.";

// True in the child a death test starts by running this binary again: it
// dies on purpose and never reaches the clean-up at the end of main.
bool IsDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) {
      return true;
    }
  }
  return false;
}

// The root the parent test process made and handed down, when it is one.
const char* InheritedRoot() {
  const char* root = getenv("RAVELO_ROOT");
  struct stat info;
  if (root == nullptr || strncmp(root, kRootPrefix, sizeof(kRootPrefix) - 1) != 0 ||
      stat(root, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  // A death test's child shares its parent's root, which the parent removes:
  // one of its own would be left behind when the child dies.
  const char* inherited = IsDeathTestChild(argc, argv) ? InheritedRoot() : nullptr;
  // Short, so that socket paths under the root stay within sun_path's limit.
  char tmpl[] = "/tmp/rv.XXXXXX";
  if (inherited == nullptr && !mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 2;
  }
  const std::string root = inherited != nullptr ? inherited : tmpl;
  ravelo_test::g_root = new std::string(root);
  setenv("RAVELO_ROOT", root.c_str(), 1);
  platform::SetRootForTesting(root);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ravelo_test::RootGuard);
  int result = RUN_ALL_TESTS();

  if (inherited == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
