// RVEndOfDayShutdown: halts the computer at the end of the day. Every 300
// seconds it checks whether the configured number of minutes has passed
// since today's closing time, no session is in progress and no planned
// reservation is due later today; when all hold it halts the computer at
// once, through the system-actions seam.
//
// The daemon makes one at start-up on the main thread and never destroys
// it; tests make their own. The check runs on the run loop of the thread
// that made the object, and the object must be destroyed on that thread.
// The collaborators are not owned and outlive it; each reads its own data
// under its own lock.

#ifndef RAVELO_CLIENT_DAEMON_RVENDOFDAYSHUTDOWN_H_
#define RAVELO_CLIENT_DAEMON_RVENDOFDAYSHUTDOWN_H_

#include <cstdint>
#include <optional>

#include "library/mfc/COleDateTime.h"
#include "platform/time/run_loop.h"

class CConfiguration;
class RVDaemonSession;
class RVReservationLookups;

// What the halt rule reads of the configuration.
class RVEndOfDaySettings {
 public:
  virtual ~RVEndOfDaySettings() = default;

  // The minutes after today's closing time at which the computer halts; none
  // when automatic shutdown is off.
  virtual std::optional<int32_t> GetAutomaticShutdownMinutes() = 0;
  // When today's last access period ends (today at 00:00 for a day without
  // periods); false when it runs to midnight.
  virtual bool GetTodaysClosingTime(COleDateTime* closingTime) = 0;
};

// The settings as the configuration holder keeps them.
class RVConfigurationEndOfDaySettings final : public RVEndOfDaySettings {
 public:
  explicit RVConfigurationEndOfDaySettings(CConfiguration* configuration)
      : mConfiguration(configuration) {}

  std::optional<int32_t> GetAutomaticShutdownMinutes() override;
  bool GetTodaysClosingTime(COleDateTime* closingTime) override;

 private:
  CConfiguration* const mConfiguration;
};

class RVEndOfDayShutdown {
 public:
  static constexpr int64_t kCheckIntervalSeconds = 300;

  struct Collaborators {
    RVEndOfDaySettings* settings = nullptr;
    RVDaemonSession* session = nullptr;
    RVReservationLookups* reservations = nullptr;
  };

  // Adds the repeating check to the calling thread's run loop: first 300
  // seconds from now, then every 300 seconds.
  explicit RVEndOfDayShutdown(const Collaborators& collaborators);
  RVEndOfDayShutdown(const RVEndOfDayShutdown&) = delete;
  RVEndOfDayShutdown& operator=(const RVEndOfDayShutdown&) = delete;
  virtual ~RVEndOfDayShutdown();

  // The halt rule, checked now. A halt that fails leaves the daemon running;
  // the next check tries again.
  void ShutDownHandler();

 private:
  bool ShouldHalt();

  const Collaborators mCollaborators;
  platform::RunLoop* const mLoop;
  platform::TimerId mTimer = 0;
};

#endif  // RAVELO_CLIENT_DAEMON_RVENDOFDAYSHUTDOWN_H_
