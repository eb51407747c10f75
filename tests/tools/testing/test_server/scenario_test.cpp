/*
 * Tests the scenario language the test server reads: ParseScenario turns text into a Scenario that
 * maps each verb to groups of responses, ParseFields reads bare field lines, and Field::ToText
 * writes a field back in the same one-line syntax. The cases check parsed kinds, delays, error
 * texts and typed fields, the round trip of every field through ToText and ParseFields, error
 * messages that name source and line, and how Scenario::Select picks a verb's response group from
 * a request's fields. A failed parse must leave the target Scenario unchanged, and the sample
 * scenario must describe exactly the daemon's seventeen request verbs.
 */
#include "tools/testing/test_server/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/hxcom/HXComValue.h"
#include "tests/support/test_root.h"
#include "tools/testing/test_server/field.h"

namespace test_server {
namespace {

// Parses under the source name "test", which every message in ErrorsNameTheLine starts with; on
// failure the error is reported and the empty scenario is returned.
Scenario Parse(const std::string& text) {
  Scenario scenario;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, "test", &scenario, &error)) << error;
  return scenario;
}

// Turns fields into their one-line texts so whole lists compare at once.
std::vector<std::string> Texts(const std::vector<Field>& fields) {
  std::vector<std::string> texts;
  for (const Field& field : fields) {
    texts.push_back(field.ToText());
  }
  return texts;
}

// One scenario covering the grammar: # comments, "status N TEXT" as a reply starting with int32 N
// and a string, a delay line attaching to the response before it, ";" splitting one line into
// several, a quoted verb name and every field type.
TEST(ScenarioTest, ReadsResponsesFaultsAndFields) {
  const Scenario scenario = Parse(R"(# a comment
verb getclientconfig          # trailing comment
  status 515 "10.1.1.9"
verb canextend
  close
  delay 250
  silent
  error "Database \"main\" offline\x21"
  status 0; int32 1           ; uint8 scrambled 2
verb "odd verb"
  reply
    int8 -128
    uint32 0xFFFFFFFF
    string bare
    string scrambled "tab\there"
    datetime 2026-02-28 23:59:59
    datetime now
    binary 0x00ff
    binary 0x
    null int16
    null code12
    table id "the name"
      row int32 1 string "one"
      row null int32 null string
    end
)");
  // Three verbs; the quoted "odd verb" keeps its space.
  ASSERT_EQ(3u, scenario.verbs.size());

  const std::vector<ResponseGroup>& config = scenario.verbs.at("getclientconfig");
  ASSERT_EQ(1u, config.size());
  ASSERT_EQ(1u, config[0].responses.size());
  EXPECT_EQ(ResponseKind::kReply, config[0].responses[0].kind);
  EXPECT_EQ((std::vector<std::string>{"int32 515", "string \"10.1.1.9\""}),
            Texts(config[0].responses[0].fields));
  EXPECT_EQ(3, config[0].responses[0].line);

  // canextend has four responses in one group, in file order; the delay went to close, so silent
  // keeps 0.
  const std::vector<Response>& extend = scenario.verbs.at("canextend")[0].responses;
  ASSERT_EQ(4u, extend.size());
  EXPECT_EQ(ResponseKind::kClose, extend[0].kind);
  EXPECT_EQ(250, extend[0].delay_ms);
  EXPECT_EQ(ResponseKind::kSilent, extend[1].kind);
  EXPECT_EQ(0, extend[1].delay_ms);
  EXPECT_EQ(ResponseKind::kError, extend[2].kind);
  // Escapes in quoted text are decoded: \" gives a quote and \x takes two hex digits.
  EXPECT_EQ("Database \"main\" offline!", extend[2].error_text);
  EXPECT_EQ((std::vector<std::string>{"int32 0", "int32 1", "uint8 scrambled 2"}),
            Texts(extend[3].fields));
  EXPECT_TRUE(extend[3].fields[2].scrambled);
  // The scrambled word sets a flag without changing the type code.
  EXPECT_EQ(kHXComTypeUInteger8, extend[3].fields[2].type_code);

  const std::vector<Field>& odd = scenario.verbs.at("odd verb")[0].responses[0].fields;
  // Writing back normalises the text: 0xFFFFFFFF prints as 4294967295, a bare word gets quotes, a
  // tab prints as \t, and a table folds onto one line with "; " between its parts.
  EXPECT_EQ(
      (std::vector<std::string>{
          "int8 -128",
          "uint32 4294967295",
          "string \"bare\"",
          "string scrambled \"tab\\there\"",
          "datetime 2026-02-28 23:59:59",
          "datetime now",
          "binary 0x00ff",
          "binary 0x",
          "null int16",
          "null code12",
          "table id \"the name\"; row int32 1 string \"one\"; row null int32 null string; end",
      }),
      Texts(odd));
  // The text holds the decoded bytes, two for the four hex digits.
  EXPECT_EQ(std::string("\x00\xff", 2), odd[6].text);
  // "null codeN" names a type by its number, here 12, and marks the field null.
  EXPECT_EQ(12u, odd[9].type_code);
  EXPECT_TRUE(odd[9].null);
}

