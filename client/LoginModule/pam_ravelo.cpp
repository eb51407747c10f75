// pam_ravelo.so: the login screen's log-on road (RVLoginRoad.h) as a PAM
// module for the display managers' log-in services. Only the pam_sm_*
// entries are exported; the module installs nothing process-wide, starts no
// thread and keeps no state outside the PAM handle, since display managers
// load and unload it for each conversation.
//
//   auth     [success=done ignore=ignore default=die]  pam_ravelo.so   (first)
//   ...
//   account  requisite  pam_nologin.so
//   account  required  pam_ravelo.so      (the last line of the stack)
//   session  optional  pam_ravelo.so
//
// The auth line comes first, so that nothing asks the user name before the
// library's welcome; a patron's auth ends here, so pam_nologin's own check
// is made again at the account step. See the README for each display
// manager's file.

#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/LoginModule/RVLoginDaemon.h"
#include "client/LoginModule/RVLoginModuleConfig.h"
#include "client/LoginModule/RVLoginRoad.h"
#include "platform/plist/user_groups.h"

#define RAVELO_PAM_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// The log-on's state between the steps, kept with the PAM handle.
constexpr char kStateKey[] = "com.halvex.ravelo.login-state";

struct Held {
  RVLoginState state;
  std::string socket_path;
  std::string refusal_path;
  RVPluginPortCodec::Key key{};
  RVLoginSettings settings;
};

class PamConversation final : public RVLoginConversation {
 public:
  explicit PamConversation(pam_handle_t* pamh) : pamh_(pamh) {}

  std::optional<std::string> KnownLogonId() override {
    const void* user = nullptr;
    if (pam_get_item(pamh_, PAM_USER, &user) != PAM_SUCCESS || user == nullptr ||
        *static_cast<const char*>(user) == '\0')
      return std::nullopt;
    return std::string(static_cast<const char*>(user));
  }

  std::optional<std::string> AskLogonId(const std::string& prompt) override {
    const char* user = nullptr;
    if (pam_get_user(pamh_, &user, prompt.c_str()) != PAM_SUCCESS || !user)
      return std::nullopt;
    return std::string(user);
  }

  std::optional<std::string> Ask(const std::string& prompt, bool echo) override {
    char* response = nullptr;
    const int rc = pam_prompt(pamh_, echo ? PAM_PROMPT_ECHO_ON : PAM_PROMPT_ECHO_OFF, &response,
                              "%s", prompt.c_str());
    if (rc != PAM_SUCCESS || !response) {
      free(response);
      return std::nullopt;
    }
    std::string answer(response);
    explicit_bzero(response, strlen(response));
    free(response);
    return answer;
  }

  void Inform(const std::string& text) override { pam_info(pamh_, "%s", text.c_str()); }
  void Complain(const std::string& text) override { pam_error(pamh_, "%s", text.c_str()); }

 private:
  pam_handle_t* const pamh_;
};

// One module call's road: one connection to the daemon and the handle's
// conversation, for the length of the call.
class RoadCall {
 public:
  RoadCall(pam_handle_t* pamh,
           std::string socket_path,
           std::string refusal_path,
           const RVPluginPortCodec::Key& key,
           const RVLoginSettings& settings)
      : daemon_(std::move(socket_path), key),
        conversation_(pamh),
        refusals_(std::move(refusal_path)),
        road_(&daemon_, &conversation_, &groups_, settings, &refusals_) {}

  RVLoginRoad& road() { return road_; }

 private:
  RVLoginPortDaemon daemon_;
  PamConversation conversation_;
  platform::LinuxUserGroups groups_;
  RVLoginRefusalFile refusals_;
  RVLoginRoad road_;
};

// The arguments, when the module acts for this handle's service and the
// client is enabled; nullopt (step aside) otherwise.
std::optional<RVLoginModuleArgs> Acting(pam_handle_t* pamh, int argc, const char** argv) {
  RVLoginModuleArgs args = ParseLoginModuleArgs(argc, argv);
  for (const std::string& rejected : args.rejected)
    pam_syslog(pamh, LOG_ERR, "ignoring the argument \"%s\"", rejected.c_str());
  const void* item = nullptr;
  if (pam_get_item(pamh, PAM_SERVICE, &item) != PAM_SUCCESS || !item)
    return std::nullopt;
  if (!ActsForService(static_cast<const char*>(item), args))
    return std::nullopt;
  std::string why;
  if (!ConsoleRightNamesRavelo(args.root, &why)) {
    pam_syslog(pamh, LOG_INFO, "stepping aside: %s", why.c_str());
    return std::nullopt;
  }
  return args;
}

void ForgetHeld(pam_handle_t*, void* data, int status) {
  std::unique_ptr<Held> held(static_cast<Held*>(data));
  // Replaced by a newer state, or freed in a child of the application: not
  // the end of the log-on.
  if (status & (PAM_DATA_REPLACE | PAM_DATA_SILENT))
    return;
  try {
    if (held->state.hold) {
      RVLoginPortDaemon daemon(held->socket_path, held->key);
      daemon.Call("CancelUserAuthentication", {}, held->settings.question_timeout_ms);
    }
  } catch (...) {
    // Nothing may escape into the application.
  }
}

Held* FindHeld(pam_handle_t* pamh) {
  const void* data = nullptr;
  if (pam_get_data(pamh, kStateKey, &data) != PAM_SUCCESS)
    return nullptr;
  return static_cast<Held*>(const_cast<void*>(data));
}

