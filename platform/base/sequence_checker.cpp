#include "platform/base/sequence_checker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "platform/time/run_loop.h"

namespace platform {

bool SequenceChecker::IsOnSequence() const {
  RunLoop* loop = loop_.load();
  return loop == nullptr || loop->IsCurrent() || loop->IsRetired();
}

void SequenceChecker::Check(SourceLocation caller) const {
  if (IsOnSequence()) [[likely]] {
    return;
  }
  // Standard error only, as every failed check: the log's own machinery may
  // be what runs off its loop.
  char thread_name[32] = "?";
  pthread_getname_np(pthread_self(), thread_name, sizeof(thread_name));
  std::fprintf(stderr,
               "Sequence check failed: %s changes state off its run loop, on thread '%s' "
               "(%s:%u)\n",
               FunctionName(caller.function_name()).c_str(), thread_name, caller.file_name(),
               caller.line());
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
