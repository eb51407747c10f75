// The log-on road of the login screen, played against the daemon's plug-in
// port in the plug-in's place: what the PAM module pam_ravelo.so does at each
// step of a display manager's PAM conversation, free of PAM itself so that
// every branch can be tested with a scripted daemon and conversation.
//
//   Authenticate: the welcome text (information), the logon id (asked with
//   the daemon's logon-id prompt), "CommenceUserAuthentication" only now (a
//   login screen that sits idle makes no hold), the password (and a block
//   reservation's block password), then the road's first call
//   ("AuthenticateUser", "AuthenticateLibrarian" or "RegisterExpressUser").
//   A logon id the display manager already knew (a greeter that asks the
//   name itself, a conversation restarted after a refusal) was not typed in
//   this conversation: the hold then waits until the patron has answered
//   the password, so a screen that only restarted holds nothing.
//   A refusal is remembered (RVLoginRefusalMemory.h): a conversation that
//   starts within a short time of it shows it again as an error in the
//   welcome's place, until the patron answers a question, so that the
//   greeter's next conversation does not wipe it off the screen. It is
//   shown only to whom it concerns: a conversation that knows no name yet
//   (a greeter that restarted without one) or knows the refused log-on's
//   name; one that knows another name, or a staff member's, starts clean
//   (another person is there). "Not answering" is shown again only while
//   the daemon still does not answer.
//   On success the account to log on is the one the daemon names
//   ("GetNetworkLogin"/"GetNetworkPassword", or the block's guest account
//   when "ShouldUseBlockGuestAccount" says so); an empty account is an
//   error, never a log-on as the typed name.
//   At a text prompt the patron types a logon id; "librarian" and "express"
//   (any case) typed in its place choose the librarian's and the express
//   patron's roads, which then ask for what they need.
//   A member of the administrators' group is staff: Authenticate steps aside
//   (kIgnore) before any password is asked, so the system's own modules
//   check that password and it never reaches the daemon or the server.
//
//   Account (the last line of the account stack, once every other module
//   has agreed): "AuthenticateComplete"; for staff "CommenceUserAuthentication",
//   "AuthenticateAdmin" (with no password) and "AuthenticateComplete". A staff
//   log-on whose daemon cannot be reached goes on without it, so that an
//   administrator can always log on to mend the computer.
//
//   OpenSession: "StartSession" after a log-on of this road. CloseSession:
//   "PluginStartup" (the login screen comes back). Abandon: a hold made by
//   "CommenceUserAuthentication" that was never completed is cancelled with
//   "CancelUserAuthentication"; every failure after it does the same.
//
// Texts from the daemon are shown as texts: control characters are taken
// out (line breaks become blanks). Each call has its time-out: a few seconds
// for texts and questions, the daemon's own worst case for the log-on calls.
//
// The state of one log-on (RVLoginState) lives with the PAM handle between
// the steps. Owned by its caller, on the caller's thread; holds no globals.

#ifndef RAVELO_CLIENT_LOGINMODULE_RVLOGINROAD_H_
#define RAVELO_CLIENT_LOGINMODULE_RVLOGINROAD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/LoginModule/RVLoginDaemon.h"
#include "client/LoginModule/RVLoginRefusalMemory.h"
#include "platform/plist/user_groups.h"

// What the road asks of the person at the screen.
class RVLoginConversation {
 public:
  virtual ~RVLoginConversation() = default;
  // The logon id, asked with |prompt| unless the application already knows
  // it; nullopt when the conversation failed or was cancelled.
  virtual std::optional<std::string> AskLogonId(const std::string& prompt) = 0;
  // The logon id the application already knows, so that AskLogonId will
  // not ask the person at the screen; nullopt when it will ask.
  virtual std::optional<std::string> KnownLogonId() { return std::nullopt; }
  // An answer to |prompt|, echoed or hidden; nullopt as above.
  virtual std::optional<std::string> Ask(const std::string& prompt, bool echo) = 0;
  virtual void Inform(const std::string& text) = 0;
  virtual void Complain(const std::string& text) = 0;
};

