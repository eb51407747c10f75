// CRVServerInfo: where and how the daemon reaches the Ravelo server: the
// server's host and port, the time-out of every exchange, the two settings of
// the reachability ping, and the addresses besides the server's own that may
// push commands to this computer. It lets the server link see that the host
// changed (so the link drops its connection) and writes the settings back
// when the host changes. It also carries the flag, set by the reachability
// watcher, that says whether the network path to the server is up.
//
// The settings are read once, when the object is made; only the host changes
// while the daemon runs. The process-wide object is made on first use (never
// in a static initialiser, so nothing reads preferences before main) and is
// never destroyed. Tests make their own over a Store of their own.
//
// Any thread may call. A recursive lock makes each read and write of the
// settings whole; the host-changed and network-available flags are atomics,
// read without the lock.

#ifndef RAVELO_CLIENT_COMMS_CRVSERVERINFO_H_
#define RAVELO_CLIENT_COMMS_CRVSERVERINFO_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/Shared/RVSharedNames.h"
#include "library/mfc/CCriticalSection.h"
#include "library/mfc/CString.h"

class CRVServerInfo {
 public:
  // The settings' home: the preference domain in the daemon, a map in tests.
  // Texts are UTF-8. Called under the settings' lock, from any thread.
  class Store {
   public:
    virtual ~Store() = default;
    // Absent when the key is missing or holds something other than a text.
    virtual std::optional<std::string> GetString(const char* key) = 0;
    // False when the value could not be stored.
    virtual bool SetString(const char* key, const std::string& value) = 0;
  };

  static constexpr const char* kDomain = kRaveloPreferencesDomain;
  static constexpr char kHostKey[] = "Server Address";
  static constexpr char kPortKey[] = "Server Port";
  static constexpr const char* kTimeoutKey = kServerTimeoutKey;
  static constexpr char kPingTriesKey[] = "Server Ping Tries";
  static constexpr char kPingTimeoutKey[] = "Server Ping Timeout";
  // Dotted addresses or host names, separated by blanks, from which the
  // server may push besides the server's own address. Empty by default.
  static constexpr char kPushAddressesKey[] = "Server Push Addresses";

  // A name that never resolves (".invalid" is reserved for that), until the
  // setup assistant stores the real address.
  static constexpr char kDefaultHost[] = "ravelo-server.invalid";
  static constexpr char kDefaultPort[] = "2351";
  static constexpr int32_t kDefaultTimeoutSeconds = kDefaultServerTimeoutSeconds;
  static constexpr int32_t kDefaultPingTries = 3;
  static constexpr int32_t kDefaultPingTimeoutSeconds = 2;

  // The daemon's settings, read from the preferences on the first call.
  static CRVServerInfo& Instance();
  // The preference domain "com.halvex.ravelo" as a Store. Never destroyed.
  static Store& PreferencesStore();

  // Sets the defaults, then Load. |store| is not owned and must outlive this.
  explicit CRVServerInfo(Store* store);
  CRVServerInfo(const CRVServerInfo&) = delete;
  CRVServerInfo& operator=(const CRVServerInfo&) = delete;
  virtual ~CRVServerInfo();

  // Reads every setting from the store. An absent, empty or blank host keeps
  // the default; a time-out of 0 or less, or one that is not a number, means
  // the default.
  void Load();
  // Writes the host, the port, the time-out and the two ping settings back,
  // each as a text.
  void Save();

  // Clears the host-changed flag and returns the host.
  CString GetHostAddress();
  // The host, leaving the host-changed flag alone: for readers other than
  // the server link, which must still see the change.
  CString PeekHostAddress();
  CString GetPort();
  // The time-out of each exchange, in whole seconds (rounded up).
  int32_t GetTimeout();
  // The same in milliseconds, as the protocol ends take it.
  int64_t GetTimeoutMillis();
  // Replaces the time-out for the rest of the process's life without saving
  // it (tests use tens of milliseconds). 0 or less means the default.
  void SetTimeoutMillis(int64_t timeout_ms);
  int32_t GetPingTries();
  int32_t GetPingTimeout();
  // The entries of "Server Push Addresses", in order.
  std::vector<std::string> GetPushAddresses();

  // Set when SetHostAddress stored a new host, cleared by GetHostAddress.
  bool HasHostChanged() const { return mHostChanged.load(); }

  // Stores |host| and saves the settings when it differs from the current
  // host other than in letter case. A null, empty or blank host fails the
  // consistency check (an HXException "Host address is invalid.") and
  // changes nothing.
  void SetHostAddress(const char* host);

  // The reachability watcher's view of the network path to the server.
  void SetNetworkAvailable(int32_t available) { mNetworkAvailable.store(available); }
  bool IsNetworkAvailable() const { return mNetworkAvailable.load() != 0; }

  // The leading decimal integer of |text| (blanks, a sign, digits), as far
  // as it fits; 0 when there is none. Settings that hold numbers as text are
  // read this way.
  static int64_t LeadingInteger(const std::string& text);
  // True for null, empty, or nothing but blanks.
  static bool IsBlank(const char* text);

 private:
  Store* mStore;
  CCriticalSection mLock;
  std::atomic<bool> mHostChanged{false};
  CString mHostAddress;
  CString mPort;
  int64_t mTimeoutMs;
  int32_t mPingTries;
  int32_t mPingTimeout;
  // The three numbers' texts as read (the default's text when absent), which
  // Save writes back unchanged.
  std::string mTimeoutText;
  std::string mPingTriesText;
  std::string mPingTimeoutText;
  std::vector<std::string> mPushAddresses;
  std::atomic<int32_t> mNetworkAvailable{0};
};

#endif  // RAVELO_CLIENT_COMMS_CRVSERVERINFO_H_
