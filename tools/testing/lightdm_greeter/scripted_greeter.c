// ravelo-scripted-greeter: a LightDM greeter that plays a script in the
// patron's place, for the tests that run the real display manager. It shows
// nothing: it writes what a greeter would show, and what LightDM told it, to
// a log, one event a line, and answers from the script.
//
//   ravelo-scripted-greeter SCRIPT LOG
//
// SCRIPT holds one step a line, taken in turn as the events come:
//   authenticate NAME   begins a conversation for NAME ("-": none, so that
//                       PAM asks; "same": the name of the last one, as a
//                       greeter does after a refusal); the first step
//   answer TEXT         the answer to a prompt
//   cancel              cancels the conversation at a prompt
//   start-session       starts the session once authenticated
//   wait                does nothing more: the test goes on from outside
// The LOG lines: "connected PID", "message info|error TEXT",
// "prompt question|secret TEXT", "complete 1|0 NAME", "session started|failed",
// "cancelled", "script ended", "error TEXT".
//
// SIGUSR1 cancels the conversation in hand whenever it comes, between
// prompts too: a greeter's Cancel button while LightDM waits on PAM.

#include <glib-unix.h>
#include <lightdm.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static FILE* log_file;
static FILE* script;
static GMainLoop* loop;
static char last_user[256];

static void note(const char* format, ...) G_GNUC_PRINTF(1, 2);
static void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(log_file, format, args);
  va_end(args);
  fputc('\n', log_file);
  fflush(log_file);
}

// The next step, without its line break; NULL at the end of the script.
static char* next_step(void) {
  static char line[1024];
  if (!fgets(line, sizeof line, script))
    return NULL;
  line[strcspn(line, "\n")] = '\0';
  return line;
}

static void authenticate(LightDMGreeter* greeter, const char* name) {
  const char* user = name;
  if (strcmp(name, "-") == 0)
    user = NULL;
  else if (strcmp(name, "same") == 0)
    user = last_user;
  GError* error = NULL;
  if (!lightdm_greeter_authenticate(greeter, user, &error)) {
    note("error authenticate: %s", error ? error->message : "?");
    g_clear_error(&error);
  }
}

static void cancel(LightDMGreeter* greeter) {
  GError* error = NULL;
  if (!lightdm_greeter_cancel_authentication(greeter, &error))
    note("error cancel: %s", error ? error->message : "?");
  else
    note("cancelled");
  g_clear_error(&error);
}

static gboolean on_cancel_signal(gpointer data) {
  cancel(LIGHTDM_GREETER(data));
  return G_SOURCE_CONTINUE;
}

// Runs the next step; |at_prompt| says whether an answer is wanted.
static void step(LightDMGreeter* greeter, gboolean at_prompt) {
  char* line = next_step();
  GError* error = NULL;
  if (line == NULL) {
    note("script ended");
    return;
  }
  if (strncmp(line, "authenticate ", 13) == 0) {
    authenticate(greeter, line + 13);
  } else if (at_prompt && strncmp(line, "answer ", 7) == 0) {
    if (!lightdm_greeter_respond(greeter, line + 7, &error))
      note("error respond: %s", error ? error->message : "?");
  } else if (at_prompt && strcmp(line, "cancel") == 0) {
    cancel(greeter);
  } else if (strcmp(line, "start-session") == 0) {
    if (lightdm_greeter_start_session_sync(greeter, NULL, &error))
      note("session started");
    else
      note("session failed: %s", error ? error->message : "?");
  } else if (strcmp(line, "wait") != 0) {
    note("error step not understood here: %s", line);
  }
  g_clear_error(&error);
}

static void on_prompt(LightDMGreeter* greeter, const gchar* text, LightDMPromptType type,
                      gpointer data) {
  (void)data;
  note("prompt %s %s", type == LIGHTDM_PROMPT_TYPE_SECRET ? "secret" : "question", text);
  step(greeter, TRUE);
}

static void on_message(LightDMGreeter* greeter, const gchar* text, LightDMMessageType type,
                       gpointer data) {
  (void)greeter;
  (void)data;
  note("message %s %s", type == LIGHTDM_MESSAGE_TYPE_ERROR ? "error" : "info", text);
}

static void on_complete(LightDMGreeter* greeter, gpointer data) {
  (void)data;
  const gchar* user = lightdm_greeter_get_authentication_user(greeter);
  if (user != NULL)
    g_strlcpy(last_user, user, sizeof last_user);
  note("complete %d %s", lightdm_greeter_get_is_authenticated(greeter) ? 1 : 0,
       user != NULL ? user : "-");
  step(greeter, FALSE);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s SCRIPT LOG\n", argv[0]);
    return 2;
  }
  script = fopen(argv[1], "r");
  log_file = fopen(argv[2], "a");
  if (script == NULL || log_file == NULL) {
    fprintf(stderr, "ravelo-scripted-greeter: cannot open %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  loop = g_main_loop_new(NULL, FALSE);
  LightDMGreeter* greeter = lightdm_greeter_new();
  g_signal_connect(greeter, LIGHTDM_GREETER_SIGNAL_SHOW_PROMPT, G_CALLBACK(on_prompt), NULL);
  g_signal_connect(greeter, LIGHTDM_GREETER_SIGNAL_SHOW_MESSAGE, G_CALLBACK(on_message), NULL);
  g_signal_connect(greeter, LIGHTDM_GREETER_SIGNAL_AUTHENTICATION_COMPLETE,
                   G_CALLBACK(on_complete), NULL);
  GError* error = NULL;
  if (!lightdm_greeter_connect_to_daemon_sync(greeter, &error)) {
    note("error connect: %s", error ? error->message : "?");
    return 1;
  }
  g_unix_signal_add(SIGUSR1, on_cancel_signal, greeter);
  note("connected %ld", (long)getpid());
  step(greeter, FALSE);
  g_main_loop_run(loop);
  return 0;
}