struct RVLoginSettings {
  std::string administrator_group = "sudo";
  // Texts and questions: the daemon answers them from memory.
  int64_t question_timeout_ms = 5000;
  // The log-on calls, which may wait on the Ravelo server: the daemon's own
  // worst case.
  int64_t logon_timeout_ms = 100000;
  // How long after a refusal a new conversation shows it again: long
  // enough for a greeter's restart, short enough that the next patron to
  // walk up is greeted.
  int64_t refusal_shown_ms = 30000;
};

// One log-on, from Authenticate to the session's end.
struct RVLoginState {
  enum class Road { kNone, kPatron, kStaff };
  Road road = Road::kNone;
  // "CommenceUserAuthentication" was sent and neither completed nor
  // cancelled.
  bool hold = false;
  // "AuthenticateComplete" succeeded: a session of this road.
  bool completed = false;
  // The staff member's logon id.
  std::string staff_logon_id;
  // The name the display manager knows this log-on by (PAM_USER): the
  // logon id as given, then the account the daemon named. A refusal is
  // remembered for it.
  std::string name;
};

enum class RVLoginVerdict { kSuccess, kIgnore, kRefused, kUnavailable, kConversationFailed };

struct RVLoginOutcome {
  RVLoginVerdict verdict = RVLoginVerdict::kRefused;
  // On success: the account to log on and its password (may be empty).
  std::string account;
  std::string account_password;
  // For the log: what happened, never a password.
  std::string note;
};

class RVLoginRoad {
 public:
  // The words that choose a road at the logon-id prompt.
  static constexpr char kLibrarianWord[] = "librarian";
  static constexpr char kExpressWord[] = "express";

  // None is owned; all outlive the road. Without |refusals| nothing is
  // remembered between conversations.
  RVLoginRoad(RVLoginDaemon* daemon,
              RVLoginConversation* conversation,
              platform::UserGroups* groups,
              RVLoginSettings settings,
              RVLoginRefusalMemory* refusals = nullptr);

  RVLoginOutcome Authenticate(RVLoginState* state);
  RVLoginOutcome Account(RVLoginState* state);
  RVLoginOutcome OpenSession(RVLoginState* state);
  RVLoginOutcome CloseSession();
  // Cancels an open hold; used when the application gives up on the log-on.
  void Abandon(RVLoginState* state);

  // |text| with C0 and C1 control characters and DEL taken out, line breaks
  // and tabs as blanks, for showing; |text| is valid UTF-8.
  static std::string Displayable(const std::string& text);

 private:
  struct Answer;

  // A call that must be answered with at least |min_fields| fields.
  std::optional<RVLoginReply> Ask(const std::string& function,
                                  const std::vector<std::string>& args,
                                  int64_t timeout_ms,
                                  size_t min_fields);
  RVLoginOutcome Unavailable(RVLoginState* state, const std::string& why);
  RVLoginOutcome Refused(RVLoginState* state, const std::string& text, const std::string& note);
  RVLoginOutcome NoAnswer(RVLoginState* state);
  // The road's first call and the account, after the hold.
  // |typed|: the patron typed the logon id in this conversation.
  RVLoginOutcome PatronRoad(RVLoginState* state, const std::string& logon_id, bool typed);
  RVLoginOutcome LibrarianRoad(RVLoginState* state);
  RVLoginOutcome ExpressRoad(RVLoginState* state);
  RVLoginOutcome FirstCall(RVLoginState* state,
                           const std::string& function,
                           const std::vector<std::string>& args);
  bool Commence(RVLoginState* state);
  void Cancel(RVLoginState* state);
  std::optional<std::string> DaemonText(const std::string& function);
  // The patron answered a question: the last refusal has been read.
  void Began();
  // Remembers what |state|'s log-on was refused with.
  void Remember(const RVLoginState& state, const std::string& shown, bool unanswered);
  // The recent refusal this conversation should show in the welcome's
  // place, if any. |answering|: the daemon answered the welcome.
  std::optional<RVLoginRefusal> RefusalToShow(const std::optional<std::string>& known,
                                              bool answering);

  RVLoginDaemon* const daemon_;
  RVLoginConversation* const conversation_;
  platform::UserGroups* const groups_;
  const RVLoginSettings settings_;
  RVLoginRefusalMemory* const refusals_;
};

#endif  // RAVELO_CLIENT_LOGINMODULE_RVLOGINROAD_H_
