/*
 * Tests Preferences, which stores texts and numbers for a domain in one XML plist file per domain,
 * kept in the preferences folder under the root. Writes take a lock file beside the data file and
 * leave no temporary file behind. The tests check that concurrent processes and threads lose no
 * key, that another process's change is seen on the next read even when size and modification time
 * match, and that damaged files are kept aside rather than lost. Other tests cover domain names
 * that are not plain file names, texts with NUL, files that are not regular, symbolic links,
 * ReadStringDictionary and the owner-only check.
 */
#include "platform/plist/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

using platform::Preferences;

// Two domains where one name extends the other, to show each still maps to a separate file.
constexpr char kDomain[] = "com.halvex.ravelo";
constexpr char kShared[] = "com.halvex.ravelo.shared";
constexpr char kFolder[] = "/Library/Preferences";

// The path of a domain's file as the system sees it, before the root is applied; RealPath gives
// the path on disk.
std::string SystemPath(const std::string& domain) {
  return std::string(kFolder) + "/" + domain + ".plist";
}

std::string RealPath(const std::string& domain) {
  return platform::ResolvePath(SystemPath(domain));
}

// Wraps a dictionary body in a full plist document with XML declaration and DOCTYPE, like a
// hand-written preferences file.
std::string Plist(const std::string& dict_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         dict_body + "</dict>\n</plist>\n";
}

// Names, not paths, of everything in the preferences folder; directory_iterator throws if the
// folder is missing.
std::set<std::string> FolderEntries() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::ResolvePath(kFolder)))
    names.insert(entry.path().filename().string());
  return names;
}

// Forks |count| children that start together and each run |job| with their
// index; returns how many of them reported success.
int RunInChildren(int count, const std::function<bool(int)>& job) {
  // The pipe is a start gate: no child gets past its read until every write end is closed.
  int barrier[2];
  // The -1 return tells a pipe failure apart from a count of successes.
  if (pipe(barrier) != 0)
    return -1;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child closes its copy of the write end; otherwise its own open descriptor would stop
      // read from ever seeing end of file.
      close(barrier[1]);
      // read returns 0 once the write end is closed everywhere, which ends the loop; a failed
      // read, such as one cut short by a signal, is retried.
      char byte;
      // Blocks until the parent closes its end, so all children race.
      while (read(barrier[0], &byte, 1) < 0) {
      }
      // _exit keeps the child from running the test framework's and static destructors; the exit
      // code carries the job's result.
      _exit(job(i) ? 0 : 1);
    }
    // A failed fork is skipped, so it counts as a child that did not succeed.
    if (pid > 0)
      children.push_back(pid);
  }
  close(barrier[0]);
  // Closing the parent's write end opens the gate for every child at once.
  close(barrier[1]);
  int succeeded = 0;
  for (pid_t pid : children) {
    int status = 0;
    // A child counts only if it exited normally with status 0; one killed by a signal does not.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      ++succeeded;
  }
  return succeeded;
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test cases may share one root when the binary runs them all at once.
    std::filesystem::remove_all(platform::ResolvePath(kFolder));
  }
};

