/*
 * Checks ParseCommandLine, which turns an argument list into a CommandLine in one of three modes:
 * serve (led by --scenario), push (led by --push with a target, a verb and field texts) or help.
 * The success cases compare each parsed member, and reparsing into the same object shows that
 * options left out go back to their defaults instead of keeping earlier values. The error table
 * checks the start of each message and that a failed parse leaves the target CommandLine
 * untouched.
 */
#include "tools/testing/test_server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_server {
namespace {

TEST(CommandLineTest, Serve) {
  CommandLine c;
  std::string error;
  // Every serve option at once; --print is a flag with no value, so the parser must not take the
  // next argument for it.
  ASSERT_TRUE(ParseCommandLine({"--scenario", "a.scenario", "--port", "2351", "--record", "r.txt",
                                "--print", "--timeout", "250"},
                               &c, &error))
      << error;
  EXPECT_EQ(CommandLine::Mode::kServe, c.mode);
  EXPECT_EQ("a.scenario", c.scenario_path);
  EXPECT_EQ(2351, c.port);
  EXPECT_EQ("r.txt", c.record_path);
  EXPECT_TRUE(c.print_requests);
  EXPECT_EQ(250, c.timeout_ms);

  // Reusing c shows a successful parse resets each member checked here: port 0, no record path,
  // printing off and the timeout back to 30000 ms.
  ASSERT_TRUE(ParseCommandLine({"--scenario", "a.scenario"}, &c, &error)) << error;
  EXPECT_EQ(0, c.port);
  EXPECT_EQ("", c.record_path);
  EXPECT_FALSE(c.print_requests);
  EXPECT_EQ(30000, c.timeout_ms);
}

TEST(CommandLineTest, Push) {
  CommandLine c;
  std::string error;
  // Each argument after the verb is one field in the scenario's field syntax; the semicolon inside
  // quotes stays in the string, and the table's semicolons separate its lines while the whole
  // table is still a single field.
  ASSERT_TRUE(ParseCommandLine({"--push", "10.1.1.7:28202", "sendmessage", "string \"Hi; there\"",
                                "int32 -5", "table id; row int32 1; end", "--timeout", "100"},
                               &c, &error))
      << error;
  EXPECT_EQ(CommandLine::Mode::kPush, c.mode);
  EXPECT_EQ("10.1.1.7", c.push_host);
  EXPECT_EQ(28202, c.push_port);
  EXPECT_EQ("sendmessage", c.push_verb);
  ASSERT_EQ(3u, c.push_fields.size());
  EXPECT_EQ("string \"Hi; there\"", c.push_fields[0].ToText());
  EXPECT_EQ("int32 -5", c.push_fields[1].ToText());
  EXPECT_EQ("table id; row int32 1; end", c.push_fields[2].ToText());
  EXPECT_EQ(100, c.timeout_ms);

  ASSERT_TRUE(
      ParseCommandLine({"--push", "28202", "startup", "--push-fields", "f.txt"}, &c, &error))
      << error;
  EXPECT_EQ("127.0.0.1", c.push_host);
  EXPECT_EQ(28202, c.push_port);
  EXPECT_TRUE(c.push_fields.empty());
  EXPECT_EQ("f.txt", c.push_fields_path);
}

TEST(CommandLineTest, Help) {
  CommandLine c;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--help"}, &c, &error));
  EXPECT_EQ(CommandLine::Mode::kHelp, c.mode);
}

// One refused argument list and the text its error message must start with.
struct ErrorCase {
  std::vector<std::string> args;
  const char* error;
};

// The table shows rules such as: an argument starting with -- is never taken as an option's value;
// --port accepts 0 but --push does not; a timeout must be above 0; field errors give the 1-based
// argument and the line within it; --push excludes --scenario.
TEST(CommandLineTest, Errors) {
  const ErrorCase cases[] = {
      {{}, "--scenario FILE is required"},
      {{"--port", "5"}, "--scenario FILE is required"},
      {{"--scenario"}, "--scenario needs a file"},
      {{"--scenario", "--print"}, "--scenario needs a file"},
      {{"--scenario", "a", "--port", "65536"}, "--port: '65536' is not a port number"},
      {{"--scenario", "a", "--port", "-1"}, "--port: '-1' is not a port number"},
      {{"--scenario", "a", "--port", "12x"}, "--port: '12x' is not a port number"},
      {{"--scenario", "a", "--timeout", "0"}, "--timeout: '0' is not a number of milliseconds"},
      {{"--scenario", "a", "--bogus"}, "unknown argument '--bogus'"},
      {{"--scenario", "a", "stray"}, "unknown argument 'stray'"},
      {{"--push"}, "--push needs [HOST:]PORT"},
      {{"--push", "28202"}, "--push needs a verb"},
      {{"--push", "0", "x"}, "--push: '0' is not a port number"},
      {{"--push", "host:", "x"}, "--push: '' is not a port number"},
      {{"--push", ":28202", "x"}, "--push: ':28202' names no host"},
      {{"--push", "28202", "x", "int32 abc"}, "field argument 1:1: 'abc' is not a number"},
      {{"--push", "28202", "x", "int32 1", "strin \"a\""},
       "field argument 2:1: unknown field type"},
      {{"--push", "28202", "x", "--push", "1", "y"}, "--push is given twice"},
      {{"--push", "28202", "x", "--scenario", "a"}, "--push cannot be combined"},
      {{"--scenario", "a", "--push-fields", "f"}, "--push-fields needs --push"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine command_line;
    // A sentinel value that a failed parse must not overwrite.
    command_line.push_verb = "kept";
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, &command_line, &error));
    // Index 0 means the message starts with the expected text; more may follow.
    EXPECT_EQ(0u, error.find(c.error)) << error;
    EXPECT_EQ("kept", command_line.push_verb);
  }
}

}  // namespace
}  // namespace test_server
