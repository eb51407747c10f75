// Scenarios of the test server: per request verb, the responses it gives in
// turn (a reply with typed fields, an error reply, or a fault), read from a
// small line-based text file whose syntax README.md describes. Parsing never
// stops at the first oddity silently: every error names the source and the
// line.
//
// Plain values; a parsed scenario is read-only and may be shared between
// threads.

#ifndef RAVELO_TOOLS_TESTING_TEST_SERVER_SCENARIO_H_
#define RAVELO_TOOLS_TESTING_TEST_SERVER_SCENARIO_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/testing/test_server/field.h"

namespace test_server {

enum class ResponseKind {
  // A success reply ('S') with |fields| after the status byte.
  kReply,
  // An error reply ('E') with |error_text| as its reason.
  kError,
  // No reply: the connection is closed once the request is in.
  kClose,
  // No reply, and the connection stays open: the peer waits in vain.
  kSilent,
};

struct Response {
  ResponseKind kind = ResponseKind::kReply;
  std::vector<Field> fields;
  std::string error_text;
  // Answer (or close) this long after the request came in.
  int64_t delay_ms = 0;
  // Where the response starts in its source.
  int line = 0;
};

// A test on one field of a request: field |index| (1 is the first after
// the verb) must have the value |value|, compared as Field::ValueText gives
// it.
struct Condition {
  size_t index = 0;
  std::string value;
};

// Responses that apply to the requests meeting every condition (no
// condition: every request), used in turn; the last one answers every
// request after it.
struct ResponseGroup {
  std::vector<Condition> conditions;
  std::vector<Response> responses;
  int line = 0;

  bool Matches(const std::vector<Field>& fields) const;
};

struct Scenario {
  // Each verb's groups, in the order the scenario gives them.
  std::map<std::string, std::vector<ResponseGroup>> verbs;

  // The first group of |verb| that |fields| meet, with its position in
  // |*group_index|; null when there is none.
  const ResponseGroup* Select(const std::string& verb,
                              const std::vector<Field>& fields,
                              size_t* group_index) const;
};

// The longest delay a scenario may ask for.
constexpr int64_t kMaxDelayMs = 10 * 60 * 1000;

// Parses a scenario. |source| names the text in error messages
// ("FILE:LINE: message"). On failure returns false with |error| set and
// leaves |scenario| unchanged.
bool ParseScenario(const std::string& text,
                   const std::string& source,
                   Scenario* scenario,
                   std::string* error);

// Reads the file at |path| (a real path; a plain file of at most 16 MiB).
bool ReadScenarioText(const std::string& path, std::string* text, std::string* error);

// Reads and parses the file at |path| (a real path).
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);

// Parses field lines alone (fields and tables, as inside a reply): the
// fields of a pushed request.
bool ParseFields(const std::string& text,
                 const std::string& source,
                 std::vector<Field>* fields,
                 std::string* error);

}  // namespace test_server

#endif  // RAVELO_TOOLS_TESTING_TEST_SERVER_SCENARIO_H_