TEST_F(PreferencesTest, StoresTextsAndNumbersInAFreshFolder) {
  // Empty, padded, multi-line, XML-special, non-ASCII and tab texts, to show that each comes back
  // byte for byte.
  const std::string texts[] = {"",          "2351",     " padded ", "line\nbreak",
                               "<&>]]>\"'", "Zürich ☃", "a\tb"};
  const int64_t numbers[] = {
      0, 5, -1, 28202, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  int i = 0;
  // Keys are numbered by position, as "text 0" for the first text, so the read-back loops pair
  // each value with its key.
  for (const std::string& text : texts)
    ASSERT_TRUE(Preferences::SetString(kDomain, "text " + std::to_string(i++), text)) << text;
  i = 0;
  for (int64_t number : numbers)
    ASSERT_TRUE(Preferences::SetNumber(kDomain, "number " + std::to_string(i++), number));

  i = 0;
  for (const std::string& text : texts)
    EXPECT_EQ(Preferences::GetString(kDomain, "text " + std::to_string(i++)), text);
  i = 0;
  for (int64_t number : numbers)
    EXPECT_EQ(Preferences::GetNumber(kDomain, "number " + std::to_string(i++)), number);

  struct stat st;
  ASSERT_EQ(stat(RealPath(kDomain).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The file is created as a regular file with mode exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::string file = ravelo_test::ReadFileUnderRoot(SystemPath(kDomain));
  // The file is XML starting with its declaration, and numbers are written as integers.
  EXPECT_EQ(file.rfind("<?xml", 0), 0u);
  EXPECT_NE(file.find("<key>number 1</key>"), std::string::npos);
  EXPECT_NE(file.find("<integer>5</integer>"), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(FolderEntries(),
            (std::set<std::string>{"com.halvex.ravelo.plist", "com.halvex.ravelo.plist.lock"}));
}

TEST_F(PreferencesTest, DomainsAreSeparateFiles) {
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Address", "10.0.0.1"));
  ASSERT_TRUE(Preferences::SetString(kShared, "User Login ID", "patron7"));
  EXPECT_EQ(Preferences::GetString(kShared, "User Login ID"), "patron7");
  // A key written in one domain is absent in the other.
  EXPECT_FALSE(Preferences::GetString(kDomain, "User Login ID"));
  EXPECT_FALSE(Preferences::GetString(kShared, "Server Address"));
  EXPECT_NE(ravelo_test::ReadFileUnderRoot(SystemPath(kShared)).find("patron7"), std::string::npos);
  EXPECT_EQ(Preferences::PathForDomain(kShared), RealPath(kShared));
  // A reader with a root of its own finds the same file under it.
  EXPECT_EQ(Preferences::PathForDomainUnder(platform::Root(), kShared), RealPath(kShared));
  // Under another root, the path is that root followed by the part of the real path after the
  // process root.
  EXPECT_EQ(Preferences::PathForDomainUnder("/srv/r", kShared),
            "/srv/r" + RealPath(kShared).substr(platform::Root().size()));
}

TEST_F(PreferencesTest, ValuesOfAnotherTypeReadAsAbsent) {
  // A hand-written file with one key of each plist type, plus two integers beyond int64.
  ravelo_test::WriteFileUnderRoot(
      SystemPath(kDomain), Plist("<key>text</key><string>5</string>\n"
                                 "<key>int</key><integer>5</integer>\n"
                                 "<key>negative</key><integer>-7</integer>\n"
                                 "<key>real</key><real>5.0</real>\n"
                                 "<key>bool</key><true/>\n"
                                 "<key>array</key><array><string>5</string></array>\n"
                                 "<key>dict</key><dict><key>a</key><string>5</string></dict>\n"
                                 "<key>data</key><data>NQ==</data>\n"
                                 "<key>date</key><date>2026-01-05T09:00:00Z</date>\n"
                                 "<key>beyond int64</key><integer>9223372036854775808</integer>\n"
                                 "<key>max uint64</key><integer>18446744073709551615</integer>\n"));
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<int64_t> number;
  } cases[] = {
      {"text", "5", std::nullopt},
      {"int", std::nullopt, 5},
      {"negative", std::nullopt, -7},
      {"real", std::nullopt, std::nullopt},
      {"bool", std::nullopt, std::nullopt},
      {"array", std::nullopt, std::nullopt},
      {"dict", std::nullopt, std::nullopt},
      {"data", std::nullopt, std::nullopt},
      {"date", std::nullopt, std::nullopt},
      {"beyond int64", std::nullopt, std::nullopt},
      {"max uint64", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  // GetString returns only string values and GetNumber only integers in int64 range; reals,
  // booleans, containers, data, dates and larger integers read as absent in both.
  for (const Case& c : cases) {
    EXPECT_EQ(Preferences::GetString(kDomain, c.key), c.text) << c.key;
    EXPECT_EQ(Preferences::GetNumber(kDomain, c.key), c.number) << c.key;
  }
}

TEST_F(PreferencesTest, WritesKeepValuesOfOtherTypesAndRetypeTheirKey) {
  ravelo_test::WriteFileUnderRoot(SystemPath(kDomain),
                                  Plist("<key>flag</key><true/>\n"
                                        "<key>Cache Path Delay</key><string>10</string>\n"));
  // Writing a number over a key that held a text changes its type, so GetString then finds nothing
  // there.
  ASSERT_TRUE(Preferences::SetNumber(kDomain, "Cache Path Delay", 10));
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Port", "2351"));
  EXPECT_EQ(Preferences::GetNumber(kDomain, "Cache Path Delay"), 10);
  EXPECT_FALSE(Preferences::GetString(kDomain, "Cache Path Delay"));
  // The untouched boolean survives the rewrite, though Preferences neither reads nor writes
  // booleans.
  EXPECT_NE(ravelo_test::ReadFileUnderRoot(SystemPath(kDomain)).find("<true/>"), std::string::npos);
}

TEST_F(PreferencesTest, RemoveDeletesOneKeyAndCreatesNothing) {
  // Removing a key from a domain with no file succeeds and does not create the file.
  EXPECT_TRUE(Preferences::Remove(kDomain, "Server Address"));
  EXPECT_FALSE(std::filesystem::exists(RealPath(kDomain)));

  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Address", "a"));
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Port", "2351"));
  EXPECT_TRUE(Preferences::Remove(kDomain, "Server Address"));
  EXPECT_FALSE(Preferences::GetString(kDomain, "Server Address"));
  EXPECT_EQ(Preferences::GetString(kDomain, "Server Port"), "2351");
}

TEST_F(PreferencesTest, MissingFileReadsAsAbsent) {
  EXPECT_FALSE(Preferences::GetString(kDomain, "Client Enabled"));
  EXPECT_FALSE(Preferences::GetNumber(kDomain, "Cache Path Attempts"));
  // An empty file (as `touch` leaves it) is an empty dictionary, not damage.
  ravelo_test::WriteFileUnderRoot(SystemPath(kDomain), "");
  EXPECT_FALSE(Preferences::GetString(kDomain, "Client Enabled"));
  // The write over an empty file does not treat it as damage, so no .corrupt copy is made.
  ASSERT_TRUE(Preferences::SetString(kDomain, "Client Enabled", "1"));
  EXPECT_FALSE(std::filesystem::exists(RealPath(kDomain) + ".corrupt"));
}

TEST_F(PreferencesTest, DomainsThatAreNotPlainFileNamesAreRefused) {
  // Empty, dot, dot-dot, names with slashes and names starting with a dot are all refused.
  for (const char* domain : {"", ".", "..", "../escape", "a/b", ".hidden", "/abs"}) {
    EXPECT_EQ(Preferences::PathForDomain(domain), "") << domain;
    EXPECT_EQ(Preferences::PathForDomainUnder("/srv/r", domain), "") << domain;
    EXPECT_FALSE(Preferences::SetString(domain, "k", "v")) << domain;
    EXPECT_FALSE(Preferences::GetString(domain, "k")) << domain;
  }
  // Nothing was written outside the folder, and the folder itself was not created.
  EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath("/Library/escape.plist")));
  EXPECT_FALSE(std::filesystem::exists(platform::ResolvePath(kFolder)));
}

TEST_F(PreferencesTest, TextsWithNulAreRefusedRatherThanCut) {
  // A NUL inside a value or a key is refused, and LastError names NUL.
  EXPECT_FALSE(Preferences::SetString(kDomain, "key", std::string("a\0b", 3)));
  EXPECT_FALSE(Preferences::SetString(kDomain, std::string("k\0ey", 4), "v"));
  EXPECT_NE(Preferences::LastError().find("NUL"), std::string::npos);
  // Nothing was stored under the full key or under the part before the NUL.
  EXPECT_FALSE(Preferences::GetString(kDomain, "key"));
  EXPECT_FALSE(Preferences::GetString(kDomain, "k"));
}

TEST_F(PreferencesTest, AChangeByAnotherProcessIsSeenByTheNextRead) {
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Address", "first.example"));
  ASSERT_EQ(Preferences::GetString(kDomain, "Server Address"), "first.example");

  // Same length, so only the file's identity tells the versions apart.
  ASSERT_EQ(
      RunInChildren(
          1,
          [](int) { return Preferences::SetString(kDomain, "Server Address", "other.example"); }),
      1);
  // The next read in this process returns the child's value.
  EXPECT_EQ(Preferences::GetString(kDomain, "Server Address"), "other.example");

  ASSERT_EQ(RunInChildren(1, [](int) { return Preferences::Remove(kDomain, "Server Address"); }),
            1);
  EXPECT_FALSE(Preferences::GetString(kDomain, "Server Address"));

  // A file put in place by hand, same size and modification time as before.
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Port", "1111"));
  ASSERT_EQ(Preferences::GetString(kDomain, "Server Port"), "1111");
  std::string text = ravelo_test::ReadFileUnderRoot(SystemPath(kDomain));
  // Swaps the value for one of equal length, so the file's size stays the same.
  text.replace(text.find("1111"), 4, "2222");
  struct stat before;
  ASSERT_EQ(stat(RealPath(kDomain).c_str(), &before), 0);
  std::string replacement = ravelo_test::WriteFileUnderRoot(SystemPath(kDomain) + ".new", text);
  // Copies the old file's access and modification times onto the replacement, so neither size nor
  // mtime tells the two apart.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  // rename puts a different file at the path, so only its identity differs from the one read
  // before.
  ASSERT_EQ(rename(replacement.c_str(), RealPath(kDomain).c_str()), 0);
  EXPECT_EQ(Preferences::GetString(kDomain, "Server Port"), "2222");

  std::filesystem::remove(RealPath(kDomain));
  // Deleting the file makes the key absent on the next read.
  EXPECT_FALSE(Preferences::GetString(kDomain, "Server Port"));
}

TEST_F(PreferencesTest, TwentyProcessesWritingAtOnceLoseNoKey) {
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Address", "before"));
  ASSERT_EQ(Preferences::GetString(kDomain, "Server Address"), "before");
  constexpr int kWriters = 20;
  // Each of the twenty children writes its own key at the same moment.
  int succeeded = RunInChildren(kWriters, [](int i) {
    return Preferences::SetString(kDomain, "Key " + std::to_string(i),
                                  "value " + std::to_string(i));
  });
  EXPECT_EQ(succeeded, kWriters);
  for (int i = 0; i < kWriters; ++i)
    EXPECT_EQ(Preferences::GetString(kDomain, "Key " + std::to_string(i)),
              "value " + std::to_string(i));
  // The key written before the race survives every child's rewrite.
  EXPECT_EQ(Preferences::GetString(kDomain, "Server Address"), "before");
  EXPECT_EQ(FolderEntries().size(), 2u);  // the file and its lock, no temporaries
}

TEST_F(PreferencesTest, ThreadsReadingAndWritingAtOnceLoseNoKey) {
  constexpr int kThreads = 6;
  constexpr int kKeys = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        // Threads in one process interleave writes and reads on one shared domain, each reading
        // its own key back at once.
        EXPECT_TRUE(Preferences::SetNumber(kShared, key, t * 100 + k));
        EXPECT_EQ(Preferences::GetNumber(kShared, key), t * 100 + k);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // After all joins, every thread's keys are present; for example, T2K3 holds 203.
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(Preferences::GetNumber(kShared, "T" + std::to_string(t) + "K" + std::to_string(k)),
                t * 100 + k);
  }
}

TEST_F(PreferencesTest, ADamagedFileReadsAsEmptyAndIsKeptAsideByTheNextWrite) {
  // Plain text, a cut-off XML plist, a plist whose top level is an array, and a binary header
  // followed by junk.
  const std::string damaged[] = {
      "not a property list",
      Plist("<key>Server Address</key><string>cut off"),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
      std::string("bplist00\x01\x02\x03", 11),
  };
  const std::string path = RealPath(kDomain);
  for (const std::string& bytes : damaged) {
    // Each case starts without the folder, so the plain .corrupt name is free.
    std::filesystem::remove_all(platform::ResolvePath(kFolder));
    ravelo_test::WriteFileUnderRoot(SystemPath(kDomain), bytes);
    EXPECT_FALSE(Preferences::GetString(kDomain, "Server Address"));

    // Removing needs no write: the damaged file stays exactly as it was.
    EXPECT_TRUE(Preferences::Remove(kDomain, "Server Address"));
    EXPECT_EQ(ravelo_test::ReadFileUnderRoot(SystemPath(kDomain)), bytes);

    // The write succeeds, keeps the damaged bytes as .corrupt and says so in LastError.
    ASSERT_TRUE(Preferences::SetString(kDomain, "Server Port", "2351"));
    EXPECT_NE(Preferences::LastError().find(".corrupt"), std::string::npos);
    EXPECT_EQ(ravelo_test::ReadFileUnderRoot(SystemPath(kDomain) + ".corrupt"), bytes);
    EXPECT_EQ(Preferences::GetString(kDomain, "Server Port"), "2351");
  }

  // A second damage keeps the first copy and takes the next free name.
  ravelo_test::WriteFileUnderRoot(SystemPath(kDomain), "damaged again");
  // The .corrupt copy from the last loop case stays, and the new damage goes to .corrupt.1.
  ASSERT_TRUE(Preferences::SetString(kDomain, "Server Port", "2352"));
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot(SystemPath(kDomain) + ".corrupt"), damaged[3]);
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot(SystemPath(kDomain) + ".corrupt.1"), "damaged again");
  EXPECT_EQ(Preferences::GetString(kDomain, "Server Port"), "2352");
}

