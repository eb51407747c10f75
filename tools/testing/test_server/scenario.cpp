/*
 * Turns scenario text into a Scenario, or into a plain list of fields for a pushed request, and at
 * serve time picks the response group for a request. Tokenize first splits the text into numbered
 * logical lines of plain or quoted tokens. Parser then walks those lines with a cursor made of the
 * current verb, group, response and open table, and appends each field line to the list the cursor
 * points at. Every error is thrown as a ParseError, and ParseScenario and ParseFields catch it and
 * turn it into a "SOURCE:LINE: message" string, so callers only see a bool. Select and Matches
 * only read the parsed result.
 */
#include "tools/testing/test_server/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "library/hxcom/HXComValue.h"

namespace test_server {

namespace {

// Files are small by design; a larger one is a mistake, not a scenario.
constexpr size_t kMaxScenarioBytes = 16 * 1024 * 1024;

// Thrown by Fail and caught only in ParseScenario and ParseFields; |line| is the logical line's
// starting line number, used for the error prefix.
struct ParseError {
  int line;
  std::string message;
};

// |quoted| tells a keyword from the same text in quotes: keywords, type names, numbers and dates
// count only when unquoted, while a quoted token may be empty or hold spaces.
struct Token {
  std::string text;
  bool quoted = false;
};

// |number| is the physical line where the logical line began, so several ';'-separated lines share
// one number.
struct Line {
  int number = 0;
  std::vector<Token> tokens;
};

[[noreturn]] void Fail(int line, const std::string& message) {
  throw ParseError{line, message};
}

// Returns 0 to 15, or -1 for anything else; ParseInteger also uses it for decimal digits by
// rejecting values at or above the base.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Splits the text into logical lines: a line break or a ';' outside quotes
// ends one, '#' outside quotes starts a comment to the end of the line.
std::vector<Line> Tokenize(const std::string& text) {
  // Only non-empty lines reach |lines|, so HandleLine can always read tokens[0].
  std::vector<Line> lines;
  Line current;
  int number = 1;
  current.number = number;
  size_t i = 0;
  // A fresh Line takes the current number; after a '\n' the number is bumped and set again at 217,
  // so the next line gets the new count.
  auto finish_line = [&]() {
    if (!current.tokens.empty()) {
      lines.push_back(std::move(current));
    }
    current = Line();
    current.number = number;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      finish_line();
      ++number;
      current.number = number;
      ++i;
    } else if (c == ';') {
      finish_line();
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
    } else if (c == '"') {
      Token token;
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\n') {
          break;
        }
        if (d != '\\') {
          token.text += d;
          ++i;
          continue;
        }
        // A backslash as the very last character stops the loop with |closed| still false.
        if (i + 1 >= text.size()) {
          break;
        }
        const char e = text[i + 1];
        i += 2;
        switch (e) {
          case '"':
            token.text += '"';
            break;
          case '\\':
            token.text += '\\';
            break;
          case 'n':
            token.text += '\n';
            break;
          case 'r':
            token.text += '\r';
            break;
          case 't':
            token.text += '\t';
            break;
          case 'x': {
            // Both digits are checked before use; for example \x4f gives 4 * 16 + 15 = 79.
            const int high = i < text.size() ? HexDigit(text[i]) : -1;
            const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            if (high < 0 || low < 0) {
              Fail(number, "\\x must be followed by two hex digits");
            }
            token.text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
          }
          default:
            Fail(number, std::string("unknown escape \\") + e + " in a quoted text");
        }
      }
      if (!closed) {
        Fail(number, "quoted text not closed on its line");
      }
      current.tokens.push_back(std::move(token));
    } else {
      Token token;
      while (i < text.size()) {
        const char d = text[i];
        if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ';' || d == '#' || d == '\f' ||
            d == '\v') {
          break;
        }
        if (d == '"') {
          Fail(number, "a quote inside a word: put a space before the quoted text");
        }
        token.text += d;
        ++i;
      }
      current.tokens.push_back(std::move(token));
    }
  }
  finish_line();
  return lines;
}

