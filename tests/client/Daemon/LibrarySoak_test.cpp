// A library computer played for days in virtual time, to find the faults that
// need two events to meet at the wrong moment. One process, one driving
// thread: the real session manager, reservation manager, session, historian and
// configuration, the server messages and the end-of-day halt, over the
// scripted server link (the production link with the wire replaced) on the
// manual clock; the recording system actions and user notices stand for the
// computer. A seeded driver plays the library: opening hours, walk-ups,
// queued, scheduled and block reservations, a librarian, wrong passwords and
// a patron the server refuses as logged on elsewhere, all thirteen pushed
// verbs, the server slow, silent or away, daemon restarts (killed in the
// middle of an exchange too, or between the steps of a session's end, with
// the patron's desktop running on through them), clock steps and the
// summer-time changes. What
// happens "at the same time" on another thread of the daemon (the login
// window commencing a log-on, the daemon being killed) is played from the
// link's exchange hook, while the engine waits for the server. Where the order
// of the login window's calls and the hand-over a log-out posts is the
// meeting (a patron typing the moment the login window is back), the window's
// calls come from a plug-in port thread of their own, so that the engine, not
// the driver, decides whether they wait behind the hand-over.
//
// The login window's calls carry the login module's limit, as the port gives
// them; a call answered after it is one the module gave up on ("not
// answering"), and the patron may try again. A few meetings push at those
// limits, each drawing from a stream of its own: a patron (walk-up or queued)
// logs on against a server whose every answer takes most of its time-out,
// with the server's pushes in hand before the password check or the
// completion; the login window comes back long after a forced log-out, once
// the log-out's retry has ended the session and the server has named a
// queued patron; a desktop outlives its forced log-out (an idle one more
// often) for minutes; and at the closing hour a queued patron, a refused
// walk-up and the queued patron's wrong PIN with the login window's cancels
// lost, then the right PIN after closing.
//
// The start-up context's three verbs are done as the context does them (the
// context itself starts threads and sockets a one-thread soak cannot hold).
//
// The invariants are checked all along; each failure names the seed, the
// virtual time, the driver's event log and the engine's log tail. CI runs a
// few seeds of two virtual days; RAVELO_SOAK_DAYS and RAVELO_SOAK_SEED
// ("7", "1,4,9" or "1-10") run the long soak (LibrarySoak.FromEnvironment)
// and print a summary. To study a seed: RAVELO_SOAK_EVENTS and RAVELO_SOAK_LOG
// name files for every driver event and the whole engine log. The memory
// check runs only without sanitizers; the thread checker's build skips the
// soak (one thread: see LogOnsInsideExchanges).

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/Comms/RVVerbHandler.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Comms/RVVerbReply.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVEndOfDayShutdown.h"
#include "client/Daemon/RVNotificationManager.h"
#include "client/Daemon/RVSessionStateReader.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CReservationManager.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CSessionHistorian.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Sessions/RVSessionEvents.h"
#include "client/Shared/RVLogonCallLimit.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVFileSystem.h"
#include "client/Utilities/RVLogout.h"
#include "client/Utilities/Saturate.h"
#include "library/hx/HXBroadcastListener.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/caller_deadline.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/PluginPortThread.h"
#include "tests/client/Sessions/SessionManagerTestSupport.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Comms/PushedVerb.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"
#include "tests/support/local_time.h"
#include "tools/testing/test_server/field.h"

namespace soak {
namespace {

using test_server::Field;
using Operation = FakeServerLink::Operation;

constexpr int64_t kMicros = 1000000;
// How late a limit may be enforced: the one-second tick, the forced log-out
// and the login window's return.
constexpr int64_t kGraceSeconds = 5;
// Whether the resident size means anything: a sanitizer's quarantine and
// shadow memory grow it on their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif
// The login window's log-on inside the hand-over runs on the hand-over's own
// stack, from the link's exchange hook, where the link's lock is held: a
// real login window would take the engine's locks on its own thread. The
// thread checker rightly sees that nesting as a lock-order inversion, and
// the soak runs on one thread, so its build skips the soak.
// RAVELO_SOAK_NO_HANDOVER_LOGONS=1 leaves that one event out.
bool LogOnsInsideExchanges() {
  static const bool enabled = getenv("RAVELO_SOAK_NO_HANDOVER_LOGONS") == nullptr;
  return enabled;
}
// How soon a planned reservation due on a free computer must have started:
// a few exchanges with a silent server.
constexpr int64_t kStartGraceSeconds = 300;
// A session's end goes in steps, each a change of a cache file or the send:
// its store (the transactions file saved), the checkpoint's delete, the
// session data's clear (saved), its send, and its take-out (the
// transactions file saved again). A kill at a step of an end comes before
// or after one of them, counted as they come, so that an end whose steps
// come in another order is killed between those. The kinds of step, and how
// many of each an end makes:
enum EndStepKind { kTransactionsSaved, kCheckpointDeleted, kSessionDataSaved, kEndSent };
constexpr int kEndStepsOfKind[] = {2, 1, 1, 1};
constexpr int kEndSteps = kEndStepsOfKind[kTransactionsSaved] +
                          kEndStepsOfKind[kCheckpointDeleted] + kEndStepsOfKind[kSessionDataSaved] +
                          kEndStepsOfKind[kEndSent];
constexpr int kEndInstants = 2 * kEndSteps;

// ---- The library ----

struct Patron {
  std::string id;
  std::string pin;
};

// The opening hours of one day of the week (1 is Sunday), in minutes after
// midnight; closed when start == end.
struct Hours {
  int32_t start = 0;
  int32_t end = 0;
};

// kCrawling: every answer takes most of the exchange's time-out, so that a
// log-on call's few exchanges, with an event in hand before it, outlast the
// login module's limit.
enum class ServerMode { kNormal, kSlow, kCrawling, kSilent, kAway };

const char* ModeName(ServerMode mode) {
  switch (mode) {
    case ServerMode::kNormal:
      return "normal";
    case ServerMode::kSlow:
      return "slow";
    case ServerMode::kCrawling:
      return "crawling";
    case ServerMode::kSilent:
      return "silent";
    case ServerMode::kAway:
      return "away";
  }
  return "?";
}

// A planned reservation the server holds for this computer.
struct Planned {
  int32_t id = 0;
  bool block = false;
  int64_t start_micros = 0;
  int32_t minutes = 0;
  std::string logon_id;
  bool deleted = false;
  // The computer was free when it came due: it must start.
  bool due_on_free = false;
  bool checked_start = false;
  bool seen_active = false;
  // It became active before its start.
  bool early = false;
  // Pushed while a session ran that reaches past its start.
  bool inside_session = false;
};

struct LocalFields {
  int year, month, day, hour, minute, second, weekday;  // weekday: 1 is Sunday
};

LocalFields Local(int64_t wall_micros) {
  const time_t seconds = static_cast<time_t>(wall_micros / kMicros);
  tm fields = {};
  localtime_r(&seconds, &fields);
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,    fields.tm_hour,
          fields.tm_min,         fields.tm_sec,     fields.tm_wday + 1};
}

std::string TimeText(int64_t wall_micros) {
  const LocalFields t = Local(wall_micros);
  char text[40];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  return text;
}

Field DateField(int64_t wall_micros) {
  const LocalFields t = Local(wall_micros);
  return Field::DateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The figures of one run.
struct Summary {
  int64_t days = 0;
  int64_t sessions_started = 0;  // "sessionstart" the server accepted
  int64_t sessions_ended = 0;    // their "sessionend"
  int64_t unmatched_ends = 0;    // ends of starts the server never accepted
  int64_t ends_again_after_kill = 0;
  int64_t log_ons = 0;
  int64_t refusals = 0;
  int64_t staff_sessions = 0;
  int64_t pushes = 0;
  std::map<std::string, int64_t> pushes_by_verb;
  int64_t outages = 0;
  int64_t restarts = 0;
  int64_t restarts_under_desktop = 0;  // the patron's desktop ran on through them
  int64_t kills_in_exchange = 0;
  // Kills at a step of a session end: before its first step, after it,
  // before the second...
  std::array<int64_t, kEndInstants> kills_in_end = {};
  int64_t halts = 0;
  int64_t clock_steps = 0;
  int64_t logons_in_handover = 0;
  int64_t logons_behind_exchange = 0;      // a whole log-on queued behind one event
  int64_t logons_at_returning_window = 0;  // typed as the login window came back
  int64_t logons_before_queued_fetch = 0;  // between a queued push and its fetch
  int64_t cancels_lost = 0;                // to a killed login screen
  int64_t slow_logons = 0;                 // log-ons against a crawling server
  int64_t unheard_calls = 0;               // answered after the login module's limit
  int64_t unheard_retries = 0;             // the patron tried again after one
  int64_t late_plugin_startups = 0;        // after the log-out's retry handed over
  int64_t desktops_outliving = 0;          // a forced log-out the desktop outlived
  int64_t closing_logons = 0;              // a queued patron's PIN at the closing hour
  int64_t checks = 0;
  int64_t peak_rss_kib = 0;
  std::map<std::string, int64_t> violations;
};

// The engine's log: a tail for failure reports, and the raises the engine's
// entry points caught and logged.
class EngineLog : public HXLog {
 public:
  EngineLog() : HXLog("soak", kDeferRegistration) {
    SetReportFilter(ReportFilter{kFilterCategory | kFilterType, kCategoryApplication,
                                 kTypeError | kTypeWarning | kTypeInfo, 0});
    // RAVELO_SOAK_LOG names a file for the whole log, to study a seed.
    if (const char* path = getenv("RAVELO_SOAK_LOG")) {
      full_ = fopen(path, "w");
    }
    Register();
  }
  ~EngineLog() override {
    Unregister();
    if (full_ != nullptr) {
      fclose(full_);
    }
    SetReportFilter(kDefaultReportFilter);
  }
  void Write(const char* text) override {
    std::string line(text);
    // An entry point that caught a raise. The server being away or silent is
    // no fault: the tick's extension request fails with it, and says so.
    const bool raise = line.find("HX Exception") != std::string::npos ||
                       line.find("General exception") != std::string::npos;
    const bool server_away = line.find("text 60020") != std::string::npos ||
                             line.find("Timed out waiting for the server.") != std::string::npos;
    if (raise && !server_away) {
      raises_.push_back(line);
    }
    if (full_ != nullptr) {
      fputs(text, full_);
    }
    tail_.push_back(std::move(line));
    if (tail_.size() > 40) {
      tail_.pop_front();
    }
  }
  std::vector<std::string> TakeRaises() {
    std::vector<std::string> raises;
    raises.swap(raises_);
    return raises;
  }
  std::string Tail() const {
    std::string text;
    for (const std::string& line : tail_) {
      text += "    " + line;
      if (text.back() != '\n') {
        text += '\n';
      }
    }
    return text;
  }

 private:
  std::deque<std::string> tail_;
  std::vector<std::string> raises_;
  FILE* full_ = nullptr;
};

// The cache files' system calls, each passed on to the real one. A rename (a
// save landing) or an unlink (a delete) of a file of the cache folder made
// on the driver's thread is shown to the driver just before and just after
// it happens, so that the driver can kill the daemon between the steps of a
// session's end. The historian's resend thread saves too: the renames and
// unlinks of every thread, and the driver's looks, run one at a time under
// the watch's lock, which the driver also holds while it copies the cache
// folder, so that no copy sees another thread's save half landed.
// Installed by the library for its run, before the daemon's threads start,
// and removed after they end; any thread may call.
class CacheFileWatch : public RVPassingFileSystem {
 public:
  enum class Change { kSave, kDelete };
  // Runs on the driver's thread only: the change, whether it has happened,
  // the file's name, and the path of the new file a save is about to put in
  // its place (empty otherwise).
  using Look = std::function<
      void(Change change, bool after, const std::string& name, const std::string& incoming)>;

  CacheFileWatch(std::string folder, std::thread::id driver, Look look)
      : folder_(std::move(folder)), driver_(driver), look_(std::move(look)) {}
  ~CacheFileWatch() override {
    if (&RVFileSystem::Get() == this) {
      RVFileSystem::SetForTesting(nullptr);
    }
  }

  // Every thread's renames and unlinks wait while the lock is held.
  std::unique_lock<std::recursive_mutex> HoldStill() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

  int Rename(const char* from, const char* to) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string name = Watched(to);
    if (!name.empty()) {
      look_(Change::kSave, false, name, from);
    }
    const int result = Real().Rename(from, to);
    const int error = errno;
    if (!name.empty() && result == 0) {
      look_(Change::kSave, true, name, std::string());
    }
    errno = error;
    return result;
  }
  int Unlink(const char* path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string name = Watched(path);
    if (!name.empty()) {
      look_(Change::kDelete, false, name, std::string());
    }
    const int result = Real().Unlink(path);
    const int error = errno;
    // A file already gone is deleted all the same.
    if (!name.empty()) {
      look_(Change::kDelete, true, name, std::string());
    }
    errno = error;
    return result;
  }

 private:
  // The name of |path| when it is a file of the cache folder and the
  // driver's thread changes it; empty otherwise.
  std::string Watched(const char* path) const {
    if (std::this_thread::get_id() != driver_) {
      return std::string();
    }
    const std::filesystem::path file(path);
    return file.parent_path() == folder_ ? file.filename().string() : std::string();
  }

  const std::filesystem::path folder_;
  const std::thread::id driver_;
  const Look look_;
  std::recursive_mutex mutex_;
};

// What the server says to the session information thread's host: nothing
// fails.
class Library;

// The start-up context's three verbs ("changecontrol", "enablecomputer",
// "startup"), done as the context does them: the context itself starts the
// listener, the reachability watcher and the state report on threads of
// their own, which a one-thread soak cannot hold.
class ContextVerbs : public RVVerbHandler {
 public:
  ContextVerbs(CConfiguration* configuration, CSessionManager* manager, RVVerbManager* verbs)
      : configuration_(configuration), manager_(manager) {
    verbs->RegisterHandler(kVerbChangeControl, this);
    verbs->RegisterHandler(kVerbEnableComputer, this);
    verbs->RegisterHandler(kVerbStartup, this);
  }
  std::unique_ptr<HXComEncodePacket> HandleVerb(uint32_t verb,
                                                HXComDecodePacket& request) override {
    if (verb == kVerbEnableComputer) {
      int32_t enable = 0;
      request.DecodeInteger32(&enable);
      if (enable != 0) {
        configuration_->GetClientConfiguration().Enable();
        manager_->OnEnableComputer();
      } else {
        configuration_->GetClientConfiguration().Disable();
      }
      return rv_verb::StatusReply(request, 0);
    }
    configuration_->LoadFromServer();
    manager_->SendTransactionsToServer();
    if (verb == kVerbStartup) {
      manager_->OnServerStartup();
    }
    return rv_verb::StatusReply(request, 0);
  }