// The one-line form of every field reads back as the same field.
TEST(ScenarioTest, FieldTextReadsBackAsTheSameField) {
  auto table = std::make_shared<Table>();
  table->columns = {"a", "b c"};
  // The second column's name has a space and the string holds ";", "#" and a quote, so quoting
  // must protect all of them; null cells carry only a type code.
  table->rows = {{Field::Int32(-1), Field::String("x;y#z\"")}, {Field::Null(5), Field::Null(10)}};
  Field table_field;
  table_field.type_code = kHXComTypeTableStart;
  table_field.table = table;
  Field binary;
  binary.type_code = kHXComTypeBinary;
  binary.text = std::string("\x01\x00\xfe", 3);
  // Edge values: the lowest int32, written as -2147483647 - 1 because 2147483648 alone does not
  // fit an int, the highest uint32, UTF-8 bytes, a backslash, control characters and an empty
  // scrambled string.
  const std::vector<Field> fields = {
      Field::Int8(-5),
      Field::UInt8(200, true),
      Field::Int32(-2147483647 - 1),
      Field::UInt32(4294967295u),
      Field::String("caf\xc3\xa9 \\ \n \x01 end"),
      Field::String("", true),
      Field::DateTime(1999, 12, 31, 23, 59, 58, true),
      Field::Null(63),
      binary,
      table_field,
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.ToText());
    std::vector<Field> parsed;
    std::string error;
    // Exactly one field must come back, equal in text, type code, flags and bytes.
    ASSERT_TRUE(ParseFields(field.ToText(), "text", &parsed, &error)) << error;
    ASSERT_EQ(1u, parsed.size());
    EXPECT_EQ(field.ToText(), parsed[0].ToText());
    EXPECT_EQ(field.type_code, parsed[0].type_code);
    EXPECT_EQ(field.scrambled, parsed[0].scrambled);
    EXPECT_EQ(field.null, parsed[0].null);
    EXPECT_EQ(field.text, parsed[0].text);
  }
}

