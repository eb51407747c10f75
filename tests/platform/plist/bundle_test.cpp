/*
 * Checks Bundle, which opens a folder under the root and looks texts up in strings tables in its
 * Contents/Resources/English.lproj folder. Open refuses a missing path or a plain file. A table is
 * read on its first lookup and then kept, and a table that fails to parse acts as empty while
 * TableError keeps the parse message. Table names that would leave the folder are refused, and
 * lookups from many threads agree.
 */
#include "platform/plist/bundle.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/path_root.h"
#include "tests/support/test_root.h"

namespace {

using platform::Bundle;

constexpr char kBundle[] = "/Library/Bundles/Test.bundle";
constexpr char kTable[] =
    "/Library/Bundles/Test.bundle/Contents/Resources/English.lproj/Table.strings";

TEST(BundleTest, OpenNeedsAFolderUnderTheRoot) {
  EXPECT_EQ(Bundle::Open(kBundle), nullptr);
  ravelo_test::WriteFileUnderRoot("/Library/Bundles/File.bundle", "not a folder");
  EXPECT_EQ(Bundle::Open("/Library/Bundles/File.bundle"), nullptr);

  ravelo_test::WriteFileUnderRoot(kTable, "");
  // Writing the table also creates the bundle folder; the trailing slash given to Open does not
  // show up in real_path.
  std::unique_ptr<Bundle> bundle = Bundle::Open(std::string(kBundle) + "/");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->real_path(), platform::ResolvePath(kBundle));
  EXPECT_EQ(bundle->ResourcePath("Tool"),
            platform::ResolvePath(std::string(kBundle) + "/Contents/Resources/Tool"));
  EXPECT_EQ(bundle->TablePath("Table"), platform::ResolvePath(kTable));
}

TEST(BundleTest, LooksTextsUpInTheNamedTable) {
  ravelo_test::WriteFileUnderRoot(kTable, "\"greeting\" = \"Hello\";\n\"empty\" = \"\";");
  std::unique_ptr<Bundle> bundle = Bundle::Open(kBundle);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->LocalizedString("greeting", "fallback", "Table"), "Hello");
  // An empty value counts as found, so the fallback is used only for an absent key or table.
  EXPECT_EQ(bundle->LocalizedString("empty", "fallback", "Table"), "");
  EXPECT_EQ(bundle->LocalizedString("other", "fallback", "Table"), "fallback");
  EXPECT_EQ(bundle->LocalizedString("greeting", "fallback", "Missing"), "fallback");
  EXPECT_EQ(bundle->TableError("Table"), "");
  // A missing table's error carries the system's no-such-file text.
  EXPECT_NE(bundle->TableError("Missing").find("No such file"), std::string::npos);
}

TEST(BundleTest, ReadsATableOnceAndKeepsIt) {
  ravelo_test::WriteFileUnderRoot(kTable, "\"k\" = \"first\";");
  std::unique_ptr<Bundle> bundle = Bundle::Open(kBundle);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->LocalizedString("k", "none", "Table"), "first");
  ravelo_test::WriteFileUnderRoot(kTable, "\"k\" = \"second\";");
  // The rewritten file is not read again by this bundle, so the first value comes back.
  EXPECT_EQ(bundle->LocalizedString("k", "none", "Table"), "first");
}

TEST(BundleTest, MalformedTableCountsAsEmptyAndKeepsItsError) {
  ravelo_test::WriteFileUnderRoot(kTable, "\"k\" = \"v\";\n\"broken\" = ;");
  std::unique_ptr<Bundle> bundle = Bundle::Open(kBundle);
  ASSERT_NE(bundle, nullptr);
  // TableError reports nothing until a lookup has tried to read the table.
  EXPECT_EQ(bundle->TableError("Table"), "");  // not looked at yet
  // Though the table's first line is well formed, the whole table is discarded, so the fallback
  // comes back.
  EXPECT_EQ(bundle->LocalizedString("k", "k", "Table"), "k");
  EXPECT_EQ(
      bundle->TableError("Table"),
      platform::ResolvePath(kTable) + ": line 2: expected a quoted value after '=', found ';'");
}

TEST(BundleTest, TableNamesCannotLeaveTheBundle) {
  // A readable strings file one folder up must not be reachable by name.
  ravelo_test::WriteFileUnderRoot(std::string(kBundle) + "/Contents/Resources/Outside.strings",
                                  "\"k\" = \"outside\";");
  ravelo_test::WriteFileUnderRoot(kTable, "");
  std::unique_ptr<Bundle> bundle = Bundle::Open(kBundle);
  ASSERT_NE(bundle, nullptr);
  // Each of these names, a parent step, empty, "." and "..", is refused with the same error and
  // falls back.
  for (const char* name : {"../Outside", "", ".", ".."}) {
    EXPECT_EQ(bundle->LocalizedString("k", "none", name), "none") << name;
    EXPECT_EQ(bundle->TableError(name), "invalid table name") << name;
  }
}

TEST(BundleTest, ManyThreadsLookUpAtOnce) {
  ravelo_test::WriteFileUnderRoot(kTable, "\"a\" = \"1\";\n\"b\" = \"2\";");
  std::unique_ptr<Bundle> bundle = Bundle::Open(kBundle);
  ASSERT_NE(bundle, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Keys alternate by thread and round, so threads ask for different keys at the same
        // moment, starting from the table's first read.
        bool first = (i + t) % 2 == 0;
        std::string text = bundle->LocalizedString(first ? "a" : "b", "?", "Table");
        if (text != (first ? "1" : "2")) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Comparing the whole vector shows which thread, if any, saw a wrong text.
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
