/*
 * Exercises AuthorizationRights, which reads and writes named rights in a plist database at a
 * fixed system path under the root. Tests seed the file through the root helpers, then check that
 * a right is read whole with its keys in file order and that SetRight changes only its own right
 * and keeps the file's mode. They also check that each failure is reported with its own
 * RightsError and a message, that symbolic links are neither read nor replaced, and that writers
 * in separate processes lose no change. The fixture deletes the database folder before each test,
 * so no test sees another's file.
 */
#include "platform/plist/authorization_rights.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

using platform::AuthorizationRights;
using platform::PlistValue;
using platform::RightsError;

// Right names used as keys of the database's top-level dictionary.
constexpr char kConsole[] = "system.login.console";
constexpr char kAdmin[] = "system.privilege.admin";

// Wraps a dictionary body in the plist XML header and closing tags, so tests write only the
// entries.
std::string Plist(const std::string& dict_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         dict_body + "</dict>\n</plist>\n";
}

// Two rights; the console one carries keys of every kind this system never
// reads.
const std::string kDatabase = Plist(R"(
  <key>system.privilege.admin</key>
  <dict><key>class</key><string>user</string><key>group</key><string>admin</string>
        <key>timeout</key><integer>300</integer></dict>
  <key>system.login.console</key>
  <dict>
    <key>version</key><integer>7</integer>
    <key>class</key><string>evaluate-mechanisms</string>
    <key>created</key><real>599616000.25</real>
    <key>modified</key><date>2020-01-01T00:00:00Z</date>
    <key>shared</key><true/>
    <key>tries</key><integer>18446744073709551615</integer>
    <key>blob</key><data>AAEC</data>
    <key>mechanisms</key><array>
      <string>builtin:policy-banner</string><string>loginwindow:login</string>
      <string>loginwindow:success</string><string>loginwindow:done</string>
    </array>
    <key>extra</key><dict><key>nested</key><array><integer>-1</integer></array></dict>
  </dict>
)");

class AuthorizationRightsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo")); }
  // Writes the database at its system path under the root and returns the real path written; with
  // no argument it seeds the two-right database.
  static std::string Seed(const std::string& contents = kDatabase) {
    return ravelo_test::WriteFileUnderRoot(AuthorizationRights::kSystemPath, contents);
  }
  static std::string FileText() {
    return ravelo_test::ReadFileUnderRoot(AuthorizationRights::kSystemPath);
  }
};

TEST_F(AuthorizationRightsTest, ReadsAWholeRightInItsOwnOrder) {
  Seed();
  platform::RightResult result = AuthorizationRights::GetRight(kConsole);
  ASSERT_EQ(result.error, RightsError::kNone) << result.message;
  // The console rule is a dictionary, so As<Dictionary> is dereferenced unchecked; iterating it
  // yields key and value pairs in stored order.
  const auto& entries = *result.rule->As<PlistValue::Dictionary>();
  std::vector<std::string> keys;
  for (const auto& entry : entries)
    keys.push_back(entry.first);
  // Keys come back in the order written, not sorted, which is what lets a rewrite keep the file's
  // layout.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "class", "created", "modified", "shared",
                                            "tries", "blob", "mechanisms", "extra"}));
  EXPECT_EQ(*result.rule->Find("mechanisms"),
            PlistValue(PlistValue::Array{"builtin:policy-banner", "loginwindow:login",
                                         "loginwindow:success", "loginwindow:done"}));
  // A value above the int64 range reads back as LargeUnsigned rather than being cut or refused.
  EXPECT_EQ(*result.rule->Find("tries"),
            PlistValue(PlistValue::LargeUnsigned{18446744073709551615ull}));
}

TEST_F(AuthorizationRightsTest, AReaderWithARootOfItsOwnFindsTheSameFile) {
  Seed();
  // DatabasePathUnder the process root must equal DatabasePath, so a reader given the root
  // explicitly reaches the same file.
  const std::string path = AuthorizationRights::DatabasePathUnder(platform::Root());
  EXPECT_EQ(path, AuthorizationRights::DatabasePath());
  platform::RightResult result = AuthorizationRights::GetRightAt(path, kConsole);
  ASSERT_EQ(result.error, RightsError::kNone) << result.message;
  EXPECT_EQ(*result.rule, *AuthorizationRights::GetRight(kConsole).rule);
  // A path with no file behind it reports kNoDatabase.
  EXPECT_EQ(AuthorizationRights::GetRightAt(path + ".none", kConsole).error,
            RightsError::kNoDatabase);
  EXPECT_EQ(AuthorizationRights::DatabasePathUnder("/srv/r"),
            "/srv/r/etc/ravelo/authorization.plist");
}