bool IsWord(const Token& token, const char* word) {
  return !token.quoted && token.text == word;
}

// Takes an optional sign and a decimal or 0x-prefixed hex number. Every digit is checked against
// the base before strtoull runs, so trailing junk can never be dropped silently. Example: "-0x10"
// sets negative, base 16, magnitude 16, value -16, and that value is then checked against [low,
// high]. A bare "0x" is read as decimal and fails at the 'x'.
int64_t ParseInteger(int line, const Token& token, int64_t low, int64_t high, const char* what) {
  const std::string& text = token.text;
  if (token.quoted || text.empty()) {
    Fail(line, std::string("expected a number for ") + what);
  }
  size_t start = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    start = 1;
  }
  int base = 10;
  if (text.size() > start + 2 && text[start] == '0' &&
      (text[start + 1] == 'x' || text[start + 1] == 'X')) {
    base = 16;
    start += 2;
  }
  if (start >= text.size()) {
    Fail(line, "'" + text + "' is not a number");
  }
  for (size_t i = start; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || digit >= base) {
      Fail(line, "'" + text + "' is not a number");
    }
  }
  // errno is cleared so that only this call's ERANGE counts. Capping the magnitude at INT64_MAX
  // keeps the cast at 343 well defined.
  errno = 0;
  const unsigned long long magnitude = strtoull(text.c_str() + start, nullptr, base);
  if (errno == ERANGE || magnitude > static_cast<unsigned long long>(INT64_MAX)) {
    Fail(line, "'" + text + "' is out of range for " + what);
  }
  const int64_t value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < low || value > high) {
    Fail(line, "'" + text + "' is out of range for " + what + " (" + std::to_string(low) + " to " +
                   std::to_string(high) + ")");
  }
  return value;
}

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// |month| must be 1 to 12; ParseDate checks this first, and the || at 685 short-circuits before
// this is called.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads "N<sep>N<sep>N" of exactly |widths| digits each.
bool SplitNumbers(const std::string& text, char separator, const int (&widths)[3], int (&out)[3]) {
  size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    int value = 0;
    for (int d = 0; d < widths[part]; ++d) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        return false;
      }
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    out[part] = value;
    if (part < 2) {
      if (pos >= text.size() || text[pos] != separator) {
        return false;
      }
      ++pos;
    }
  }
  return pos == text.size();
}

// Used once per text: Run, then take scenario() or loose_fields(). With |fields_only| every
// keyword except table, row and end is off, so each line must be a field or a table, and all of
// them go to loose_fields_.
class Parser {
 public:
  explicit Parser(bool fields_only) : fields_only_(fields_only) {}

  // After the last line, Run rejects an open table, a verb with no group and a group with no
  // response. Each error blames the table's start, the verb line or the group line. With
  // |fields_only| |verbs| stays empty, so these checks pass.
  void Run(const std::string& text) {
    for (const Line& line : Tokenize(text)) {
      HandleLine(line);
    }
    if (table_) {
      Fail(table_line_, "table not ended: 'end' is missing");
    }
    for (const auto& [verb, groups] : scenario_.verbs) {
      if (groups.empty()) {
        Fail(verb_lines_[verb], "verb '" + verb + "' has no response");
      }
      for (const ResponseGroup& group : groups) {
        if (group.responses.empty()) {
          Fail(group.line, "no response after this line");
        }
      }
    }
  }

  Scenario& scenario() { return scenario_; }
  std::vector<Field>& loose_fields() { return loose_fields_; }