// Scenario text that must be refused and the start of its message.
struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(ScenarioTest, ErrorsNameTheLine) {
  // Messages read "source:line: reason", with the line where the problem shows: an unclosed table
  // at its table line, a wrong cell count at the row, a verb with no response at the verb, and a
  // repeated verb at its second mention, naming the first.
  const ErrorCase cases[] = {
      {"verb x\nstatus 0\nin32 5", "test:3: unknown field type 'in32'"},
      {"reply", "test:1: a response needs a 'verb NAME' line before it"},
      {"int32 5", "test:1: a field needs a 'reply' or 'status' line before it"},
      {"verb x\nstatus 0\nint8 128", "test:3: '128' is out of range for a int8 value"},
      {"verb x\nstatus 0\nuint8 -1", "test:3: '-1' is out of range"},
      {"verb x\nstatus 0\nuint32 4294967296", "test:3: '4294967296' is out of range"},
      {"verb x\nstatus 0\nint32 99999999999999999999", "test:3: '99999999999999999999' is out"},
      {"verb x\nstatus 0\nint32 12abc", "test:3: '12abc' is not a number"},
      {"verb x\nstatus 0\nint32 \"5\"", "test:3: expected a number"},
      {"verb x\nstatus 0\nint32", "test:3: missing a int32 value"},
      {"verb x\nstatus 0\nstring \"open", "test:3: quoted text not closed on its line"},
      {"verb x\nstatus 0\nstring \"a\\q\"", "test:3: unknown escape \\q"},
      {"verb x\nstatus 0\nstring \"a\\x4\"", "test:3: \\x must be followed by two hex digits"},
      {"verb x\nstatus 0\nstring ab\"cd\"", "test:3: a quote inside a word"},
      {"verb x\nstatus 0\ndatetime 2026-02-29 10:00:00",
       "test:3: '2026-02-29' is not a valid date"},
      {"verb x\nstatus 0\ndatetime 2026-01-05 24:00:00", "test:3: '24:00:00' is not a valid time"},
      {"verb x\nstatus 0\ndatetime 2026-1-5 10:00:00", "test:3: '2026-1-5' is not a date"},
      {"verb x\nstatus 0\ndatetime 2026-01-05", "test:3: missing the time"},
      {"verb x\nstatus 0\nbinary 0xabc", "test:3: a binary value is 0x and an even number"},
      {"verb x\nstatus 0\nbinary 0xzz", "test:3: '0xzz' is not hex"},
      {"verb x\nstatus 0\nfloat 1.5", "test:3: float fields can only be received"},
      {"verb x\nstatus 0\nnull intx", "test:3: unknown field type 'intx'"},
      {"verb x\nstatus 0\nint32 5 6", "test:3: unexpected '6' after the field"},
      {"verb x\nstatus 0\ntable a b\nrow int32 1\nend",
       "test:4: the row has 1 cells for 2 columns"},
      {"verb x\nstatus 0\ntable a\nrow int32 1", "test:3: table not ended"},
      {"verb x\nstatus 0\ntable a\nint32 1\nend",
       "test:4: expected 'row' or 'end' inside the table"},
      {"verb x\nstatus 0\ntable", "test:3: a table needs at least one column name"},
      {"verb x\nstatus 0\ntable a\nrow table b\nend", "test:4: a table cell cannot be a table"},
      {"verb x\nstatus 0\nrow int32 1", "test:3: 'row' outside a table"},
      {"verb x\n\n\n", "test:1: verb 'x' has no response"},
      {"verb x\nstatus 0\nverb x\nstatus 1", "test:3: verb 'x' is already described (line 1)"},
      {"verb x\nerror \"e\"\nint32 5", "test:3: only a reply or a status carries fields"},
      {"verb x\nclose\nint32 5", "test:3: only a reply or a status carries fields"},
      {"verb x\nerror", "test:2: 'error' takes 1 argument, not 0"},
      {"verb x\nreply extra", "test:2: 'reply' takes 0 arguments, not 1"},
      {"verb x\nstatus", "test:2: 'status' takes a number and an optional text"},
      {"verb x\nstatus 1 a b", "test:2: 'status' takes a number and an optional text"},
      {"verb x\ndelay 5", "test:2: 'delay' belongs to a response"},
      {"verb x\nstatus 0\ndelay 600001", "test:3: '600001' is out of range"},
      {"verb x\nwhen 1\nstatus 0", "test:2: 'when' takes pairs"},
      {"verb x\nwhen 0 a\nstatus 0", "test:2: '0' is out of range"},
      {"verb x\nwhen 1 a\nwhen 2 b\nstatus 0", "test:2: no response after this line"},
      {"when 1 a", "test:1: 'when' and 'otherwise' need a 'verb NAME' line before them"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario scenario;
    // An entry named "kept" that the check below expects to survive.
    scenario.verbs["kept"];
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, "test", &scenario, &error));
    EXPECT_EQ(0u, error.find(c.error)) << error;
    // A failed parse leaves the scenario as it was.
    EXPECT_EQ(1u, scenario.verbs.count("kept"));
  }
}

// ParseFields takes only field lines, so a scenario keyword is just an unknown field type; ";"
// splits lines here too, a table counts as one field, and empty text succeeds with no fields,
// emptying the output.
TEST(ScenarioTest, FieldsAloneRefuseScenarioLines) {
  std::vector<Field> fields;
  std::string error;
  EXPECT_FALSE(ParseFields("verb x", "arg", &fields, &error));
  EXPECT_EQ(0u, error.find("arg:1: unknown field type 'verb'")) << error;
  EXPECT_TRUE(ParseFields("int32 1; table a; row int32 2; end; string x", "arg", &fields, &error))
      << error;
  EXPECT_EQ(3u, fields.size());
  EXPECT_TRUE(ParseFields("", "arg", &fields, &error));
  EXPECT_TRUE(fields.empty());
}

