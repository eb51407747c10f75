// CConfiguration: the process-wide holder of the four records the Ravelo
// server provides for this computer (client configuration, access periods,
// prompts, startup notice), through which every other part of the daemon
// reads them.
//
// It is also a worker thread. Start loads everything from the server on the
// caller's thread, then starts the holder's thread, which tries again every
// 300 seconds for as long as any record has never been loaded (from its file
// or from the server). A load always begins with the client configuration,
// whose reply carries the checksums that decide whether the other three are
// fetched, and always ends with the broadcast
// "com.halvex.ravelo.configrefreshed".
//
// The daemon's holder (Instance) is made on first use and never destroyed.
// Tests make their own over a server link of their own. Any thread may call
// any method: no lock is held around a whole refresh (each record guards
// itself and the server link serialises the requests), so a refresh on the
// main thread may overlap one on the holder's thread, and a question asked
// meanwhile sees each record before or after its own replacement.

#ifndef RAVELO_CLIENT_CONFIGURATION_CCONFIGURATION_H_
#define RAVELO_CLIENT_CONFIGURATION_CCONFIGURATION_H_

#include <cstdint>

#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CClientConfiguration.h"
#include "client/Configuration/CClientPrompts.h"
#include "client/Configuration/CStartupNoticeConfiguration.h"
#include "library/hx/HXThread.h"

class RVServerLink;
class CRVServerInfo;

class CConfiguration : public HXThread {
 public:
  static constexpr int64_t kRetryIntervalSeconds = 300;

  // The daemon's holder over the daemon's server link, made (and its cache
  // files read) on the first call from whichever thread.
  static CConfiguration& Instance();

  // Builds the four records in order; each reads its cache file. Neither
  // pointer is owned; |serverInfo| null means CRVServerInfo::Instance().
  explicit CConfiguration(RVServerLink* serverClient, CRVServerInfo* serverInfo = nullptr);
  CConfiguration(const CConfiguration&) = delete;
  CConfiguration& operator=(const CConfiguration&) = delete;
  // Stops the holder's thread and waits for it (the daemon never gets here).
  ~CConfiguration() override;

  // Loads from the server on the calling thread, posts
  // "com.halvex.ravelo.sendstatus", lets forced log-outs read "reboot on
  // log-off" from this holder, then starts the holder's thread.
  bool Start() override;

  // Refreshes the records from the server and posts
  // "com.halvex.ravelo.configrefreshed". Raises nothing: each record logs
  // its own failures, and when the configuration cannot be had the other
  // three keep what they hold. True when a configuration came from the
  // server and was taken in; false when none could be had (no answer, an
  // error reply, an unknown computer).
  bool LoadFromServer();

  // True when all four records are loaded.
  bool IsLoaded();

  // The records live as long as the holder; each guards itself.
  CClientAccessPeriods& GetClientAccessPeriods() { return mClientAccessPeriods; }
  const CClientAccessPeriods& GetClientAccessPeriods() const { return mClientAccessPeriods; }
  CClientConfiguration& GetClientConfiguration() { return mClientConfiguration; }
  const CClientConfiguration& GetClientConfiguration() const { return mClientConfiguration; }
  CClientPrompts& GetClientPrompts() { return mClientPrompts; }
  const CClientPrompts& GetClientPrompts() const { return mClientPrompts; }
  CStartupNoticeConfiguration& GetStartupNoticeConfiguration() {
    return mStartupNoticeConfiguration;
  }

 protected:
  // Adds the 300-second retry timer, then runs the thread's loop.
  int32_t ThreadWorker() override;

 private:
  void RetryIfUnloaded();

  // Built in this order: the prompts read the other two.
  CClientAccessPeriods mClientAccessPeriods;
  CClientConfiguration mClientConfiguration;
  CClientPrompts mClientPrompts;
  CStartupNoticeConfiguration mStartupNoticeConfiguration;
  bool mRebootProviderInstalled;
};

#endif  // RAVELO_CLIENT_CONFIGURATION_CCONFIGURATION_H_
