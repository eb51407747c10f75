/*
 * Runs the client's request-reply exchanges with the server over one HXComRVClient link that is
 * held in mClient and rebuilt on demand. Each public request goes through Request. Request calls
 * AttachSocketToThread, which takes mLock and then drops the link when the server host changed or
 * a reset was asked for, pings the host when running as root, and connects. It then runs the
 * request body on the link and ends with DetachSocketFromThread, which releases mLock on every
 * path. A separate mutex, mClientGuard, guards only the swap and shut-down of mClient, so ShutDown
 * can close the socket from another thread while an exchange holds mLock. Once shut down, every
 * later attach throws.
 */
#include "client/Comms/CRVComClient.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "client/Comms/CRVServerException.h"
#include "client/Utilities/BroadcastNames.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXIcmpPing.h"
#include "library/mfc/CSingleLock.h"
#include "platform/base/journal_stream.h"
#include "platform/host/host_info.h"

namespace {

// Texts from the server or a user go into log lines only as escaped
// arguments, never as formats.
CString Esc(const CString& text) {
  return EscapeForLog(text.c_str());
}

// The leading decimal integer of the port setting; anything that cannot be
// a port number reads as 0, which fails at connect.
uint32_t PortNumber(const CString& text) {
  // For example, a value above 4294967295 or below zero reads as 0 rather than wrapping.
  const int64_t value = CRVServerInfo::LeadingInteger(text.ToUtf8());
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

namespace {

// Set only by Instance, so ShutDownInstanceIfMade can reach the singleton without making it.
std::atomic<CRVComClient*> gInstance{nullptr};

}  // namespace

CRVComClient& CRVComClient::Instance() {
  // Made once, on first call; the static's initialisation is thread-safe in C++11, and the pointer
  // is published to gInstance before it is returned.
  static CRVComClient* const instance = [] {
    auto* made = new CRVComClient(ProductionCollaborators());
    gInstance.store(made);
    return made;
  }();
  return *instance;
}

void CRVComClient::ShutDownInstanceIfMade() {
  if (CRVComClient* instance = gInstance.load()) {
    instance->ShutDown();
  }
}

void CRVComClient::ShutDown() {
  std::lock_guard<std::mutex> guard(mClientGuard);
  // The flag is set under the guard, so a client put in place afterwards by ReplaceClient is shut
  // as soon as it is installed.
  mShutDown.store(true);
  if (mClient != nullptr) {
    mClient->ShutDown();
  }
}

void CRVComClient::ReplaceClient(std::unique_ptr<HXComRVClient> next) {
  // The old client is declared before the guard, so it is destroyed after the guard is released,
  // outside mClientGuard.
  std::unique_ptr<HXComRVClient> old;
  std::lock_guard<std::mutex> guard(mClientGuard);
  old = std::move(mClient);
  mClient = std::move(next);
  // A client made after ShutDown is shut at once, so an exchange started on it fails rather than
  // waiting.
  if (mClient != nullptr && mShutDown.load()) {
    mClient->ShutDown();
  }
}

CRVComClient::Collaborators CRVComClient::ProductionCollaborators() {
  Collaborators collaborators;
  collaborators.server_info = &CRVServerInfo::Instance();
  collaborators.preferences = &CRVServerInfo::PreferencesStore();
  collaborators.ping = [](const char* host, int32_t tries, int32_t timeout_seconds) {
    return HXIcmpPing::HostAlive(host, tries, timeout_seconds);
  };
  collaborators.is_root = [] { return platform::GetHostInfo().IsRoot(); };
  return collaborators;
}

CRVComClient::CRVComClient(Collaborators collaborators)
    : mCollaborators(std::move(collaborators)) {}

CRVComClient::~CRVComClient() {
  // mLock is held so that no exchange can be using the link while it is dropped.
  CSingleLock lock(&mLock, true);
  ReplaceClient(nullptr);
}

void CRVComClient::RequestReset() {
  mResetPending.store(true);
}

bool CRVComClient::IsConnected() {
  CSingleLock lock(&mLock, true);
  return mClient != nullptr && mClient->IsConnected();
}

CString CRVComClient::GetClientVersion() {
  const std::optional<std::string> version =
      mCollaborators.preferences->GetString(kClientVersionKey);
  // Falls back to kDefaultClientVersion when the preference is absent.
  return version ? CString::FromUtf8(*version) : CString(kDefaultClientVersion);
}

void CRVComClient::InitiateReAuthenticate() {
  HXTraceScope trace("CRVComClient::InitiateReAuthenticate", 0, kCategoryApplication);
  // The line is kept on standard error, at debug priority: one per
  // exchange, a trace the journal hides from `journalctl -p info`.
  platform::WriteStandardErrorLine(platform::LogPriority::kDebug,
                                   "CRVComClient::InitiateReAuthenticate");
  HXBroadcastListener::PostBroadcast(kInitReauthenticateBroadcast);
}

void CRVComClient::AttachSocketToThread() {
  HXTraceScope trace("CRVComClient::AttachSocketToThread", 0, kCategoryApplication);
  // Taken here and released only by DetachSocketFromThread, which Request calls on every path,
  // including when a step below throws after the lock is taken.
  mLock.Lock();
  if (mShutDown.load()) {
    throw HXComException(HXComClient::kShutDownText);
  }
  // The order matters: the link is dropped for a changed host or a pending reset before the ping
  // and the connect, so both use a fresh link.
  DestroyIfServerChanged();
  DestroyIfResetPending();
  DestroyAndThrowIfPingFails();
  Connect();
}

void CRVComClient::DestroyIfServerChanged() {
  // The flag stays set: reading the host (ping, connect) clears it.
  if (mCollaborators.server_info->HasHostChanged()) {
    ReportDebug(4, "CRVComClient::DestroyIfServerChanged - Server info changed.");
    ReplaceClient(nullptr);
  }
}

void CRVComClient::DestroyIfResetPending() {
  HXTraceScope trace("CRVComClient::DestroyIfResetPending", 0, kCategoryApplication);
  // exchange clears the request, so one RequestReset drops the link exactly once.
  if (mResetPending.exchange(false)) {
    ReportDebug(4, "CRVComClient::DestroyIfResetPending - Reset requested.");
    ReplaceClient(nullptr);
  }
}

void CRVComClient::DestroyAndThrowIfPingFails() {
  HXTraceScope trace("CRVComClient::DestroyAndThrowIfPingFails", 0, kCategoryApplication);
  // Without root the ping is skipped and the connect alone decides whether the server is
  // reachable.
  if (!mCollaborators.is_root()) {
    ReportDebug(4, "CRVComClient::DestroyAndThrowIfPingFails - Not root, skipping ping.");
    return;
  }
  CRVServerInfo* info = mCollaborators.server_info;
  const CString host = info->GetHostAddress();
  if (!mCollaborators.ping(host.c_str(), info->GetPingTries(), info->GetPingTimeout())) {
    ReportDebug(4, "CRVComClient::DestroyAndThrowIfPingFails - Server ping failed.");
    // The link is dropped before throwing, so the next exchange connects afresh.
    ReplaceClient(nullptr);
    throw HXComException(LoadString(kServerNotAvailableText));
  }
}

void CRVComClient::Connect() {
  // mLock is taken again here while AttachSocketToThread already holds it.
  CSingleLock lock(&mLock, true);
  CRVServerInfo* info = mCollaborators.server_info;
  const CString host = info->GetHostAddress();
  // A host that changed after the changed-flag was looked at (the ping step
  // read it and cleared the flag) must not keep the old connection.
  if (mClient != nullptr && mClient->GetServerHost().CompareNoCase(host.c_str()) != 0) {
    ReportDebug(4, "CRVComClient::DestroyIfServerChanged - Server info changed.");
    ReplaceClient(nullptr);
  }
  if (mClient != nullptr) {
    return;
  }
  // The port text is read again for every new link; an unusable port becomes 0 and fails at
  // connect.
  const uint32_t port = PortNumber(info->GetPort());
  // When the collaborators supply make_connection, it builds the link; otherwise an HXComRVClient
  // is made from the application name, host, port and time-out.
  if (mCollaborators.make_connection) {
    ReplaceClient(mCollaborators.make_connection(host, port, info->GetTimeout()));
  } else {
    ReplaceClient(
        std::make_unique<HXComRVClient>(kApplicationName, host.c_str(), port, info->GetTimeout()));
  }
  // The millisecond time-out is set on every new link before it connects.
  mClient->SetTimeoutMillis(info->GetTimeoutMillis());
  // An exception leaves the object in place: the next exchange connects it
  // again by itself.
  if (!mClient->Connect()) {
    // A link that failed to connect is dropped, so the next attach builds a new one.
    ReplaceClient(nullptr);
    throw HXComException("Connect failed.");
  }
}

void CRVComClient::DetachSocketFromThread() {
  HXTraceScope trace("CRVComClient::DetachSocketFromThread", 0, kCategoryApplication);
  mLock.Unlock();
}

template <class Body>
auto CRVComClient::Request(const char* name, Body body)
    -> decltype(body(std::declval<HXComRVClient&>())) {
  // Exceptions from attaching are rethrown after the lock is released. Only HXComException gets a
  // debug line here; other exceptions are rethrown without one.
  try {
    AttachSocketToThread();
  } catch (const HXComException& e) {
    ReportDebug(2, "%s - HX exception: %s", name, Esc(e.GetMessage()).c_str());
    DetachSocketFromThread();
    throw;
  } catch (...) {
    DetachSocketFromThread();
    throw;
  }
  try {
    // if constexpr lets one template serve bodies that return nothing and bodies that return a
    // value; the lock is released before the value leaves.
    if constexpr (std::is_void_v<decltype(body(*mClient))>) {
      body(*mClient);
      DetachSocketFromThread();
    } else {
      auto result = body(*mClient);
      DetachSocketFromThread();
      return result;
    }
  } catch (const HXComException& e) {
    ReportDebug(2, "%s - HXCom exception: %s", name, Esc(e.GetMessage()).c_str());
    DetachSocketFromThread();
    throw;
  } catch (...) {
    ReportDebug(2, "%s - General exception", name);
    DetachSocketFromThread();
    throw;
  }
}

void CRVComClient::CheckServerResponse(HXComDecodePacket& reply) {
  int32_t status = 0;
  reply.DecodeInteger32(&status);
  // Status 0 means success, and no message text follows it in the packet.
  if (status == 0) {
    return;
  }
  CString text;
  reply.DecodeString(&text);
  CString message;
  // The message is built as "<text of the status> (<server text>)". It is logged escaped and
  // carried in the thrown CRVServerException.
  message.Format("%s (%s)", LoadString(static_cast<uint32_t>(status)).c_str(), text.c_str());
  ReportError("%s", Esc(message).c_str());
  throw CRVServerException(status, message);
}

void CRVComClient::AssetHold(uint32_t duration_minutes,
                             const COleDateTime& hold_time,
                             const CString& user,
                             const CString& second_text) {
  HXTraceScope trace("CRVComClient::AssetHold", 0, kCategoryApplication);
  Request("CRVComClient::AssetHold", [&](HXComRVClient& client) {
    ReplyPacket reply = client.AssetHold(GetShortHostName(), static_cast<int32_t>(duration_minutes),
                                         hold_time, user, second_text);
    CheckServerResponse(*reply);
  });
}

bool CRVComClient::AuthenticateUser(CString& logon_id,
                                    const CString& password,
                                    const CString& access_level,
                                    bool* name_changed,
                                    CString* reply_text) {
  *name_changed = false;
  return Request("CRVComClient::AuthenticateUser", [&](HXComRVClient& client) {
    // Status 0 accepts the user, kDatabaseConnectFailStatus becomes an HXComException that Request
    // logs and rethrows, and any other status returns false.
    const int32_t status = client.UserPasswordVerify(logon_id, password, access_level, reply_text);
    if (status == 0) {
      // The server may know the user under another spelling of the name.
      if (!reply_text->IsEmpty() && reply_text->CompareNoCase(logon_id.c_str()) != 0) {
        logon_id = *reply_text;
        *name_changed = true;
      }
      reply_text->Empty();
      return true;
    }
    if (status == kDatabaseConnectFailStatus) {
      throw HXComException(*reply_text);
    }
    return false;
  });
}

bool CRVComClient::CancelQueuedReservation(const CString& logon_id) {
  HXTraceScope trace("CRVComClient::CancelQueuedReservation", 0, kCategoryApplication);
  // Every exception, from connecting or from the server, is swallowed and reported as false.
  try {
    Request("CRVComClient::CancelQueuedReservation",
            [&](HXComRVClient& client) { client.CancelQueuedReservation(logon_id); });
    return true;
  } catch (...) {
    ReportError("CRVComClient::CancelQueuedReservation - Error");
    return false;
  }
}

CRVComClient::ReplyPacket CRVComClient::CreateExpressUser(const CString& logon_id_seed) {
  HXTraceScope trace("CRVComClient::CreateExpressUser", 0, kCategoryApplication);
  return Request("CRVComClient::CreateExpressUser",
                 [&](HXComRVClient& client) { return client.CreateExpressUser(logon_id_seed); });
}

CRVComClient::ReplyPacket CRVComClient::GetClientAccessPeriods() {
  HXTraceScope trace("CRVComClient::GetClientAccessPeriods", 0, kCategoryApplication);
  return Request("CRVComClient::GetClientAccessPeriods",
                 [&](HXComRVClient& client) { return client.GetAccessTime(GetShortHostName()); });
}

void CRVComClient::GetClientConfig(HXComRVClient::CClientConfig* config) {
  HXTraceScope trace("CRVComClient::GetClientConfig", 0, kCategoryApplication);
  Request("CRVComClient::GetClientConfig", [&](HXComRVClient& client) {
    client.GetClientConfig(GetShortHostName(), GetClientTypeCode(), config);
  });
}

std::unique_ptr<HXComTable> CRVComClient::GetClientPrompts() {
  HXTraceScope trace("CRVComClient::GetClientPrompts", 0, kCategoryApplication);
  return Request("CRVComClient::GetClientPrompts", [&](HXComRVClient& client) {
    return client.GetClientPrompts(GetShortHostName());
  });
}

CRVComClient::ReplyPacket CRVComClient::GetQueuedReservation() {
  HXTraceScope trace("CRVComClient::GetQueuedReservation", 0, kCategoryApplication);
  return Request("CRVComClient::GetQueuedReservation", [&](HXComRVClient& client) {
    return client.GetQueuedReservation(GetShortHostName());
  });
}

std::unique_ptr<HXComTable> CRVComClient::GetScheduledReservationList(
    const CArray<int32_t>& reservation_ids) {
  HXTraceScope trace("CRVComClient::GetScheduledReservationList", 0, kCategoryApplication);
  return Request("CRVComClient::GetScheduledReservationList", [&](HXComRVClient& client) {
    return client.GetScheduledReservations(GetShortHostName(), reservation_ids);
  });
}

COleDateTime CRVComClient::GetServerDateTime() {
  HXTraceScope trace("CRVComClient::GetServerDateTime", 0, kCategoryApplication);
  return Request("CRVComClient::GetServerDateTime", [&](HXComRVClient& client) {
    ReplyPacket reply = client.RaveloServerTimeSynch();
    COleDateTime server_time;
    if (reply->DecodeDateTime(&server_time)) {
      throw HXComException("The server sent no time.");
    }
    return server_time;
  });
}

CRVComClient::ReplyPacket CRVComClient::GetStartupNotice() {
  HXTraceScope trace("CRVComClient::GetStartupNotice", 0, kCategoryApplication);
  return Request("CRVComClient::GetStartupNotice", [&](HXComRVClient& client) {
    return client.GetStartupNotice(GetShortHostName());
  });
}

void CRVComClient::GetUserInformation(const CString& logon_id,
                                      const COleDateTime& date,
                                      HXComRVClient::CUserInfo* info) {
  Request("CRVComClient::GetUserInformation", [&](HXComRVClient& client) {
    client.GetUserInfo(GetShortHostName(), logon_id, GetClientTypeCode(), date, info);
  });
}

bool CRVComClient::IsSessionExtensionAllowed(const CString& logon_id, bool* allowed) {
  HXTraceScope trace("CRVComClient::IsSessionExtensionAllowed", 0, kCategoryApplication);
  *allowed = false;
  // Returns false with allowed false when the reply's status is non-zero or the packet cannot be
  // decoded. Failures to connect still propagate as exceptions from Request.
  return Request("CRVComClient::IsSessionExtensionAllowed", [&](HXComRVClient& client) {
    try {
      ReplyPacket reply = client.CanExtend(GetShortHostName(), logon_id);
      int32_t status = 0;
      reply->DecodeInteger32(&status);
      if (status != 0) {
        return false;
      }
      int32_t answer = 0;
      reply->DecodeInteger32(&answer);
      *allowed = answer != 0;
      return true;
    } catch (...) {
      ReportError("CRVComClient::IsSessionExtensionAllowed - Packet error");
      *allowed = false;
      return false;
    }
  });
}

bool CRVComClient::ScheduledReservationActive(int32_t reservation_id, int32_t block_flag) {
  HXTraceScope trace("CRVComClient::ScheduledReservationActive", 0, kCategoryApplication);
  return Request("CRVComClient::ScheduledReservationActive", [&](HXComRVClient& client) {
    // Only decoding errors inside the body count as active; errors from attaching are thrown to
    // the caller.
    try {
      ReplyPacket reply =
          client.ScheduledReservationActive(GetShortHostName(), reservation_id, block_flag);
      int32_t status = 0;
      reply->DecodeInteger32(&status);
      return status == 0;
    } catch (...) {
      // A reservation that cannot be confirmed counts as active.
      ReportError("CRVComClient::ScheduledReservationActive - Packet error");
      return true;
    }
  });
}

bool CRVComClient::SessionEnd(const CString& logon_id,
                              const CString& password,
                              bool server_authenticated,
                              const COleDateTime& start,
                              int32_t duration_minutes,
                              int32_t reservation_type,
                              int32_t reservation_id,
                              bool express,
                              bool resent,
                              int32_t end_type) {
  HXTraceScope trace("CRVComClient::SessionEnd", 0, kCategoryApplication);
  // True only when the server's status is 0; a non-zero status logs the server's text and returns
  // false.
  const bool accepted = Request("CRVComClient::SessionEnd", [&](HXComRVClient& client) {
    ReplyPacket reply = client.SessionEnd(
        GetShortHostName(), logon_id, password, server_authenticated, start, duration_minutes,
        reservation_type, end_type, resent, reservation_id, express);
    int32_t status = 0;
    reply->DecodeInteger32(&status);
    if (status != 0) {
      CString text;
      reply->DecodeString(&text);
      ReportError("Server error: %s.", Esc(text).c_str());
    }
    return status == 0;
  });
  // Runs only when the exchange did not throw.
  InitiateReAuthenticate();
  return accepted;
}

CRVComClient::ReplyPacket CRVComClient::SessionStart(const CString& logon_id,
                                                     const CString& alias,
                                                     const COleDateTime& start,
                                                     int32_t duration_minutes,
                                                     int32_t reservation_type,
                                                     int32_t start_kind,
                                                     int32_t wait_minutes,
                                                     bool guest_account) {
  HXTraceScope trace("CRVComClient::SessionStart", 0, kCategoryApplication);
  return Request("CRVComClient::SessionStart", [&](HXComRVClient& client) {
    return client.SessionStart(GetShortHostName(), logon_id, alias, start, duration_minutes,
                               reservation_type, start_kind, wait_minutes, guest_account);
  });
}

void CRVComClient::SetClientState(int32_t client_state) {
  HXTraceScope trace("CRVComClient::SetClientState", 0, kCategoryApplication);
  Request("CRVComClient::SetClientState", [&](HXComRVClient& client) {
    ReplyPacket reply = client.SetPCState(GetShortHostName(), client_state, GetClientVersion(),
                                          GetOSVersionString());
    CheckServerResponse(*reply);
  });
  // Posted only after a reply whose status CheckServerResponse accepted, since any failure throws
  // first.
  InitiateReAuthenticate();
}

void CRVComClient::SetClientState(int32_t client_state,
                                  int32_t reservation_type,
                                  const COleDateTime& start,
                                  const CString& logon_id,
                                  const CString& alias,
                                  int32_t duration_minutes,
                                  int32_t reservation_id) {
  HXTraceScope trace("CRVComClient::SetClientState", 0, kCategoryApplication);
  Request("CRVComClient::SetClientState", [&](HXComRVClient& client) {
    ReplyPacket reply = client.SetPCState(GetShortHostName(), client_state, GetClientVersion(),
                                          GetOSVersionString(), reservation_type, start,
                                          duration_minutes, logon_id, alias, reservation_id);
    CheckServerResponse(*reply);
  });
  // As with the shorter overload, the broadcast follows only an accepted reply.
  InitiateReAuthenticate();
}