TEST_F(PreferencesTest, AnUnreadableFileIsNeverReplaced) {
  // A folder in the file's place cannot be read as a plist.
  std::filesystem::create_directories(RealPath(kDomain));
  EXPECT_FALSE(Preferences::GetString(kDomain, "Server Port"));
  EXPECT_FALSE(Preferences::SetString(kDomain, "Server Port", "2351"));
  EXPECT_FALSE(Preferences::LastError().empty());
  // The write fails with a reason, and the folder is left in place.
  EXPECT_TRUE(std::filesystem::is_directory(RealPath(kDomain)));
}

// A FIFO or a device in the file's place is refused at once: opening a FIFO
// for reading would wait for a writer for ever, and nothing is read from it.
TEST_F(PreferencesTest, AFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  // A FIFO and a symbolic link to a device, neither of them a regular file.
  const Case kCases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"link to a device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, since the previous case's node would still be at the path.
    std::filesystem::remove_all(platform::ResolvePath(kFolder));
    std::filesystem::create_directories(platform::ResolvePath(kFolder));
    const std::string path = RealPath(kDomain);
    c.make(path);
    // Run on a thread of its own, so that a read that blocks fails the test
    // rather than hanging it; a writer opened afterwards releases it.
    std::promise<std::pair<Preferences::DomainState, std::string>> checked;
    std::future<std::pair<Preferences::DomainState, std::string>> result = checked.get_future();
    // CheckDomain and GetString both run on this thread; the reason is reported only if no value
    // was read.
    std::thread reader([&checked] {
      std::string reason;
      const Preferences::DomainState state = Preferences::CheckDomain(kDomain, &reason);
      const bool absent = !Preferences::GetString(kDomain, "Server Port").has_value();
      checked.set_value({state, absent ? reason : "a value was read"});
    });
    // The ten-second wait decides the verdict; the loop after it only frees a reader that is still
    // stuck.
    const bool done = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A reader blocked on the FIFO is let go by a writer that comes and goes.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader waits, rather
      // than blocking the test.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0)
        close(writer);
    }
    // The thread holds checked by reference, so it is joined before any ASSERT can leave the loop.
    reader.join();
    ASSERT_TRUE(done) << "the read waited";
    const auto [state, reason] = result.get();
    EXPECT_EQ(state, Preferences::DomainState::kBroken);
    EXPECT_EQ(reason, path + " is not a regular file");
    // Nor is it replaced by a write.
    EXPECT_FALSE(Preferences::SetString(kDomain, "Server Port", "2351"));
    // symlink_status looks at the path itself, so the link to a device is not counted as regular,
    // and neither node was replaced by a regular file.
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  }
}