 private:
  CConfiguration* configuration_;
  CSessionManager* manager_;
};

// One run of the daemon: what a start builds over the cache files as they
// stand, and a stop tears down.
struct Daemon {
  std::unique_ptr<RVVerbManager> verbs;
  std::unique_ptr<CConfiguration> configuration;
  std::unique_ptr<CReservationManager> reservations;
  std::unique_ptr<CSessionManager> manager;
  std::unique_ptr<RVSessionStateReader> reader;
  std::unique_ptr<RVNotificationManager> notifications;
  std::unique_ptr<RVConfigurationEndOfDaySettings> end_of_day_settings;
  std::unique_ptr<RVEndOfDayShutdown> end_of_day;
  std::unique_ptr<ContextVerbs> context_verbs;
  FakeSessionManagerHost host;

  ~Daemon() {
    end_of_day.reset();
    context_verbs.reset();
    notifications.reset();
    reservations.reset();
    manager.reset();
    reader.reset();
    end_of_day_settings.reset();
    configuration.reset();
  }
};

// A visit to the computer.
struct Visit {
  enum Kind { kPatron, kImpostorAfterRefusal, kLibrarian };
  enum Stage { kArriving, kTyping, kOnDesktop, kLeaving, kDone };
  Kind kind = kPatron;
  int patron = 0;
  Stage stage = kArriving;
  int64_t next_at = 0;  // monotonic seconds
  bool wrong_password_first = false;
  bool walks_away_at_window = false;
  bool walks_away_from_desktop = false;
  bool relog_on = false;  // after a restart: logs on again
  // The login window's cancel after a refusal reached the daemon: the next
  // attempt commences again.
  bool needs_commence = false;
  int64_t use_seconds = 0;
  int attempts = 0;
};

class Library {
 public:
  Library(uint64_t seed, int64_t days)
      : seed_(seed),
        days_(days),
        rng_(seed),
        window_rng_(seed ^ 0x77696e646f77ULL),
        meeting_rng_(seed ^ 0x6d656574696e67ULL) {}

  Summary Run();

 private:
  // ---- Randomness ----
  int64_t Uniform(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int64_t Exponential(double mean) {
    return static_cast<int64_t>(std::exponential_distribution<double>(1.0 / mean)(rng_)) + 1;
  }
  // The meetings of the log-on's limits (a crawling server, a late plug-in
  // start, a desktop that outlives its log-out, the closing hour) draw from
  // a stream of their own, as the window's meetings do.
  int64_t MeetUniform(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(meeting_rng_);
  }
  bool MeetChance(double p) { return std::bernoulli_distribution(p)(meeting_rng_); }

  // ---- Time ----
  int64_t Wall() { return clock_->WallMicros(); }
  int64_t Mono() { return clock_->MonotonicMicros() / kMicros; }
  bool OpenAt(int64_t wall_micros) {
    const LocalFields t = Local(wall_micros);
    const Hours& h = hours_[t.weekday];
    const int32_t minute = t.hour * 60 + t.minute;
    return minute >= h.start && minute < h.end;
  }
  // The next opening after |after|.
  int64_t NextOpening(int64_t after) {
    const LocalFields t = Local(after);
    for (int d = 0; d < 9; ++d) {
      tm day = {};
      day.tm_year = t.year - 1900;
      day.tm_mon = t.month - 1;
      day.tm_mday = t.day + d;
      day.tm_hour = 12;
      day.tm_isdst = -1;
      mktime(&day);
      const Hours& h = hours_[day.tm_wday + 1];
      if (h.start == h.end) {
        continue;
      }
      const int64_t open = ravelo_test::LocalWallMicros(day.tm_year + 1900, day.tm_mon + 1,
                                                        day.tm_mday, h.start / 60, h.start % 60, 0);
      if (open > after) {
        return open;
      }
    }
    return after + 24 * 3600 * kMicros;
  }
  // Today's closing, or 0 when closed today.
  int64_t TodaysClose(int64_t now) {
    const LocalFields t = Local(now);
    const Hours& h = hours_[t.weekday];
    if (h.start == h.end) {
      return 0;
    }
    return ravelo_test::LocalWallMicros(t.year, t.month, t.day, h.end / 60, h.end % 60, 0);
  }

  // ---- The server ----
  std::string Scenario();
  void UseMode(ServerMode mode);
  void RefreshScenario() {
    if (mode_ != ServerMode::kAway) {
      link_->UseScenario(Scenario());
    }
  }
  // Reads what the server received since the last call into its record.
  void ProcessTraffic();
  test_server::PushResult Push(uint32_t code, const char* verb, const std::vector<Field>& fields);

  // ---- The daemon ----
  void StartDaemon();
  void StopDaemon();
  void Restart(const char* how, bool orderly);
  // |incoming|: the new file of a save about to land, which the kill leaves
  // behind and the next start tidies away (its owner is gone).
  void SnapshotCache(const std::string& incoming = std::string());
  void RestoreCache();
  CSessionManager& Manager() { return *daemon_->manager; }
  CSession& Session() { return daemon_->manager->GetSession(); }
  // Runs one call into the engine; a raise out of it is a violation.
  template <class Call>
  void Engine(const char* what, Call&& call);

  // ---- The driver ----
  void Tick();
  void Step();
  void ScheduleNext();
  void RunEvent();
  void StartVisit(Visit visit);
  void AdvanceVisit();
  void LogOn(const std::string& id, const std::string& password, bool librarian);
  // The plug-in starts with a login window ("PluginStartup"). Where nobody
  // is at the computer, |patron_may_wait| lets a patron who waits for it
  // type at once.
  void LoginWindowStarts(bool patron_may_wait = false);
  // A patron types the moment the login window is back, with a patron
  // queued at the server half the time: the window's calls come through the
  // plug-in's port right behind its "PluginStartup", before the loop has run
  // what that posted.
  void PatronAtTheReturningWindow();
  // One of the login window's calls: through the plug-in's port while
  // through_port_ is set, else on the driver's thread; under the login
  // module's limit, as the port makes it. True when the answer came inside
  // that limit (the module heard it).
  bool LoginCall(const char* what, const std::function<void()>& call);
  // The login module gave up on a call: it shows that the service is not
  // answering and cancels (unless its screen was killed).
  void UnheardByTheWindow(const std::string& id, const std::string& what);
  // The patron's desktop is gone (logged out, forced out, or the computer
  // went down).
  void DesktopGoes();
  // A patron is at the desktop the last log-on started, for a while.
  void OnDesktopFor(int patron, int64_t use_seconds);
  // The meetings of the log-on's limits, played as short scripts while the
  // computer is theirs: steps in order, each at its monotonic second.
  bool FreeForMeeting();
  void Later(int64_t seconds, const char* what, std::function<void()> step);
  void RunScript();
  // A patron (walk-up or queued) logs on against a crawling server, with the
  // server's pushes in hand before the password check or the completion;
  // the patron tries again after a call the login window gave up on, or not.
  void SlowLogOn();
  void SlowAttempt(int patron, int attempt);
  // At the closing hour: a queued patron, a refused walk-up and the queued
  // patron's wrong PIN with the login window's cancels lost, then the
  // queued patron's right PIN after closing.
  void ClosingHour(int64_t close);
  // True, noted, when the daemon was killed inside the login window's last
  // call.
  bool DiedUnderTheLoginWindow(const std::string& id);
  void LeaveDesktop();
  void DesktopForcedOut();
  void OnHook(Operation operation);
  // The daemon dies now: the requests that left so far reached the server
  // (but the last one when |last_unsent|), and the cache files are kept as
  // they are for its restart. The dying daemon runs on until the step ends.
  void Die(const std::string& how, bool last_unsent, const std::string& incoming);
  void OnCacheFile(CacheFileWatch::Change change,
                   bool after,
                   const std::string& name,
                   const std::string& incoming);
  // A step of a session end may be under way on the driver's thread: the
  // daemon dies at the armed instant of the next end. Only a save of the
  // transactions file begins an end.
  void AtEndStep(EndStepKind kind,
                 const std::string& step,
                 bool after,
                 bool last_unsent,
                 const std::string& incoming);
  // No end is under way.
  void ForgetEndSteps();
  // A walk-up's whole log-on (commence, password, completion, start) that
  // the manager's loop takes as one, before its timers: posted to it now.
  void PostWholeLogOn(int patron);
  // A call another thread of the daemon makes while the loop is busy: it
  // runs once the event in hand has ended.
  void QueueOnManagerLoop(const char* what, std::function<void()> call);
  // The login module cancels after a refusal, unless its screen was killed.
  void LoginModuleCancels(Visit* visit);
  void SettleResends();
  void WatchLogouts();
  void WatchHalt();
  void PushSomething();
  void AddPlanned(bool block);
  void DeletePlanned();

  // ---- Invariants ----
  // "PluginStartup" ends only what the desktop it follows held: a queued
  // patron's hold the log-out's retry fetched outlives it.
  void CheckHoldOutlivesPluginStart(const std::optional<std::string>& held);
  // The queued patron whose hold the computer keeps for them, if any.
  std::optional<std::string> QueuedHolder();
  void Check();
  void CheckSession();
  void CheckHourly();
  void Final();
  void Violation(const std::string& kind, const std::string& detail);
  void Note(const std::string& event);

  const uint64_t seed_;
  const int64_t days_;
  const std::thread::id driver_thread_ = std::this_thread::get_id();
  bool in_hook_ = false;  // inside the link's exchange hook
  // How deep the driver is in engine calls, and how many requests had left
  // when the outermost one began.
  int engine_depth_ = 0;
  size_t sent_before_call_ = 0;
  std::mt19937_64 rng_;
  // The patrons of the meetings with the port and the queued fetch draw from
  // a stream of their own, so that the library's other events keep theirs.
  std::mt19937_64 window_rng_;
  std::mt19937_64 meeting_rng_;
  session_test::PluginPortThread port_;
  bool through_port_ = false;
  Summary summary_;

  platform::ScopedManualClock clock_;
  platform::RecordingSystemActions actions_;
  platform::RecordingUserNotices notices_;
  std::unique_ptr<EngineLog> engine_log_;
  // Outlives the daemon, whose threads save through it.
  std::unique_ptr<CacheFileWatch> cache_watch_;
  std::unique_ptr<FakeServerLink> link_;
  std::unique_ptr<Daemon> daemon_;

  // The library.
  std::vector<Patron> patrons_;
  int elsewhere_ = 0;  // the patron the server finds logged on elsewhere
  Hours hours_[8];
  config_test::ConfigReply config_;
  std::vector<Planned> planned_;
  int32_t next_planned_id_ = 100;
  std::optional<std::pair<int, int32_t>> queued_;  // patron, minutes
  bool queue_elsewhere_ = false;                   // 561: patrons wait for others
  int32_t express_serial_ = 1000;

  // The server's record: accepted starts (logon id and start) and their ends.
  ServerMode mode_ = ServerMode::kNormal;
  int64_t mode_until_ = 0;
  std::map<std::pair<std::string, std::string>, int> open_;  // key -> ends received
  // key -> the minutes its first end carried.
  std::map<std::pair<std::string, std::string>, std::string> first_end_minutes_;
  // Ends the daemon was killed in the middle of.
  std::set<std::pair<std::string, std::string>> killed_ends_;
  // Starts the daemon was killed in the middle of.
  std::set<std::pair<std::string, std::string>> killed_starts_;
  // Sessions open at the server when the daemon restarted: their ends may
  // wait in the historian's store past the patron's next start.
  std::set<std::pair<std::string, std::string>> restarted_over_;
  // The daemon restarted since the desktop was last forced out: the late
  // plug-in start's knowledge went with it.
  bool restarted_since_forced_out_ = false;
  // The daemon was killed: the requests after the first |left_before_kill_|
  // never left, and it is rebuilt from what the kill left on disk.
  bool dead_ = false;
  std::optional<size_t> left_before_kill_;
  // The daemon is being torn down: its saves are no steps of an end.
  bool stopping_ = false;

  // The computer.
  std::optional<Visit> visit_;
  std::deque<Visit> waiting_;
  bool desktop_ = false;
  // A librarian is at the desktop; the server has named them in a command.
  bool staff_on_desktop_ = false;
  bool staff_commanded_ = false;
  // The session at the desktop was let in stand-alone with a password that
  // is not its patron's.
  bool unchecked_wrong_password_ = false;
  // The last check: when, and whether the computer was free then.
  int64_t previous_check_wall_ = 0;
  // Until when the limits' checks wait after the engine waited for the
  // server (monotonic seconds).
  int64_t waited_until_ = 0;
  bool previous_free_ = false;
  int64_t desktop_since_ = 0;
  // When the patron's desktop must be gone (monotonic seconds): the end of
  // its session, as last seen while it ran.
  int64_t desktop_limit_ = std::numeric_limits<int64_t>::max();
  int64_t next_event_ = 0;
  int64_t plugin_startup_at_ = -1;
  size_t seen_actions_ = 0;
  bool halted_ = false;
  int64_t stepped_at_ = -1000000;  // monotonic seconds of the last clock step
  bool kill_armed_ = false;
  // Armed for a kill at the next "sessionstart" exchange only.
  bool kill_at_session_start_ = false;
  // Armed for a kill at this instant of the next session end (twice the
  // step's index, plus one for after it); and how many steps of an end
  // under way have come (none while no end is under way), all and of each
  // kind.
  std::optional<int> end_kill_at_;
  int end_steps_ = 0;
  std::array<int, std::size(kEndStepsOfKind)> end_steps_of_kind_ = {};
  // Server modes to come: when (monotonic seconds), which, for how long.
  struct PlannedMode {
    int64_t at;
    ServerMode mode;
    int64_t seconds;
  };
  std::vector<PlannedMode> planned_modes_;
  bool commence_in_handover_ = false;
  // The server's pushes the engine has in hand when the login window's next
  // password check or completion comes (through the port only).
  std::vector<std::function<void()>> in_hand_before_password_;
  std::vector<std::function<void()>> in_hand_before_completion_;
  // The login module gave up on the last log-on's call.
  bool last_call_unheard_ = false;
  // When the login window last gave up on each patron's call.
  std::map<std::string, int64_t> unheard_at_;
  // The login window's last cancel reached the daemon.
  bool cancel_sent_ = false;
  // The login window's cancels are lost (its screen killed) meanwhile.
  bool force_cancel_lost_ = false;
  struct ScriptStep {
    int64_t at;  // monotonic seconds
    std::string what;
    std::function<void()> step;
  };
  std::deque<ScriptStep> script_;
  // The desktop outlives the forced log-outs until then (monotonic seconds;
  // -1: it goes when forced out).
  int64_t desktop_outlives_until_ = -1;
  // When the desktop was last forced out.
  int64_t forced_out_at_ = -1000000;
  // The day (local midnight, wall micros) of the last closing-hour meeting.
  int64_t closing_meeting_day_ = -1;
  // Since when a patron's session has run with no desktop, and a patron's
  // desktop with no session in progress (monotonic seconds; -1: not so).
  int64_t no_desktop_since_ = -1;
  int64_t untimed_since_ = -1;
  // The next slow exchange holds the manager's loop for a whole log-on.
  bool logon_behind_exchange_ = false;
  std::string cache_snapshot_;
  int64_t end_mono_ = 0;
  int64_t next_hourly_ = 0;
  int64_t baseline_fds_ = 0;
  int64_t baseline_rss_kib_ = 0;
  std::deque<std::string> events_;
  std::map<std::string, int> reported_;
};

// ---- Helpers ----

int64_t OpenFiles() {
  int64_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

int64_t ResidentKib() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return 0;
  }
  char line[256];
  int64_t kib = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
      break;
    }
  }
  fclose(status);
  return kib;
}