 private:
  // While a table is open, only 'row' and 'end' are accepted. A quoted head never counts as a
  // keyword; it falls through to ParseField, which also needs an unquoted type.
  void HandleLine(const Line& line) {
    const Token& head = line.tokens[0];
    const int n = line.number;
    if (table_) {
      if (IsWord(head, "row")) {
        AddRow(line);
      } else if (IsWord(head, "end")) {
        ExpectArgs(line, 0);
        // The table joins the current field list when it ends, so its position among the fields is
        // set by its 'end' line.
        std::vector<Field>* target = CurrentFieldList(n);
        target->push_back(std::move(*table_));
        table_.reset();
      } else {
        Fail(n, "expected 'row' or 'end' inside the table started at line " +
                    std::to_string(table_line_));
      }
      return;
    }
    if (!head.quoted && !fields_only_) {
      if (head.text == "verb") {
        ExpectArgs(line, 1);
        const std::string& name = line.tokens[1].text;
        if (name.empty()) {
          Fail(n, "a verb needs a name");
        }
        // A second description of the same verb fails, and the message names the line of the first
        // one.
        if (scenario_.verbs.count(name) != 0) {
          Fail(n, "verb '" + name + "' is already described (line " +
                      std::to_string(verb_lines_[name]) + ")");
        }
        verb_lines_[name] = n;
        // std::map keeps element addresses stable when other verbs are inserted, so |verb_| stays
        // valid for the whole parse.
        verb_ = &scenario_.verbs[name];
        group_ = nullptr;
        response_ = nullptr;
        return;
      }
      if (head.text == "when") {
        // The verb word plus pairs gives an odd count of at least 3; for example "when 1 login 2
        // x" is 5 tokens and gives two conditions.
        if (line.tokens.size() < 3 || line.tokens.size() % 2 != 1) {
          Fail(n, "'when' takes pairs of a field number and a value");
        }
        StartGroup(n);
        for (size_t i = 1; i + 1 < line.tokens.size(); i += 2) {
          Condition condition;
          // The index is 1-based here; Matches subtracts 1 when it reads the request's fields.
          condition.index = static_cast<size_t>(ParseInteger(
              n, line.tokens[i], 1, 1000000, "a field number (1 is the first after the verb)"));
          condition.value = line.tokens[i + 1].text;
          group_->conditions.push_back(std::move(condition));
        }
        return;
      }
      if (head.text == "otherwise") {
        ExpectArgs(line, 0);
        StartGroup(n);
        return;
      }
      if (head.text == "reply") {
        ExpectArgs(line, 0);
        StartResponse(n, ResponseKind::kReply);
        return;
      }
      // Shorthand for a reply whose first field is an int32 status, optionally followed by a
      // string; "status 0 ok" gives the fields int32 0 and string ok.
      if (head.text == "status") {
        if (line.tokens.size() < 2 || line.tokens.size() > 3) {
          Fail(n, "'status' takes a number and an optional text");
        }
        StartResponse(n, ResponseKind::kReply);
        response_->fields.push_back(
            Field::Int32(ParseInteger(n, line.tokens[1], INT32_MIN, INT32_MAX, "an int32 status")));
        if (line.tokens.size() == 3) {
          response_->fields.push_back(Field::String(line.tokens[2].text));
        }
        return;
      }
      if (head.text == "error") {
        ExpectArgs(line, 1);
        StartResponse(n, ResponseKind::kError);
        response_->error_text = line.tokens[1].text;
        return;
      }
      if (head.text == "close") {
        ExpectArgs(line, 0);
        StartResponse(n, ResponseKind::kClose);
        return;
      }
      if (head.text == "silent") {
        ExpectArgs(line, 0);
        StartResponse(n, ResponseKind::kSilent);
        return;
      }
      // Applies to the most recent response only; a second 'delay' line replaces the first.
      if (head.text == "delay") {
        ExpectArgs(line, 1);
        if (response_ == nullptr) {
          Fail(n, "'delay' belongs to a response: put it after reply, status, error or close");
        }
        response_->delay_ms = ParseInteger(n, line.tokens[1], 0, kMaxDelayMs, "a delay in ms");
        return;
      }
    }
    if (IsWord(head, "row") || IsWord(head, "end")) {
      Fail(n, "'" + head.text + "' outside a table");
    }
    // CurrentFieldList is called here only for its checks, so a table without a reply before it
    // fails at its own line rather than at 'end'.
    if (IsWord(head, "table")) {
      std::vector<Field>* target = CurrentFieldList(n);
      (void)target;
      if (line.tokens.size() < 2) {
        Fail(n, "a table needs at least one column name");
      }
      table_ = std::make_unique<Field>();
      table_->type_code = kHXComTypeTableStart;
      table_->table = std::make_shared<Table>();
      for (size_t i = 1; i < line.tokens.size(); ++i) {
        table_->table->columns.push_back(line.tokens[i].text);
      }
      table_line_ = n;
      return;
    }
    // A plain line holds exactly one field; any token left over is an error.
    std::vector<Field>* target = CurrentFieldList(n);
    size_t pos = 0;
    Field field = ParseField(line, &pos, false);
    if (pos != line.tokens.size()) {
      Fail(n, "unexpected '" + line.tokens[pos].text + "' after the field");
    }
    target->push_back(std::move(field));
  }

