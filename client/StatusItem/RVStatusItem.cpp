#include "client/StatusItem/RVStatusItem.h"

#include <utility>

#include "client/StatusItem/PieGeometry.h"

namespace statusitem {

RVStatusItem::RVStatusItem(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

RVStatusItem::~RVStatusItem() {
  Cleanup();
}

void RVStatusItem::UpdateStatusItemWithTimer() {
  if (cleaned_up_)
    return;
  // One request at a time: a tick that finds the last one unanswered is
  // skipped, so a slow daemon is never sent a queue of requests.
  collaborators_.port->RequestStatus(
      [this](const platform::LocalPortResult& result) { UpdateStatusItemTitle(result); });
}

void RVStatusItem::UpdateStatusItemTitle(const platform::LocalPortResult& result) {
  if (cleaned_up_)
    return;
  if (!result.has_reply()) {
    // No port at all (the daemon has never run here) is the one failure left
    // unreported, so a desktop without a daemon does not log every second;
    // the title is cleared all the same, as a stale time would mislead.
    if (result.error != platform::LocalPortError::kNotFound)
      Report(kReportRequestFailed, __LINE__);
    ClearTitle();
    return;
  }
  if (result.data.empty()) {
    // The daemon's ordinary answer while no session is in progress: idle,
    // nothing to report (it comes every second between patrons).
    unreadable_reported_ = false;
    ClearTitle();
    return;
  }
  StatusReply reply;
  switch (ParseStatusReply(result.data, &reply)) {
    case StatusReplyError::kNone:
      unreadable_reported_ = false;
      break;
    case StatusReplyError::kNotUtf8:
      ReportUnreadable(kReportNotUtf8, __LINE__);
      ClearTitle();
      return;
    case StatusReplyError::kTooFewFields:
      ReportUnreadable(kReportTooFewFields, __LINE__);
      ClearTitle();
      return;
  }
  if (reply.unlimited_session) {
    Cleanup();
    collaborators_.exit_process(kUnlimitedSessionExitStatus);
    return;
  }
  if (!CreateStatusItem())
    return;
  UpdateTitle(reply);
}

bool RVStatusItem::CreateStatusItem() {
  if (item_created_)
    return true;
  if (!collaborators_.view->Create())
    return false;
  item_created_ = true;
  collaborators_.port->SendItemCreated();
  return true;
}

void RVStatusItem::UpdateTitle(const StatusReply& reply) {
  const bool blink_was_on = blink_state_;
  blink_state_ = !blink_state_;
  collaborators_.view->SetImage(ChoosePieFrame(reply.remaining_percentage, reply.extended,
                                               reply.critical, reply.unlimited, blink_was_on));
  collaborators_.view->SetTitle(reply.title);
}

void RVStatusItem::Cleanup() {
  if (cleaned_up_)
    return;
  cleaned_up_ = true;
  collaborators_.port->Close();
  if (item_created_)
    collaborators_.view->Remove();
}

void RVStatusItem::Report(const char* text, int line) {
  if (collaborators_.report)
    collaborators_.report(StatusItemReport{text, __FILE__, line});
}

void RVStatusItem::ReportUnreadable(const char* text, int line) {
  // A daemon that answers in a form this item cannot read does so every
  // second: one line says it, until a reply reads again.
  if (unreadable_reported_)
    return;
  unreadable_reported_ = true;
  Report(text, line);
}

void RVStatusItem::ClearTitle() {
  // Before the item is up there is no title to clear.
  if (item_created_)
    collaborators_.view->SetTitle(std::string());
}

}  // namespace statusitem
