// What every test binary shares: a short temporary root for all of the
// system's paths, made by the test main before any test runs and removed when
// the binary exits, and below it a fresh root for each test case, made before
// the case's fixture and removed after it (RAVELO_ROOT names it too, for the
// programs a test starts). A test that needs files under the root names them through
// platform::ResolvePath, exactly as the code under test does. The child a
// death test starts works under its parent's root, so nothing is left behind
// when it dies.
//
// The main refuses to run when the root would be the real file system, so no
// test can write to /Library, /var/run or the preferences of the machine.

#ifndef RAVELO_TESTS_SUPPORT_TEST_ROOT_H_
#define RAVELO_TESTS_SUPPORT_TEST_ROOT_H_

#include <functional>
#include <string>

namespace ravelo_test {

// The temporary root of the test case running now ("/tmp/rv.XXXXXX/<n>").
const std::string& TestRoot();

// Runs |reset| before and after every test case of the binary: for what the
// code under test caches once per process (a shared instance, a value read
// once), so that each case starts as it would in a process of its own.
// Register it from a static initialiser of the test file.
void ResetBeforeEachTest(std::function<void()> reset);

// Writes |contents| to the system path |system_path| under the root, making
// its folders first. Returns the real path.
std::string WriteFileUnderRoot(const std::string& system_path,
                               const std::string& contents,
                               int mode = 0644);

// Reads a file under the root; empty when it does not exist.
std::string ReadFileUnderRoot(const std::string& system_path);

// A fresh, empty folder under the root for one test ("/tmp/rv.X/t/<n>").
std::string MakeScratchDir();

}  // namespace ravelo_test

#endif  // RAVELO_TESTS_SUPPORT_TEST_ROOT_H_
