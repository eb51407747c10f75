#include "client/Sessions/CSessionHistorian.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "client/Comms/RVServerLink.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"

namespace {

constexpr char kRule[] = "===========================================================";
constexpr char kThinRule[] = "-----------------------------------------------------------";

int32_t MinutesForServer(uint32_t minutes) {
  return static_cast<int32_t>(
      std::min<uint32_t>(minutes, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
}

bool SendSessionEnd(RVServerLink* link, const CTransaction& t, bool resent) {
  return link->SessionEnd(t.mLogonId, t.mPassword, t.mServerAuthenticated, t.mStartTime,
                          MinutesForServer(t.mDuration), t.mReservationType, t.mReservationId,
                          t.mExpress, resent, t.mEndType);
}

}  // namespace

CSessionHistorian::CSessionHistorian(RVServerLink* serverLink) : mServerLink(serverLink) {}

CSessionHistorian::~CSessionHistorian() = default;

void CSessionHistorian::AddTransaction(const CString& logonId,
                                       const CString& password,
                                       bool serverAuthenticated,
                                       const COleDateTime& startTime,
                                       int32_t durationMinutes,
                                       int32_t reservationType,
                                       int32_t endType,
                                       int32_t reservationId,
                                       bool express) {
  Add(CTransaction(durationMinutes, express, logonId, password, serverAuthenticated, reservationId,
                   reservationType, endType, startTime));
}

void CSessionHistorian::Add(const CTransaction& transaction) {
  HXTraceScope trace("CSessionHistorian::Add", 0, kCategoryApplication);
  try {
    if (SendSessionEnd(mServerLink, transaction, false)) {
      LogSent(transaction);
      return;
    }
  } catch (const HXException& e) {
    ReportInfo("CSessionHistorian::Add - Error '%s'", EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionHistorian::Add - General exception");
  }
  mTransactions.AddTransaction(transaction);
}

void CSessionHistorian::LogSent(const CTransaction& t) {
  ReportInfo("CSessionHistorian::Add - Sent Following Transaction:");
  ReportInfo("%s", kRule);
  ReportInfo("Transaction - Sent Following SessionEnd to Ravelo Server");
  ReportInfo("%s", kThinRule);
  ReportInfo("Logon Id         : %s", EscapeForLog(t.mLogonId).c_str());
  ReportInfo("Password         : *** Hidden ***");
  ReportInfo("Start Time       : %s %s", t.mStartTime.Format("%D").c_str(),
             t.mStartTime.Format("%r").c_str());
  ReportInfo("Duration         : %d minutes", MinutesForServer(t.mDuration));
  ReportInfo("Reservation Type : %d", t.mReservationType);
  ReportInfo("Reservation Id   : %d", t.mReservationId);
  ReportInfo("Express User     : %s", t.mExpress ? "true" : "false");
  ReportInfo("Stored           : false");
  ReportInfo("Session End Type : %d", t.mEndType);
  ReportInfo("%s", kRule);
}

void CSessionHistorian::SendTransactionToServer() {
  if (!mServerLink->IsConnected()) {
    return;
  }
  // A snapshot, newest first: each stored transaction is tried once, so one
  // the server keeps refusing cannot hold back the older ones behind it.
  std::vector<CTransaction> stored = mTransactions.GetTransactions();
  try {
    for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
      if (!SendSessionEnd(mServerLink, *it, true)) {
        continue;
      }
      if (!mTransactions.RemoveTransaction(*it)) {
        break;
      }
    }
  } catch (const HXException& e) {
    ReportInfo("CSessionHistorian::SendTransactionToServer - Error '%s'",
               EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionHistorian::SendTransactionToServer - General exception");
  }
}

void CSessionHistorian::SaveCurrentSession(const CString& logonId,
                                           const CString& password,
                                           bool serverAuthenticated,
                                           const COleDateTime& startTime,
                                           int32_t durationMinutes,
                                           int32_t reservationType,
                                           int32_t endType,
                                           int32_t reservationId,
                                           bool express) {
  CTransaction checkpoint(durationMinutes, express, logonId, password, serverAuthenticated,
                          reservationId, reservationType, endType, startTime);
  RVArchive::SaveToFile(RVCachePath(kCurrentSessionFileName), checkpoint);
}

void CSessionHistorian::DeleteCurrentSession() {
  RVArchive::DeleteFile(kCurrentSessionFileName);
}

void CSessionHistorian::RecoverCurrentSession(bool savedSessionRecovered) {
  HXTraceScope trace("CSessionHistorian::RecoverCurrentSession", 0, kCategoryApplication);
  CTransaction checkpoint;
  if (!RVArchive::LoadFromFile(RVCachePath(kCurrentSessionFileName), checkpoint)) {
    return;
  }
  if (savedSessionRecovered) {
    ReportInfo(
        "CSessionHistorian::RecoverCurrentSession - The session of the checkpoint is recovered; "
        "it reports itself.");
  } else {
    Add(checkpoint);
  }
  DeleteCurrentSession();
}
