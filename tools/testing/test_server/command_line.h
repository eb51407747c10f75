// The command line of the ravelo-test-server program (README.md), parsed
// into options the program acts on. Kept apart from main() so that its
// checks can be tested without running the program.
//
// Plain values; any thread.

#ifndef RAVELO_TOOLS_TESTING_TEST_SERVER_COMMAND_LINE_H_
#define RAVELO_TOOLS_TESTING_TEST_SERVER_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testing/test_server/field.h"

namespace test_server {

struct CommandLine {
  enum class Mode { kServe, kPush, kHelp };
  Mode mode = Mode::kServe;

  // Serving.
  std::string scenario_path;
  uint16_t port = 0;
  std::string record_path;
  bool print_requests = false;

  // Pushing.
  std::string push_host = "127.0.0.1";
  uint16_t push_port = 0;
  std::string push_verb;
  std::vector<Field> push_fields;
  std::string push_fields_path;

  // Every wait of a push; the idle time-out of a served connection.
  int64_t timeout_ms = 30000;
};

// |args| without the program name. False with |error| set for anything it
// cannot act on.
bool ParseCommandLine(const std::vector<std::string>& args,
                      CommandLine* command_line,
                      std::string* error);

std::string UsageText();

}  // namespace test_server

#endif  // RAVELO_TOOLS_TESTING_TEST_SERVER_COMMAND_LINE_H_