Held* MakeHeld(pam_handle_t* pamh, const RVLoginModuleArgs& args) {
  Held* held = FindHeld(pamh);
  if (held)
    return held;
  auto made = std::make_unique<Held>();
  made->socket_path = DaemonSocketPath(args.root);
  made->refusal_path = LoginRefusalPath(args.root);
  made->key = LoadPortKey(args.root);
  made->settings = LoadLoginSettings(args.root);
  if (pam_set_data(pamh, kStateKey, made.get(), ForgetHeld) != PAM_SUCCESS)
    return nullptr;
  return made.release();
}

void Note(pam_handle_t* pamh, const RVLoginOutcome& outcome) {
  if (!outcome.note.empty())
    pam_syslog(pamh, LOG_NOTICE, "%s", outcome.note.c_str());
}

// One later step of a log-on this module began on |pamh|: nullopt when the
// module steps aside here or holds no log-on of this handle.
template <class Step>
std::optional<RVLoginOutcome> RunHeldStep(pam_handle_t* pamh,
                                          int argc,
                                          const char** argv,
                                          Step step) {
  if (!Acting(pamh, argc, argv))
    return std::nullopt;
  Held* held = FindHeld(pamh);
  if (!held)
    return std::nullopt;
  RoadCall call(pamh, held->socket_path, held->refusal_path, held->key, held->settings);
  RVLoginOutcome outcome = step(call.road(), &held->state);
  Note(pamh, outcome);
  return outcome;
}

}  // namespace

RAVELO_PAM_ENTRY int pam_sm_authenticate(pam_handle_t* pamh,
                                         int /*flags*/,
                                         int argc,
                                         const char** argv) {
  try {
    const std::optional<RVLoginModuleArgs> args = Acting(pamh, argc, argv);
    if (!args)
      return PAM_IGNORE;
    Held* held = MakeHeld(pamh, *args);
    if (!held)
      return PAM_BUF_ERR;
    RoadCall call(pamh, held->socket_path, held->refusal_path, held->key, held->settings);
    RVLoginRoad& road = call.road();
    RVLoginOutcome outcome = road.Authenticate(&held->state);
    Note(pamh, outcome);
    switch (outcome.verdict) {
      case RVLoginVerdict::kSuccess:
        break;
      case RVLoginVerdict::kIgnore:
        return PAM_IGNORE;
      case RVLoginVerdict::kRefused:
        return PAM_AUTH_ERR;
      case RVLoginVerdict::kUnavailable:
        return PAM_AUTHINFO_UNAVAIL;
      case RVLoginVerdict::kConversationFailed:
        return PAM_CONV_ERR;
    }
    int rc = pam_set_item(pamh, PAM_USER, outcome.account.c_str());
    if (rc == PAM_SUCCESS && !outcome.account_password.empty())
      rc = pam_set_item(pamh, PAM_AUTHTOK, outcome.account_password.c_str());
    explicit_bzero(outcome.account_password.data(), outcome.account_password.size());
    if (rc != PAM_SUCCESS) {
      road.Abandon(&held->state);
      held->state.road = RVLoginState::Road::kNone;
      return PAM_AUTH_ERR;
    }
    return PAM_SUCCESS;
  } catch (...) {
    pam_syslog(pamh, LOG_ERR, "the log-on failed unexpectedly");
    return PAM_AUTH_ERR;
  }
}

RAVELO_PAM_ENTRY int pam_sm_setcred(pam_handle_t* pamh, int, int, const char**) {
  const Held* held = FindHeld(pamh);
  return held && held->state.road == RVLoginState::Road::kPatron ? PAM_SUCCESS : PAM_IGNORE;
}

RAVELO_PAM_ENTRY int pam_sm_acct_mgmt(pam_handle_t* pamh, int, int argc, const char** argv) {
  try {
    const std::optional<RVLoginOutcome> outcome =
        RunHeldStep(pamh, argc, argv,
                    [](RVLoginRoad& road, RVLoginState* state) { return road.Account(state); });
    if (!outcome)
      return PAM_IGNORE;
    switch (outcome->verdict) {
      case RVLoginVerdict::kSuccess:
        return PAM_SUCCESS;
      case RVLoginVerdict::kIgnore:
        return PAM_IGNORE;
      default:
        return PAM_PERM_DENIED;
    }
  } catch (...) {
    pam_syslog(pamh, LOG_ERR, "the account check failed unexpectedly");
    return PAM_PERM_DENIED;
  }
}

RAVELO_PAM_ENTRY int pam_sm_open_session(pam_handle_t* pamh, int, int argc, const char** argv) {
  try {
    const std::optional<RVLoginOutcome> outcome =
        RunHeldStep(pamh, argc, argv,
                    [](RVLoginRoad& road, RVLoginState* state) { return road.OpenSession(state); });
    return outcome && outcome->verdict == RVLoginVerdict::kSuccess ? PAM_SUCCESS : PAM_IGNORE;
  } catch (...) {
    return PAM_IGNORE;
  }
}

RAVELO_PAM_ENTRY int pam_sm_close_session(pam_handle_t* pamh, int, int argc, const char** argv) {
  try {
    const std::optional<RVLoginModuleArgs> args = Acting(pamh, argc, argv);
    if (!args)
      return PAM_IGNORE;
    // The login screen comes back, whichever road the session took.
    RoadCall call(pamh, DaemonSocketPath(args->root), LoginRefusalPath(args->root),
                  LoadPortKey(args->root), LoadLoginSettings(args->root));
    Note(pamh, call.road().CloseSession());
    return PAM_SUCCESS;
  } catch (...) {
    return PAM_IGNORE;
  }
}