int64_t FolderBytes(const std::string& folder) {
  int64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) {
      bytes += static_cast<int64_t>(entry.file_size(error));
    }
  }
  return bytes;
}

// The folder of the files a kill must find as they were (the ends, the
// session and its checkpoint, the reservation list): the state folder. The
// cache folder's copies of the server's records are fetched again.
std::string CacheFolder() {
  return platform::ResolvePath(kDefaultStateFolder);
}

// ---- Logging and violations ----

void Library::Note(const std::string& event) {
  // RAVELO_SOAK_EVENTS names a file for every event, to study a seed.
  static FILE* const all = [] {
    const char* path = getenv("RAVELO_SOAK_EVENTS");
    return path != nullptr ? fopen(path, "w") : nullptr;
  }();
  if (all != nullptr) {
    fprintf(all, "%s %s\n", TimeText(Wall()).c_str(), event.c_str());
    fflush(all);
  }
  events_.push_back(TimeText(Wall()) + " " + event);
  if (events_.size() > 60) {
    events_.pop_front();
  }
}

void Library::Violation(const std::string& kind, const std::string& detail) {
  ++summary_.violations[kind];
  if (reported_[kind]++ >= 2) {
    return;  // the first ones tell the story
  }
  std::string text = "seed " + std::to_string(seed_) + " at " + TimeText(Wall()) + ": " + kind +
                     ": " + detail + "\n  driver's events:\n";
  for (const std::string& event : events_) {
    text += "    " + event + "\n";
  }
  text += "  engine's log:\n" + engine_log_->Tail();
  ADD_FAILURE() << text;
}

template <class Call>
void Library::Engine(const char* what, Call&& call) {
  if (engine_depth_++ == 0 && link_) {
    sent_before_call_ = link_->SentRequests().size();
  }
  try {
    call();
  } catch (const HXException& e) {
    Violation("raise", std::string(what) + " raised: " + e.GetMessage().ToUtf8());
  } catch (const std::exception& e) {
    Violation("raise", std::string(what) + " raised: " + e.what());
  } catch (...) {
    Violation("raise", std::string(what) + " raised");
  }
  if (--engine_depth_ == 0) {
    ForgetEndSteps();  // an end's steps are made in one call
  }
  SettleResends();
}

void Library::SettleResends() {
  // The historian resends stored sessions on a thread of its own: the driver
  // lets each pass it asked for end before it goes on, so that the library
  // plays out the same way for a seed whatever the threads' timing.
  if (daemon_ && daemon_->manager && !in_hook_) {
    Manager().GetHistorian().WaitForResends();
  }
}

// ---- The server ----

