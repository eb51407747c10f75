/*
 * Carries out each PAM step against the daemon with the per-log-on RVLoginState that the caller
 * keeps between calls. Authenticate clears that state, shows a remembered refusal or the welcome,
 * reads the logon id and chooses a road; the patron, librarian and express roads all end in
 * FirstCall, which names the account and marks the road kPatron. Every failure goes through
 * Unavailable, Refused or NoAnswer, and each of them calls Cancel, so an open hold is released
 * once. Account then completes the hold, after first making it for staff, and OpenSession acts
 * only once Account has set completed.
 */
#include "client/LoginModule/RVLoginRoad.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// The module's own texts; everything else the patron reads is the daemon's.
constexpr char kUnavailableText[] =
    "The Ravelo service is not answering. Please ask the library staff for help.";
constexpr char kNoAccountText[] =
    "This computer has no account to log you on with. Please ask the library staff for help.";
constexpr char kRefusedText[] = "The log-on was refused.";
constexpr char kLibrarianOffText[] = "Librarian log-ons are not allowed on this computer.";
constexpr char kExpressOffText[] = "Express log-ons are not offered on this computer.";
constexpr char kBlockPasswordWrongText[] = "The block password is not correct.";
constexpr char kDefaultLogonIdPrompt[] = "Logon id:";
constexpr char kDefaultPasswordPrompt[] = "Password:";
constexpr char kLibrarianIdPrompt[] = "Librarian logon id:";
constexpr char kDefaultExpressPrompt[] = "Your name:";
// "GetReservationType" of a block reservation.
constexpr char kBlockReservationType[] = "8";