TEST_F(AuthorizationRightsTest, WritingBackChangesOnlyWhatChanged) {
  Seed();
  // Copies of both rules are taken before the write so they can be compared with what is read
  // afterwards.
  PlistValue admin_before = *AuthorizationRights::GetRight(kAdmin).rule;
  PlistValue rule = *AuthorizationRights::GetRight(kConsole).rule;
  rule.Set("mechanisms", PlistValue::Array{"builtin:policy-banner", "Ravelo:rv_login"});

  platform::RightsWriteResult written = AuthorizationRights::SetRight(kConsole, rule);
  ASSERT_EQ(written.error, RightsError::kNone) << written.message;

  EXPECT_EQ(*AuthorizationRights::GetRight(kConsole).rule, rule);
  EXPECT_EQ(*AuthorizationRights::GetRight(kAdmin).rule, admin_before);
  // The other right keeps its place in the file, ahead of the changed one.
  std::string text = FileText();
  // The admin right still comes before the console right in the text, as in the seed, so the write
  // did not reorder entries.
  EXPECT_LT(text.find(kAdmin), text.find(kConsole));

  struct stat st;
  ASSERT_EQ(stat(AuthorizationRights::DatabasePath().c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits; the rewritten file
  // must be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(AuthorizationRightsTest, ReadFailuresSayWhy) {
  // A right whose value is not a dictionary counts as missing, while a top level that is not a
  // dictionary counts as damage.
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    const char* right;
    RightsError expected;
  } cases[] = {
      {"no file", nullptr, kConsole, RightsError::kNoDatabase},
      {"not a plist", "login rights, honest", kConsole, RightsError::kDamaged},
      {"an array", "<plist version=\"1.0\"><array/></plist>", kConsole, RightsError::kDamaged},
      {"right missing", "<plist version=\"1.0\"><dict/></plist>", kConsole,
       RightsError::kNoSuchRight},
      {"right is a text",
       "<plist version=\"1.0\"><dict><key>system.login.console</key><string>x</string></dict>"
       "</plist>",
       kConsole, RightsError::kNoSuchRight},
      {"empty name", "<plist version=\"1.0\"><dict/></plist>", "", RightsError::kInvalidName},
  };
  // Each case starts with no folder, and a null contents leaves it without a file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(platform::ResolvePath("/etc/ravelo"));
    if (c.contents)
      Seed(c.contents);
    platform::RightResult result = AuthorizationRights::GetRight(c.right);
    EXPECT_EQ(result.error, c.expected);
    // On every failure no rule is returned and the message is not empty.
    EXPECT_FALSE(result.rule);
    EXPECT_FALSE(result.message.empty());
  }
}

TEST_F(AuthorizationRightsTest, NeverReadsOrReplacesThroughASymbolicLink) {
  std::string target = ravelo_test::MakeScratchDir() + "/elsewhere.plist";
  {
    // The database is moved elsewhere and a link to it is left at its path.
    std::string real = Seed();
    std::filesystem::rename(real, target);
    std::filesystem::create_symlink(target, real);
  }
  // Reading and writing through the link both report kUnreadable.
  EXPECT_EQ(AuthorizationRights::GetRight(kConsole).error, RightsError::kUnreadable);
  PlistValue rule = PlistValue::Dictionary{{"class", "user"}};
  EXPECT_EQ(AuthorizationRights::SetRight(kConsole, rule).error, RightsError::kUnreadable);
  // The link itself stays in place rather than being replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(AuthorizationRights::DatabasePath()));
}

TEST_F(AuthorizationRightsTest, NeverStoresAnEmptyRuleOrOverADamagedFile) {
  Seed();
  const std::string before = FileText();
  // An empty dictionary, a text and an array are each refused as rules with kInvalidRule.
  for (const PlistValue& rule : {PlistValue(PlistValue::Dictionary{}), PlistValue("a text"),
                                 PlistValue(PlistValue::Array{"loginwindow:login"})}) {
    EXPECT_EQ(AuthorizationRights::SetRight(kConsole, rule).error, RightsError::kInvalidRule);
  }
  EXPECT_EQ(AuthorizationRights::SetRight("", PlistValue::Dictionary{{"a", "b"}}).error,
            RightsError::kInvalidName);
  // None of the refused writes changed the file.
  EXPECT_EQ(FileText(), before);

  // A plist cut off inside its dictionary, which reads as damage.
  const std::string damaged = "<plist version=\"1.0\"><dict><key>system.login.console</key>";
  Seed(damaged);
  EXPECT_EQ(AuthorizationRights::SetRight(kConsole, PlistValue::Dictionary{{"a", "b"}}).error,
            RightsError::kDamaged);
  // Writing over damage is refused, and the damaged bytes stay as they were.
  EXPECT_EQ(FileText(), damaged);
}

// SetUp removed the folder, so this write creates the database holding only the admin right.
TEST_F(AuthorizationRightsTest, AMissingDatabaseIsCreatedWithTheOneRight) {
  PlistValue rule = PlistValue::Dictionary{{"class", "rule"}};
  ASSERT_EQ(AuthorizationRights::SetRight(kAdmin, rule).error, RightsError::kNone);
  EXPECT_EQ(*AuthorizationRights::GetRight(kAdmin).rule, rule);
  // The console right was never written, so the right is reported missing rather than the
  // database.
  EXPECT_EQ(AuthorizationRights::GetRight(kConsole).error, RightsError::kNoSuchRight);
}

// Writers in separate processes each change their own right; the lock keeps
// every change.
TEST_F(AuthorizationRightsTest, ConcurrentWritersLoseNothing) {
  Seed();
  constexpr int kWriters = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    // Each child writes its own right ten times and exits 0 only if every write succeeded; _exit
    // skips the test framework's teardown in the child.
    pid_t pid = fork();
    if (pid == 0) {
      PlistValue rule = PlistValue::Dictionary{{"writer", int64_t{i}}};
      bool ok = true;
      // SetRight sits on the left of &&, so every round runs even after an earlier failure.
      for (int round = 0; round < 10; ++round)
        ok = AuthorizationRights::SetRight("right." + std::to_string(i), rule).error ==
                 RightsError::kNone &&
             ok;
      _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each writer's right is present with its own index, so no write wiped out another's.
  for (int i = 0; i < kWriters; ++i) {
    platform::RightResult result = AuthorizationRights::GetRight("right." + std::to_string(i));
    ASSERT_EQ(result.error, RightsError::kNone) << i;
    EXPECT_EQ(*result.rule->Find("writer"), PlistValue(int64_t{i}));
  }
  // The seeded console right survives all the concurrent rewrites.
  EXPECT_EQ(AuthorizationRights::GetRight(kConsole).error, RightsError::kNone);
}

}  // namespace
