/*
 * Settings reach the Store only through Load, which reads every key, and Save, which writes five
 * of them back. Load runs once from the constructor, and afterwards the host changes only through
 * SetHostAddress. Each getter copies a field under the recursive lock. The three numbers keep both
 * their parsed value and their stored text: the value serves the readers, and the text goes back
 * to the store unchanged. The host-changed flag is set by SetHostAddress and cleared by
 * GetHostAddress.
 */
#include "client/Comms/CRVServerInfo.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "client/Utilities/ThrowLocatedException.h"
#include "library/hx/Log.h"
#include "library/mfc/CSingleLock.h"
#include "platform/plist/preferences.h"

namespace {

// The Store the daemon uses, which reads and writes every key in the one preference domain
// kDomain.
class PreferencesStoreImpl : public CRVServerInfo::Store {
 public:
  std::optional<std::string> GetString(const char* key) override {
    return platform::Preferences::GetString(CRVServerInfo::kDomain, key);
  }
  bool SetString(const char* key, const std::string& value) override {
    return platform::Preferences::SetString(CRVServerInfo::kDomain, key, value);
  }
};

// Saturates rather than wraps, so a huge setting such as "99999999999" becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// The setting's text as stored, or the default's when there is none.
std::string StoredText(CRVServerInfo::Store* store, const char* key, int32_t default_value) {
  const std::optional<std::string> text = store->GetString(key);
  return text ? *text : std::to_string(default_value);
}

// For example, "  45s" gives 45 and "abc" gives 0.
int32_t ReadInteger(const std::string& text) {
  return ClampToInt32(CRVServerInfo::LeadingInteger(text));
}

// Zero or negative means the default, so "0" and "-5" both end at kDefaultTimeoutSeconds times
// 1000.
int64_t TimeoutMillis(int64_t timeout_ms) {
  return timeout_ms > 0 ? timeout_ms : CRVServerInfo::kDefaultTimeoutSeconds * int64_t{1000};
}

// Runs of blanks count as one separator and leading or trailing blanks give no empty entry, so " a
// b " gives {"a", "b"}.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text) {
    if (isspace(static_cast<unsigned char>(ch))) {
      if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    } else {
      word += ch;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

}  // namespace

CRVServerInfo& CRVServerInfo::Instance() {
  // Made on first use, never destroyed: threads may still read the settings
  // while the process exits.
  static CRVServerInfo* const instance = new CRVServerInfo(&PreferencesStore());
  return *instance;
}

CRVServerInfo::Store& CRVServerInfo::PreferencesStore() {
  static PreferencesStoreImpl* const store = new PreferencesStoreImpl();
  return *store;
}

CRVServerInfo::CRVServerInfo(Store* store)
    : mStore(store),
      mHostAddress(kDefaultHost),
      mPort(kDefaultPort),
      mTimeoutMs(kDefaultTimeoutSeconds * int64_t{1000}),
      mPingTries(kDefaultPingTries),
      mPingTimeout(kDefaultPingTimeoutSeconds) {
  Load();
}

CRVServerInfo::~CRVServerInfo() = default;

void CRVServerInfo::Load() {
  CSingleLock lock(&mLock, true);
  // Reset first, so that a key missing from the store falls back to the default rather than
  // keeping an earlier value.
  mHostAddress = kDefaultHost;
  mPort = kDefaultPort;
  const std::optional<std::string> host = mStore->GetString(kHostKey);
  if (host) {
    const CString text = CString::FromUtf8(*host);
    if (IsBlank(text.c_str())) {
      // A blank host would make every request fail in a way that looks like
      // an unreachable server; keep the placeholder and say why.
      ReportWarning("CRVServerInfo::Load - \"%s\" is empty; using \"%s\".", kHostKey,
                    mHostAddress.c_str());
    } else {
      mHostAddress = text;
    }
  }
  const std::optional<std::string> port = mStore->GetString(kPortKey);
  if (port) {
    // The port text is taken as stored, without the blank check the host gets.
    mPort = CString::FromUtf8(*port);
  }
  mTimeoutText = StoredText(mStore, kTimeoutKey, kDefaultTimeoutSeconds);
  mPingTriesText = StoredText(mStore, kPingTriesKey, kDefaultPingTries);
  mPingTimeoutText = StoredText(mStore, kPingTimeoutKey, kDefaultPingTimeoutSeconds);
  // The seconds are widened to 64 bits before the multiplication, so even a clamped 2147483647
  // cannot overflow.
  mTimeoutMs = TimeoutMillis(int64_t{ReadInteger(mTimeoutText)} * 1000);
  // Unlike the time-out, the ping settings keep 0 or a negative value as read.
  mPingTries = ReadInteger(mPingTriesText);
  mPingTimeout = ReadInteger(mPingTimeoutText);
  const std::optional<std::string> push = mStore->GetString(kPushAddressesKey);
  // An absent key empties the list.
  mPushAddresses = push ? SplitAtBlanks(*push) : std::vector<std::string>();
}

void CRVServerInfo::Save() {
  CSingleLock lock(&mLock, true);
  // Failed writes leave the new host in memory only; nothing to report.
  mStore->SetString(kHostKey, mHostAddress.ToUtf8());
  mStore->SetString(kPortKey, mPort.ToUtf8());
  // The numbers go back as the administrator wrote them: a time-out of "0"
  // means the default, and must stay "0" rather than become "30".
  mStore->SetString(kTimeoutKey, mTimeoutText);
  mStore->SetString(kPingTriesKey, mPingTriesText);
  mStore->SetString(kPingTimeoutKey, mPingTimeoutText);
}

CString CRVServerInfo::GetHostAddress() {
  CSingleLock lock(&mLock, true);
  // The flag is cleared under the same lock SetHostAddress holds while setting it, so a new host
  // is never missed between the clear and the read.
  mHostChanged.store(false);
  return mHostAddress;
}

CString CRVServerInfo::PeekHostAddress() {
  CSingleLock lock(&mLock, true);
  return mHostAddress;
}

CString CRVServerInfo::GetPort() {
  CSingleLock lock(&mLock, true);
  return mPort;
}

int32_t CRVServerInfo::GetTimeout() {
  CSingleLock lock(&mLock, true);
  // Rounds up: 1500 ms gives 2, and 50 ms gives 1. Since mTimeoutMs is always positive, the result
  // is at least 1.
  return ClampToInt32((mTimeoutMs + 999) / 1000);
}

int64_t CRVServerInfo::GetTimeoutMillis() {
  CSingleLock lock(&mLock, true);
  return mTimeoutMs;
}

void CRVServerInfo::SetTimeoutMillis(int64_t timeout_ms) {
  CSingleLock lock(&mLock, true);
  mTimeoutMs = TimeoutMillis(timeout_ms);
}

int32_t CRVServerInfo::GetPingTries() {
  CSingleLock lock(&mLock, true);
  return mPingTries;
}

int32_t CRVServerInfo::GetPingTimeout() {
  CSingleLock lock(&mLock, true);
  return mPingTimeout;
}

std::vector<std::string> CRVServerInfo::GetPushAddresses() {
  CSingleLock lock(&mLock, true);
  return mPushAddresses;
}

void CRVServerInfo::SetHostAddress(const char* host) {
  CSingleLock lock(&mLock, true);
  // An empty or blank host is as unusable as a null one: refused alike.
  if (IsBlank(host)) {
    ThrowLocatedException("client/Comms/RVServerInfo", __LINE__, "CRVServerInfo::SetHostAddress",
                          "Host address is invalid.");
  }
  // A host that differs only in letter case is no change, so nothing is flagged or saved.
  if (mHostAddress.CompareNoCase(host) == 0) {
    return;
  }
  mHostAddress = host;
  mHostChanged.store(true);
  // Save takes mLock again while it is held here, which the recursive lock allows.
  Save();
}

int64_t CRVServerInfo::LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  // A sign with no digits after it, such as "-", gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Once the next digit would overflow, the value stays at the int64 maximum for every digit
    // that follows, so "-" plus a huge number gives the negative maximum.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      continue;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool CRVServerInfo::IsBlank(const char* text) {
  // Null counts as blank, and so does "", since its loop never runs.
  if (text == nullptr) {
    return true;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (!isspace(static_cast<unsigned char>(*p))) {
      return false;
    }
  }
  return true;
}
