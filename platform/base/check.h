// RAVELO_CHECK: the always-on check of a caller's contract.
//
// Unlike assert(), it stays in release builds: a packet, array, socket or
// list used against its contract must stop rather than read or write outside
// its own memory or act on a wrong descriptor. The report is built from the
// condition's own text and the name of the function it stands in, so the two
// can never drift apart:
//
//   Assertion failed: HXComListener::Start: m_ListenPort != 0 (HXComListener.cpp:21)
//
// written to standard error only (the log may be what failed), then abort().
//
// Any thread.

#ifndef RAVELO_PLATFORM_BASE_CHECK_H_
#define RAVELO_PLATFORM_BASE_CHECK_H_

#include <source_location>
#include <string>

namespace platform {

// Where a call was written, taken as a default argument. The standard's
// std::source_location where the compiler can make one; the fuzz builds'
// clang 14 cannot with this standard library, so there the same three facts
// come from the builtins both compilers have (the function's name is then
// unqualified, which only those builds see).
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* function = __builtin_FUNCTION(),
                                          const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return SourceLocation(function, file, line);
  }
  constexpr const char* function_name() const { return function_; }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return static_cast<unsigned>(line_); }

 private:
  constexpr SourceLocation(const char* function, const char* file, int line)
      : function_(function), file_(file), line_(line) {}
  const char* function_;
  const char* file_;
  int line_;
};
#endif

// Reports the failed check and aborts. |pretty_function| is the compiler's
// __PRETTY_FUNCTION__; |file| and |line| say where the check stands.
[[noreturn]] void CheckFailed(const char* pretty_function,
                              const char* condition,
                              const char* file,
                              int line);

// The qualified name in a __PRETTY_FUNCTION__ text, without return type,
// parameters, qualifiers or template arguments of the enclosing class:
// "bool HXComListener::Start()" gives "HXComListener::Start" and
// "T& CArray<T>::GetAt(INT_PTR) [with T = int]" gives "CArray::GetAt".
std::string FunctionName(const char* pretty_function);

}  // namespace platform

#define RAVELO_CHECK(condition)                                                     \
  do {                                                                              \
    if (!(condition)) [[unlikely]] {                                                \
      ::platform::CheckFailed(__PRETTY_FUNCTION__, #condition, __FILE__, __LINE__); \
    }                                                                               \
  } while (0)

// The same check, reported as standing in |caller| (a SourceLocation): for a
// private helper that checks the contract of the public operation calling
// it, taking SourceLocation::current() as a default argument.
#define RAVELO_CHECK_FOR(condition, caller)                                               \
  do {                                                                                    \
    if (!(condition)) [[unlikely]] {                                                      \
      ::platform::CheckFailed((caller).function_name(), #condition, (caller).file_name(), \
                              static_cast<int>((caller).line()));                         \
    }                                                                                     \
  } while (0)

#endif  // RAVELO_PLATFORM_BASE_CHECK_H_