  void ExpectArgs(const Line& line, size_t count) {
    if (line.tokens.size() != count + 1) {
      Fail(line.number, "'" + line.tokens[0].text + "' takes " + std::to_string(count) +
                            (count == 1 ? " argument" : " arguments") + ", not " +
                            std::to_string(line.tokens.size() - 1));
    }
  }

  // Appending may move earlier groups, so |group_| is taken again from back(). |response_| is
  // cleared so that a later 'delay' or field cannot attach to the previous group's response.
  void StartGroup(int line) {
    if (verb_ == nullptr) {
      Fail(line, "'when' and 'otherwise' need a 'verb NAME' line before them");
    }
    verb_->emplace_back();
    group_ = &verb_->back();
    group_->line = line;
    response_ = nullptr;
  }

  // A response with no 'when' or 'otherwise' before it gets an implicit group with no conditions;
  // for example "verb ping" followed by "reply" matches every ping.
  void StartResponse(int line, ResponseKind kind) {
    if (verb_ == nullptr) {
      Fail(line, "a response needs a 'verb NAME' line before it");
    }
    if (group_ == nullptr) {
      StartGroup(line);
    }
    // Like groups, responses may move when one is appended, so |response_| always points at the
    // newest one.
    group_->responses.emplace_back();
    response_ = &group_->responses.back();
    response_->kind = kind;
    response_->line = line;
  }

  // In fields-only mode every field goes to loose_fields_. Otherwise the field goes to the latest
  // response, which must be a reply; 'status' counts because it starts a reply.
  std::vector<Field>* CurrentFieldList(int line) {
    if (fields_only_) {
      return &loose_fields_;
    }
    if (response_ == nullptr) {
      Fail(line, "a field needs a 'reply' or 'status' line before it");
    }
    if (response_->kind != ResponseKind::kReply) {
      Fail(line, "only a reply or a status carries fields");
    }
    return &response_->fields;
  }

  // Cells are read from token 1 onward with |cell| set. The count must equal the column count, so
  // for two columns "row int8 1 string a" is valid.
  void AddRow(const Line& line) {
    std::vector<Field> row;
    size_t pos = 1;
    while (pos < line.tokens.size()) {
      row.push_back(ParseField(line, &pos, true));
    }
    if (row.size() != table_->table->columns.size()) {
      Fail(line.number, "the row has " + std::to_string(row.size()) + " cells for " +
                            std::to_string(table_->table->columns.size()) + " columns");
    }
    table_->table->rows.push_back(std::move(row));
  }

  // Returns the token at *pos and advances past it. When the line has run out, it fails and names
  // what was expected.
  const Token& Next(const Line& line, size_t* pos, const char* what) {
    if (*pos >= line.tokens.size()) {
      Fail(line.number, std::string("missing ") + what);
    }
    return line.tokens[(*pos)++];
  }

