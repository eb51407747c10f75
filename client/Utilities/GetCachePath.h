// GetCachePath: where the cache file of a record lives, and the names of the
// daemon's cache files.
//
// The folder is the preference "Client Cache File Directory" of the domain
// "com.halvex.ravelo" when it is set (a "/" is added unless it ends with one;
// an empty text means the top folder), else "/Library/Caches"; the file is
// "com.halvex.ravelo." followed by the name. The preference is read on every
// call, so a change applies to the next file operation. The result is a real
// path: the system path resolved under the path root (platform/path_root.h).
//
// Any thread may call.

#ifndef RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_
#define RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_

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
constexpr char kCacheDirectoryDomain[] = "com.halvex.ravelo";
constexpr char kCacheDirectoryPreference[] = "Client Cache File Directory";

// The full real path of the cache file |fileName|.
CString GetCachePath(const CString& fileName);

#endif  // RAVELO_CLIENT_UTILITIES_GETCACHEPATH_H_
