/*
 * Reports each ended session to the server as a session end, keeps what the server does not take
 * in the transaction list, and resends it from a thread of its own. Add sends at once and stores
 * on failure. When a Forwarding scope on the calling thread names this historian, Add stores the
 * end and asks for a pass instead. EndSession stores first and parks the end in mEnding while the
 * checkpoint is deleted and the caller clears the session, then sends it unless a pass holds
 * mPassLock. RequestResend wakes ServeResends, which runs SendTransactionToServer one pass at a
 * time; the destructor sets mStopping and joins that thread.
 */
#include "client/Sessions/CSessionHistorian.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include "client/Comms/RVServerLink.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/time/clock.h"

namespace {

constexpr char kRule[] = "===========================================================";
constexpr char kThinRule[] = "-----------------------------------------------------------";

// Clamps to the int32 range the server takes: 3000000000 becomes 2147483647, and 90 stays 90.
int32_t MinutesForServer(uint32_t minutes) {
  return static_cast<int32_t>(
      std::min<uint32_t>(minutes, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
}

// Returns the link's verdict; anything the link raises reaches the caller, and each caller catches
// it.
bool SendSessionEnd(RVServerLink* link, const CTransaction& t, bool resent) {
  return link->SessionEnd(t.mLogonId, t.mPassword, t.mServerAuthenticated, t.mStartTime,
                          MinutesForServer(t.mDuration), t.mReservationType, t.mReservationId,
                          t.mExpress, resent, t.mEndType);
}

// The historian whose Add stores and forwards on this thread, if any.
thread_local CSessionHistorian* tForwarding = nullptr;

}  // namespace

// Saves the thread's previous historian and restores it on destruction, so scopes unwind in order
// on one thread.
CSessionHistorian::Forwarding::Forwarding(CSessionHistorian& historian) : mPrevious(tForwarding) {
  tForwarding = &historian;
}

CSessionHistorian::Forwarding::~Forwarding() {
  tForwarding = mPrevious;
}

CSessionHistorian::CSessionHistorian(RVServerLink* serverLink) : mServerLink(serverLink) {}

// mStopping is set under mResendMutex so that ServeResends, waiting on that mutex, cannot miss the
// change before the notify; a pass under way sees the atomic flag between transactions.
CSessionHistorian::~CSessionHistorian() {
  {
    std::lock_guard<std::mutex> lock(mResendMutex);
    mStopping = true;
  }
  mResendChanged.notify_all();
  if (mResendThread.joinable()) {
    mResendThread.join();
  }
}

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
  // Store and forward: the send is left to the resend thread.
  if (tForwarding == this) {
    StoreAndForward(transaction);
    return;
  }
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
  // Stored as given: a pass sends it as resent unless its mNotSentYet is set.
  mTransactions.AddTransaction(transaction);
}

void CSessionHistorian::EndSession(const CTransaction& transaction,
                                   const std::function<void()>& clearSession) {
  HXTraceScope trace("CSessionHistorian::EndSession", 0, kCategoryApplication);
  CTransaction stored = transaction;
  // Marked so that a pass sends it as a first send, not as resent.
  stored.mNotSentYet = true;
  {
    std::lock_guard<std::mutex> lock(mEndingMutex);
    // While listed here, IsBeingEnded makes every pass skip it until the session data is cleared.
    mEnding.push_back(stored);
  }
  // Matches on creation time and logon id and erases only the first match.
  auto released = [this, &stored] {
    std::lock_guard<std::mutex> lock(mEndingMutex);
    const auto found =
        std::find_if(mEnding.begin(), mEnding.end(), [&stored](const CTransaction& t) {
          return t.mCreated == stored.mCreated && t.mLogonId == stored.mLogonId;
        });
    if (found != mEnding.end()) {
      mEnding.erase(found);
    }
  };
  try {
    mTransactions.AddTransaction(stored);
    DeleteCurrentSession();
    clearSession();
  } catch (...) {
    released();
    RequestResend();
    throw;
  }
  released();
  if (tForwarding == this) {
    RequestResend();
    return;
  }
  // A pass under way sends it after what it is sending: the session waits
  // for no pass.
  std::unique_lock<std::mutex> pass(mPassLock, std::try_to_lock);
  if (!pass.owns_lock()) {
    RequestResend();
    return;
  }
  SendStoredEnd(stored);
}

void CSessionHistorian::SendStoredEnd(const CTransaction& stored) {
  bool untried = false;
  // The end must still be listed with its not-sent mark; otherwise nothing is sent.
  for (const CTransaction& t : mTransactions.GetTransactions()) {
    if (t.mNotSentYet && t.mCreated == stored.mCreated && t.mLogonId == stored.mLogonId &&
        t.mStartTime == stored.mStartTime) {
      untried = true;
      break;
    }
  }
  if (!untried) {
    return;
  }
  // Marked tried before the send, as a pass does, so that a pass after this one sends it as
  // resent.
  mTransactions.MarkTried(stored);
  try {
    if (SendSessionEnd(mServerLink, stored, false)) {
      LogSent(stored);
      // TakeSent is false when the list no longer holds it; the list is saved only after a take.
      if (mTransactions.TakeSent(stored)) {
        mTransactions.SaveTaken();
      }
    }
  } catch (const HXException& e) {
    ReportInfo("CSessionHistorian::EndSession - Error '%s'", EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionHistorian::EndSession - General exception");
  }
}

bool CSessionHistorian::IsBeingEnded(const CTransaction& transaction) {
  std::lock_guard<std::mutex> lock(mEndingMutex);
  return std::any_of(mEnding.begin(), mEnding.end(), [&transaction](const CTransaction& t) {
    return t.mCreated == transaction.mCreated && t.mLogonId == transaction.mLogonId;
  });
}

// Matches on logon, start time, reservation id and type, but not on creation time, because the
// checkpoint was created at another moment than the end. Sent and unsent entries both count.
bool CSessionHistorian::HoldsEndOf(const CString& logonId,
                                   const COleDateTime& startTime,
                                   int32_t reservationId,
                                   int32_t reservationType) {
  for (const CTransaction& t : mTransactions.GetTransactions()) {
    if (t.mLogonId == logonId && t.mStartTime == startTime && t.mReservationId == reservationId &&
        t.mReservationType == reservationType) {
      return true;
    }
  }
  return false;
}

// The password is never written; the duration is clamped as it was sent.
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

void CSessionHistorian::StoreAndForward(const CTransaction& transaction) {
  CTransaction stored = transaction;
  stored.mNotSentYet = true;
  mTransactions.AddTransaction(stored);
  RequestResend();
}

void CSessionHistorian::SendTransactionToServer() {
  // Shared with EndSession's try_to_lock, so a first send and a pass never run together.
  std::lock_guard<std::mutex> pass(mPassLock);
  // Without a live connection only the first sends of the store and forward
  // are tried, as a session that just ended is tried at once.
  const bool connected = mServerLink->IsConnected();
  platform::Clock& clock = platform::GetClock();
  // A snapshot, newest first: each stored transaction is tried once, so one
  // the server keeps refusing cannot hold back the older ones behind it. One
  // stored after the snapshot waits for the next pass (its store asked for
  // one).
  std::vector<CTransaction> stored = mTransactions.GetTransactions();
  int64_t batchStart = clock.MonotonicMicros();
  try {
    // mStopping is read before each transaction, so the destructor waits for at most one exchange.
    for (auto it = stored.rbegin(); it != stored.rend() && !mStopping; ++it) {
      // Offline, only first sends are tried.
      if (!connected && !it->mNotSentYet) {
        continue;
      }
      if (IsBeingEnded(*it)) {
        // Its session is still on disk: sent before it is cleared, a kill
        // would let the next start resume a session the server has ended.
        continue;
      }
      if (it->mNotSentYet) {
        mTransactions.MarkTried(*it);
      }
      // The resent flag is the opposite of mNotSentYet. A refused transaction stays stored and the
      // pass moves on to older ones.
      if (!SendSessionEnd(mServerLink, *it, !it->mNotSentYet)) {
        continue;
      }
      if (it->mNotSentYet) {
        LogSent(*it);
      }
      // A transaction the list no longer knows ends the pass.
      if (!mTransactions.TakeSent(*it)) {
        break;
      }
      // With kBatchMicros at 1000000 and sends of 0.4 s each, the list is saved after the third
      // send (1.2 s), and the timer starts again.
      if (clock.MonotonicMicros() - batchStart >= kBatchMicros) {
        mTransactions.SaveTaken();
        batchStart = clock.MonotonicMicros();
      }
    }
  } catch (const HXException& e) {
    ReportInfo("CSessionHistorian::SendTransactionToServer - Error '%s'",
               EscapeForLog(e.GetMessage()).c_str());
  } catch (...) {
    ReportError("CSessionHistorian::SendTransactionToServer - General exception");
  }
  // Runs after any raise too, so whatever was taken is saved.
  mTransactions.SaveTaken();
}

void CSessionHistorian::RequestResend() {
  std::lock_guard<std::mutex> lock(mResendMutex);
  if (mStopping) {
    return;
  }
  // Asks coalesce: any number of asks made while a pass runs leave one true flag, which gives one
  // more pass.
  mPassAsked = true;
  if (!mResendThread.joinable()) {
    try {
      mResendThread = std::thread([this] { ServeResends(); });
    } catch (const std::system_error& e) {
      ReportError("CSessionHistorian::RequestResend - Cannot start the resend thread: %s",
                  e.what());
      // Cleared so that WaitForResends does not wait for a pass that cannot come; the next ask
      // tries to start the thread again.
      mPassAsked = false;
      return;
    }
  }
  mResendChanged.notify_all();
}

void CSessionHistorian::WaitForResends() {
  std::unique_lock<std::mutex> lock(mResendMutex);
  // Also returns on stop, when no further pass will run.
  mResendChanged.wait(lock, [this] { return mStopping || (!mPassAsked && !mPassRunning); });
}

void CSessionHistorian::SaveSentTransactions() {
  mTransactions.SaveTaken();
}

// The mutex is held except during a pass. The ask is cleared before the pass starts, so an ask
// made during the pass is served by the next loop.
void CSessionHistorian::ServeResends() {
  std::unique_lock<std::mutex> lock(mResendMutex);
  for (;;) {
    mResendChanged.wait(lock, [this] { return mStopping || mPassAsked; });
    if (mStopping) {
      break;
    }
    mPassAsked = false;
    mPassRunning = true;
    lock.unlock();
    SendTransactionToServer();
    lock.lock();
    mPassRunning = false;
    mResendChanged.notify_all();
  }
  // On stop, it clears the running flag and notifies, so WaitForResends returns.
  mPassRunning = false;
  mResendChanged.notify_all();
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
  // Each call overwrites the previous checkpoint.
  RVArchive::SaveToFile(RVCachePath(kCurrentSessionFileName), checkpoint);
}

void CSessionHistorian::DeleteCurrentSession() {
  RVArchive::DeleteFile(kCurrentSessionFileName);
}

void CSessionHistorian::RecoverCurrentSession(bool savedSessionRecovered) {
  HXTraceScope trace("CSessionHistorian::RecoverCurrentSession", 0, kCategoryApplication);
  CTransaction checkpoint;
  // A missing checkpoint, or one that cannot be loaded, returns here and the file stays where it
  // is.
  if (!RVArchive::LoadFromFile(RVCachePath(kCurrentSessionFileName), checkpoint)) {
    return;
  }
  if (HoldsEndOf(checkpoint.mLogonId, checkpoint.mStartTime, checkpoint.mReservationId,
                 checkpoint.mReservationType)) {
    // Stopped after the end was stored and before the checkpoint went.
    ReportInfo(
        "CSessionHistorian::RecoverCurrentSession - The session of the checkpoint has its end "
        "stored already.");
  } else if (savedSessionRecovered) {
    ReportInfo(
        "CSessionHistorian::RecoverCurrentSession - The session of the checkpoint is recovered; "
        "it reports itself.");
  } else {
    // Stored, then the checkpoint goes, then sent: a kill after the send
    // leaves no checkpoint to report again, only a stored end to resend.
    EndSession(checkpoint, [] {});
  }
  // Reached after each of the three branches; in the first two it is the only deletion.
  DeleteCurrentSession();
}
