#include "client/Comms/CRVServerPingThread.h"

#include <exception>

#include "client/Comms/CRVServerException.h"
#include "client/Comms/RVServerLink.h"
#include "client/Comms/RVStateReportSource.h"
#include "client/Utilities/BroadcastNames.h"
#include "client/Utilities/ClientState.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/time/run_loop.h"

namespace {

constexpr int64_t kIntervalMicros = CRVServerPingThread::kReportIntervalSeconds * 1000000;

}  // namespace

CRVServerPingThread::CRVServerPingThread(RVServerLink* serverLink, RVStateReportSource* source)
    : mServerLink(serverLink), mSource(source) {}

CRVServerPingThread::~CRVServerPingThread() {
  Stop();
  WaitForExit();
}

int32_t CRVServerPingThread::ThreadWorker() {
  platform::RunLoop::Current()->AddTimer(kIntervalMicros, kIntervalMicros,
                                         [this] { OnSendStatusToServer(); });
  AddBroadcastObserver(kSendStatusBroadcast);
  OnSendStatusToServer();
  return HXThread::ThreadWorker();
}

void CRVServerPingThread::BroadcastHandler(const CString& name) {
  if (name == kSendStatusBroadcast) {
    OnSendStatusToServer();
  }
}

void CRVServerPingThread::OnSendStatusToServer() {
  HXTraceScope trace("CRVServerPingThread::OnSendStatusToServer", 0, kCategoryApplication);
  try {
    SendStatus();
    if (mSendFailed.exchange(false, std::memory_order_relaxed)) {
      ReportToJournal(platform::LogPriority::kInfo,
                      "The Ravelo server answers the state report again.");
    }
  } catch (const CRVServerException& error) {
    // The server was reached and answered with an error status, which the
    // link has logged; the flag keeps its value.
    if (error.GetErrorCode() == kUnknownClientStatus) {
      mSource->DisableConfiguration();
    }
  } catch (...) {
    // Unreachable, broken or malformed: the server did not hear us. Nothing
    // may leave a report, whatever the failure.
    ReportError("CRVServerPingThread::SendStatusToServer - Failed to send state data.");
    // Once when the server goes away, not at every report while it stays
    // away: the journal says when it went and when it came back.
    if (!mSendFailed.exchange(true, std::memory_order_relaxed)) {
      ReportToJournal(platform::LogPriority::kWarning,
                      "The Ravelo server cannot be reached: the state report failed. "
                      "It is tried again every %lld seconds.",
                      static_cast<long long>(kReportIntervalSeconds));
    }
  }
}

void CRVServerPingThread::SendStatus() {
  if (!mSource->IsConfigurationLoaded()) {
    mServerLink->SetClientState(kClientStateNotConfigured);
    return;
  }
  const RVStateReport report = mSource->GetStateReport();
  if (report.client_state == kClientStateIdle) {
    mServerLink->SetClientState(kClientStateIdle);
    return;
  }
  const CString& alias = report.alias.IsEmpty() ? report.logon_id : report.alias;
  mServerLink->SetClientState(report.client_state, report.reservation_type, report.start_time,
                              report.logon_id, alias, report.duration_seconds / 60,
                              report.reservation_id);
}
