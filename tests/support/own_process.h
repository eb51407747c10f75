// For the few test cases that need a process of their own when the binary
// runs whole: the code under test reads something once per process (the
// protocol keys, a counter of the process's messages) and offers no way to
// read it again, so no reset between cases can give the case a fresh start.
//
//   TEST(ProtocolKeysTest, ...) {
//     RAVELO_TEST_IN_OWN_PROCESS();
//     ...
//   }
//
// When the binary runs only this case (ctest's one process per case) the
// body runs here. Otherwise the case runs again in a new process of this
// binary, filtered to it alone, and its result and output become this case's.
//
// The test's thread only.

#ifndef RAVELO_TESTS_SUPPORT_OWN_PROCESS_H_
#define RAVELO_TESTS_SUPPORT_OWN_PROCESS_H_

namespace ravelo_test {

// True when this process is the case's own (the body runs here); otherwise
// runs the case in a process of its own, adds a failure when it failed there,
// and returns false.
bool InOwnProcess();

}  // namespace ravelo_test

#define RAVELO_TEST_IN_OWN_PROCESS()    \
  do {                                  \
    if (!::ravelo_test::InOwnProcess()) \
      return;                           \
  } while (0)

#endif  // RAVELO_TESTS_SUPPORT_OWN_PROCESS_H_