  // Reads "TYPE [scrambled] VALUE" or "null TYPE" starting at *pos and leaves *pos after the last
  // token used, so the caller can reject leftovers. A datetime value takes two tokens unless it is
  // "now".
  Field ParseField(const Line& line, size_t* pos, bool cell) {
    const int n = line.number;
    const Token& type_token = Next(line, pos, "a field type");
    if (IsWord(type_token, "null")) {
      const Token& name = Next(line, pos, "the type of the null field");
      const std::optional<uint32_t> code = TypeCodeFromName(name.text);
      if (name.quoted || !code) {
        Fail(n, "unknown field type '" + name.text + "'");
      }
      return Field::Null(*code);
    }
    const std::optional<uint32_t> code =
        type_token.quoted ? std::nullopt : TypeCodeFromName(type_token.text);
    if (!code) {
      Fail(n, "unknown field type '" + type_token.text +
                  "' (int8, uint8, int32, uint32, datetime, string, binary, table, null TYPE)");
    }
    if (*code == kHXComTypeTableStart) {
      Fail(n, cell ? "a table cell cannot be a table" : "a table starts on a line of its own");
    }
    // Types that cannot carry a sent value are accepted only in the "null TYPE" form above.
    if (!CanSendValueOf(*code)) {
      Fail(n, TypeName(*code) + " fields can only be received (send them as null " +
                  TypeName(*code) + ")");
    }
    Field field;
    field.type_code = *code;
    // 'scrambled' is optional and only recognised directly after the type.
    if (*pos < line.tokens.size() && IsWord(line.tokens[*pos], "scrambled")) {
      field.scrambled = true;
      ++*pos;
    }
    const std::string what = "a " + TypeName(*code) + " value";
    const Token& value = Next(line, pos, what.c_str());
    switch (*code) {
      case kHXComTypeInteger8:
        field.integer = ParseInteger(n, value, INT8_MIN, INT8_MAX, what.c_str());
        break;
      case kHXComTypeUInteger8:
        field.integer = ParseInteger(n, value, 0, UINT8_MAX, what.c_str());
        break;
      case kHXComTypeInteger32:
        field.integer = ParseInteger(n, value, INT32_MIN, INT32_MAX, what.c_str());
        break;
      case kHXComTypeUInteger32:
        field.integer = ParseInteger(n, value, 0, UINT32_MAX, what.c_str());
        break;
      case kHXComTypeString:
        field.text = value.text;
        break;
      case kHXComTypeBinary: {
        const std::string& hex = value.text;
        // The check counts the whole token, and "0x" has two characters, so the digit count is
        // even too. "0x" alone gives an empty value, and "0x0aff" gives two bytes, 10 and 255.
        if (value.quoted || hex.size() < 2 || hex[0] != '0' || (hex[1] != 'x' && hex[1] != 'X') ||
            hex.size() % 2 != 0) {
          Fail(n, "a binary value is 0x and an even number of hex digits");
        }
        for (size_t i = 2; i < hex.size(); i += 2) {
          const int high = HexDigit(hex[i]);
          const int low = HexDigit(hex[i + 1]);
          if (high < 0 || low < 0) {
            Fail(n, "'" + hex + "' is not hex");
          }
          field.text += static_cast<char>(high * 16 + low);
        }
        break;
      }
      case kHXComTypeDateTime:
        ParseDate(line, value, pos, &field);
        break;
      default:
        break;
    }
    return field;
  }

  // "now" only sets the flag. Otherwise the date is YYYY-MM-DD and the time is HH:MM:SS in the
  // next token. The year must be at least 100, so 0099 fails. The day is checked against the month
  // length, including February 29 in leap years.
  void ParseDate(const Line& line, const Token& first, size_t* pos, Field* field) {
    const int n = line.number;
    if (IsWord(first, "now")) {
      field->now = true;
      return;
    }
    const Token& second = Next(line, pos, "the time of the datetime (HH:MM:SS)");
    int date[3];
    int time[3];
    if (first.quoted || !SplitNumbers(first.text, '-', {4, 2, 2}, date)) {
      Fail(n, "'" + first.text + "' is not a date (YYYY-MM-DD, or now)");
    }
    if (second.quoted || !SplitNumbers(second.text, ':', {2, 2, 2}, time)) {
      Fail(n, "'" + second.text + "' is not a time (HH:MM:SS)");
    }
    if (date[0] < 100 || date[1] < 1 || date[1] > 12 || date[2] < 1 ||
        date[2] > DaysInMonth(date[0], date[1])) {
      Fail(n, "'" + first.text + "' is not a valid date");
    }
    if (time[0] > 23 || time[1] > 59 || time[2] > 59) {
      Fail(n, "'" + second.text + "' is not a valid time");
    }
    field->year = date[0];
    field->month = date[1];
    field->day = date[2];
    field->hour = time[0];
    field->minute = time[1];
    field->second = time[2];
  }