TEST_F(PreferencesTest, WritesNeverFollowSymbolicLinks) {
  const std::string scratch = ravelo_test::MakeScratchDir();
  const std::string target = scratch + "/elsewhere.plist";
  // The target lies in a scratch folder under the root; cutting off the root prefix gives the
  // system path the helper expects.
  ravelo_test::WriteFileUnderRoot(target.substr(platform::Root().size()),
                                  Plist("<key>Server Port</key><string>1</string>\n"));
  const std::string original =
      ravelo_test::ReadFileUnderRoot(target.substr(platform::Root().size()));
  std::filesystem::create_directories(platform::ResolvePath(kFolder));

  std::filesystem::create_symlink(target, RealPath(kDomain));
  // A write where the domain file is a symbolic link fails, names the link in LastError and leaves
  // the link in place.
  EXPECT_FALSE(Preferences::SetString(kDomain, "Server Port", "2"));
  EXPECT_NE(Preferences::LastError().find("symbolic link"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(RealPath(kDomain)));

  const std::string lock_target = scratch + "/lock";
  // A lock file that is a symbolic link also stops the write, and the lock's target is not
  // created.
  std::filesystem::create_symlink(lock_target, RealPath(kShared) + ".lock");
  EXPECT_FALSE(Preferences::SetString(kShared, "User Login ID", "x"));
  EXPECT_FALSE(std::filesystem::exists(lock_target));

  // The link's target keeps its original contents through both refused writes.
  EXPECT_EQ(ravelo_test::ReadFileUnderRoot(target.substr(platform::Root().size())), original);
}

TEST_F(PreferencesTest, ReadStringDictionaryKeepsOnlyTexts) {
  // The file is written with mode 0600, as a private key file would be.
  const std::string path = ravelo_test::WriteFileUnderRoot(
      "/Library/Preferences/com.halvex.ravelo.keys.plist",
      Plist("<key>Cache Key</key><string>0123456789abcdef</string>\n"
            "<key>Multiplier</key><integer>7</integer>\n"
            "<key>Empty</key><string></string>\n"),
      0600);
  // The error starts with a value, so the test shows that success clears it.
  std::string error = "stale";
  auto texts = Preferences::ReadStringDictionary(path, &error);
  ASSERT_TRUE(texts);
  // The integer entry is dropped and the empty text is kept.
  EXPECT_EQ(*texts,
            (std::map<std::string, std::string>{{"Cache Key", "0123456789abcdef"}, {"Empty", ""}}));
  EXPECT_EQ(error, "");
}

TEST_F(PreferencesTest, ReadStringDictionaryExplainsWhatIsWrong) {
  const std::string scratch = ravelo_test::MakeScratchDir();
  const std::string prefix = scratch.substr(platform::Root().size());
  const std::string good = ravelo_test::WriteFileUnderRoot(prefix + "/good.plist", Plist(""));
  std::filesystem::create_symlink(good, scratch + "/link.plist");
  ravelo_test::WriteFileUnderRoot(prefix + "/bad.plist", "garbage");
  ravelo_test::WriteFileUnderRoot(prefix + "/array.plist",
                                  "<plist version=\"1.0\"><array></array></plist>");
  // A missing file, a link, unparsable text, an array at the top and an empty name each fail with
  // an error naming the path.
  for (const char* name : {"/missing.plist", "/link.plist", "/bad.plist", "/array.plist", ""}) {
    std::string error;
    EXPECT_FALSE(Preferences::ReadStringDictionary(scratch + name, &error)) << name;
    EXPECT_NE(error.find(scratch + name), std::string::npos) << error;
  }
  // A null error pointer is allowed on both failure and success.
  EXPECT_FALSE(Preferences::ReadStringDictionary(scratch + "/missing.plist", nullptr));
  EXPECT_TRUE(Preferences::ReadStringDictionary(good, nullptr));
}

TEST_F(PreferencesTest, OnlyFilesClosedToGroupAndOthersArePrivate) {
  const std::string scratch = ravelo_test::MakeScratchDir();
  const std::string prefix = scratch.substr(platform::Root().size());
  // Only 0600 and 0400 count as private; any group or other bit, whether read, write or execute,
  // makes a file not private.
  struct Case {
    int mode;
    bool is_private;
  } cases[] = {{0600, true},  {0400, true},  {0640, false}, {0604, false},
               {0620, false}, {0602, false}, {0644, false}, {0610, false}};
  for (const Case& c : cases) {
    std::string path =
        ravelo_test::WriteFileUnderRoot(prefix + "/keys." + std::to_string(c.mode), "x", c.mode);
    EXPECT_EQ(platform::IsPrivateToOwner(path), c.is_private) << std::oct << c.mode;
    // The Preferences and platform versions of the check agree on every mode.
    EXPECT_EQ(Preferences::IsPrivateToOwner(path), c.is_private) << std::oct << c.mode;
  }
  std::string private_file = scratch + "/keys." + std::to_string(0600);
  std::filesystem::create_symlink(private_file, scratch + "/link");
  // A link to a private file is not private, nor is a missing path, nor a directory even with mode
  // 0700.
  EXPECT_FALSE(platform::IsPrivateToOwner(scratch + "/link"));
  EXPECT_FALSE(platform::IsPrivateToOwner(scratch + "/missing"));
  std::filesystem::create_directory(scratch + "/dir");
  chmod((scratch + "/dir").c_str(), 0700);
  EXPECT_FALSE(platform::IsPrivateToOwner(scratch + "/dir"));
}

}  // namespace
