// ravelo-plugin: the authorization plug-in and the status item, from the
// command line (plugin_standin.h).
//
//   ravelo-plugin FUNCTION [FIELD ...]   sends one of the plug-in's functions
//   ravelo-plugin FUNCTION [FIELD ...] --then FUNCTION [FIELD ...] ...
//                                        several, in order, from one process
//                                        over one connection, as the login
//                                        screen sends a log-on's calls (the
//                                        daemon cancels a log-on whose
//                                        login screen process has gone)
//   ravelo-plugin --status               the status item's status request
//   ravelo-plugin --item-created         the status item's "item created"
//
// Options, before the rest: --timeout MS (the wait for each reply).
//
// Prints "reply", then "field N TEXT" for each reply field (TEXT quoted, on
// one line), or "no reply", for each call in turn; for --status, "status
// none" (no session) or "status TIME remaining P extended E critical C
// unlimited U". Exit status (of the last call made): 0 for a reply, 1 for
// none, 2 when the daemon could not be asked or the command line is wrong.
// A call the daemon could not be asked ends the run there.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/testing/plugin_standin/plugin_standin.h"

namespace {

using plugin_standin::CallOutcome;
using plugin_standin::Quoted;

constexpr int kExitReply = 0;
constexpr int kExitNoReply = 1;
constexpr int kExitFailed = 2;
// Between two calls of one run.
constexpr char kThen[] = "--then";

int Usage(const char* program) {
  fprintf(stderr,
          "usage: %s [--timeout MS] FUNCTION [FIELD ...] [--then FUNCTION [FIELD ...]]...\n"
          "       %s [--timeout MS] --status | --item-created\n",
          program, program);
  return kExitFailed;
}

// The exit status of |outcome|; a failure's reason goes to stderr.
int Finish(CallOutcome outcome, const std::string& error) {
  switch (outcome) {
    case CallOutcome::kReply:
      return kExitReply;
    case CallOutcome::kNoReply:
      printf("no reply\n");
      return kExitNoReply;
    case CallOutcome::kFailed:
      break;
  }
  fprintf(stderr, "ravelo-plugin: %s\n", error.c_str());
  return kExitFailed;
}

int PrintCall(const plugin_standin::PluginCallResult& result) {
  if (result.outcome == CallOutcome::kReply) {
    printf("reply\n");
    for (size_t i = 0; i < result.fields.size(); ++i)
      printf("field %zu %s\n", i + 1, Quoted(result.fields[i]).c_str());
  }
  return Finish(result.outcome, result.error);
}

int PrintStatus(const plugin_standin::StatusResult& result) {
  if (result.outcome == CallOutcome::kReply && result.no_session) {
    printf("status none\n");
  } else if (result.outcome == CallOutcome::kReply) {
    printf("status %s remaining %d extended %d critical %d unlimited %d\n",
           Quoted(result.reply.title).c_str(), result.reply.remaining_percentage,
           result.reply.extended, result.reply.critical, result.reply.unlimited);
  }
  return Finish(result.outcome, result.error);
}

}  // namespace

int main(int argc, char** argv) {
  plugin_standin::PluginStandInOptions options;
  int at = 1;
  if (at + 1 < argc && strcmp(argv[at], "--timeout") == 0) {
    char* end = nullptr;
    long long ms = strtoll(argv[at + 1], &end, 10);
    if (*argv[at + 1] == '\0' || *end != '\0' || ms <= 0)
      return Usage(argv[0]);
    options.receive_timeout_ms = ms;
    at += 2;
  }
  if (at >= argc)
    return Usage(argv[0]);

  plugin_standin::PluginStandIn standin(options);
  const std::string first = argv[at];
  if (first == "--status" || first == "--item-created") {
    if (at + 1 != argc)
      return Usage(argv[0]);
    if (first == "--status")
      return PrintStatus(standin.AskStatus());
    std::string error;
    if (!standin.SendItemCreated(&error)) {
      fprintf(stderr, "ravelo-plugin: %s\n", error.c_str());
      return kExitFailed;
    }
    printf("sent\n");
    return kExitReply;
  }
  // The calls, each a function and its fields, checked whole before the
  // first is sent.
  std::vector<std::vector<std::string>> calls(1);
  for (int i = at; i < argc; ++i) {
    if (strcmp(argv[i], kThen) == 0)
      calls.emplace_back();
    else
      calls.back().push_back(argv[i]);
  }
  for (const std::vector<std::string>& call : calls) {
    if (call.empty() || call.front().rfind("--", 0) == 0)
      return Usage(argv[0]);
  }
  int status = kExitFailed;
  for (const std::vector<std::string>& call : calls) {
    status = PrintCall(
        standin.Call(call.front(), std::vector<std::string>(call.begin() + 1, call.end())));
    fflush(stdout);
    if (status == kExitFailed)
      break;
  }
  return status;
}