  // verb_lines_ remembers each verb's line for error messages. verb_, group_ and response_ form
  // the cursor that HandleLine fills, and they point into scenario_. table_ is the open table,
  // null when none is open, and table_line_ is the line where it started.
  bool fields_only_;
  Scenario scenario_;
  std::vector<Field> loose_fields_;
  std::map<std::string, int> verb_lines_;
  std::vector<ResponseGroup>* verb_ = nullptr;
  ResponseGroup* group_ = nullptr;
  Response* response_ = nullptr;
  std::unique_ptr<Field> table_;
  int table_line_ = 0;
};

// Builds "SOURCE:LINE: message".
std::string Located(const std::string& source, const ParseError& error) {
  return source + ":" + std::to_string(error.line) + ": " + error.message;
}

}  // namespace

// Every condition must hold, so a group with no conditions matches every request. An index of 0 or
// one past the request's field count never matches.
bool ResponseGroup::Matches(const std::vector<Field>& fields) const {
  for (const Condition& condition : conditions) {
    if (condition.index == 0 || condition.index > fields.size() ||
        fields[condition.index - 1].ValueText() != condition.value) {
      return false;
    }
  }
  return true;
}

// Groups are tried in scenario order and the first matching one wins. A group without responses is
// skipped rather than chosen, which lets Answer index its last response.
const ResponseGroup* Scenario::Select(const std::string& verb,
                                      const std::vector<Field>& fields,
                                      size_t* group_index) const {
  auto found = verbs.find(verb);
  if (found == verbs.end()) {
    return nullptr;
  }
  const std::vector<ResponseGroup>& groups = found->second;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].Matches(fields) && !groups[i].responses.empty()) {
      *group_index = i;
      return &groups[i];
    }
  }
  return nullptr;
}

// |scenario| is assigned only after Run succeeds, so on failure the caller's value is left as it
// was.
bool ParseScenario(const std::string& text,
                   const std::string& source,
                   Scenario* scenario,
                   std::string* error) {
  Parser parser(false);
  try {
    parser.Run(text);
  } catch (const ParseError& e) {
    *error = Located(source, e);
    return false;
  }
  *scenario = std::move(parser.scenario());
  return true;
}

// Retries reads interrupted by EINTR. A file of exactly kMaxScenarioBytes is accepted; a larger
// one fails at most one buffer past the limit.
bool ReadScenarioText(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": cannot be opened: " + strerror(errno);
    return false;
  }
  struct stat info;
  // fstat runs on the opened descriptor, so the regular-file check and the reads concern the same
  // file. Directories, FIFOs and devices are refused.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = path + ": not a file";
    return false;
  }
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      *error = path + ": cannot be read: " + strerror(errno);
      close(fd);
      return false;
    }
    if (count == 0) {
      break;
    }
    contents.append(buffer, static_cast<size_t>(count));
    if (contents.size() > kMaxScenarioBytes) {
      close(fd);
      *error = path + ": too large for a scenario";
      return false;
    }
  }
  close(fd);
  *text = std::move(contents);
  return true;
}

// The && stops after a failed read, and |error| holds the message of whichever step failed.
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  std::string text;
  return ReadScenarioText(path, &text, error) && ParseScenario(text, path, scenario, error);
}

// The same grammar as the field lines inside a reply, with every other keyword off; |fields| is
// set only on success.
bool ParseFields(const std::string& text,
                 const std::string& source,
                 std::vector<Field>* fields,
                 std::string* error) {
  Parser parser(true);
  try {
    parser.Run(text);
  } catch (const ParseError& e) {
    *error = Located(source, e);
    return false;
  }
  *fields = std::move(parser.loose_fields());
  return true;
}

}  // namespace test_server
