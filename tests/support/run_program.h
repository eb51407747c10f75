// Kept for the tests that include it by this name: the programs a test runs
// are all started through tests/support/program.h.

#ifndef RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_
#define RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_

#include "tests/support/program.h"

#endif  // RAVELO_TESTS_SUPPORT_RUN_PROGRAM_H_
