// RVStatusItem: the logged-in user's view of the time left in the session.
//
// Once a second (UpdateStatusItemWithTimer, driven by the owner's timer) it
// asks the daemon's status-item port for the status reply and, when the
// answer comes, shows it: the time left as the item's title and a pie whose
// red sector is the share of the session used, blinking while the time is
// critical. The item is put up on the first good reply, and the daemon is
// told so once. A session without limit (an administrator's or a
// librarian's) needs no item: the process ends with status 1. A failed or
// bad answer clears the title and polling goes on; when the daemon restarts,
// the next tick finds it again. The daemon's empty reply means no session is
// in progress: the title is cleared and nothing is reported. A reply that
// cannot be read is reported once, and again only after a reply has read.
//
// Toolkit-free: the view, the port, the exit and the log are collaborators,
// so the rules are tested with recording fakes and the program plugs in the
// real ones. Owned by the program's main; every call on its main thread.

#ifndef RAVELO_CLIENT_STATUSITEM_RVSTATUSITEM_H_
#define RAVELO_CLIENT_STATUSITEM_RVSTATUSITEM_H_

#include <functional>
#include <string>

#include "client/StatusItem/StatusItemView.h"
#include "client/StatusItem/StatusPort.h"
#include "client/StatusItem/StatusReply.h"
#include "platform/ports/local_port_client.h"

namespace statusitem {

// A line for the system log, with where in the source it was raised.
struct StatusItemReport {
  std::string text;
  const char* file = "";
  int line = 0;
};

// The texts of the three reports.
inline constexpr char kReportRequestFailed[] =
    "[RVStatusItem updateStatusItemTitle] - Failed to send a request to the daemon.";
inline constexpr char kReportNotUtf8[] =
    "[RVStatusItem updateStatusItemTitle] - Could not extract response string from data.";
inline constexpr char kReportTooFewFields[] =
    "[RVStatusItem updateStatusItemTitle] - Response from daemon had too few data fields.";

// The exit status when the session has no limit.
inline constexpr int kUnlimitedSessionExitStatus = 1;

class RVStatusItem {
 public:
  struct Collaborators {
    StatusItemView* view = nullptr;  // not owned; outlives this object
    StatusPort* port = nullptr;      // not owned; outlives this object
    // Ends the process with |status|. May return (a toolkit ends its event
    // loop later); nothing more is shown after it has been called.
    std::function<void(int status)> exit_process;
    std::function<void(const StatusItemReport& report)> report;
  };

  explicit RVStatusItem(Collaborators collaborators);
  // Cleanup.
  ~RVStatusItem();
  RVStatusItem(const RVStatusItem&) = delete;
  RVStatusItem& operator=(const RVStatusItem&) = delete;

  // The 1-second tick: asks for the status unless an answer is still due.
  void UpdateStatusItemWithTimer();

  // Shows the answer to a status request (or the failure to get one).
  void UpdateStatusItemTitle(const platform::LocalPortResult& result);

  // Puts the item up unless it is up; false when the view could not.
  bool CreateStatusItem();

  // One redraw: the image for |reply|, then its title. Flips the blink.
  void UpdateTitle(const StatusReply& reply);

  // Closes the port and takes the item down; the object does nothing after.
  void Cleanup();

  bool item_created() const { return item_created_; }
  bool blink_state() const { return blink_state_; }

 private:
  void Report(const char* text, int line);
  void ReportUnreadable(const char* text, int line);
  void ClearTitle();

  Collaborators collaborators_;
  bool item_created_ = false;
  bool cleaned_up_ = false;
  // Flipped on every redraw; the pie is left out on every other tick while
  // the time is critical.
  bool blink_state_ = true;
  // An unreadable reply has been reported and no reply has read since.
  bool unreadable_reported_ = false;
};

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_RVSTATUSITEM_H_
