// The main() of every test binary: gives the process its own temporary root
// before any test (or any static the tests touch) reads a path.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

int main(int argc, char** argv) {
  // Short, so that socket paths under the root stay within sun_path's limit.
  char tmpl[] = "/tmp/rv.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 2;
  }
  ravelo_test::g_root = new std::string(tmpl);
  setenv("RAVELO_ROOT", tmpl, 1);
  platform::SetRootForTesting(tmpl);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ravelo_test::RootGuard);
  int result = RUN_ALL_TESTS();

  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
  return result;
}
