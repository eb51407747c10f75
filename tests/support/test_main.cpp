// The main() of every test binary: gives the process its own temporary root
// before any test (or any static the tests touch) reads a path, and each test
// case a fresh root of its own below it, so that a binary run whole passes as
// ctest's one process per case does; and makes the recording doubles of the
// system actions and user notices what a test gets by default.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "tests/support/test_root.h"

namespace ravelo_test {
namespace {

// The process's root, and the root of the test case running now.
std::string* g_root = nullptr;
std::string* g_case_root = nullptr;
bool g_roots_per_case = true;

std::vector<std::function<void()>>& Resets() {
  static auto* resets = new std::vector<std::function<void()>>;
  return *resets;
}

void UseRoot(const std::string& root) {
  *g_case_root = root;
  setenv("RAVELO_ROOT", root.c_str(), 1);
  platform::SetRootForTesting(root);
}

// Gives each test case a fresh, empty root ("<process root>/<n>") before its
// fixture is made, and removes it after the case, with whatever the code
// under test cached for it. The child of a death test runs under its
// parent's case root instead.
class PerCaseRoot : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    for (const auto& reset : Resets())
      reset();
    if (!g_roots_per_case)
      return;
    const std::string root = *g_root + "/" + std::to_string(next_++);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(root);
    // As mkdtemp makes the process's root: the user's own.
    chmod(root.c_str(), 0700);
    UseRoot(root);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& reset : Resets())
      reset();
    if (!g_roots_per_case)
      return;
    const std::string root = *g_case_root;
    UseRoot(*g_root);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

 private:
  int next_ = 0;
};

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
  return *g_case_root;
}

void ResetBeforeEachTest(std::function<void()> reset) {
  Resets().push_back(std::move(reset));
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
  std::string path = *g_case_root + "/t/" + std::to_string(counter++);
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
  // The cases' roots lie below it: a test that runs a program as another
  // user opens its case's root to it, and the process's root must let that
  // user pass (but not list it).
  if (inherited == nullptr)
    chmod(root.c_str(), 0711);
  ravelo_test::g_root = new std::string(root);
  ravelo_test::g_case_root = new std::string(root);
  ravelo_test::g_roots_per_case = inherited == nullptr;
  setenv("RAVELO_ROOT", root.c_str(), 1);
  platform::SetRootForTesting(root);
  // What a test gets without installing its own: doubles that only record.
  // (A program gets ones that refuse and log.) Never destroyed: threads may
  // still call them while the process exits.
  platform::SetDefaultSystemActionsForTesting(new platform::RecordingSystemActions);
  platform::SetDefaultUserNoticesForTesting(new platform::RecordingUserNotices);

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ravelo_test::RootGuard);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ravelo_test::PerCaseRoot);
  int result = RUN_ALL_TESTS();

  if (inherited == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