// Lines before any "when" answer every request; "when" takes pairs of a 1-based field position and
// a value, all of which must match, groups are tried in file order, and "otherwise" catches the
// rest.
TEST(ScenarioTest, RequestsTakeTheFirstGroupTheyMeet) {
  const Scenario scenario = Parse(R"(
verb userpasswordverify
  status 7                          # before any when: every request
verb getuserinfo
  when 2 patron1
    status 1
  when 2 librarian1 3 8
    status 2
  when 4 "2026-01-05 09:00:00"
    status 3
  otherwise
    status 4
)");
  // Gives the first field of the chosen group's first response, which a status line makes its
  // number, or -1 when nothing is chosen; it also checks that the index Select reports points at
  // the returned group.
  const auto pick = [&](const std::string& verb, const std::vector<Field>& fields) -> int64_t {
    size_t index = 99;
    const ResponseGroup* group = scenario.Select(verb, fields, &index);
    if (group == nullptr) {
      return -1;
    }
    EXPECT_EQ(&scenario.verbs.at(verb)[index], group);
    return group->responses[0].fields[0].integer;
  };
  const Field pc = Field::String("PC-01");
  const Field date = Field::DateTime(2026, 1, 5, 9, 0, 0);
  EXPECT_EQ(7, pick("userpasswordverify", {}));
  // A scrambled request field still matches a plain value.
  EXPECT_EQ(1, pick("getuserinfo", {pc, Field::String("patron1", true)}));
  EXPECT_EQ(2, pick("getuserinfo", {pc, Field::String("librarian1"), Field::Int32(8)}));
  // Both pairs must match: 9 fails the second, and a request too short to have a third field fails
  // it too.
  EXPECT_EQ(4, pick("getuserinfo", {pc, Field::String("librarian1"), Field::Int32(9)}));
  EXPECT_EQ(4, pick("getuserinfo", {pc, Field::String("librarian1")}));
  // Field 4 alone picks status 3 though field 2 matches no group.
  EXPECT_EQ(3, pick("getuserinfo", {pc, Field::String("x"), Field::Int32(8), date}));
  // Matching is case-sensitive, so PATRON1 falls to otherwise.
  EXPECT_EQ(4, pick("getuserinfo", {pc, Field::String("PATRON1")}));
  // An unknown verb gets no group at all.
  EXPECT_EQ(-1, pick("nosuchverb", {}));
}

// A missing path and a directory are both refused, each message naming the path and then the
// reason.
TEST(ScenarioTest, FileErrors) {
  Scenario scenario;
  std::string error;
  const std::string dir = ravelo_test::MakeScratchDir();
  EXPECT_FALSE(LoadScenarioFile(dir + "/missing.scenario", &scenario, &error));
  EXPECT_NE(std::string::npos, error.find("missing.scenario: cannot be opened")) << error;
  EXPECT_FALSE(LoadScenarioFile(dir, &scenario, &error));
  EXPECT_NE(std::string::npos, error.find(": not a file")) << error;
}

// The sample answers every request verb of the daemon.
TEST(ScenarioTest, SampleScenarioAnswersEveryVerb) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(LoadScenarioFile(RAVELO_TEST_SERVER_SOURCE_DIR "/scenarios/small-library.scenario",
                               &scenario, &error))
      << error;
  // The daemon's seventeen request verbs; with the size check below they are exactly the sample's
  // verbs.
  for (const char* verb : {"getclientconfig", "sessionstart", "sessionend", "raveloservertimesynch",
                           "setpcstate", "getqueuedreservation", "cancelqueuedreservation",
                           "assethold", "canextend", "userpasswordverify", "getclientprompts",
                           "getuserinfo", "getaccesstime", "getscheduledreservations",
                           "scheduledreservationactive", "createexpressuser", "getstartupnotice"}) {
    EXPECT_EQ(1u, scenario.verbs.count(verb)) << verb;
  }
  EXPECT_EQ(17u, scenario.verbs.size());
}

}  // namespace
}  // namespace test_server
