// RVSessionInformation: what the session-information thread and the
// status-item port read of the running session and of the server's prompts,
// and nothing more. Narrow on purpose: the warnings and the status reply
// need a handful of the session's tests and five texts, so they never see
// the session manager.
//
// RVPublishedSessionInformation, the daemon's, reads the session from the
// snapshot the session manager publishes at the end of each event
// (RVSessionSnapshot.h): it takes no engine lock, so the status item's port
// and the warnings never wait behind an event, even one that waits on the
// server. Every call reads the last snapshot afresh; the time left counts
// down from it to the moment of the call.
//
// RVLiveSessionInformation reads them from a CSession: every call asks the
// session afresh, under the session's own lock (which an event may hold
// across a server exchange), so two calls may see two moments of a changing
// session. For the engine's own tests.
//
// Both read the prompts from the configuration's CClientPrompts, which
// guards itself with a lock no server exchange holds. Nothing is owned;
// everything outlives the reader. Any thread may call any method.

#ifndef RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATION_H_
#define RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATION_H_

#include <cstdint>
#include <memory>

#include "library/mfc/COleDateTimeSpan.h"
#include "library/mfc/CString.h"

class CClientPrompts;
class CSession;
class CSessionManager;
struct RVSessionSnapshot;

class RVSessionInformation {
 public:
  virtual ~RVSessionInformation() = default;

  // The session's tests.
  virtual bool IsInProgress() = 0;
  virtual bool IsExtended() = 0;
  virtual bool IsTimeCritical() = 0;
  virtual bool IsTimeLow() = 0;
  virtual bool IsExpired() = 0;
  virtual bool IsAdministratorSession() = 0;
  virtual bool IsLibrarianSession() = 0;
  // Never negative.
  virtual COleDateTimeSpan GetRemainingSpan() = 0;
  // Within 0 to 100.
  virtual int32_t GetRemainingSpanPercentage() = 0;
  // The session's notice: title, prompt and reason.
  virtual CString GetMessageText() = 0;
  virtual CString GetLastMessage() = 0;

  // The server's prompts, filled in.
  virtual CString GetWarningTimeLow(const COleDateTimeSpan& remaining) = 0;
  virtual CString GetWarningTimeCritical(const COleDateTimeSpan& remaining) = 0;
  virtual CString GetWarningEnteringExtendedMode() = 0;
  virtual CString GetWarningExitingExtendedMode() = 0;
  virtual CString GetWarningUserInactivity() = 0;
  virtual CString GetClockStartupPrompt() = 0;
};

// The prompts every reader of the session fills in the same way, from the
// configuration's prompt records; the session's side is the subclass's.
class RVPromptedSessionInformation : public RVSessionInformation {
 public:
  explicit RVPromptedSessionInformation(const CClientPrompts& prompts) : mPrompts(prompts) {}

  CString GetWarningTimeLow(const COleDateTimeSpan& remaining) override;
  CString GetWarningTimeCritical(const COleDateTimeSpan& remaining) override;
  CString GetWarningEnteringExtendedMode() override;
  CString GetWarningExitingExtendedMode() override;
  CString GetWarningUserInactivity() override;
  CString GetClockStartupPrompt() override;

 private:
  const CClientPrompts& mPrompts;
};

class RVLiveSessionInformation : public RVPromptedSessionInformation {
 public:
  RVLiveSessionInformation(CSession& session, const CClientPrompts& prompts)
      : RVPromptedSessionInformation(prompts), mSession(session) {}

  bool IsInProgress() override;
  bool IsExtended() override;
  bool IsTimeCritical() override;
  bool IsTimeLow() override;
  bool IsExpired() override;
  bool IsAdministratorSession() override;
  bool IsLibrarianSession() override;
  COleDateTimeSpan GetRemainingSpan() override;
  int32_t GetRemainingSpanPercentage() override;
  CString GetMessageText() override;
  CString GetLastMessage() override;

 private:
  CSession& mSession;
};

class RVPublishedSessionInformation : public RVPromptedSessionInformation {
 public:
  RVPublishedSessionInformation(const CSessionManager& manager, const CClientPrompts& prompts)
      : RVPromptedSessionInformation(prompts), mManager(manager) {}

  bool IsInProgress() override;
  bool IsExtended() override;
  bool IsTimeCritical() override;
  bool IsTimeLow() override;
  bool IsExpired() override;
  bool IsAdministratorSession() override;
  bool IsLibrarianSession() override;
  COleDateTimeSpan GetRemainingSpan() override;
  int32_t GetRemainingSpanPercentage() override;
  CString GetMessageText() override;
  CString GetLastMessage() override;

 private:
  std::shared_ptr<const RVSessionSnapshot> Snapshot() const;

  const CSessionManager& mManager;
};

#endif  // RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATION_H_