std::string Library::Scenario() {
  std::string delay;
  if (mode_ == ServerMode::kSlow) {
    delay = "\n    delay " + std::to_string(Uniform(500, 25000));
  } else if (mode_ == ServerMode::kCrawling) {
    delay = "\n    delay " + std::to_string(MeetUniform(24000, 29500));
  }
  // Each verb's answers; in silence every verb is silent.
  auto verb = [&](const std::string& name, const std::string& body) {
    if (mode_ == ServerMode::kSilent) {
      return "verb " + name + "\n  silent\n";
    }
    return "verb " + name + "\n" + body;
  };
  auto reply = [&](const std::string& response) { return "  " + response + delay + "\n"; };

  std::string s;
  s += verb("getclientconfig", config_test::ConfigResponse(config_));
  std::string table = "  status 0\n    table day_of_week start_min end_min\n";
  for (int day = 1; day <= 7; ++day) {
    if (hours_[day].start != hours_[day].end) {
      table += "      row int32 " + std::to_string(day) + " int32 " +
               std::to_string(hours_[day].start) + " int32 " + std::to_string(hours_[day].end) +
               "\n";
    }
  }
  s += verb("getaccesstime", table + "    end\n");
  s +=
      verb("getclientprompts",
           "  reply\n    table prompt_id prompt\n      row int32 5 string \"Welcome.\"\n    end\n");
  s += verb("getstartupnotice",
            "  status 0\n    string Rules; string \"Be kind.\"; string Accept; string Decline; "
            "int32 1; string Rules\n");
  std::string verify;
  for (const Patron& p : patrons_) {
    verify += "  when 1 " + p.id + " 2 " + p.pin + "\n  " + reply("status 0 \"\"");
  }
  verify += "  when 1 libby 2 lpw\n  " + reply("status 0 \"\"");
  verify += "  otherwise\n  " + reply("status 521 \"Unknown logon id or wrong password.\"");
  s += verb("userpasswordverify", verify);
  s += verb("getuserinfo", reply(R"(status 0
    string "Pat"; string "Reader"; string "Pat R."; string ""; string ""; string ""; string ""
    uint8 1; uint8 1; int32 3; uint8 0
    int32 0
      int32 0; int32 60; string ""; datetime 2026-01-05 09:00:00
    int32 0
      int32 0; int32 1; int32 30; int32 0; int32 0; int32 -1; int32 -1; int32 0; int32 0
      int32 0; string ""; int32 0; string ""; string ""; int32 0; int32 2)"));
  s += verb("sessionstart", "  when 2 " + patrons_[elsewhere_].id + "\n  " +
                                reply("status 565 \"You are logged on at another computer.\"") +
                                "  otherwise\n  " + reply("status 0"));
  s += verb("sessionend", reply("status 0"));
  s += verb("setpcstate", reply("status 0"));
  s += verb("assethold", reply("status 0"));
  s += verb("canextend", reply("status 1"));
  s += verb("scheduledreservationactive", reply("status 0"));
  s += verb("cancelqueuedreservation", reply("status 0"));
  s += verb("createexpressuser",
            reply("status 0 \"X" + std::to_string(express_serial_) + "\"\n    string \"4321\""));
  std::string queue;
  if (queued_) {
    queue = reply("status 0\n    string \"" + patrons_[queued_->first].id +
                  "\"; string Q; string Que; string Ued\n    int32 " +
                  std::to_string(queued_->second) + "; int32 0; int32 0; int32 0; int32 0");
  }
  queue += reply(queue_elsewhere_ ? "status 561" : "status 523");
  s += verb("getqueuedreservation", queue);
  std::string rows;
  for (const Planned& p : planned_) {
    rows += "      row int32 " + std::string(p.deleted ? "0" : "1") + " int32 " +
            std::to_string(p.id) + " int32 " + (p.block ? "1" : "0") + " string \"" + p.logon_id +
            "\" string \"\" string Plan string Ned " + DateField(p.start_micros).ToText() +
            " int32 " + std::to_string(p.minutes) + " int32 0 int32 0 string \"\" string \"\" " +
            "string \"" + (p.block ? "bpw" : "") + "\" int32 0 string \"\" string \"\"\n";
  }
  s += verb("getscheduledreservations",
            "  reply\n    table action reservation_id is_block_reservation logon_id alias "
            "first_name last_name scheduled_time duration priority is_express description owner "
            "block_password use_guest_account guest_id guest_password\n" +
                rows + "    end" + delay + "\n");
  return s;
}

void Library::UseMode(ServerMode mode) {
  ProcessTraffic();
  if (mode != mode_) {
    Note(std::string("server ") + ModeName(mode));
    if (mode != ServerMode::kNormal) {
      ++summary_.outages;
    }
  }
  mode_ = mode;
  if (mode == ServerMode::kAway) {
    link_->ClearScenario();
    link_->SetDefaultResponse(FakeServerLink::Response::NoConnection());
  } else {
    link_->UseScenario(Scenario());
  }
}

void Library::ProcessTraffic() {
  // Read and cleared at once: the resend thread may add meanwhile.
  const std::vector<FakeServerLink::SentRequest> sent = link_->TakeSentRequests();
  const bool answers =
      mode_ == ServerMode::kNormal || mode_ == ServerMode::kSlow || mode_ == ServerMode::kCrawling;
  // The record is read from its start again: the engine call under way
  // began that much further on.
  sent_before_call_ -= std::min(sent_before_call_, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    if (dead_ && (!left_before_kill_ || i >= *left_before_kill_)) {
      break;  // the daemon died before this left
    }
    const FakeServerLink::SentRequest& r = sent[i];
    if (!answers) {
      continue;
    }
    if (r.verb == "sessionstart" && r.fields.size() > 3) {
      const std::string id = r.fields[1].ValueText();
      if (id == patrons_[elsewhere_].id) {
        continue;  // refused: 565
      }
      const auto key = std::make_pair(id, r.fields[3].ValueText());
      if (open_.count(key) != 0) {
        Violation("double start", id + " " + key.second + " started twice");
      }
      // One start for each session: a log-on the login window gave up on,
      // taken over by its patron's retry, is not started again. (An end
      // stored while the server was away may still wait to be resent when
      // the patron comes back another time.)
      const auto unheard = unheard_at_.find(id);
      const bool retried = unheard != unheard_at_.end() && Mono() - unheard->second < 600;
      for (const auto& [other, ends] : open_) {
        if (retried && other.first == id && other != key && ends == 0 &&
            restarted_over_.count(other) == 0) {
          Violation("second start", id + " started at " + key.second + " while their session of " +
                                        other.second + " is open at the server");
        }
      }
      open_[key] = 0;
      ++summary_.sessions_started;
      Note("server: sessionstart " + id + " " + key.second);
    } else if (r.verb == "sessionend" && r.fields.size() > 4) {
      const std::string id = r.fields[1].ValueText();
      const auto key = std::make_pair(id, r.fields[4].ValueText());
      Note("server: sessionend " + id + " " + key.second + " resent " + r.fields[8].ValueText());
      auto found = open_.find(key);
      if (found == open_.end()) {
        ++summary_.unmatched_ends;
        continue;
      }
      const std::string minutes = r.fields[5].ValueText();
      if (++found->second > 1) {
        const bool resent = r.fields[8].ValueText() == "1";
        const std::string& first = first_end_minutes_[key];
        if (first != minutes) {
          // A second end of another length: the session went on after the
          // server had its end.
          Violation("resumed after its end", id + " " + key.second + " ended after " + first +
                                                 " minutes, then again after " + minutes);
        } else if (killed_ends_.count(key) != 0 && resent && found->second == 2) {
          // The daemon died with this end at the server, or before it saved
          // that the server took it: the restart cannot know, and sends it
          // again, marked resent. The one cost a kill may have.
          ++summary_.ends_again_after_kill;
        } else {
          Violation("double end", id + " " + key.second + " ended " +
                                      std::to_string(found->second) + " times" +
                                      (resent ? "" : ", the last not marked resent"));
        }
      } else {
        first_end_minutes_[key] = minutes;
        ++summary_.sessions_ended;
      }
    } else if (r.verb == "scheduledreservationactive" && !r.fields.empty()) {
      const int64_t id = r.fields[0].integer;
      for (Planned& p : planned_) {
        if (p.id == id) {
          p.seen_active = true;
        }
      }
    } else if (r.verb == "getqueuedreservation" && queued_) {
      queued_.reset();  // handed out (the scenario answers 523 from now on)
    }
  }
  // Until the daemon is rebuilt, whatever the dying one sends is lost.
  left_before_kill_.reset();
}

test_server::PushResult Library::Push(uint32_t code,
                                      const char* verb,
                                      const std::vector<Field>& fields) {
  ++summary_.pushes;
  ++summary_.pushes_by_verb[verb];
  test_server::PushResult result;
  Engine(verb, [&] {
    RVVerbHandler* handler = daemon_->verbs->GetHandler(code);
    if (handler == nullptr) {
      Violation("verb", std::string(verb) + " has no handler");
      return;
    }
    result = ravelo_test::PushTo(*handler, code, verb, fields);
  });
  int32_t status = -1;
  if (!result.fields.empty()) {
    status = static_cast<int32_t>(result.fields[0].integer);
  }
  Note(std::string("push ") + verb + " -> " +
       (result.error_reply ? "error" : std::to_string(status)));
  platform::RunLoop::Current()->RunUntilIdle();
  return result;
}

// ---- The daemon ----

void Library::StartDaemon() {
  daemon_ = std::make_unique<Daemon>();
  Daemon& d = *daemon_;
  d.verbs = std::make_unique<RVVerbManager>();
  d.configuration = std::make_unique<CConfiguration>(link_.get(), &link_->server_info());
  Engine("CConfiguration::LoadFromServer", [&] { d.configuration->LoadFromServer(); });
  CReservationManager::Collaborators rc;
  rc.server_link = link_.get();
  rc.verb_manager = d.verbs.get();
  CConfiguration* configuration = d.configuration.get();
  rc.is_configuration_loaded = [configuration] { return configuration->IsLoaded(); };
  d.reservations = std::make_unique<CReservationManager>(rc);
  CSessionManager::Collaborators c;
  c.server_link = link_.get();
  c.configuration = d.configuration.get();
  c.reservation_flow = d.reservations.get();
  c.reservation_lookups = d.reservations.get();
  c.host = &d.host;
  c.verb_manager = d.verbs.get();
  d.manager = std::make_unique<CSessionManager>(c);
  d.reservations->SetSessionControl(d.manager.get());
  CSessionManager* manager = d.manager.get();
  d.reader = std::make_unique<RVSessionStateReader>(d.configuration.get(),
                                                    [manager] { return manager->Snapshot(); });
  d.notifications = std::make_unique<RVNotificationManager>(d.reader.get(), d.verbs.get());
  d.context_verbs =
      std::make_unique<ContextVerbs>(d.configuration.get(), d.manager.get(), d.verbs.get());
  Engine("SetUpOnCurrentThread", [&] {
    d.reservations->SetUpOnCurrentThread();
    d.manager->SetUpOnCurrentThread();
  });
  d.end_of_day_settings = std::make_unique<RVConfigurationEndOfDaySettings>(d.configuration.get());
  RVEndOfDayShutdown::Collaborators e;
  e.settings = d.end_of_day_settings.get();
  e.session = d.reader.get();
  e.reservations = d.reservations.get();
  d.end_of_day = std::make_unique<RVEndOfDayShutdown>(e);
  platform::RunLoop::Current()->RunUntilIdle();
  // The plug-in's unit: its start after the daemon's is the boot.
  Engine("PluginStartup", [&] { d.manager->PluginStartup(); });
  platform::RunLoop::Current()->RunUntilIdle();
}

void Library::StopDaemon() {
  stopping_ = true;
  ForgetEndSteps();
  daemon_.reset();
  platform::RunLoop::Current()->RunUntilIdle();
  stopping_ = false;
}

void Library::SnapshotCache(const std::string& incoming) {
  // What a kill leaves on disk: the cache files as they are now, with no
  // other thread's save landing meanwhile.
  const std::unique_lock<std::recursive_mutex> still = cache_watch_->HoldStill();
  cache_snapshot_ = CacheFolder() + ".kill";
  std::filesystem::remove_all(cache_snapshot_);
  std::filesystem::copy(CacheFolder(), cache_snapshot_, std::filesystem::copy_options::recursive);
  if (!incoming.empty()) {
    std::filesystem::remove(std::filesystem::path(cache_snapshot_) /
                            std::filesystem::path(incoming).filename());
  }
}

void Library::RestoreCache() {
  std::filesystem::remove_all(CacheFolder());
  std::filesystem::rename(cache_snapshot_, CacheFolder());
  cache_snapshot_.clear();
}

void Library::Restart(const char* how, bool orderly) {
  ++summary_.restarts;
  Note(std::string("daemon restart (") + how + ")");
  ProcessTraffic();
  restarted_since_forced_out_ = true;
  for (const auto& [key, ends] : open_) {
    if (ends == 0) {
      restarted_over_.insert(key);
    }
  }
  if (orderly) {
    Engine("SaveSessionData", [&] { Manager().SaveSessionData(); });
  } else if (cache_snapshot_.empty()) {
    SnapshotCache();
  }
  StopDaemon();
  if (!orderly) {
    // What the dead daemon's threads sent while they were being stopped (a
    // resend pass under way, say) never left the computer.
    const size_t dropped = link_->TakeSentRequests().size();
    sent_before_call_ -= std::min(sent_before_call_, dropped);
  }
  if (!cache_snapshot_.empty()) {
    RestoreCache();
  }
  dead_ = false;
  const bool power_cut = std::string(how) == "power cut";
  if (power_cut && desktop_) {
    // The computer went down with the daemon: the desktop is gone.
    Note("the desktop went down with the computer");
    DesktopGoes();
  } else if (desktop_ && !staff_on_desktop_) {
    // Only the daemon went: the patron's desktop runs on, and the restarted
    // daemon must time it.
    ++summary_.restarts_under_desktop;
    Note("the desktop runs on through the restart");
  }
  StartDaemon();
  if (power_cut && visit_ && visit_->stage == Visit::kOnDesktop) {
    if (Chance(0.5)) {
      // The patron logs on again after the computer's restart.
      visit_->relog_on = true;
      visit_->stage = Visit::kArriving;
      visit_->next_at = Mono() + Uniform(5, 50);
    } else {
      visit_->stage = Visit::kDone;
    }
  }
}

// ---- The driver ----

void Library::OnHook(Operation operation) {
  // The historian's resend thread exchanges too; the driver's choices (and
  // its random numbers) are made on the driver's thread alone.
  if (std::this_thread::get_id() != driver_thread_) {
    return;
  }
  // The link's lock is held here, which a resend pass needs: the engine
  // calls made from the hook await none.
  struct HookScope {
    bool& flag;
    const bool was;
    ~HookScope() { flag = was; }
  } scope{in_hook_, std::exchange(in_hook_, true)};
  // A log-on commenced while the engine waits for the server to name the
  // next patron: the hand-over window.
  if (LogOnsInsideExchanges() && operation == Operation::kGetQueuedReservation &&
      commence_in_handover_ && visit_ && visit_->stage == Visit::kArriving && !visit_->relog_on &&
      plugin_startup_at_ < 0) {
    commence_in_handover_ = false;
    ++summary_.logons_in_handover;
    Note("login window: commence (inside the hand-over)");
    // The plug-in port's call, made on another thread of the daemon, is one
    // of the session's events: it waits behind the one in hand.
    QueueOnManagerLoop("CommenceUserAuthentication",
                       [this] { Manager().CommenceUserAuthentication(); });
    visit_->stage = Visit::kTyping;
    visit_->next_at = Mono() + Uniform(2, 15);
  } else if (LogOnsInsideExchanges() && logon_behind_exchange_ && visit_ &&
             visit_->stage == Visit::kArriving && !visit_->relog_on && !desktop_ &&
             plugin_startup_at_ < 0 && visit_->kind == Visit::kPatron &&
             !visit_->walks_away_at_window && !visit_->wrong_password_first) {
    // The manager's loop is held by a slow exchange for a whole log-on:
    // the login window's commence, first call and completion all wait
    // behind it and run, in order, once it ends.
    logon_behind_exchange_ = false;
    ++summary_.logons_behind_exchange;
    Note("login window: a whole log-on behind a slow exchange");
    visit_->stage = Visit::kDone;
    PostWholeLogOn(visit_->patron);
  }
  // One hand-over per end of a hold: the server is never asked for the next
  // patron while a patron it named still holds the computer.
  if (operation == Operation::kGetQueuedReservation) {
    CReservation held;
    bool reserved = false;
    bool in_progress = false;
    Engine("the hand-over's check", [&] {
      held = Session().GetReservation();
      in_progress = Session().IsInProgress();
      reserved = Session().IsReserved() || in_progress;
    });
    if (reserved && held.IsQueuedReservation()) {
      Violation("two hand-overs", "\"getqueuedreservation\" asked while " + held.mLogonId.ToUtf8() +
                                      "'s queued hold lives");
    }
    // A fetched reservation is never released unheard: a patron the server
    // names now could only be dropped by a session in progress.
    if (in_progress) {
      Violation("fetch into a session", "\"getqueuedreservation\" asked while " +
                                            held.mLogonId.ToUtf8() + "'s session runs");
    }
  }
  // The daemon killed while the request is with the server.
  const bool kill_here =
      kill_at_session_start_ ? operation == Operation::kSessionStart : Chance(0.5);
  if (kill_armed_ && !dead_ && kill_here) {
    kill_at_session_start_ = false;
    kill_armed_ = false;
    ++summary_.kills_in_exchange;
    const std::vector<FakeServerLink::SentRequest> sent = link_->SentRequests();
    Die("during " + (sent.empty() ? std::string("?") : sent.back().verb), false, std::string());
    if (!sent.empty() && sent.back().verb == "sessionstart" && sent.back().fields.size() > 3) {
      killed_starts_.insert({sent.back().fields[1].ValueText(), sent.back().fields[3].ValueText()});
    }
  }
  // The send of an end: killed before it left, or once the server has it.
  if (operation == Operation::kSessionEnd) {
    AtEndStep(kEndSent, "\"sessionend\" sent", false, true, std::string());
    AtEndStep(kEndSent, "\"sessionend\" sent", true, false, std::string());
  }
}

void Library::Die(const std::string& how, bool last_unsent, const std::string& incoming) {
  dead_ = true;
  const std::vector<FakeServerLink::SentRequest> sent = link_->SentRequests();
  const size_t left = sent.size() - (last_unsent && !sent.empty() ? 1 : 0);
  left_before_kill_ = left;
  Note("daemon killed " + how);
  // An end at the server when the daemon died, or answered during the
  // call it died in (a resend pass saves what it took once the pass or a
  // batch is over, a send what it took once the send is over): the restart
  // cannot know the server has it.
  for (size_t i = std::min(sent_before_call_, left); i < left; ++i) {
    if (sent[i].verb == "sessionend" && sent[i].fields.size() > 4) {
      killed_ends_.insert({sent[i].fields[1].ValueText(), sent[i].fields[4].ValueText()});
    }
  }
  SnapshotCache(incoming);
}

void Library::OnCacheFile(CacheFileWatch::Change change,
                          bool after,
                          const std::string& name,
                          const std::string& incoming) {
  using Change = CacheFileWatch::Change;
  // The name the engine gives the cache file of |record|.
  auto is = [&name](const char* record) {
    return name == std::filesystem::path(GetCachePath(record).ToUtf8()).filename().string();
  };
  const bool saved = change == Change::kSave;
  const std::string step = name + (saved ? " saved" : " deleted");
  if (saved && is(CTransactionList::kFileName)) {
    AtEndStep(kTransactionsSaved, step, after, false, incoming);
  } else if (saved && is(CSessionData::kFileName)) {
    AtEndStep(kSessionDataSaved, step, after, false, incoming);
  } else if (!saved && is(CSessionHistorian::kCurrentSessionFileName)) {
    AtEndStep(kCheckpointDeleted, step, after, false, incoming);
  }
}

void Library::AtEndStep(EndStepKind kind,
                        const std::string& step,
                        bool after,
                        bool last_unsent,
                        const std::string& incoming) {
  if (!end_kill_at_ || dead_ || stopping_ || (end_steps_ == 0 && kind != kTransactionsSaved)) {
    return;
  }
  // A change an end makes no more of (the session data saved again once
  // the end is sent by another thread) is none of its steps.
  if (end_steps_of_kind_[kind] == kEndStepsOfKind[kind]) {
    return;
  }
  const int instant = 2 * end_steps_ + (after ? 1 : 0);
  if (instant == *end_kill_at_) {
    end_kill_at_.reset();
    ++summary_.kills_in_end[instant];
    Die(std::string(after ? "after" : "before") + " step " + std::to_string(end_steps_ + 1) +
            " of a session end (" + step + ")",
        last_unsent, incoming);
    ForgetEndSteps();
    return;
  }
  if (after) {
    ++end_steps_of_kind_[kind];
    if (++end_steps_ == kEndSteps) {
      ForgetEndSteps();
    }
  }
}

void Library::ForgetEndSteps() {
  end_steps_ = 0;
  end_steps_of_kind_ = {};
}

void Library::PostWholeLogOn(int patron) {
  platform::RunLoop::Current()->Post([this, patron] {
    if (dead_ || !daemon_ || desktop_) {
      return;
    }
    Engine("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
    LogOn(patrons_[patron].id, patrons_[patron].pin, false);
    if (desktop_) {
      Visit on;
      on.patron = patron;
      on.stage = Visit::kOnDesktop;
      on.use_seconds = Uniform(3, 100) * 60;
      on.next_at = Mono() + on.use_seconds;
      visit_ = on;
    }
  });
}

void Library::QueueOnManagerLoop(const char* what, std::function<void()> call) {
  platform::RunLoop::Current()->Post([this, what, call] {
    if (!dead_ && daemon_) {
      Engine(what, call);
    }
  });
}

void Library::LoginModuleCancels(Visit* visit) {
  cancel_sent_ = false;
  if (Chance(0.25) || force_cancel_lost_) {
    ++summary_.cancels_lost;
    Note("cancel lost: the login screen was killed");
    return;
  }
  Note("login window: cancel after the refusal");
  LoginCall("CancelUserAuthentication", [&] { Manager().CancelUserAuthentication(); });
  cancel_sent_ = true;
  if (visit != nullptr) {
    visit->needs_commence = true;
  }
}

void Library::WatchLogouts() {
  const std::vector<platform::RecordingSystemActions::Call> calls = actions_.calls();
  actions_.ClearCalls();
  const std::string logout_tool = platform::ResolvePath(RVLogout::kLogoutToolPath);
  for (const auto& call : calls) {
    if (call.name == "Halt") {
      halted_ = true;
    }
    if (call.name == "RunTool" && !call.args.empty() && call.args[0] == logout_tool && desktop_) {
      if (staff_on_desktop_ && !staff_commanded_) {
        Violation("staff limited", "a staff session was forced out");
      }
      if (desktop_outlives_until_ >= 0) {
        continue;  // the log-out's retry fails as the log-out did
      }
      forced_out_at_ = Mono();
      // Now and then the patron's desktop hangs on the log-out (a walked-away
      // patron's more often: an idle desktop with a dialog open) and goes
      // only minutes later: the session must stay timed all the while.
      const bool walked_away = visit_ && visit_->stage == Visit::kLeaving;
      if (!staff_on_desktop_ && MeetChance(walked_away ? 0.5 : 0.2)) {
        ++summary_.desktops_outliving;
        desktop_outlives_until_ = Mono() + MeetUniform(20, 400);
        Note("the desktop outlives the forced log-out");
        continue;
      }
      Note("desktop forced out");
      DesktopForcedOut();
    }
  }
}

void Library::DesktopForcedOut() {
  DesktopGoes();
  forced_out_at_ = Mono();
  restarted_since_forced_out_ = false;
  plugin_startup_at_ = Mono() + 2;
  if (visit_) {
    visit_->stage = Visit::kDone;
  }
  if (MeetChance(0.25)) {
    // The login window comes back only after the log-out's retry found the
    // desktop gone, completed the session and handed the computer over; half
    // the time the server names a queued patron, who comes to the computer.
    ++summary_.late_plugin_startups;
    plugin_startup_at_ = Mono() + CSessionManager::kForcedLogOutRetrySeconds + MeetUniform(2, 90);
    Note("the login window will come back late");
    if (!queued_ && MeetChance(0.5)) {
      int patron = static_cast<int>(MeetUniform(0, static_cast<int64_t>(patrons_.size()) - 1));
      if (patron == elsewhere_) {
        patron = (patron + 1) % static_cast<int>(patrons_.size());
      }
      queued_ = std::make_pair(patron, static_cast<int32_t>(MeetUniform(10, 60)));
      RefreshScenario();
      Note(patrons_[patron].id + " queued at the server");
      Visit visit;
      visit.patron = patron;
      visit.use_seconds = MeetUniform(5, 60) * 60;
      visit.next_at = plugin_startup_at_ + MeetUniform(5, 60);
      StartVisit(visit);
    }
  }
}

void Library::LoginWindowStarts(bool patron_may_wait) {
  // Only with the server answering at once: the meeting is the log-out's
  // hand-over and the window's calls. A slow or silent server would let the
  // log-on's time-out fall between the window's calls, a meeting of its own.
  if (patron_may_wait && mode_ == ServerMode::kNormal && !desktop_ &&
      (!visit_ || visit_->stage == Visit::kDone) && script_.empty() &&
      std::bernoulli_distribution(0.15)(window_rng_)) {
    PatronAtTheReturningWindow();
    return;
  }
  Engine("PluginStartup", [&] { Manager().PluginStartup(); });
  // The hand-over it posts runs next on the manager's loop: every call the
  // new login window makes reaches the daemon after it and queues behind it.
  platform::RunLoop::Current()->RunUntilIdle();
}

std::optional<std::string> Library::QueuedHolder() {
  std::optional<std::string> holder;
  Engine("the computer's hold", [&] {
    const CReservation r = Session().GetReservation();
    if (Session().IsReserved() && !Session().IsInProgress() && r.IsQueuedReservation()) {
      holder = r.mLogonId.ToUtf8();
    }
  });
  return holder;
}

void Library::CheckHoldOutlivesPluginStart(const std::optional<std::string>& held) {
  if (!held || dead_ || !daemon_) {
    return;
  }
  const std::string& patron = *held;
  Engine("the hold after the plug-in start", [&] {
    const bool still = (Session().IsReserved() || Session().IsInProgress()) &&
                       Session().GetReservation().mLogonId.ToUtf8() == patron;
    if (!still) {
      Violation("hold ended by a plug-in start",
                patron +
                    "'s queued hold, fetched before the login window came back, was ended by "
                    "its \"PluginStartup\"; the computer is " +
                    Session().GetStateName().ToUtf8());
    }
  });
}

bool Library::LoginCall(const char* what, const std::function<void()>& call) {
  // The login module waits this long for each call, and the port carries
  // that deadline into the engine.
  const int64_t deadline =
      clock_->MonotonicMicros() + LogonCallLimitMillis(link_->server_info().GetTimeout()) * 1000;
  bool withdrawn = false;
  Engine(what, [&] {
    if (!through_port_) {
      // On the manager's own thread the call runs at once.
      const platform::ScopedCallerDeadline scope(deadline);
      call();
      return;
    }
    // As the plug-in's port makes it: one of the session's events, run on
    // the manager's loop under the caller's deadline; a log-on step that
    // cannot start before it is withdrawn, a cancel or a session's start
    // runs in its turn whatever the time.
    const std::string name(what);
    const RVSessionEvents::OnLateStart late =
        name == "CancelUserAuthentication" || name == "StartSession"
            ? RVSessionEvents::OnLateStart::kKeep
            : RVSessionEvents::OnLateStart::kWithdraw;
    RVSessionEvents& events = Manager().GetEvents();
    port_.Call(events, [&] {
      std::mutex mutex;
      std::condition_variable ended;
      bool finished = false;
      events.Submit(what, deadline, late, call, [&](RVSessionEvents::Outcome outcome) {
        const std::lock_guard<std::mutex> lock(mutex);
        withdrawn = outcome == RVSessionEvents::Outcome::kWithdrawn;
        finished = true;
        ended.notify_all();
      });
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait(lock, [&] { return finished; });
    });
  });
  return !withdrawn && clock_->MonotonicMicros() < deadline;
}

void Library::UnheardByTheWindow(const std::string& id, const std::string& what) {
  ++summary_.unheard_calls;
  last_call_unheard_ = true;
  unheard_at_[id] = Mono();
  Note("login window: gave up on " + id + "'s " + what +
       " (\"The Ravelo service is not answering\")");
  LoginModuleCancels(visit_ ? &*visit_ : nullptr);
}

void Library::DesktopGoes() {
  desktop_ = false;
  desktop_outlives_until_ = -1;
  actions_.SetConsoleUser(std::nullopt);
  actions_.SetProcesses({});
}

void Library::OnDesktopFor(int patron, int64_t use_seconds) {
  Visit on;
  on.patron = patron;
  on.stage = Visit::kOnDesktop;
  on.use_seconds = use_seconds;
  on.next_at = Mono() + use_seconds;
  visit_ = on;
}

void Library::PatronAtTheReturningWindow() {
  ++summary_.logons_at_returning_window;
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(window_rng_);
  };
  int patron = static_cast<int>(pick(0, static_cast<int64_t>(patrons_.size()) - 1));
  if (patron == elsewhere_) {
    patron = (patron + 1) % static_cast<int>(patrons_.size());
  }
  // A patron asked at the desk while the computer was busy: the server
  // names them at the next hand-over.
  const bool queued = !queued_ && pick(0, 1) == 0;
  if (queued) {
    const int waiting =
        (patron + 1 + static_cast<int>(pick(0, 9))) % static_cast<int>(patrons_.size());
    queued_ = std::make_pair(waiting, static_cast<int32_t>(pick(10, 60)));
    RefreshScenario();
  }
  const bool own_password = pick(0, 1) == 0;
  const std::string& id = patrons_[patron].id;
  Note("login window returns with " + id + " waiting at it" +
       (queued ? ", " + patrons_[queued_->first].id + " queued at the server" : ""));
  // The log-out's own call ends with the ended session's resend settled, as
  // every call of the driver's does: the hand-over it posts waits on the
  // loop, and what the window does next is the meeting.
  Engine("PluginStartup", [&] { Manager().PluginStartup(); });
  through_port_ = true;
  if (!dead_) {
    LoginCall("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
  }
  if (!dead_) {
    LogOn(id, own_password ? patrons_[patron].pin : "0000", false);
  }
  through_port_ = false;
  // What the port's calls queued runs now.
  platform::RunLoop::Current()->RunUntilIdle();
  if (queued) {
    ProcessTraffic();
    queued_.reset();
    RefreshScenario();
  }
  if (desktop_) {
    Visit on;
    on.patron = patron;
    on.stage = Visit::kOnDesktop;
    on.use_seconds = pick(3, 100) * 60;
    on.next_at = Mono() + on.use_seconds;
    visit_ = on;
  }
}

bool Library::FreeForMeeting() {
  // A patron still on the way gives the computer up to the meeting.
  const bool visit_under_way =
      visit_ && visit_->stage != Visit::kDone &&
      (visit_->stage != Visit::kArriving || visit_->relog_on || visit_->next_at <= Mono());
  const bool answering = mode_ == ServerMode::kNormal || mode_ == ServerMode::kSlow;
  if (desktop_ || visit_under_way || !script_.empty() || plugin_startup_at_ >= 0 ||
      desktop_outlives_until_ >= 0 || !answering || dead_) {
    return false;
  }
  bool idle = false;
  Engine("the computer's look", [&] { idle = Session().IsIdle(); });
  return idle;
}

void Library::Later(int64_t seconds, const char* what, std::function<void()> step) {
  script_.push_back({Mono() + std::max<int64_t>(seconds, 1), what, std::move(step)});
  std::stable_sort(script_.begin(), script_.end(),
                   [](const ScriptStep& a, const ScriptStep& b) { return a.at < b.at; });
}

void Library::RunScript() {
  if (script_.empty() || Mono() < script_.front().at) {
    return;
  }
  if (desktop_ || plugin_startup_at_ >= 0) {
    // Someone is at the computer still (the closing hour's last session, a
    // restart's re-log-on): the meeting waits for the login window a while.
    if (Mono() < script_.front().at + 600) {
      return;
    }
    Note("meeting given up: " + script_.front().what);
    script_.clear();
    force_cancel_lost_ = false;
    return;
  }
  ScriptStep step = std::move(script_.front());
  script_.pop_front();
  step.step();
}

void Library::SlowLogOn() {
  ++summary_.slow_logons;
  waiting_.clear();
  visit_.reset();
  int patron = static_cast<int>(MeetUniform(0, static_cast<int64_t>(patrons_.size()) - 1));
  if (patron == elsewhere_) {
    patron = (patron + 1) % static_cast<int>(patrons_.size());
  }
  if (MeetChance(0.5)) {
    // Queued at the desk: the server names the patron at once.
    const int32_t minutes = static_cast<int32_t>(MeetUniform(10, 60));
    queued_ = std::make_pair(patron, minutes);
    RefreshScenario();
    Push(kVerbQueueReservation, "queuereservation", {Field::Int32(minutes)});
    ProcessTraffic();
    queued_.reset();
    RefreshScenario();
  }
  Note("a slow log-on for " + patrons_[patron].id);
  Later(MeetUniform(5, 40), "a slow log-on's commence", [this, patron] {
    UseMode(ServerMode::kCrawling);
    mode_until_ = Mono() + MeetUniform(300, 900);
    Note("login window: commence for " + patrons_[patron].id);
    through_port_ = true;
    LoginCall("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
    through_port_ = false;
    platform::RunLoop::Current()->RunUntilIdle();
    Later(MeetUniform(3, 12), "a slow log-on", [this, patron] { SlowAttempt(patron, 1); });
  });
}

void Library::SlowAttempt(int patron, int attempt) {
  // The server's pushes the engine is busy with when the window's call
  // comes: list refreshes (a reservation the server no longer knows was
  // deleted), now and then a configuration change.
  auto push = [this](uint32_t code, const char* verb, std::vector<Field> fields) {
    return [this, code, verb, fields] {
      ++summary_.pushes;
      ++summary_.pushes_by_verb[verb];
      Note(std::string("push ") + verb + " (in hand)");
      QueueOnManagerLoop(verb, [this, code, verb, fields] {
        if (RVVerbHandler* handler = daemon_->verbs->GetHandler(code)) {
          ravelo_test::PushTo(*handler, code, verb, fields);
        }
      });
    };
  };
  // |refreshes| list refreshes in hand (each an exchange), or now and then
  // a configuration change (four).
  auto in_hand = [&](int64_t refreshes) {
    std::vector<std::function<void()>> pushes;
    if (MeetChance(0.1)) {
      pushes.push_back(push(kVerbChangeControl, "changecontrol", {}));
    } else {
      for (; refreshes > 0; --refreshes) {
        pushes.push_back(push(kVerbDeleteBlockReservation, "deleteblockreservation",
                              {Field::Int32(next_planned_id_++)}));
      }
    }
    return pushes;
  };
  // The password check's two exchanges with one in hand fit the login
  // module's limit, but not the log-on's time-out; a completion's exchange
  // behind three mostly ends after that limit, and behind two inside it.
  if (MeetChance(0.3)) {
    in_hand_before_password_ = in_hand(1);
  }
  if (MeetChance(0.85)) {
    in_hand_before_completion_ = in_hand(MeetChance(0.6) ? 3 : 2);
  }
  const Patron& p = patrons_[patron];
  through_port_ = true;
  LogOn(p.id, p.pin, false);
  through_port_ = false;
  in_hand_before_password_.clear();
  in_hand_before_completion_.clear();
  platform::RunLoop::Current()->RunUntilIdle();
  if (desktop_) {
    OnDesktopFor(patron, MeetUniform(3, 60) * 60);
    return;
  }
  if (!last_call_unheard_ || attempt >= 3 || !MeetChance(0.6)) {
    Note(p.id + " gives up");
    return;
  }
  // Told the service is not answering, the patron tries again: the login
  // module begins afresh after its cancel.
  ++summary_.unheard_retries;
  Later(MeetUniform(3, 25), "a slow log-on's retry", [this, patron, attempt] {
    Note(patrons_[patron].id + " tries again");
    if (cancel_sent_) {
      LoginCall("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
    }
    SlowAttempt(patron, attempt + 1);
  });
}

void Library::ClosingHour(int64_t close) {
  ++summary_.closing_logons;
  waiting_.clear();
  if (visit_ && visit_->stage == Visit::kArriving) {
    visit_.reset();
  }
  const int64_t count = static_cast<int64_t>(patrons_.size());
  int queued = static_cast<int>(MeetUniform(0, count - 1));
  if (queued == elsewhere_) {
    queued = (queued + 1) % static_cast<int>(count);
  }
  const int walk_up = (queued + 1 + static_cast<int>(MeetUniform(0, count - 2))) % count;
  const int32_t minutes = static_cast<int32_t>(MeetUniform(10, 60));
  Note("the closing hour: " + patrons_[queued].id + " queued, " + patrons_[walk_up].id +
       " walks up");
  // Named at once on a free computer; on a busy one the server names them
  // at the hand-over the closing brings (the fetch clears them).
  queued_ = std::make_pair(queued, minutes);
  RefreshScenario();
  Push(kVerbQueueReservation, "queuereservation", {Field::Int32(minutes)});
  ProcessTraffic();
  RefreshScenario();
  const int64_t to_close = (close - Wall()) / kMicros;
  Later(to_close + MeetUniform(-90, 10), "a walk-up at closing", [this, close, queued, walk_up] {
    // The login window's cancels are lost from here on: its screen is
    // killed after each refusal.
    force_cancel_lost_ = true;
    Note("login window: commence for " + patrons_[walk_up].id);
    Engine("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
    LogOn(patrons_[walk_up].id, "0000", false);
    Later(MeetUniform(3, 20), "a queued patron's wrong PIN", [this, close, queued] {
      LogOn(patrons_[queued].id, "0000", false);
      force_cancel_lost_ = false;
      const int64_t after_close = (close - Wall()) / kMicros + MeetUniform(0, 70);
      Later(after_close, "a queued patron's PIN after closing", [this, queued] {
        LogOn(patrons_[queued].id, patrons_[queued].pin, false);
        if (desktop_) {
          OnDesktopFor(queued, MeetUniform(3, 30) * 60);
        }
      });
    });
  });
}

void Library::LeaveDesktop() {
  Note("patron logs out");
  DesktopGoes();
  session_test::SetIdleSeconds(actions_, 0);
  LoginWindowStarts();
}

bool Library::DiedUnderTheLoginWindow(const std::string& id) {
  if (!dead_) {
    return false;
  }
  // Killed inside the login window's call: the window got no answer, so the
  // display manager refuses the log-on and no desktop starts, whatever the
  // dying daemon went on to decide.
  Note("log-on " + id + " unanswered: the daemon died");
  return true;
}

void Library::LogOn(const std::string& id, const std::string& password, bool librarian) {
  CString message;
  bool accepted = false;
  last_call_unheard_ = false;
  for (const std::function<void()>& push : std::exchange(in_hand_before_password_, {})) {
    push();
  }
  const bool password_heard = LoginCall("Authenticate", [&] {
    accepted = librarian
                   ? Manager().AuthenticateLibrarian(id.c_str(), password.c_str(), "", message)
                   : Manager().AuthenticateUser(id.c_str(), password.c_str(), "", message);
  });
  if (DiedUnderTheLoginWindow(id)) {
    return;
  }
  if (!password_heard) {
    UnheardByTheWindow(id,
                       std::string("password check (") + (accepted ? "accepted" : "refused") + ")");
    return;
  }
  Note("log-on " + id + " (" + (password.empty() ? "no password" : "password given") + ") " +
       (accepted ? "checked" : "refused: " + message.ToUtf8()));
  if (!accepted) {
    ++summary_.refusals;
    LoginModuleCancels(visit_ ? &*visit_ : nullptr);
    return;
  }
  bool completed = false;
  for (const std::function<void()>& push : std::exchange(in_hand_before_completion_, {})) {
    push();
  }
  const bool completion_heard = LoginCall(
      "AuthenticateComplete", [&] { completed = Manager().AuthenticateComplete(message); });
  if (DiedUnderTheLoginWindow(id)) {
    return;
  }
  if (!completion_heard) {
    UnheardByTheWindow(id,
                       std::string("completion (") + (completed ? "completed" : "refused") + ")");
    return;
  }
  if (!completed) {
    ++summary_.refusals;
    Note("completion refused: " + message.ToUtf8());
    if (message.ToUtf8().find("Please restart this computer.") != std::string::npos) {
      Violation("restart text", id + "'s completion was refused with \"" + message.ToUtf8() + "\"");
    }
    const bool cancelSent = !Chance(0.25) && !force_cancel_lost_;
    cancel_sent_ = cancelSent;
    if (cancelSent) {
      Note("login window: cancel after the refusal");
      LoginCall("CancelUserAuthentication", [&] { Manager().CancelUserAuthentication(); });
    } else {
      ++summary_.cancels_lost;
      Note("cancel lost: the login screen was killed");
    }
    if (!librarian && id == patrons_[elsewhere_].id && Chance(0.5)) {
      // The refused patron tries another account with their own password.
      Visit impostor;
      impostor.kind = Visit::kImpostorAfterRefusal;
      impostor.patron = static_cast<int>(Uniform(0, static_cast<int64_t>(patrons_.size()) - 1));
      if (impostor.patron == elsewhere_) {
        impostor.patron = (impostor.patron + 1) % static_cast<int>(patrons_.size());
      }
      impostor.stage = Visit::kTyping;
      impostor.next_at = Mono() + Uniform(2, 15);
      impostor.needs_commence = cancelSent;
      visit_ = impostor;
    }
    return;
  }
  ++summary_.log_ons;
  // Only the patron's own password opens their account.
  bool own = librarian ? password == "lpw" : false;
  for (const Patron& p : patrons_) {
    own = own || (p.id == id && p.pin == password);
  }
  bool standalone = false;
  Engine("IsStandalone", [&] { standalone = Session().IsStandalone(); });
  if (!own && !standalone) {
    Violation("password", "log-on of " + id + " accepted with a password that is not theirs");
  }
  // Stand-alone, nobody could check the password: the server must when it
  // is back (the session then ends, or it is no longer stand-alone).
  unchecked_wrong_password_ = !own && standalone;
  LoginCall("StartSession", [&] { Manager().StartSession(); });
  // A completed log-on has time to run.
  int32_t duration = 0;
  Engine("GetDuration", [&] { duration = Session().GetDuration(); });
  if (!librarian && duration <= 0) {
    // In the minute the library closes the time to the close is none.
    Violation(OpenAt(Wall()) ? "empty session" : "empty session at closing",
              id + "'s log-on was accepted with " + std::to_string(duration) + " s to run");
  }
  if (librarian) {
    ++summary_.staff_sessions;
  }
  desktop_ = true;
  desktop_since_ = Mono();
  staff_on_desktop_ = librarian;
  staff_commanded_ = false;
  // The desktop runs as the account the log-on named for it (a staff
  // session's is not kept).
  std::string account = "staff";
  Engine("GetDesktopAccount", [&] {
    const CString kept = Session().GetDesktopAccount();
    if (!kept.IsEmpty()) {
      account = kept.ToUtf8();
    }
  });
  actions_.SetConsoleUser(platform::UserSession{account, 1000});
  actions_.SetProcesses({platform::ProcessInfo{1000, 4242, 1, "firefox"}});
  session_test::SetIdleSeconds(actions_, 0);
  desktop_limit_ = std::numeric_limits<int64_t>::max();
  Note("desktop starts for " + id + ": " + Session().GetStateName().ToUtf8() + ", " +
       std::to_string(duration) + " s" + (standalone ? ", stand-alone" : "") +
       (own ? "" : ", not their password"));
}

void Library::StartVisit(Visit visit) {
  if ((visit_ && visit_->stage != Visit::kDone) || !script_.empty()) {
    if (waiting_.size() < 3) {
      waiting_.push_back(visit);
    }
    return;
  }
  visit_ = visit;
}

void Library::AdvanceVisit() {
  if (!script_.empty()) {
    return;  // the computer is a meeting's
  }
  if (!visit_ && !waiting_.empty() && !desktop_ && plugin_startup_at_ < 0) {
    visit_ = waiting_.front();
    waiting_.pop_front();
    visit_->next_at = Mono() + Uniform(1, 30);
  }
  if (!visit_) {
    return;
  }
  Visit& v = *visit_;
  if (v.stage == Visit::kDone) {
    visit_.reset();
    return;
  }
  if (Mono() < v.next_at) {
    return;
  }
  const bool librarian = v.kind == Visit::kLibrarian;
  const std::string id = librarian ? "libby" : patrons_[v.patron].id;
  switch (v.stage) {
    case Visit::kArriving:
      if (desktop_ && !v.relog_on) {
        v.next_at = Mono() + 60;  // someone is at the computer: wait
        return;
      }
      if (plugin_startup_at_ >= 0) {
        v.next_at = plugin_startup_at_ + 1;  // no login window until it returns
        return;
      }
      Note("login window: commence for " + id);
      Engine("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
      v.stage = Visit::kTyping;
      // Most type within the log-on's time-out; some are too slow.
      v.next_at = Mono() + (Chance(0.9) ? Uniform(3, 15) : Uniform(15, 90));
      return;
    case Visit::kTyping: {
      if (v.walks_away_at_window) {
        Note(id + " walks away from the login window");
        if (Chance(0.5)) {
          Engine("CancelUserAuthentication", [&] { Manager().CancelUserAuthentication(); });
        }
        v.stage = Visit::kDone;
        return;
      }
      ++v.attempts;
      if (v.needs_commence) {
        // The login module begins each attempt afresh.
        v.needs_commence = false;
        Note("login window: commence again for " + id);
        Engine("CommenceUserAuthentication", [&] { Manager().CommenceUserAuthentication(); });
      }
      if (v.kind == Visit::kImpostorAfterRefusal) {
        LogOn(id, patrons_[elsewhere_].pin, false);
        v.stage = desktop_ ? Visit::kOnDesktop : Visit::kDone;
      } else if (v.wrong_password_first && v.attempts == 1) {
        LogOn(id, "0000", librarian);
        v.next_at = Mono() + Uniform(3, 20);
        if (desktop_) {
          v.stage = Visit::kOnDesktop;
        }
        return;
      } else {
        LogOn(id, librarian ? "lpw" : patrons_[v.patron].pin, librarian);
        if (!desktop_ && visit_ && visit_->kind == Visit::kImpostorAfterRefusal) {
          return;  // the refused patron tries again as someone else
        }
        if (!desktop_ && last_call_unheard_ && v.attempts < 4 && MeetChance(0.6)) {
          // Told the service is not answering, the patron tries again.
          ++summary_.unheard_retries;
          Note(id + " tries again");
          v.next_at = Mono() + MeetUniform(3, 25);
          return;
        }
        v.stage = desktop_ ? Visit::kOnDesktop : Visit::kDone;
      }
      if (v.stage == Visit::kOnDesktop) {
        v.relog_on = false;
        v.next_at = Mono() + v.use_seconds;
        if (v.walks_away_from_desktop) {
          v.next_at = Mono() + v.use_seconds / 3;
        }
      }
      return;
    }
    case Visit::kOnDesktop:
      if (!desktop_) {
        v.stage = Visit::kDone;
        return;
      }
      if (v.walks_away_from_desktop) {
        // Gone without logging out: the computer sees only idle time.
        Note(id + " walks away from the desktop");
        session_test::SetIdleSeconds(actions_, 100000);
        v.stage = Visit::kLeaving;
        v.next_at = Mono() + 7200;
        return;
      }
      LeaveDesktop();
      v.stage = Visit::kDone;
      return;
    case Visit::kLeaving:
      if (desktop_) {
        LeaveDesktop();
      }
      v.stage = Visit::kDone;
      return;
    case Visit::kDone:
      return;
  }
}

void Library::AddPlanned(bool block) {
  Planned p;
  p.id = next_planned_id_++;
  p.block = block;
  p.minutes = static_cast<int32_t>(block ? Uniform(30, 90) : Uniform(15, 60));
  const int64_t now = Wall();
  const int64_t close = TodaysClose(now);
  // On the minute, 15 minutes to three hours ahead, inside today's hours,
  // overlapping nothing the server already holds.
  int64_t start = now + Uniform(15, 180) * 60 * kMicros;
  start -= start % (60 * kMicros);
  if (close == 0 || start + p.minutes * 60 * kMicros > close || !OpenAt(start)) {
    return;
  }
  for (const Planned& other : planned_) {
    if (!other.deleted && start < other.start_micros + (other.minutes + 20) * 60 * kMicros &&
        other.start_micros < start + (p.minutes + 20) * 60 * kMicros) {
      return;
    }
  }
  p.start_micros = start;
  // A block the server places inside the running session's time: the
  // session is not shortened for it (only a hold is), so it starts when the
  // session ends.
  if (block && Session().IsInProgress()) {
    const int64_t ends = Wall() + WholeSeconds(Session().GetRemainingSpan()) * kMicros;
    p.inside_session = ends > start;
  }
  const int patron = static_cast<int>(Uniform(0, static_cast<int64_t>(patrons_.size()) - 1));
  p.logon_id = block ? "class" + std::to_string(p.id) : patrons_[patron].id;
  planned_.push_back(p);
  RefreshScenario();
  test_server::PushResult result;
  if (block) {
    result = Push(kVerbNewBlockReservation, "newblockreservation", {Field::Int32(p.id)});
  } else {
    result = Push(kVerbScheduledReservation, "scheduledreservation",
                  {Field::Int32(1), DateField(start)});
  }
  const bool taken = !result.error_reply && !result.fields.empty() && result.fields[0].integer == 0;
  if (!taken) {
    planned_.pop_back();  // the server books it elsewhere
    RefreshScenario();
    return;
  }
  Note(std::string(block ? "block " : "scheduled ") + std::to_string(p.id) + " for " + p.logon_id +
       " at " + TimeText(start) + " for " + std::to_string(p.minutes) + " min");
  if (Chance(block ? 0.8 : 0.4)) {
    // The server is slow just as it begins: the exchanges of the hand-over
    // straddle the start.
    const int64_t at = (start - Wall()) / kMicros + Mono() - Uniform(30, 120);
    planned_modes_.push_back({at, ServerMode::kSlow, Uniform(120, 600)});
  }
  if (!block && Chance(0.8)) {
    // The patron comes, a little early or late.
    Visit visit;
    visit.patron = patron;
    visit.use_seconds = p.minutes * 60 + Uniform(-600, 600);
    visit.next_at = (start / kMicros - Wall() / kMicros) + Mono() + Uniform(-300, 420);
    StartVisit(visit);
  }
}

void Library::DeletePlanned() {
  for (Planned& p : planned_) {
    if (!p.deleted && p.start_micros > Wall()) {
      p.deleted = true;
      RefreshScenario();
      if (p.block) {
        Push(kVerbDeleteBlockReservation, "deleteblockreservation", {Field::Int32(p.id)});
      } else {
        Push(kVerbScheduledReservation, "scheduledreservation",
             {Field::Int32(0), DateField(p.start_micros)});
      }
      return;
    }
  }
}

void Library::PushSomething() {
  const std::string current = Session().GetReservation().mLogonId.ToUtf8();
  const std::string someone = patrons_[Uniform(0, static_cast<int64_t>(patrons_.size()) - 1)].id;
  const bool to_current = Chance(0.75);
  // The server's own word may end a staff session; nothing else does.
  staff_commanded_ = staff_commanded_ || (staff_on_desktop_ && to_current);
  switch (Uniform(0, 14)) {
    case 0: {
      const int32_t held = Session().GetReservation().mReservationId;
      const test_server::PushResult result = Push(kVerbCancelSession, "cancelsession",
                                                  {Field::String(to_current ? current : someone)});
      // The server's own cancellation of a planned reservation's holder
      // gives that reservation up: it is no longer due to start.
      if (to_current && !current.empty() && result.replied && !result.error_reply) {
        for (Planned& p : planned_) {
          if (p.id == held || p.logon_id == current) {
            p.deleted = true;
            Note("reservation " + std::to_string(p.id) + " cancelled with its holder");
          }
        }
      }
      break;
    }
    case 1:
      Push(kVerbChangeDuration, "changeduration",
           {Field::Int32(Uniform(0, 120)), Field::String(to_current ? current : someone)});
      break;
    case 2:
      Push(kVerbQuotaChanged, "quotachanged", {Field::String(current)});
      break;
    case 3:
      Push(kVerbServerContact, "servercontact", {});
      break;
    case 4:
    case 5: {
      const int patron = static_cast<int>(Uniform(0, static_cast<int64_t>(patrons_.size()) - 1));
      const int32_t minutes = static_cast<int32_t>(Uniform(10, 60));
      queued_ = std::make_pair(patron, minutes);
      RefreshScenario();
      // A walk-up at the free computer logs on just as the server queues a
      // patron for it: the loop takes the log-on before the fetch of who the
      // patron is, which the push leaves for later.
      if (!desktop_ && (!visit_ || visit_->stage == Visit::kDone) && script_.empty() &&
          plugin_startup_at_ < 0 && std::bernoulli_distribution(0.3)(window_rng_)) {
        int walk_up = static_cast<int>(std::uniform_int_distribution<int64_t>(
            0, static_cast<int64_t>(patrons_.size()) - 1)(window_rng_));
        if (walk_up == elsewhere_) {
          walk_up = (walk_up + 1) % static_cast<int>(patrons_.size());
        }
        ++summary_.logons_before_queued_fetch;
        Note("login window: " + patrons_[walk_up].id + " logs on as a patron is queued");
        PostWholeLogOn(walk_up);
      }
      const test_server::PushResult result =
          Push(kVerbQueueReservation, "queuereservation", {Field::Int32(minutes)});
      if (!result.fields.empty() && result.fields[0].integer == 0 && Chance(0.7)) {
        Visit visit;
        visit.patron = patron;
        visit.use_seconds = Uniform(5, 70) * 60;
        visit.next_at = Mono() + Uniform(10, 420);
        StartVisit(visit);
      }
      ProcessTraffic();
      queued_.reset();
      RefreshScenario();
      break;
    }
    case 6:
      queue_elsewhere_ = Chance(0.5);
      RefreshScenario();
      Push(kVerbQueueState, "queuestate", {Field::Int32(queue_elsewhere_ ? 1 : 0)});
      break;
    case 7:
      AddPlanned(false);
      break;
    case 8:
      AddPlanned(true);
      break;
    case 9:
      DeletePlanned();
      break;
    case 10:
      Push(kVerbSendMessage, "sendmessage",
           {Field::String(Chance(0.8) ? current : someone),
            Field::String("The library closes soon.")});
      break;
    case 11:
      Push(kVerbChangeControl, "changecontrol", {});
      break;
    case 12:
      if (Chance(0.2)) {
        Push(kVerbEnableComputer, "enablecomputer", {Field::Int32(0)});
        ProcessTraffic();
      }
      Push(kVerbEnableComputer, "enablecomputer", {Field::Int32(1)});
      break;
    case 13:
      Push(kVerbStartup, "startup", {});
      break;
    default:
      Push(kVerbQueueState, "queuestate", {Field::Int32(0)});
      break;
  }
}

void Library::ScheduleNext() {
  next_event_ = Mono() + Exponential(OpenAt(Wall()) ? 150.0 : 900.0);
}

void Library::RunEvent() {
  const int64_t roll = Uniform(0, 999);
  const bool server_pushes =
      mode_ == ServerMode::kNormal || mode_ == ServerMode::kSlow || mode_ == ServerMode::kCrawling;
  // A class's booking is on the door: walk-ups keep away from the computer
  // a while before a block begins (so it often comes due on a free one).
  bool class_booked = false;
  for (const Planned& p : planned_) {
    class_booked =
        class_booked || (p.block && !p.deleted && Wall() > p.start_micros - 900 * kMicros &&
                         Wall() < p.start_micros + 60 * kMicros);
  }
  if (roll < 420 && class_booked) {
    Note("a walk-up sees the class booking and leaves");
  } else if (roll < 420) {
    // Someone comes to the computer.
    Visit visit;
    const int64_t kind = Uniform(0, 99);
    visit.kind = kind < 6 ? Visit::kLibrarian : Visit::kPatron;
    visit.patron = static_cast<int>(Uniform(0, static_cast<int64_t>(patrons_.size()) - 1));
    if (kind >= 6 && kind < 14) {
      visit.patron = elsewhere_;
    }
    visit.wrong_password_first = Chance(0.15);
    visit.walks_away_at_window = Chance(0.08);
    visit.walks_away_from_desktop = Chance(0.08);
    visit.use_seconds =
        visit.kind == Visit::kLibrarian ? Uniform(10, 240) * 60 : Uniform(3, 100) * 60;
    visit.next_at = Mono();
    // Now and then the login window commences just as the computer is
    // handed on.
    commence_in_handover_ = Chance(0.5);
    logon_behind_exchange_ = !commence_in_handover_ && Chance(0.3);
    StartVisit(visit);
  } else if (roll < 760) {
    if (server_pushes) {
      PushSomething();
    }
  } else if (roll < 830) {
    // The server changes.
    const int64_t what = Uniform(0, 99);
    const ServerMode mode = what < 35   ? ServerMode::kSlow
                            : what < 55 ? ServerMode::kSilent
                            : what < 85 ? ServerMode::kAway
                                        : ServerMode::kNormal;
    UseMode(mode);
    mode_until_ = Mono() + (Chance(0.7) ? Uniform(60, 1800) : Uniform(1800, 4 * 3600));
  } else if (roll < 860) {
    // The daemon stops, or the power goes, three times in ten each; it is
    // killed in an exchange a quarter of the time, and at a step of the next
    // session end the rest.
    const int64_t how = Uniform(0, 19);
    if (how < 6) {
      Restart("orderly stop", true);
    } else if (how < 12) {
      Restart("power cut", false);
    } else if (how < 17) {
      kill_armed_ = true;
      kill_at_session_start_ = Chance(0.5);
      Note(kill_at_session_start_ ? "daemon to be killed at its next \"sessionstart\""
                                  : "daemon to be killed at an exchange soon");
    } else {
      end_kill_at_ = static_cast<int>(Uniform(0, kEndInstants - 1));
      Note(std::string("daemon to be killed ") + (*end_kill_at_ % 2 == 0 ? "before" : "after") +
           " step " + std::to_string(*end_kill_at_ / 2 + 1) + " of the next session end");
    }
  } else if (roll < 880) {
    // The server's time sets the clock.
    const int64_t step = Chance(0.8) ? Uniform(-90, 90) : Uniform(-3600, 3600);
    ++summary_.clock_steps;
    stepped_at_ = Mono();
    Note("clock stepped by " + std::to_string(step) + " s");
    clock_->SetWallMicros(Wall() + step * kMicros);
  } else if (roll < 900) {
    if (visit_ && visit_->stage == Visit::kTyping) {
      Note("login window: cancel");
      Engine("CancelUserAuthentication", [&] { Manager().CancelUserAuthentication(); });
    }
  } else {
    // The plug-in restarts with nobody logged in (the login window reloads).
    if (!desktop_ && !visit_ && script_.empty()) {
      Note("login window reloads");
      LoginWindowStarts(/*patron_may_wait=*/true);
    }
  }
  if (FreeForMeeting() && OpenAt(Wall()) && MeetChance(0.3)) {
    SlowLogOn();
  }
  ScheduleNext();
}

void Library::WatchHalt() {
  if (!halted_) {
    return;
  }
  halted_ = false;
  ++summary_.halts;
  Note("end of day: halted");
  ProcessTraffic();
  Engine("SaveSessionData", [&] { Manager().SaveSessionData(); });
  StopDaemon();
  visit_.reset();
  waiting_.clear();
  script_.clear();
  force_cancel_lost_ = false;
  DesktopGoes();
  // Nobody works the night through; the computer starts before opening.
  const int64_t boot = NextOpening(Wall()) - Uniform(10, 40) * 60 * kMicros;
  if (boot > Wall()) {
    const int64_t jump = std::min(boot - Wall(), (end_mono_ - Mono()) * kMicros);
    clock_->Advance(std::max<int64_t>(jump, 0));
  }
  if (mode_until_ < Mono()) {
    UseMode(ServerMode::kNormal);
  }
  StartDaemon();
  ScheduleNext();
}

void Library::Tick() {
  clock_->AdvanceSeconds(1);
  platform::RunLoop::Current()->RunUntilIdle();
  SettleResends();
}

void Library::Step() {
  const int64_t before = Mono();
  Tick();
  WatchLogouts();
  WatchHalt();
  if (mode_ != ServerMode::kNormal && Mono() >= mode_until_) {
    UseMode(ServerMode::kNormal);
  }
  for (auto planned = planned_modes_.begin(); planned != planned_modes_.end();) {
    if (Mono() >= planned->at) {
      UseMode(planned->mode);
      mode_until_ = Mono() + planned->seconds;
      planned = planned_modes_.erase(planned);
    } else {
      ++planned;
    }
  }
  if (desktop_outlives_until_ >= 0 && Mono() >= desktop_outlives_until_) {
    Note("the desktop that outlived its log-out goes");
    DesktopForcedOut();
  }
  if (plugin_startup_at_ >= 0 && Mono() >= plugin_startup_at_) {
    plugin_startup_at_ = -1;
    Note("login window returns");
    // (A daemon restarted since the log-out knows nothing of the desktop
    // its retry ended: not checked.)
    const std::optional<std::string> held =
        restarted_since_forced_out_ ? std::nullopt : QueuedHolder();
    LoginWindowStarts(/*patron_may_wait=*/true);
    CheckHoldOutlivesPluginStart(held);
  }
  // Once a day, a few minutes before closing, the closing hour's log-ons.
  const int64_t close = TodaysClose(Wall());
  const int64_t to_close = (close - Wall()) / kMicros;
  // (A session may still run: it ends at the closing, and the queued
  // patron's hold comes with its hand-over.)
  if (close != 0 && OpenAt(Wall()) && to_close > 60 && to_close <= 300 &&
      closing_meeting_day_ != close && script_.empty() && !dead_ && desktop_outlives_until_ < 0 &&
      (mode_ == ServerMode::kNormal || mode_ == ServerMode::kSlow) &&
      (!visit_ || visit_->stage == Visit::kDone || visit_->stage == Visit::kOnDesktop ||
       (visit_->stage == Visit::kArriving && !visit_->relog_on))) {
    closing_meeting_day_ = close;
    if (MeetChance(0.7)) {
      ClosingHour(close);
    }
  }
  RunScript();
  AdvanceVisit();
  if (Mono() >= next_event_) {
    RunEvent();
  }
  for (const std::string& raise : engine_log_->TakeRaises()) {
    Violation("raise", "the engine caught and logged: " + raise);
  }
  ProcessTraffic();
  if (dead_) {
    Restart("killed", false);
  }
  // The engine waited for a slow or silent server during this step (the
  // restart's own start-up exchanges too): its ticks, which the daemon runs
  // on the manager's thread, waited too (here one thread runs them all), so
  // limits are enforced that much later.
  if (Mono() - before > 1) {
    waited_until_ = Mono() + kGraceSeconds;
  }
  Check();
}

// ---- Invariants ----

void Library::Check() {
  // The session's own reads are operations of the engine too.
  Engine("the session's reads", [&] { CheckSession(); });
  if (Mono() >= next_hourly_) {
    next_hourly_ = Mono() + 3600;
    CheckHourly();
  }
}

void Library::CheckSession() {
  ++summary_.checks;
  CSession& session = Session();
  const int64_t now = Wall();
  const bool in_progress = session.IsInProgress();
  const CReservation r = session.GetReservation();
  const bool staff = session.IsAdministratorSession() || session.IsLibrarianSession();
  const bool block = r.mType == CReservation::kBlockReservation;
  const bool patron_session = in_progress && !staff && !block;
  // A clock step moves the wall clock the limits are counted on, not the
  // session's stopwatch: the session it happened in is left out.
  const bool steady_clock = stepped_at_ < desktop_since_ - 120;
  // A desktop that outlives its forced log-out is past the engine's reach:
  // its limits were enforced when it was forced out.
  const bool forced_out = desktop_outlives_until_ >= 0;

  // No patron's session runs on without a desktop past the log-on's
  // time-out: a log-on the login window never heard the end of, or whose
  // cancel was lost, ends when its patron does not come back. (A desktop
  // forced out is ended by the log-out's retry; a restart's recovered
  // session waits for its patron's re-log-on.)
  if (patron_session && !desktop_ && !session.IsRecovered()) {
    if (no_desktop_since_ < 0) {
      no_desktop_since_ = Mono();
    }
    const int64_t allowed =
        std::max<int64_t>(config_.logon_timeout,
                          Mono() - forced_out_at_ <=
                                  CSessionManager::kForcedLogOutRetrySeconds + 4 * kGraceSeconds
                              ? CSessionManager::kForcedLogOutRetrySeconds
                              : 0) +
        2 * kGraceSeconds;
    if (Mono() - no_desktop_since_ > allowed && Mono() > waited_until_) {
      no_desktop_since_ = std::numeric_limits<int64_t>::max() / 2;  // once for each
      Violation("session without a desktop",
                r.mLogonId.ToUtf8() + "'s session is in progress (" +
                    session.GetStateName().ToUtf8() + ") with no desktop past the log-on's " +
                    std::to_string(config_.logon_timeout) + " s time-out");
    }
  } else {
    no_desktop_since_ = -1;
  }
  // Nor is a computer with a patron's desktop on it ever free or untimed.
  if (desktop_ && !staff_on_desktop_ && !(in_progress && !staff) &&
      Mono() - desktop_since_ > kGraceSeconds) {
    if (untimed_since_ < 0) {
      untimed_since_ = Mono();
    }
    if (Mono() - untimed_since_ > 2 * kGraceSeconds && Mono() > waited_until_) {
      untimed_since_ = std::numeric_limits<int64_t>::max() / 2;  // once for each
      Violation("untimed desktop", "a patron's desktop is there and the computer is " +
                                       session.GetStateName().ToUtf8() +
                                       (forced_out ? " (it was forced out)" : ""));
    }
  } else {
    untimed_since_ = -1;
  }

  // A wrong password let in while the server was away is never confirmed.
  if (unchecked_wrong_password_ && desktop_ && in_progress && !session.IsStandalone()) {
    unchecked_wrong_password_ = false;
    Violation("password", r.mLogonId.ToUtf8() +
                              "'s stand-alone session with a password not theirs was taken as "
                              "checked by the server");
  }
  // No patron session outlives its limit by more than a tick.
  if (patron_session && steady_clock && desktop_ && !forced_out &&
      Mono() - desktop_since_ > kGraceSeconds && Mono() > waited_until_) {
    const int64_t elapsed = WholeSeconds(session.GetElapsedSpan());
    const int64_t duration = session.GetDuration();
    if (elapsed > duration + kGraceSeconds) {
      Violation("limit", r.mLogonId.ToUtf8() + " has used " + std::to_string(elapsed) + " s of " +
                             std::to_string(duration) + " s");
    }
  }
  // Nor does the patron's desktop: while its session runs, the desktop's
  // limit follows the session's; a desktop that runs on with no session in
  // progress (a restart that left it untimed) must not pass that limit.
  if (desktop_ && !staff_on_desktop_ && !forced_out) {
    if (in_progress && !staff) {
      const int64_t left = session.GetDuration() - WholeSeconds(session.GetElapsedSpan());
      desktop_limit_ = Mono() + std::max<int64_t>(left, 0);
    } else if (steady_clock && Mono() > waited_until_ &&
               Mono() > desktop_limit_ + 2 * kGraceSeconds) {
      desktop_limit_ = std::numeric_limits<int64_t>::max();  // once for each desktop
      Violation("limit", "a patron's desktop runs on " + std::to_string(Mono() - desktop_since_) +
                             " s after its log-on with no session in progress (" +
                             session.GetStateName().ToUtf8() + ")");
    }
  }
  // Nor the opening hours.
  if (patron_session && steady_clock && desktop_ && !forced_out && Mono() > waited_until_ &&
      !OpenAt(now - kGraceSeconds * kMicros) && !OpenAt(now) &&
      Mono() - desktop_since_ > kGraceSeconds) {
    Violation("closing", r.mLogonId.ToUtf8() + " still works after closing");
  }
  const bool free_now = session.IsIdle() || session.IsSemiReserved();
  // Planned reservations start on time, and no one else's session outlives
  // their start.
  for (Planned& p : planned_) {
    if (p.deleted) {
      continue;
    }
    // Held or taken by its own patron; or, for a block without a guest
    // account, by whoever logs on to its hold before it begins: from then
    // on it has started (and its end may come before its start time).
    if (r.mReservationId == p.id || (in_progress && r.mLogonId.ToUtf8() == p.logon_id)) {
      if (!p.seen_active) {
        Note(std::string(p.block ? "block " : "reservation ") + std::to_string(p.id) +
             " taken by " + r.mLogonId.ToUtf8());
      }
      p.seen_active = true;
    }
    if (now < p.start_micros) {
      p.early = p.seen_active;
      continue;
    }
    if (p.early) {
      continue;  // it began early and ran its course
    }
    const int64_t since = (now - p.start_micros) / kMicros;
    // Free when it came due: at the first check after its start, or at the
    // check before, when a slow exchange carried the clock over the start.
    if (previous_check_wall_ < p.start_micros) {
      p.due_on_free = free_now || (previous_free_ && since < 60);
    }
    // (A session that began after the start is the computer's next one:
    // the reservation has started and ended, or been given up. A planned
    // reservation is taken when it starts no more than 30 seconds before the
    // running session's end: that much overlap is allowed.)
    if (patron_session && steady_clock && desktop_ && !forced_out && !p.inside_session &&
        since > kGraceSeconds + 30 && since < 600 && Mono() > waited_until_ &&
        r.mLogonId.ToUtf8() != p.logon_id && Mono() - desktop_since_ > since) {
      Violation("planned start", r.mLogonId.ToUtf8() + " still works after " +
                                     (p.block ? "block " : "reservation ") + std::to_string(p.id) +
                                     " began at " + TimeText(p.start_micros));
    }
    if (!p.checked_start && since >= kStartGraceSeconds) {
      p.checked_start = true;
      // (The idle window runs on the stopwatch: a clock step in the hours
      // before the start moves the start's moment on the wall clock.)
      if (p.due_on_free && !p.seen_active && Mono() - stepped_at_ > since + 4 * 3600) {
        Violation("start on time", std::string(p.block ? "block " : "reservation ") +
                                       std::to_string(p.id) + " due at " +
                                       TimeText(p.start_micros) +
                                       " on a free computer never started; the computer is " +
                                       session.GetStateName().ToUtf8());
      }
    }
  }
  // The server's record forgets what has ended.
  previous_check_wall_ = now;
  previous_free_ = free_now;
  std::erase_if(planned_, [now](const Planned& p) {
    return now > p.start_micros + (static_cast<int64_t>(p.minutes) * 60 + 7200) * kMicros;
  });
}

void Library::CheckHourly() {
  ++summary_.checks;
  const int64_t rss = ResidentKib();
  summary_.peak_rss_kib = std::max(summary_.peak_rss_kib, rss);
  const int64_t fds = OpenFiles();
  if (baseline_fds_ == 0) {
    baseline_fds_ = fds;
  } else if (fds > baseline_fds_ + 8) {
    Violation("open files",
              std::to_string(fds) + " open, " + std::to_string(baseline_fds_) + " at the start");
  }
  // Memory: measured against the first day's, once the engine has warmed up.
  if (baseline_rss_kib_ == 0 && Mono() > 24 * 3600) {
    baseline_rss_kib_ = rss;
  } else if (kMemoryIsMeasured && baseline_rss_kib_ != 0 && rss > baseline_rss_kib_ + 32 * 1024) {
    Violation("memory", std::to_string(rss) + " KiB resident, " +
                            std::to_string(baseline_rss_kib_) + " KiB after the first day");
  }
  const int64_t cache = FolderBytes(CacheFolder());
  if (cache > 256 * 1024) {
    Violation("cache files", std::to_string(cache) + " bytes in the cache folder");
  }
  notices_.ClearCalls();
  const int32_t stored = Manager().GetHistorian().GetTransactions().GetCount();
  if (stored > 200) {
    Violation("stored sessions", std::to_string(stored) + " sessions wait to be resent");
  }
}

void Library::Final() {
  // No kill from here on: a daemon killed in the closing refresh would never
  // be rebuilt, and every later request would go uncounted.
  kill_armed_ = false;
  kill_at_session_start_ = false;
  end_kill_at_.reset();
  if (dead_) {
    Restart("killed", false);
  }
  // The library closes for good: the server comes back, the last patron
  // logs out, and the resend passes run.
  UseMode(ServerMode::kNormal);
  // The daemon's reachability watcher (a thread the soak does not run) sees
  // the server again and refreshes as the context does: without a live
  // connection the resend passes try only sessions never sent before.
  Engine("CContext::OnRefresh", [&] {
    daemon_->configuration->LoadFromServer();
    Manager().SendTransactionsToServer();
  });
  visit_.reset();
  waiting_.clear();
  if (desktop_) {
    LeaveDesktop();
  }
  for (int i = 0; i < 600; ++i) {
    Tick();
    WatchLogouts();
    if (plugin_startup_at_ >= 0 && Mono() >= plugin_startup_at_) {
      plugin_startup_at_ = -1;
      LoginWindowStarts();
    }
    ProcessTraffic();
  }
  Engine("SendTransactionsToServer", [&] { Manager().SendTransactionsToServer(); });
  ProcessTraffic();
  ++summary_.checks;
  for (const auto& [key, ends] : open_) {
    if (ends == 0) {
      const bool killed = killed_starts_.count(key) != 0;
      Violation(
          killed ? "lost end after a kill in its start" : "lost end",
          key.first + "'s session of " + key.second +
              " was accepted by the server and never ended" +
              (killed ? " (the daemon was killed with its \"sessionstart\" at the server)" : ""));
    }
  }
  const int32_t stored = Manager().GetHistorian().GetTransactions().GetCount();
  if (stored != 0) {
    Violation("records disagree",
              std::to_string(stored) + " finished sessions never reached the server");
  }
  if (session_test::CacheFileExists(CSessionHistorian::kCurrentSessionFileName)) {
    Violation("records disagree", "a checkpoint is left with nobody logged on");
  }
  for (const std::string& raise : engine_log_->TakeRaises()) {
    Violation("raise", "the engine caught and logged: " + raise);
  }
}

Summary Library::Run() {
  session_test::MakeCacheFolder();
  comms_test::InstallIdStringLoader();
  platform::SetSystemActionsForTesting(&actions_);
  platform::SetUserNoticesForTesting(&notices_);
  engine_log_ = std::make_unique<EngineLog>();

  // The library of this seed.
  for (int i = 0; i < 12; ++i) {
    patrons_.push_back({"patron" + std::to_string(i + 1), std::to_string(Uniform(1000, 9999))});
  }
  elsewhere_ = static_cast<int>(Uniform(0, 11));
  for (int day = 1; day <= 7; ++day) {
    const bool weekend = day == 1 || day == 7;
    if (day == 1 && seed_ % 4 == 1) {
      // A study room open round the clock on Sundays: sessions run across
      // the night the clocks change.
      hours_[day] = {0, 1440};
      continue;
    }
    if (day == 1 && Chance(0.5)) {
      hours_[day] = {0, 0};
      continue;
    }
    const int32_t open = static_cast<int32_t>(weekend ? Uniform(10, 12) : Uniform(8, 10)) * 60;
    const int32_t close = static_cast<int32_t>(weekend ? Uniform(16, 18) : Uniform(19, 21)) * 60;
    hours_[day] = {open, close};
  }
  config_.max_duration = static_cast<int32_t>(Uniform(30, 90));
  config_.logon_timeout = static_cast<int32_t>(Uniform(20, 60));
  config_.reboot_on_logoff = false;
  config_.config_flags = 4;  // librarians may log on
  // Halted half an hour after closing; on a third of the seeds never, so
  // that the engine runs through the nights (and the changes of summer
  // time).
  config_.power_off = seed_ % 3 == 0 ? CClientConfiguration::kNoAutomaticShutdown : 30;
  // Spring or autumn, so that runs cross a change of summer time.
  const bool spring = seed_ % 2 == 0;
  const int start_day = static_cast<int>((seed_ / 2) % 3);
  clock_->SetWallMicros(ravelo_test::LocalWallMicros(2026, spring ? 3 : 10,
                                                     (spring ? 27 : 23) + start_day, 7, 30, 0));

  FakeServerLink::Options options;
  options.clock = &clock_.clock();
  link_ = std::make_unique<FakeServerLink>(options);
  link_->SetExchangeHook([this](Operation operation) { OnHook(operation); });
  UseMode(ServerMode::kNormal);
  cache_watch_ = std::make_unique<CacheFileWatch>(
      CacheFolder(), driver_thread_,
      [this](CacheFileWatch::Change change, bool after, const std::string& name,
             const std::string& incoming) { OnCacheFile(change, after, name, incoming); });
  RVFileSystem::SetForTesting(cache_watch_.get());
  StartDaemon();
  end_mono_ = Mono() + days_ * 24 * 3600;
  ScheduleNext();
  while (Mono() < end_mono_) {
    // The driver's own reads of the session (its reservation, its state)
    // are engine operations as well.
    Engine("a step", [&] { Step(); });
  }
  Final();
  summary_.days = days_;
  summary_.peak_rss_kib = std::max(summary_.peak_rss_kib, ResidentKib());

  StopDaemon();
  RVFileSystem::SetForTesting(nullptr);
  link_.reset();
  engine_log_.reset();
  platform::SetUserNoticesForTesting(nullptr);
  platform::SetSystemActionsForTesting(nullptr);
  return summary_;
}

// "3 killed at a step of a session end (before/after step 1: 0/1, ...)".
std::string KillsInEnds(const Summary& s) {
  int64_t all = 0;
  std::string steps;
  for (int step = 0; step < kEndSteps; ++step) {
    all += s.kills_in_end[2 * step] + s.kills_in_end[2 * step + 1];
    steps += (step == 0 ? "" : ", ") + std::to_string(step + 1) + ": " +
             std::to_string(s.kills_in_end[2 * step]) + "/" +
             std::to_string(s.kills_in_end[2 * step + 1]);
  }
  return std::to_string(all) + " killed at a step of a session end (before/after step " + steps +
         ")";
}

std::string Describe(uint64_t seed, const Summary& s) {
  std::ostringstream out;
  out << "seed " << seed << ": " << s.days << " days, " << s.sessions_started
      << " sessions started (" << s.sessions_ended << " ended, " << s.unmatched_ends
      << " ends of starts the server never took, " << s.ends_again_after_kill
      << " sent again after a kill in their exchange), " << s.log_ons << " log-ons ("
      << s.staff_sessions << " staff), " << s.refusals << " refusals, " << s.logons_in_handover
      << " log-ons inside a hand-over, " << s.logons_behind_exchange
      << " whole log-ons behind a slow exchange, " << s.logons_at_returning_window
      << " log-ons as the login window returned, " << s.logons_before_queued_fetch
      << " log-ons before a queued patron's fetch, " << s.cancels_lost << " cancels lost, "
      << s.slow_logons << " slow log-ons (" << s.unheard_calls
      << " calls the login window gave up on, " << s.unheard_retries << " retried), "
      << s.late_plugin_startups << " late plug-in starts, " << s.desktops_outliving
      << " desktops outliving their log-out, " << s.closing_logons << " log-ons at closing, "
      << s.pushes << " pushes (" << s.pushes_by_verb.size() << " verbs), " << s.outages
      << " outages, " << s.restarts << " restarts (" << s.kills_in_exchange
      << " killed in an exchange, " << KillsInEnds(s) << ", " << s.restarts_under_desktop
      << " under a running desktop), " << s.halts << " halts, " << s.clock_steps << " clock steps, "
      << s.checks << " checks, peak RSS " << s.peak_rss_kib / 1024 << " MiB";
  if (!s.violations.empty()) {
    out << "; VIOLATIONS:";
    for (const auto& [kind, count] : s.violations) {
      out << " " << kind << " x" << count;
    }
  }
  return out.str();
}

Summary RunSeed(uint64_t seed, int64_t days) {
  // The system zone of the soak: Central European time, which changes to
  // summer time on 29 March 2026 and back on 25 October 2026.
  ravelo_test::ScopedZone zone("Europe/Berlin");
  Library library(seed, days);
  Summary summary = library.Run();
  std::printf("[soak] %s\n", Describe(seed, summary).c_str());
  return summary;
}

// "7", "1,4,9", "1-10".
std::vector<uint64_t> ParseSeeds(const std::string& text) {
  std::vector<uint64_t> seeds;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      seeds.push_back(std::stoull(item));
    } else {
      for (uint64_t s = std::stoull(item.substr(0, dash)); s <= std::stoull(item.substr(dash + 1));
           ++s) {
        seeds.push_back(s);
      }
    }
  }
  return seeds;
}

// Two virtual days of each CI seed. Each of them found a fault the engine
// had and fails again if it comes back: seeds 1, 2 and 12 a log-on landing on
// an empty hold in the hand-over window; seeds 1 and 6 a block lost at its
// start inside a slow exchange; seeds 1, 6 and 12 a walk-up let in for 0
// seconds in the closing minute; seeds 1 and 12 a librarian's session whose
// end did not carry its start; seeds 6 and 12 a librarian's session lost to a
// kill while its "sessionstart" was at the server; seed 86 a patron's own
// planned reservation lost to an early start the server refused (and the
// daemon killed in that exchange), so that the next walk-up ran through its
// start; seed 129 a session begun in the 25th hour of the autumn day, read
// back from its file as the next day's first hour, whose end the server
// never matched; seed 70 a block whose start fell on an idle computer (as
// seeds 1 and 6 did before the engine changed under them); seeds 1 and 70 a
// session end that cleared the session data only after its send, so that a
// kill between the two ended the session twice. With the login
// window's calls made at once rather than queued behind the hand-over a
// log-out posts, seed 6 has a walk-up refused and cancelled before that
// hand-over, whose own hand-over fetched the queued patron the posted one
// then asked past, and seeds 1 and 86 a walk-up logged on before it; with a
// queued patron's push fetching them whoever holds the computer by then, seed
// 1 fetches them into a walk-up's session and seeds 2, 6 and 129 a second
// time, after a refused walk-up's cancel had fetched them. With the login
// window's calls under the login module's limit and the meetings of the
// log-on's limits, seed 1 has a completion answered after that limit whose
// session runs on with no desktop unless the engine keeps the unheard answer
// for its patron's retry, a late plug-in start that ends the queued hold the
// log-out's retry fetched unless the engine knows that desktop's session
// ended, and an idle desktop outliving its inactivity log-out that is left
// untimed unless the session stays in progress; seed 6 a completion
// refused with the restart text once the daemon's own exchanges ran out the
// log-on's time-out, unless that time-out counts only the patron; seed 12 a
// queued patron's PIN after closing, the window's cancels lost, let in for 0
// seconds unless the engine refuses a log-on with nothing to run.
class LibrarySoakTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(LibrarySoakTest, TwoDays) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "one thread: nothing for the thread checker but the exchange hook's nesting";
#endif
  const Summary summary = RunSeed(GetParam(), 2);
  EXPECT_GT(summary.sessions_started, 0);
  EXPECT_GT(summary.pushes, 0);
  EXPECT_GT(summary.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LibrarySoakTest, ::testing::Values(1, 2, 6, 12, 70, 86, 129));

// The long soak, outside CI: RAVELO_SOAK_DAYS days of each RAVELO_SOAK_SEED.
TEST(LibrarySoak, FromEnvironment) {
  const char* days = getenv("RAVELO_SOAK_DAYS");
  if (days == nullptr) {
    GTEST_SKIP() << "set RAVELO_SOAK_DAYS (and RAVELO_SOAK_SEED) to run the long soak";
  }
  const char* seeds = getenv("RAVELO_SOAK_SEED");
  for (uint64_t seed : ParseSeeds(seeds != nullptr ? seeds : "1")) {
    RunSeed(seed, std::stoll(days));
  }
}

}  // namespace
}  // namespace soak