// Strips only blanks and tabs, not other whitespace; "  ab\t" gives "ab", and text made only of
// blanks and tabs gives the empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Only the typed side is lowered, so |word| must be lowercase. The two-range std::equal also
// demands equal lengths: "  LiBrarian " matches "librarian", but "librarians" does not.
bool IsWord(const std::string& typed, const char* word) {
  const std::string text = Trimmed(typed);
  return std::equal(
      text.begin(), text.end(), word, word + std::char_traits<char>::length(word),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A daemon text as a prompt: shown as text, with |fallback| when empty.
std::string PromptOf(const std::optional<std::string>& text, const char* fallback) {
  // Displayable runs before the emptiness test, so a prompt of nothing but control characters,
  // such as "\n" (which becomes " "), also falls back. A prompt with visible text is returned
  // untrimmed.
  std::string shown = text ? RVLoginRoad::Displayable(*text) : std::string();
  return Trimmed(shown).empty() ? std::string(fallback) : shown;
}

}  // namespace

RVLoginRoad::RVLoginRoad(RVLoginDaemon* daemon,
                         RVLoginConversation* conversation,
                         platform::UserGroups* groups,
                         RVLoginSettings settings,
                         RVLoginRefusalMemory* refusals)
    : daemon_(daemon),
      conversation_(conversation),
      groups_(groups),
      settings_(std::move(settings)),
      refusals_(refusals) {}

std::string RVLoginRoad::Displayable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Line breaks and tabs become blanks rather than being dropped, so that words on either side
    // stay apart.
    if (c == '\n' || c == '\r' || c == '\t') {
      shown += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      ++i;  // a C1 control character, U+0080 to U+009F
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::optional<RVLoginReply> RVLoginRoad::Ask(const std::string& function,
                                             const std::vector<std::string>& args,
                                             int64_t timeout_ms,
                                             size_t min_fields) {
  RVLoginReply reply = daemon_->Call(function, args, timeout_ms);
  // A reply that is answered but shorter than |min_fields| counts the same as no answer, so
  // callers read fields below |min_fields| without checking the count.
  if (!reply.answered || reply.fields.size() < min_fields)
    return std::nullopt;
  return reply;
}

std::optional<std::string> RVLoginRoad::DaemonText(const std::string& function) {
  std::optional<RVLoginReply> reply = Ask(function, {}, settings_.question_timeout_ms, 1);
  if (!reply)
    return std::nullopt;
  // An empty first field is still a text; only a missing reply or a reply with no fields gives
  // nullopt.
  return reply->fields[0];
}

bool RVLoginRoad::Commence(RVLoginState* state) {
  const RVLoginReply reply =
      daemon_->Call("CommenceUserAuthentication", {}, settings_.logon_timeout_ms);
  // Sent is sent: a reply lost on the way may still have made the hold.
  state->hold = true;
  return reply.answered;
}

// The hold is cleared before the call and the reply is ignored, so a second Cancel sends nothing
// even when the first went unanswered.
void RVLoginRoad::Cancel(RVLoginState* state) {
  if (!state->hold)
    return;
  state->hold = false;
  daemon_->Call("CancelUserAuthentication", {}, settings_.question_timeout_ms);
}

void RVLoginRoad::Abandon(RVLoginState* state) {
  Cancel(state);
}

void RVLoginRoad::Began() {
  if (refusals_ != nullptr)
    refusals_->Forget();
}

void RVLoginRoad::Remember(const RVLoginState& state, const std::string& shown, bool unanswered) {
  if (refusals_ != nullptr)
    refusals_->Remember(RVLoginRefusal{shown, state.name, unanswered});
}

// Picks which remembered refusal, if any, this conversation shows. Example: with a refusal
// remembered for "jdoe", a known id of "jdoe " trims to "jdoe" and is shown again unless jdoe is
// in the administrator group; a known id of "amy" is passed over and the memory is left for jdoe;
// no known id shows it.
std::optional<RVLoginRefusal> RVLoginRoad::RefusalToShow(const std::optional<std::string>& known,
                                                         bool answering) {
  if (refusals_ == nullptr)
    return std::nullopt;
  std::optional<RVLoginRefusal> refusal = refusals_->Recent(settings_.refusal_shown_ms);
  if (!refusal)
    return std::nullopt;
  // |answering| is whether the welcome came back, which is the only check this conversation has
  // made of the daemon so far.
  if (refusal->unanswered && answering) {
    // Stale: the daemon is back, and nobody is to read that it is not.
    refusals_->Forget();
    return std::nullopt;
  }
  // A greeter that restarted without a name: most likely the same person,
  // still reading. Another name, or staff, is somebody else; the refusal
  // stays for its own log-on's restart.
  if (known && (Trimmed(*known) != refusal->name ||
                groups_->IsMember(Trimmed(*known), settings_.administrator_group)))
    return std::nullopt;
  return refusal;
}

RVLoginOutcome RVLoginRoad::Unavailable(RVLoginState* state, const std::string& why) {
  // The patron sees only the module's fixed text; |why| goes to the note alone. The refusal is
  // stored as unanswered so that RefusalToShow drops it once the daemon answers again.
  conversation_->Complain(kUnavailableText);
  Remember(*state, kUnavailableText, true);
  Cancel(state);
  return RVLoginOutcome{RVLoginVerdict::kUnavailable, "", "", why};
}

RVLoginOutcome RVLoginRoad::Refused(RVLoginState* state,
                                    const std::string& text,
                                    const std::string& note) {
  std::string shown = Displayable(text);
  // An empty or blank text from the daemon would show nothing, so the module's own refusal text
  // takes its place, and that replacement is also what gets remembered.
  if (Trimmed(shown).empty())
    shown = kRefusedText;
  conversation_->Complain(shown);
  Remember(*state, shown, false);
  Cancel(state);
  return RVLoginOutcome{RVLoginVerdict::kRefused, "", "", note};
}

RVLoginOutcome RVLoginRoad::NoAnswer(RVLoginState* state) {
  // Nothing is shown or remembered: the conversation failed or was cancelled, so there is nobody
  // to tell.
  Cancel(state);
  return RVLoginOutcome{RVLoginVerdict::kConversationFailed, "", "", "the conversation ended"};
}

RVLoginOutcome RVLoginRoad::Authenticate(RVLoginState* state) {
  // A second try on the same handle starts afresh.
  Cancel(state);
  *state = RVLoginState();

  // Whether the welcome arrived stands in for whether the daemon answers at all: the logon-id
  // prompt is asked for only when it arrived, and the patron, librarian and express roads stop as
  // unavailable without it.
  const std::optional<std::string> welcome = DaemonText("GetWelcomePrompt");
  const std::optional<std::string> known = conversation_->KnownLogonId();
  // When a refusal is shown, it replaces the welcome rather than following it, so it stays the
  // greeter's newest message.
  const std::optional<RVLoginRefusal> refusal = RefusalToShow(known, welcome.has_value());
  if (refusal)
    conversation_->Complain(refusal->text);
  else if (welcome && !Trimmed(Displayable(*welcome)).empty())
    conversation_->Inform(Displayable(*welcome));
  // Without the daemon the logon id is still asked: staff log on through
  // the system's own modules all the same.
  const std::optional<std::string> prompt =
      welcome ? DaemonText("GetUserLoginPrompt") : std::nullopt;
  const std::optional<std::string> typed =
      conversation_->AskLogonId(PromptOf(prompt, kDefaultLogonIdPrompt));
  if (!typed)
    return NoAnswer(state);
  // Typing the id counts as answering a question and clears the memory. With an id that was
  // already known, the refusal stays until the password is answered, which is where PatronRoad
  // calls Began.
  if (!known)
    Began();
  const std::string logon_id = Trimmed(*typed);
  // The name is set before any refusal can happen, so that Remember stores the refusal under this
  // log-on's id.
  state->name = logon_id;

  // The road words are checked before group membership, so they choose a road even for an account
  // of that name.
  if (IsWord(logon_id, kLibrarianWord) || IsWord(logon_id, kExpressWord)) {
    if (!welcome)
      return Unavailable(state, "the daemon did not answer GetWelcomePrompt");
    return IsWord(logon_id, kLibrarianWord) ? LibrarianRoad(state) : ExpressRoad(state);
  }
  // The staff test needs no daemon, so staff get past a daemon that is down. The road is marked
  // kStaff for Account, and no hold is made here.
  if (!logon_id.empty() && groups_->IsMember(logon_id, settings_.administrator_group)) {
    state->road = RVLoginState::Road::kStaff;
    state->staff_logon_id = logon_id;
    return RVLoginOutcome{RVLoginVerdict::kIgnore, "", "",
                          "staff: the system's modules check the password"};
  }
  if (!welcome)
    return Unavailable(state, "the daemon did not answer GetWelcomePrompt");
  return PatronRoad(state, logon_id, !known.has_value());
}

RVLoginOutcome RVLoginRoad::PatronRoad(RVLoginState* state,
                                       const std::string& logon_id,
                                       bool typed) {
  // A logon id the display manager knew holds nothing until the patron is
  // seen to be there: the hold waits for the password.
  if (typed && !Commence(state))
    return Unavailable(state, "the daemon did not take CommenceUserAuthentication");
  // Both texts are fetched before the password is asked, so a daemon that fails here fails before
  // the patron types a password.
  const std::optional<std::string> type = DaemonText("GetReservationType");
  const std::optional<std::string> password_prompt = DaemonText("GetPasswordPrompt");
  if (!type || !password_prompt)
    return Unavailable(state, "the daemon did not answer the password's questions");
  const std::optional<std::string> password =
      conversation_->Ask(PromptOf(password_prompt, kDefaultPasswordPrompt), false);
  if (!password)
    return NoAnswer(state);
  Began();
  // For a known id, the hold is made only after the password is answered, which is the first sign
  // that someone is at the screen.
  if (!typed && !Commence(state))
    return Unavailable(state, "the daemon did not take CommenceUserAuthentication");

  // A block reservation's own password, where the reservation has one.
  if (*type == kBlockReservationType) {
    const std::optional<std::string> block_password = DaemonText("GetBlockPassword");
    if (!block_password)
      return Unavailable(state, "the daemon did not answer GetBlockPassword");
    if (!block_password->empty()) {
      const std::optional<std::string> block_prompt = DaemonText("GetBlockPasswordPrompt");
      if (!block_prompt)
        return Unavailable(state, "the daemon did not answer GetBlockPasswordPrompt");
      const std::optional<std::string> typed_block =
          conversation_->Ask(PromptOf(block_prompt, kDefaultPasswordPrompt), false);
      if (!typed_block)
        return NoAnswer(state);
      // The comparison is exact, with no trimming: " secret" does not match "secret".
      if (*typed_block != *block_password)
        return Refused(state, kBlockPasswordWrongText, "wrong block password");
    }
  }
  return FirstCall(state, "AuthenticateUser", {logon_id, *password, ""});
}

RVLoginOutcome RVLoginRoad::LibrarianRoad(RVLoginState* state) {
  // The setting is checked before Commence, so a refusal here leaves no hold to cancel.
  std::optional<RVLoginReply> enabled =
      Ask("IsLibrarianLogonEnabled", {}, settings_.question_timeout_ms, 1);
  if (!enabled)
    return Unavailable(state, "the daemon did not answer IsLibrarianLogonEnabled");
  if (!enabled->Flag(0))
    return Refused(state, kLibrarianOffText, "librarian log-ons are off");
  // The librarian's id is asked with echo, and it is trimmed only when it is passed to
  // AuthenticateLibrarian.
  const std::optional<std::string> logon_id = conversation_->Ask(kLibrarianIdPrompt, true);
  if (!logon_id)
    return NoAnswer(state);
  if (!Commence(state))
    return Unavailable(state, "the daemon did not take CommenceUserAuthentication");
  const std::optional<std::string> password_prompt = DaemonText("GetPasswordPrompt");
  if (!password_prompt)
    return Unavailable(state, "the daemon did not answer GetPasswordPrompt");
  const std::optional<std::string> password =
      conversation_->Ask(PromptOf(password_prompt, kDefaultPasswordPrompt), false);
  if (!password)
    return NoAnswer(state);
  return FirstCall(state, "AuthenticateLibrarian", {Trimmed(*logon_id), *password, ""});
}

RVLoginOutcome RVLoginRoad::ExpressRoad(RVLoginState* state) {
  // The walk-up reservation that the hold makes says whether this computer
  // takes express patrons.
  if (!Commence(state))
    return Unavailable(state, "the daemon did not take CommenceUserAuthentication");
  // The hold comes first because the answer depends on the reservation it makes; a refusal then
  // goes through Refused, which cancels that hold.
  std::optional<RVLoginReply> express = Ask("IsExpressUser", {}, settings_.question_timeout_ms, 1);
  if (!express)
    return Unavailable(state, "the daemon did not answer IsExpressUser");
  if (!express->Flag(0))
    return Refused(state, kExpressOffText, "express log-ons are off");
  // Now the express patron's description.
  const std::optional<std::string> prompt = DaemonText("GetUserLoginPrompt");
  if (!prompt)
    return Unavailable(state, "the daemon did not answer GetUserLoginPrompt");
  const std::optional<std::string> seed =
      conversation_->Ask(PromptOf(prompt, kDefaultExpressPrompt), true);
  if (!seed)
    return NoAnswer(state);
  return FirstCall(state, "RegisterExpressUser", {Trimmed(*seed)});
}

RVLoginOutcome RVLoginRoad::FirstCall(RVLoginState* state,
                                      const std::string& function,
                                      const std::vector<std::string>& args) {
  std::optional<RVLoginReply> reply = Ask(function, args, settings_.logon_timeout_ms, 1);
  if (!reply)
    return Unavailable(state, "the daemon did not answer " + function);
  // Field(1) carries the daemon's reason. If it is empty, Refused shows the module's own refusal
  // text instead.
  if (!reply->Flag(0))
    return Refused(state, reply->Field(1), function + " refused");
  std::optional<RVLoginReply> guest =
      Ask("ShouldUseBlockGuestAccount", {}, settings_.question_timeout_ms, 1);
  if (!guest)
    return Unavailable(state, "the daemon did not answer ShouldUseBlockGuestAccount");
  // A single flag chooses both the account name and its password, so the two always come from the
  // same pair.
  const bool use_guest = guest->Flag(0);
  const std::optional<std::string> account =
      DaemonText(use_guest ? "GetBlockGuestLogin" : "GetNetworkLogin");
  const std::optional<std::string> password =
      DaemonText(use_guest ? "GetBlockGuestPassword" : "GetNetworkPassword");
  if (!account || !password)
    return Unavailable(state, "the daemon did not name the account");
  // A blank account is a refusal, never a log-on under the typed id.
  if (Trimmed(*account).empty())
    return Refused(state, kNoAccountText, "the daemon named no account");
  state->road = RVLoginState::Road::kPatron;
  // The module makes the account PAM_USER: from here on the display
  // manager knows the log-on by it.
  state->name = *account;
  return RVLoginOutcome{RVLoginVerdict::kSuccess, *account, *password,
                        function + " accepted; account " + *account};
}

// Completes the hold in PAM's account step; only the kStaff branch calls the daemon before the
// shared completion.
RVLoginOutcome RVLoginRoad::Account(RVLoginState* state) {
  switch (state->road) {
    case RVLoginState::Road::kNone:
      // road stays kNone after any failure in Authenticate, because only FirstCall's success or
      // the staff branch sets it.
      return RVLoginOutcome{RVLoginVerdict::kIgnore, "", "", "no log-on of this module"};
    case RVLoginState::Road::kPatron:
      break;
    case RVLoginState::Road::kStaff: {
      // The system's modules have accepted the password; the daemon only
      // records the staff session, and is not needed for it.
      if (!Commence(state)) {
        // Releases the hold that Commence set even though the call went unanswered, so a daemon
        // that later answers is not left with an open hold.
        Cancel(state);
        return RVLoginOutcome{RVLoginVerdict::kIgnore, "", "",
                              "staff log-on without the daemon: it did not answer"};
      }
      std::optional<RVLoginReply> admin =
          Ask("AuthenticateAdmin", {state->staff_logon_id, "", ""}, settings_.logon_timeout_ms, 1);
      if (!admin) {
        Cancel(state);
        return RVLoginOutcome{RVLoginVerdict::kIgnore, "", "",
                              "staff log-on without the daemon: AuthenticateAdmin unanswered"};
      }
      // An answered refusal is not ignored: the daemon can turn staff away here, and the refusal
      // is shown and remembered like any other.
      if (!admin->Flag(0))
        return Refused(state, admin->Field(1), "AuthenticateAdmin refused");
      break;
    }
  }
  // Reached without an open hold, for example when Account is called twice, this gives the
  // module's refusal text.
  if (!state->hold)
    return Refused(state, kRefusedText, "no hold to complete");
  std::optional<RVLoginReply> complete =
      Ask("AuthenticateComplete", {}, settings_.logon_timeout_ms, 1);
  if (!complete)
    return Unavailable(state, "the daemon did not answer AuthenticateComplete");
  if (!complete->Flag(0))
    return Refused(state, complete->Field(1), "AuthenticateComplete refused");
  // Clearing the hold stops a later Abandon from cancelling a completed log-on; completed lets
  // OpenSession act.
  state->hold = false;
  state->completed = true;
  return RVLoginOutcome{RVLoginVerdict::kSuccess, "", "", "log-on complete"};
}

RVLoginOutcome RVLoginRoad::OpenSession(RVLoginState* state) {
  if (!state->completed)
    return RVLoginOutcome{RVLoginVerdict::kIgnore, "", "", "no log-on of this module"};
  // The verdict is kSuccess whether or not the daemon answered; only the note tells the two cases
  // apart.
  const RVLoginReply reply = daemon_->Call("StartSession", {}, settings_.logon_timeout_ms);
  // The session was committed by AuthenticateComplete; a lost StartSession
  // costs the status report, not the patron's session.
  return RVLoginOutcome{RVLoginVerdict::kSuccess, "", "",
                        reply.answered ? "StartSession sent" : "StartSession: " + reply.error};
}

// Needs no state and always reports success; an unanswered call shows up only in the note.
RVLoginOutcome RVLoginRoad::CloseSession() {
  const RVLoginReply reply = daemon_->Call("PluginStartup", {}, settings_.logon_timeout_ms);
  return RVLoginOutcome{RVLoginVerdict::kSuccess, "", "",
                        reply.answered ? "PluginStartup sent" : "PluginStartup: " + reply.error};
}
