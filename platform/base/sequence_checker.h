// SequenceChecker: the check that an object's state changes only on the one
// run loop that owns it.
//
// The session engine keeps its state without locks because every change to
// it runs on one loop (the session manager's). Nothing in the type system
// says so: a caller that reaches the engine from another thread (a port, a
// push, a test) would race it unseen. Each owner of such state embeds a
// checker, binds it to its loop once that loop is known, and calls
// RAVELO_CHECK_SEQUENCE(checker) at the entry of every operation that
// changes the state. A call off the loop reports which operation, where and
// on which thread, on standard error, and aborts, so a test that reaches it
// fails loudly.
//
// The checks are on in builds without NDEBUG and in the sanitizer builds
// (RAVELO_SANITIZE, which defines RAVELO_SEQUENCE_CHECKS=1), and compiled
// out of the release programs, where the macro costs nothing. The checker
// itself (Bind, IsOnSequence) works in every build; tests use it directly.
//
// A checker with no loop bound passes on every thread: an owner used before
// (or without) its loop, as most single-threaded tests use the engine, has
// only the one thread calling it. Once the bound loop's thread has ended,
// nothing else can run work there, so every thread passes again (the
// daemon's stop, a test tearing down).
//
// Ownership: a member of the object whose state it guards. Threads: Bind and
// every test from any thread; the loop pointer is atomic.

#ifndef RAVELO_PLATFORM_BASE_SEQUENCE_CHECKER_H_
#define RAVELO_PLATFORM_BASE_SEQUENCE_CHECKER_H_

#include <atomic>

#include "platform/base/check.h"

#ifndef RAVELO_SEQUENCE_CHECKS
#ifdef NDEBUG
#define RAVELO_SEQUENCE_CHECKS 0
#else
#define RAVELO_SEQUENCE_CHECKS 1
#endif
#endif

namespace platform {

class RunLoop;

class SequenceChecker {
 public:
  SequenceChecker() = default;
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // From now on the guarded state belongs to |loop| (null: to no loop, so
  // every thread passes). The loop is not owned; loops are never freed.
  void Bind(RunLoop* loop) { loop_.store(loop); }
  RunLoop* Loop() const { return loop_.load(); }

  // True on the bound loop's thread, and on every thread when no loop is
  // bound or the bound loop's thread has ended.
  bool IsOnSequence() const;

  // Reports a call off the sequence, naming |caller|, and aborts; returns
  // when the call is on it. Use RAVELO_CHECK_SEQUENCE, which the release
  // build compiles out.
  void Check(SourceLocation caller = SourceLocation::current()) const;

 private:
  std::atomic<RunLoop*> loop_{nullptr};
};

// Whether RAVELO_CHECK_SEQUENCE is compiled in: for tests that must know
// whether a call off the loop aborts.
inline constexpr bool kSequenceChecksOn = RAVELO_SEQUENCE_CHECKS != 0;

}  // namespace platform

#if RAVELO_SEQUENCE_CHECKS
#define RAVELO_CHECK_SEQUENCE(checker) (checker).Check()
#else
#define RAVELO_CHECK_SEQUENCE(checker) static_cast<void>(0)
#endif

#endif  // RAVELO_PLATFORM_BASE_SEQUENCE_CHECKER_H_
