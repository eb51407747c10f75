// ravelo-test-server: the scriptable stand-in for the Ravelo server, from the
// command line (README.md, command_line.h).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/testing/test_server/command_line.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace {

constexpr char kProgram[] = "ravelo-test-server";

// Loops over short writes and retries EINTR. Returns false on any other error or on a zero-byte
// write, leaving errno from the failing call for the caller's message.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

// Exits 2 when the scenario cannot be loaded and 1 when the record file or the listener fails.
// Once the server is started, it prints the bound port and blocks until SIGINT, SIGTERM or SIGHUP,
// then returns 0.
int Serve(const test_server::CommandLine& command_line) {
  test_server::Scenario scenario;
  std::string error;
  if (!test_server::LoadScenarioFile(command_line.scenario_path, &scenario, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 2;
  }
  // -1 means no record file; both the observer and the cleanup paths test for it.
  int record_fd = -1;
  if (!command_line.record_path.empty()) {
    // Never written through a symbolic link planted at the path.
    record_fd = open(command_line.record_path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (record_fd < 0) {
      fprintf(stderr, "%s: %s: %s\n", kProgram, command_line.record_path.c_str(), strerror(errno));
      return 1;
    }
  }

  // The serving thread inherits this mask, so the signals reach sigwait
  // below and nowhere else.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  test_server::TestServer server(std::move(scenario));
  server.SetIdleTimeoutMs(command_line.timeout_ms);
  const bool print = command_line.print_requests;
  // Captures the descriptor and the flag by value, so it never reads |command_line|. A failed
  // write is reported but does not stop serving.
  server.SetRecordObserver([record_fd, print](const test_server::RecordedRequest& request) {
    const std::string text = request.ToText();
    if (record_fd >= 0 && !WriteAll(record_fd, text)) {
      fprintf(stderr, "%s: cannot write the record: %s\n", kProgram, strerror(errno));
    }
    if (print) {
      fputs(text.c_str(), stdout);
      fflush(stdout);
    }
  });
  if (!server.Start(command_line.port, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    if (record_fd >= 0) {
      close(record_fd);
    }
    return 1;
  }
  // Printed only after Start succeeds, so a script reading this line can connect at once,
  // including when port 0 asked for an ephemeral port.
  printf("%u\n", static_cast<unsigned>(server.GetPort()));
  fflush(stdout);

  int signal_number = 0;
  // A nonzero result is an error and the wait is retried; any of the three blocked signals ends
  // it.
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  // The server is stopped and its thread joined before the record file is closed.
  server.Stop();
  if (record_fd >= 0) {
    close(record_fd);
  }
  return 0;
}

// Command-line fields come first and fields from the file are appended after them. Exits 0 when a
// reply came back (success or error), 1 when none did, and 2 when the fields file cannot be read
// or parsed.
int PushVerb(const test_server::CommandLine& command_line) {
  std::vector<test_server::Field> fields = command_line.push_fields;
  if (!command_line.push_fields_path.empty()) {
    std::string text;
    std::string error;
    std::vector<test_server::Field> more;
    if (!test_server::ReadScenarioText(command_line.push_fields_path, &text, &error) ||
        !test_server::ParseFields(text, command_line.push_fields_path, &more, &error)) {
      fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return 2;
    }
    fields.insert(fields.end(), more.begin(), more.end());
  }
  const test_server::PushResult result =
      test_server::Push(command_line.push_host, command_line.push_port, command_line.push_verb,
                        fields, command_line.timeout_ms);
  fputs(result.ToText().c_str(), stdout);
  fflush(stdout);
  return result.replied ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of our output that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  // argv[0] is left out; ParseCommandLine sees only the arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  test_server::CommandLine command_line;
  std::string error;
  // On a bad command line the usage text follows the error on stderr, and the exit status is 2.
  if (!test_server::ParseCommandLine(args, &command_line, &error)) {
    fprintf(stderr, "%s: %s\n%s", kProgram, error.c_str(), test_server::UsageText().c_str());
    return 2;
  }
  switch (command_line.mode) {
    case test_server::CommandLine::Mode::kHelp:
      fputs(test_server::UsageText().c_str(), stdout);
      return 0;
    case test_server::CommandLine::Mode::kPush:
      return PushVerb(command_line);
    case test_server::CommandLine::Mode::kServe:
      return Serve(command_line);
  }
  // Reached only for a mode outside the enumerators, because the switch has no default.
  return 2;
}
