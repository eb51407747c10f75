#include "platform/base/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string FunctionName(const char* pretty_function) {
  std::string text = pretty_function != nullptr ? pretty_function : "";
  // Template arguments of the function or its class come last.
  const size_t with = text.find(" [with ");
  if (with != std::string::npos) {
    text.resize(with);
  }
  // The parameter list is the last balanced pair of parentheses; what
  // follows it (const, noexcept, reference qualifiers) goes.
  size_t name_end = text.size();
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    int depth = 0;
    for (size_t at = close + 1; at-- > 0;) {
      if (text[at] == ')') {
        ++depth;
      } else if (text[at] == '(' && --depth == 0) {
        name_end = at;
        break;
      }
    }
  }
  // The name starts after the last blank outside template brackets (the
  // return type is separated from it by one).
  size_t name_begin = 0;
  int angle = 0;
  for (size_t at = name_end; at-- > 0;) {
    const char c = text[at];
    if (c == '>') {
      ++angle;
    } else if (c == '<') {
      --angle;
    } else if (c == ' ' && angle == 0) {
      name_begin = at + 1;
      break;
    }
  }
  // Drop template arguments: "CArray<T>::GetAt" reads "CArray::GetAt".
  std::string name;
  angle = 0;
  for (size_t at = name_begin; at < name_end; ++at) {
    const char c = text[at];
    if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (angle == 0) {
      name += c;
    }
  }
  return name;
}

void CheckFailed(const char* pretty_function, const char* condition, const char* file, int line) {
  const char* slash = file != nullptr ? strrchr(file, '/') : nullptr;
  const char* base = slash != nullptr ? slash + 1 : (file != nullptr ? file : "?");
  fprintf(stderr, "Assertion failed: %s: %s (%s:%d)\n", FunctionName(pretty_function).c_str(),
          condition, base, line);
  fflush(stderr);
  abort();
}

}  // namespace platform
