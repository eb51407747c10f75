/*
 * Turns one control-socket request into a ControlCommand and builds the replies.
 * ParseControlCommand checks the length and the bytes, splits the text into words with SplitWords,
 * finds the command's row in kCommands, checks the word count against that row's bounds, then
 * hands the remaining words to the row's reader. The reader fills the command's fields using
 * ReadNumber, ReadChoice and AllOf. Readers index args[0] without a check because the count was
 * already bounded by min_args and max_args. Every failure leaves one sentence in |error| for
 * ErrorReply.
 */
#include "tools/testing/test_build/control_protocol.h"

#include <cctype>
#include <vector>

namespace test_build {
namespace {

constexpr size_t kMaxNumberDigits = 18;
constexpr size_t kMaxUserName = 32;
// 253 is the longest host name the DNS allows in text form.
constexpr size_t kMaxHost = 253;
constexpr size_t kMaxEchoedWord = 32;
constexpr int64_t kMaxUid = 4294967294;  // (uid_t)-1 means "no user"
constexpr int64_t kMaxIdleSeconds = 2147483647;

using Words = std::vector<std::string_view>;

// Reads the words after the command into |command|; false with |error| set.
using ArgumentReader = bool (*)(const Words& args, ControlCommand* command, std::string* error);

// One row per command word: the word, the kind it parses to, the usage sentence given for a wrong
// word count, the inclusive bounds on the count of words after it, and the reader for those words.
struct CommandSpec {
  const char* name;
  ControlCommandKind kind;
  const char* usage;
  size_t min_args;
  size_t max_args;
  ArgumentReader read;
};

// Accepts only a word of 1 to 18 ASCII digits whose value lies in [min, max]. Anything else,
// including a sign, an empty word or a 19th digit, sets |error| naming |what| and leaves |value|
// untouched. For example "007" with 0..10 gives 7, while "12345678901234567890" fails on its
// length before any range check.
bool ReadNumber(std::string_view word,
                int64_t min,
                int64_t max,
                int64_t* value,
                std::string* error,
                const char* what) {
  bool digits = !word.empty() && word.size() <= kMaxNumberDigits;
  int64_t number = 0;
  // At most 18 digits: the sum cannot overflow.
  for (size_t i = 0; digits && i < word.size(); ++i) {
    digits = isdigit(static_cast<unsigned char>(word[i])) != 0;
    number = number * 10 + (word[i] - '0');
  }
  if (!digits || number < min || number > max) {
    *error = std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
             std::to_string(max);
    return false;
  }
  *value = number;
  return true;
}

// True when every character is a letter, a digit or one of |extra|. An empty word passes, so
// callers check the length themselves.
bool AllOf(std::string_view word, const char* extra) {
  for (char c : word) {
    if (!isalnum(static_cast<unsigned char>(c)) &&
        std::string_view(extra).find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// The match is exact and case-sensitive: with "yes" and "no", the word "Yes" is refused.
bool ReadChoice(std::string_view word,
                const char* yes,
                const char* no,
                bool* value,
                std::string* error) {
  if (word == yes || word == no) {
    *value = word == yes;
    return true;
  }
  *error = std::string("expected \"") + yes + "\" or \"" + no + "\"";
  return false;
}

bool ReadNothing(const Words&, ControlCommand*, std::string*) {
  return true;
}

// SECONDS alone makes a single step of the whole span, so "advance 60" moves the clock once by 60
// s, while "advance 60 10" moves it six times by 10 s.
bool ReadAdvance(const Words& args, ControlCommand* command, std::string* error) {
  if (!ReadNumber(args[0], 0, kMaxAdvanceSeconds, &command->seconds, error, "SECONDS"))
    return false;
  command->step = command->seconds;
  if (args.size() > 1 &&
      !ReadNumber(args[1], 1, kMaxAdvanceSeconds, &command->step, error, "STEP")) {
    return false;
  }
  // With SECONDS 0 and no STEP, step stays 0 and the check is skipped instead of dividing by zero.
  // For example "advance 31622400 1" asks for 31622400 steps and is refused, while "advance
  // 31622400 3600" asks for 8784 and passes.
  if (command->step > 0 && command->seconds / command->step > kMaxAdvanceSteps) {
    *error = "more than " + std::to_string(kMaxAdvanceSteps) + " steps";
    return false;
  }
  return true;
}

bool ReadSetClock(const Words& args, ControlCommand* command, std::string* error) {
  return ReadNumber(args[0], 0, kMaxUnixSeconds, &command->seconds, error, "UNIX_SECONDS");
}

// A single word must be "none" and switches the kind to kNoConsoleUser. Two words are a name and a
// UID: "console-user tester 501" gives name "tester" and uid 501.
bool ReadConsoleUser(const Words& args, ControlCommand* command, std::string* error) {
  if (args.size() == 1) {
    if (args[0] != "none") {
      *error = "usage: console-user NAME UID | console-user none";
      return false;
    }
    command->kind = ControlCommandKind::kNoConsoleUser;
    return true;
  }
  std::string_view name = args[0];
  // The name is checked before the UID, so when both are wrong the error is about the name.
  if (name.empty() || name.size() > kMaxUserName || name[0] == '-' || !AllOf(name, "._-")) {
    *error = "NAME must be 1 to 32 of A-Z a-z 0-9 . _ - and not start with -";
    return false;
  }
  int64_t uid = 0;
  if (!ReadNumber(args[1], 0, kMaxUid, &uid, error, "UID"))
    return false;
  command->name = std::string(name);
  command->uid = static_cast<uid_t>(uid);
  return true;
}

bool ReadIdleSeconds(const Words& args, ControlCommand* command, std::string* error) {
  return ReadNumber(args[0], 0, kMaxIdleSeconds, &command->seconds, error, "N");
}

bool ReadReachable(const Words& args, ControlCommand* command, std::string* error) {
  if (!ReadChoice(args[0], "yes", "no", &command->on, error))
    return false;
  if (args.size() > 1) {
    std::string_view host = args[1];
    // Only the length cap and the character set are checked here. "reachable no" without HOST
    // leaves name empty, which the executor reads as the "Server Address" setting.
    if (host.size() > kMaxHost || !AllOf(host, ".:-")) {
      *error = "HOST must be 1 to 253 of A-Z a-z 0-9 . : -";
      return false;
    }
    command->name = std::string(host);
  }
  return true;
}

bool ReadPauseSaves(const Words& args, ControlCommand* command, std::string* error) {
  return ReadChoice(args[0], "on", "off", &command->on, error);
}

// Searched in order by exact match on the first word; a word with no row here is reported as an
// unknown command.
const CommandSpec kCommands[] = {
    {"status", ControlCommandKind::kStatus, "status", 0, 0, ReadNothing},
    {"advance", ControlCommandKind::kAdvance, "advance SECONDS [STEP]", 1, 2, ReadAdvance},
    {"set-clock", ControlCommandKind::kSetClock, "set-clock UNIX_SECONDS", 1, 1, ReadSetClock},
    {"console-user", ControlCommandKind::kConsoleUser, "console-user NAME UID | console-user none",
     1, 2, ReadConsoleUser},
    {"idle-seconds", ControlCommandKind::kIdleSeconds, "idle-seconds N", 1, 1, ReadIdleSeconds},
    {"reachable", ControlCommandKind::kReachable, "reachable yes|no [HOST]", 1, 2, ReadReachable},
    {"pause-saves", ControlCommandKind::kPauseSaves, "pause-saves on|off", 1, 1, ReadPauseSaves},
};

// Splits on spaces only and drops the empty words that runs of blanks leave: "  advance  60 "
// gives "advance" and "60". Tabs never reach here because ParseControlCommand refuses bytes below
// 0x20 first. The views point into |text|, which must outlive them.
Words SplitWords(std::string_view text) {
  Words words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ')
      ++at;
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > at)
      words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::optional<ControlCommand> ParseControlCommand(std::string_view request, std::string* error) {
  // The length is checked before the trailing line feed is removed, so the limit of 1024 bytes
  // counts that line feed.
  if (request.size() > kMaxControlRequestBytes) {
    *error = "the request is longer than " + std::to_string(kMaxControlRequestBytes) + " bytes";
    return std::nullopt;
  }
  if (!request.empty() && request.back() == '\n')
    request.remove_suffix(1);
  for (char c : request) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Refuses tab and the other control bytes, DEL (0x7f), and every byte of 0x80 or above.
    if (byte < 0x20 || byte >= 0x7f) {
      *error = "the request holds a byte that is not printable ASCII";
      return std::nullopt;
    }
  }
  const Words words = SplitWords(request);
  if (words.empty()) {
    *error = "an empty request";
    return std::nullopt;
  }
  for (const CommandSpec& spec : kCommands) {
    if (words[0] != spec.name)
      continue;
    // These are the words after the command; min_args and max_args bound their count.
    const Words args(words.begin() + 1, words.end());
    if (args.size() < spec.min_args || args.size() > spec.max_args) {
      *error = std::string("usage: ") + spec.usage;
      return std::nullopt;
    }
    ControlCommand command;
    command.kind = spec.kind;
    // The reader may still change the kind (console-user none) or fail with a sentence of its own.
    if (!spec.read(args, &command, error))
      return std::nullopt;
    return command;
  }
  *error = "unknown command \"" + std::string(words[0].substr(0, kMaxEchoedWord)) + "\"";
  return std::nullopt;
}

// With no lines the reply is just "ok". Status's lines each end in a line feed, so a reply built
// from them also ends in one.
std::string OkReply(std::string_view lines) {
  std::string reply = "ok";
  if (!lines.empty()) {
    reply += '\n';
    reply += lines;
  }
  return reply;
}

std::string ErrorReply(std::string_view sentence) {
  return "error " + std::string(sentence);
}

}  // namespace test_build
