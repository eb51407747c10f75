// GetCachePath: where the cache file of a record lives, and the names of the
// daemon's cache files.
//
// The folder is the preference "Client Cache File Directory" of the domain
// "com.halvex.ravelo" when it is set (a "/" is added unless it ends with one;
// an empty text means the top folder): the administrator chose it for every
// file. Else it depends on the file: what the server cannot send again (the
// state files below) lives in "/var/db/ravelo", the daemon's state folder
// (/var/lib/ravelo, which a clean-up of caches leaves alone), and the copies
// of what the server sends again in "/Library/Caches" (/var/cache/ravelo);
// the folder map of platform/base/path_root.h places both. The file is
// "com.halvex.ravelo." followed by the name. The preference is read on every
// call, so a change applies to the next file operation. The result is a real
// path: the system path resolved under the path root (platform/base/path_root.h).
//
// Any thread may call.

#ifndef RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_
#define RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_

#include <optional>
#include <string>

#include "client/Shared/RVSharedNames.h"
#include "library/mfc/CString.h"

// The cache files of the daemon's records.
constexpr char kClientConfigurationFileName[] = "RVClientConfiguration.bin";
constexpr char kClientAccessPeriodsFileName[] = "RVClientAccessPeriods.bin";
constexpr char kClientPromptsFileName[] = "RVClientPrompts.bin";
constexpr char kClientStartupNoticeFileName[] = "RVClientStartupNotice.bin";
constexpr char kClientSessionDataFileName[] = "RVClientSessionData.bin";
constexpr char kClientCurrentSessionFileName[] = "RVClientCurrentSession.bin";
constexpr char kClientTransactionsFileName[] = "RVClientTransactions.bin";
constexpr char kClientScheduledReservationsFileName[] = "RVClientScheduledReservations.bin";

// What every cache file's name begins with.
constexpr char kCacheFilePrefix[] = "com.halvex.ravelo.";

// The preference that moves the cache files, and its domain.
constexpr const char* kCacheDirectoryDomain = kRaveloPreferencesDomain;
constexpr char kCacheDirectoryPreference[] = "Client Cache File Directory";

// The cache folder when the preference is absent; the daemon makes it
// (mode 0700) when it is missing.
constexpr char kDefaultCacheFolder[] = "/Library/Caches";
// The state folder, for the state files when the preference is absent; the
// daemon makes it (mode 0700) when it is missing.
constexpr char kDefaultStateFolder[] = "/var/db/ravelo";

// The state files: what a lost file would lose for good (ends the server has
// not had, the session in progress and its checkpoint, a hold, the marks of
// reservations used or deleted here, which the server may list again).
// Every other cache file is a copy the server sends again.
constexpr const char* kStateFileNames[] = {
    kClientTransactionsFileName,
    kClientCurrentSessionFileName,
    kClientSessionDataFileName,
    kClientScheduledReservationsFileName,
};

// True when |fileName| is one of kStateFileNames.
bool IsStateFileName(const CString& fileName);

// The folder, as a system path, of the file |fileName| when the preference
// is absent: kDefaultStateFolder or kDefaultCacheFolder.
const char* GetDefaultFolderOf(const CString& fileName);

// "Client Cache File Directory" when it names a folder of its own, as a
// system path: nothing when it is absent or names the default folder,
// however written ("/Library/Caches", "/Library/Caches/", or its Linux
// place), so that the setup assistant's seed and older preference files keep
// the default folder, which the daemon makes, rather than one it waits for.
std::optional<std::string> GetConfiguredCacheFolder();

// The full real path of the cache file |fileName|.
CString GetCachePath(const CString& fileName);

#endif  // RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_
