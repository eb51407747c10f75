/*
 * Checks that GetCachePath and RVCachePath build the same full path for each cache file from a
 * folder preference. When the preference is unset, not a text, or set to the default cache folder,
 * cache files go to the cache folder and the others to a state folder. Any other folder, even an
 * empty one, holds every file. Expected paths pass through platform::ResolvePath, so both sides
 * are compared after the same resolution.
 */
#include "client/Utilities/GetCachePath.h"

#include <string>

#include <gtest/gtest.h>

#include "client/Utilities/RVCachePath.h"
#include "platform/base/path_root.h"
#include "platform/plist/preferences.h"

namespace {

// Takes the path as UTF-8 so it can be compared with a std::string.
std::string PathOf(const char* fileName) {
  return GetCachePath(fileName).ToUtf8();
}

TEST(GetCachePathTest, FolderPreferenceDecidesTheFolderUnderTheRoot) {
  struct Case {
    const char* folder;  // null: the preference is not set
    const char* fileName;
    const char* systemPath;
  };
  // A trailing slash on the folder is not doubled. An empty folder leaves only the leading slash,
  // and non-ASCII bytes in the folder are kept as given.
  const Case cases[] = {
      {nullptr, kClientPromptsFileName, "/Library/Caches/com.halvex.ravelo.RVClientPrompts.bin"},
      {nullptr, kClientConfigurationFileName,
       "/Library/Caches/com.halvex.ravelo.RVClientConfiguration.bin"},
      {nullptr, kClientAccessPeriodsFileName,
       "/Library/Caches/com.halvex.ravelo.RVClientAccessPeriods.bin"},
      {nullptr, kClientStartupNoticeFileName,
       "/Library/Caches/com.halvex.ravelo.RVClientStartupNotice.bin"},
      // What the server cannot send again lives in the state folder.
      {nullptr, kClientTransactionsFileName,
       "/var/db/ravelo/com.halvex.ravelo.RVClientTransactions.bin"},
      {nullptr, kClientCurrentSessionFileName,
       "/var/db/ravelo/com.halvex.ravelo.RVClientCurrentSession.bin"},
      {nullptr, kClientSessionDataFileName,
       "/var/db/ravelo/com.halvex.ravelo.RVClientSessionData.bin"},
      {nullptr, kClientScheduledReservationsFileName,
       "/var/db/ravelo/com.halvex.ravelo.RVClientScheduledReservations.bin"},
      // The default folder as the assistant seeds it is no choice of a folder.
      {"/Library/Caches", kClientTransactionsFileName,
       "/var/db/ravelo/com.halvex.ravelo.RVClientTransactions.bin"},
      // A folder the administrator chose holds every file.
      {"/var/rv", kClientCurrentSessionFileName,
       "/var/rv/com.halvex.ravelo.RVClientCurrentSession.bin"},
      {"/tmp/", kClientAccessPeriodsFileName, "/tmp/com.halvex.ravelo.RVClientAccessPeriods.bin"},
      {"/var/rv", kClientPromptsFileName, "/var/rv/com.halvex.ravelo.RVClientPrompts.bin"},
      {"", kClientTransactionsFileName, "/com.halvex.ravelo.RVClientTransactions.bin"},
      {"/srv/caf\xC3\xA9", kClientSessionDataFileName,
       "/srv/caf\xC3\xA9/com.halvex.ravelo.RVClientSessionData.bin"},
  };
  // The preference is process-wide and changed in place, so each case sets or removes it before
  // reading. Later tests also set it first rather than relying on this one's last value.
  for (const Case& c : cases) {
    if (c.folder) {
      ASSERT_TRUE(platform::Preferences::SetString(kCacheDirectoryDomain, kCacheDirectoryPreference,
                                                   c.folder));
    } else {
      ASSERT_TRUE(platform::Preferences::Remove(kCacheDirectoryDomain, kCacheDirectoryPreference));
    }
    const std::string expected = platform::ResolvePath(c.systemPath);
    // Labelled by folder, since several cases share a file name.
    EXPECT_EQ(PathOf(c.fileName), expected) << (c.folder ? c.folder : "(unset)");
    // Both ways of building the path must agree for every case.
    EXPECT_EQ(RVCachePath(c.fileName).GetPath().ToUtf8(), expected);
  }
}

TEST(GetCachePathTest, AValueThatIsNotATextCountsAsNotSet) {
  // A number stored under the preference key; the path must fall back to the default folder.
  ASSERT_TRUE(
      platform::Preferences::SetNumber(kCacheDirectoryDomain, kCacheDirectoryPreference, 7));
  EXPECT_EQ(PathOf(kClientPromptsFileName),
            platform::ResolvePath("/Library/Caches/com.halvex.ravelo.RVClientPrompts.bin"));
}

TEST(GetCachePathTest, AnRVCachePathConvertsToItsPathText) {
  ASSERT_TRUE(
      platform::Preferences::SetString(kCacheDirectoryDomain, kCacheDirectoryPreference, "/c"));
  const RVCachePath path(kClientStartupNoticeFileName);
  // RVCachePath converts to a CString reference holding the same path text as GetPath.
  const CString& text = path;
  EXPECT_EQ(text.ToUtf8(), platform::ResolvePath("/c/com.halvex.ravelo.RVClientStartupNotice.bin"));
}

}  // namespace
