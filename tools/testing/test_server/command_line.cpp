/*
 * Turns the program's arguments into a CommandLine for one of three modes: serving a scenario,
 * pushing one verb to a daemon, or printing help. ParseCommandLine walks the arguments once and
 * takes each option's value through a local lambda. It fills a local CommandLine that reaches the
 * caller only when every check passes. It notes whether a serving option or --push was seen, and
 * after the loop it refuses a mix of the two or a mode that lacks what it needs.
 */
#include "tools/testing/test_server/command_line.h"

#include "tools/testing/test_server/scenario.h"

namespace test_server {

namespace {

// Accepts plain decimal digits only, so a sign or a space is refused, while leading zeros pass
// ("08080" gives 8080). The twelve-digit cap keeps the total below 10^12, far inside int64, so the
// loop cannot overflow before the range check.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text.size() > 12) {
    return false;
  }
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    result = result * 10 + (c - '0');
  }
  if (result < low || result > high) {
    return false;
  }
  *value = result;
  return true;
}

// A word must be longer than two characters to count, so a lone "--", "-h" or "-5" is not an
// option and can be taken as an option's value.
bool IsOption(const std::string& arg) {
  return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

}  // namespace

std::string UsageText() {
  return "usage:\n"
         "  ravelo-test-server --scenario FILE [--port N] [--record FILE] [--print]\n"
         "                     [--timeout MS]\n"
         "      Serves the scenario on 127.0.0.1. Prints the port on the first line\n"
         "      (--port 0, the default, lets the system pick it). --record writes every\n"
         "      request to FILE as it comes, --print to standard output. Runs until\n"
         "      SIGINT or SIGTERM. --timeout: a silent peer is dropped after MS.\n"
         "  ravelo-test-server --push [HOST:]PORT VERB [FIELD ...] [--push-fields FILE]\n"
         "                     [--timeout MS]\n"
         "      Sends VERB with the fields to a daemon's client port and prints the\n"
         "      reply. Each FIELD is one argument in the scenario syntax, for example\n"
         "      'int32 5' or 'string \"Closing in 5 minutes\"'; --push-fields reads more\n"
         "      field lines (tables too) from FILE.\n";
}

bool ParseCommandLine(const std::vector<std::string>& args,
                      CommandLine* command_line,
                      std::string* error) {
  CommandLine result;
  bool serve_options = false;
  bool push = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns the next argument and moves i onto it, so the loop's own ++i steps past the value. A
    // missing next word, or one that looks like an option, sets the error instead: "--scenario
    // --port 1" reports that --scenario needs a file rather than taking "--port" as the path.
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size() || IsOption(args[i + 1])) {
        *error = arg + " needs " + what;
        return nullptr;
      }
      return &args[++i];
    };
    // Taken at once where it stands: later arguments go unread, and only mode is written to the
    // caller's struct.
    if (arg == "--help" || arg == "-h") {
      command_line->mode = CommandLine::Mode::kHelp;
      return true;
    }
    if (arg == "--scenario") {
      const std::string* path = value("a file");
      if (path == nullptr) {
        return false;
      }
      result.scenario_path = *path;
      serve_options = true;
    } else if (arg == "--port") {
      const std::string* text = value("a port number");
      int64_t port = 0;
      if (text == nullptr) {
        return false;
      }
      if (!ParseNumber(*text, 0, 65535, &port)) {
        *error = "--port: '" + *text + "' is not a port number (0 to 65535)";
        return false;
      }
      result.port = static_cast<uint16_t>(port);
      serve_options = true;
    } else if (arg == "--record") {
      const std::string* path = value("a file");
      if (path == nullptr) {
        return false;
      }
      result.record_path = *path;
      serve_options = true;
    } else if (arg == "--print") {
      result.print_requests = true;
      serve_options = true;
    } else if (arg == "--timeout") {
      const std::string* text = value("milliseconds");
      int64_t timeout = 0;
      if (text == nullptr) {
        return false;
      }
      if (!ParseNumber(*text, 1, 3600 * 1000, &timeout)) {
        *error = "--timeout: '" + *text + "' is not a number of milliseconds (1 to 3600000)";
        return false;
      }
      result.timeout_ms = timeout;
    } else if (arg == "--push-fields") {
      const std::string* path = value("a file");
      if (path == nullptr) {
        return false;
      }
      result.push_fields_path = *path;
    } else if (arg == "--push") {
      if (push) {
        *error = "--push is given twice";
        return false;
      }
      push = true;
      const std::string* target = value("[HOST:]PORT");
      if (target == nullptr) {
        return false;
      }
      // The port follows the last colon. "localhost:9000" gives host "localhost" and port 9000, a
      // bare "9000" keeps the default host, and ":9000" is refused. Unlike --port, 0 is refused
      // here.
      const size_t colon = target->rfind(':');
      const std::string port_text =
          colon == std::string::npos ? *target : target->substr(colon + 1);
      if (colon != std::string::npos) {
        result.push_host = target->substr(0, colon);
        if (result.push_host.empty()) {
          *error = "--push: '" + *target + "' names no host";
          return false;
        }
      }
      int64_t port = 0;
      if (!ParseNumber(port_text, 1, 65535, &port)) {
        *error = "--push: '" + port_text + "' is not a port number (1 to 65535)";
        return false;
      }
      result.push_port = static_cast<uint16_t>(port);
      const std::string* verb = value("a verb");
      if (verb == nullptr) {
        return false;
      }
      result.push_verb = *verb;
      int number = 0;
      // Every following word up to the next option is a field argument, numbered from 1 in errors.
      // The fields of each are appended in order, and options may still follow them.
      while (i + 1 < args.size() && !IsOption(args[i + 1])) {
        ++number;
        std::vector<Field> fields;
        if (!ParseFields(args[++i], "field argument " + std::to_string(number), &fields, error)) {
          return false;
        }
        result.push_fields.insert(result.push_fields.end(), fields.begin(), fields.end());
      }
    } else {
      *error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // These checks run after the loop, so the order of the options does not matter.
  if (push) {
    if (serve_options) {
      *error = "--push cannot be combined with --scenario, --port, --record or --print";
      return false;
    }
    result.mode = CommandLine::Mode::kPush;
  } else {
    if (!result.push_fields_path.empty()) {
      *error = "--push-fields needs --push";
      return false;
    }
    if (result.scenario_path.empty()) {
      *error = "--scenario FILE is required (or --push to push a verb)";
      return false;
    }
    result.mode = CommandLine::Mode::kServe;
  }
  *command_line = std::move(result);
  return true;
}

}  // namespace test_server
