// ravelo-login: a display manager's part of a log-on, through PAM, for tests
// and the main job. It reads the PAM configuration of SERVICE only from the
// private folder given (pam_start_confdir), never from the computer's, and
// plays the login screen's conversation on standard input and output:
//
//   ravelo-login --confdir DIR [--service NAME] [--user NAME]
//                [--answers FILE] [--close]
//
// Each question the stack asks is printed ("ask TEXT" when the answer shows,
// "ask-hidden TEXT" when it does not) and answered with the next line of
// standard input, or of FILE (a file or a pipe) when given (no line: the
// conversation fails, as a cancelled screen does); "info TEXT" and "error TEXT" are what the screen
// would show. Then it prints each step's result ("authenticate OK", "account Permission denied",
// ...), "user NAME" (the account PAM_USER names once the log-on has passed) and "session open". The
// session stays open until SIGTERM, SIGINT or SIGHUP (a log-out), or at once with --close; then
// "session closed". TEXTs are printed on one line, control characters escaped.
//
// Exit status: 0 when the session opened (and closed), 1 when
// authentication failed, 2 when the account step failed, 3 when the session
// could not be opened, 4 for a wrong command line or PAM refusing to start.

#include <errno.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int kExitOpen = 0;
constexpr int kExitAuthenticate = 1;
constexpr int kExitAccount = 2;
constexpr int kExitSession = 3;
constexpr int kExitUsage = 4;

std::string OneLine(const char* text) {
  std::string line;
  for (const char* at = text ? text : ""; *at; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

// The next line of standard input without its line end; false at the end.
bool ReadAnswer(std::string* answer) {
  char* line = nullptr;
  size_t size = 0;
  const ssize_t length = getline(&line, &size, stdin);
  if (length < 0) {
    free(line);
    return false;
  }
  answer->assign(line, static_cast<size_t>(length));
  explicit_bzero(line, size);
  free(line);
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r'))
    answer->pop_back();
  return true;
}

int Converse(int count, const pam_message** messages, pam_response** responses, void*) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG)
    return PAM_CONV_ERR;
  auto* replies =
      static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies)
    return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* message = messages[i];
    switch (message->msg_style) {
      case PAM_PROMPT_ECHO_ON:
      case PAM_PROMPT_ECHO_OFF: {
        printf("%s %s\n", message->msg_style == PAM_PROMPT_ECHO_ON ? "ask" : "ask-hidden",
               OneLine(message->msg).c_str());
        fflush(stdout);
        std::string answer;
        if (!ReadAnswer(&answer)) {
          for (int j = 0; j < i; ++j)
            free(replies[j].resp);
          free(replies);
          return PAM_CONV_ERR;
        }
        replies[i].resp = strdup(answer.c_str());
        explicit_bzero(answer.data(), answer.size());
        break;
      }
      case PAM_ERROR_MSG:
        printf("error %s\n", OneLine(message->msg).c_str());
        break;
      case PAM_TEXT_INFO:
        printf("info %s\n", OneLine(message->msg).c_str());
        break;
      default:
        printf("message %s\n", OneLine(message->msg).c_str());
        break;
    }
  }
  fflush(stdout);
  *responses = replies;
  return PAM_SUCCESS;
}

int Usage(const char* program) {
  fprintf(stderr,
          "usage: %s --confdir DIR [--service NAME] [--user NAME] [--answers FILE] [--close]\n",
          program);
  return kExitUsage;
}

void Report(pam_handle_t* pamh, const char* step, int rc) {
  printf("%s %s\n", step, pam_strerror(pamh, rc));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* confdir = nullptr;
  const char* service = "gdm-password";
  const char* user = nullptr;
  const char* answers = nullptr;
  bool close_at_once = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--confdir") == 0 && has_value) {
      confdir = argv[++i];
    } else if (strcmp(argv[i], "--service") == 0 && has_value) {
      service = argv[++i];
    } else if (strcmp(argv[i], "--user") == 0 && has_value) {
      user = argv[++i];
    } else if (strcmp(argv[i], "--answers") == 0 && has_value) {
      answers = argv[++i];
    } else if (strcmp(argv[i], "--close") == 0) {
      close_at_once = true;
    } else {
      return Usage(argv[0]);
    }
  }
  // Without a folder of its own, PAM would read the computer's.
  if (!confdir || confdir[0] != '/')
    return Usage(argv[0]);

  if (answers && !freopen(answers, "r", stdin)) {
    fprintf(stderr, "ravelo-login: cannot read %s: %s\n", answers, strerror(errno));
    return kExitUsage;
  }

  // A log-out is a signal; it is waited for, not handled.
  sigset_t logout;
  sigemptyset(&logout);
  sigaddset(&logout, SIGTERM);
  sigaddset(&logout, SIGINT);
  sigaddset(&logout, SIGHUP);
  sigprocmask(SIG_BLOCK, &logout, nullptr);

  const pam_conv conversation = {Converse, nullptr};
  pam_handle_t* pamh = nullptr;
  int rc = pam_start_confdir(service, user, &conversation, confdir, &pamh);
  if (rc != PAM_SUCCESS) {
    fprintf(stderr, "ravelo-login: pam_start_confdir: %d\n", rc);
    return kExitUsage;
  }
  int status = kExitOpen;
  rc = pam_authenticate(pamh, 0);
  Report(pamh, "authenticate", rc);
  if (rc != PAM_SUCCESS) {
    status = kExitAuthenticate;
  } else {
    rc = pam_acct_mgmt(pamh, 0);
    Report(pamh, "account", rc);
    if (rc != PAM_SUCCESS)
      status = kExitAccount;
  }
  if (status == kExitOpen) {
    const void* name = nullptr;
    pam_get_item(pamh, PAM_USER, &name);
    printf("user %s\n", OneLine(static_cast<const char*>(name)).c_str());
    pam_setcred(pamh, PAM_ESTABLISH_CRED);
    rc = pam_open_session(pamh, 0);
    Report(pamh, "session", rc);
    if (rc != PAM_SUCCESS) {
      status = kExitSession;
    } else {
      printf("session open\n");
      fflush(stdout);
      if (!close_at_once) {
        int signal_number = 0;
        sigwait(&logout, &signal_number);
      }
      rc = pam_close_session(pamh, 0);
      pam_setcred(pamh, PAM_DELETE_CRED);
      printf("session closed\n");
    }
  }
  fflush(stdout);
  pam_end(pamh, rc);
  return status;
}
