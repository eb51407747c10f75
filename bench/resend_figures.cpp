// The resend of stored sessions, measured: how long one resend pass over
// 10, 100 and 1,000 stored sessions takes over a quick scripted server link
// (every "sessionend" taken at once), and how long a log-on waits while that
// pass is under way (the longest of the log-ons a second thread makes for as
// long as the pass runs). The cache files are written to a real disk folder
// (fsyncs included) under a temporary root.
//
// Usage: resend-figures [runs per size] (default 5); prints the median and
// the spread per size. Run by hand, never by CI.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/Configuration/CConfiguration.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "platform/base/path_root.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeReservations.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Where the pass runs off the caller's thread, the caller waits for it; where
// it runs on the caller's thread (as before), there is nothing to wait for.
template <typename Historian>
void WaitForPass(Historian& historian) {
  if constexpr (requires { historian.WaitForResends(); }) {
    historian.WaitForResends();
  }
}

void StoreSessions(int count) {
  const std::string folder = platform::ResolvePath("/Library/Caches");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  RVSerializableOrderedList<CTransaction> list;
  for (int i = 0; i < count; ++i) {
    auto* t = new CTransaction(30, false, ("stored" + std::to_string(i)).c_str(), "pw", true, i, 4,
                               0, COleDateTime(2026, 1, 5, 8, 0, 0));
    t->mCreated = COleDateTime(2026, 1, 5, 9, 0, 0) + COleDateTimeSpan(0, 0, 0, i);
    list.GetImpl()->Add(t);
  }
  if (!RVArchive::SaveToFile(RVCachePath(CTransactionList::kFileName), list)) {
    std::fprintf(stderr, "cannot write the stored sessions\n");
    std::exit(1);
  }
}

struct Run {
  double resend_seconds = 0;
  double longest_log_on_seconds = 0;
  int log_ons = 0;
  int left = 0;
};

Run MeasureOnce(int count) {
  StoreSessions(count);
  FakeServerLink link;
  link.Respond(FakeServerLink::Operation::kSessionEnd, FakeServerLink::Response::Reply("int32 0"));
  // A state report first: the link has a live connection, as the daemon's
  // has when the server pushes "changecontrol".
  link.Respond(FakeServerLink::Operation::kSetClientState, FakeServerLink::Response::Status(0, ""));
  link.SetClientState(0);
  CConfiguration configuration(&link, &link.server_info());
  FakeReservations reservations;
  CSessionManager::Collaborators collaborators;
  collaborators.server_link = &link;
  collaborators.configuration = &configuration;
  collaborators.reservation_flow = &reservations;
  collaborators.reservation_lookups = &reservations;
  CSessionManager manager(collaborators);

  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  Run run;
  std::thread logOns([&] {
    while (!started) {
      std::this_thread::yield();
    }
    while (!done) {
      CString message;
      const Clock::time_point t0 = Clock::now();
      manager.AuthenticateUser("patron1", "1234", "", message);
      run.longest_log_on_seconds = std::max(run.longest_log_on_seconds, Seconds(Clock::now() - t0));
      ++run.log_ons;
    }
  });
  const Clock::time_point t0 = Clock::now();
  started = true;
  manager.SendTransactionsToServer();
  WaitForPass(manager.GetHistorian());
  run.resend_seconds = Seconds(Clock::now() - t0);
  done = true;
  logOns.join();
  run.left = manager.GetHistorian().GetTransactions().GetCount();
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char folder[] = "/var/tmp/resend-figures-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  platform::SetRootForTesting(folder);
  // What the engine does to the computer is only recorded, as in the tests.
  platform::SetSystemActionsForTesting(new platform::RecordingSystemActions);
  platform::SetUserNoticesForTesting(new platform::RecordingUserNotices);

  std::printf("%8s %14s %14s %16s %8s %6s\n", "stored", "resend s (med)", "min..max",
              "log-on wait s", "log-ons", "left");
  for (int count : {10, 100, 1000}) {
    std::vector<double> resend;
    std::vector<double> wait;
    int logOns = 0;
    int left = 0;
    for (int i = 0; i < runs; ++i) {
      const Run run = MeasureOnce(count);
      resend.push_back(run.resend_seconds);
      wait.push_back(run.longest_log_on_seconds);
      logOns += run.log_ons;
      left += run.left;
    }
    std::printf("%8d %14.4f %6.4f..%6.4f %16.4f %8d %6d\n", count, Median(resend),
                *std::min_element(resend.begin(), resend.end()),
                *std::max_element(resend.begin(), resend.end()), Median(wait), logOns / runs, left);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
