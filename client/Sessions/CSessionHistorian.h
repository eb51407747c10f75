// CSessionHistorian: reports every finished session (but an administrator's)
// to the Ravelo server with "sessionend", keeps what the server did not take
// and resends it later, and keeps a checkpoint of the running session so
// that a session cut short by a crash or a power failure is still reported.
//
//   - AddTransaction / Add: a session ended; send it at once, store it when
//     the server does not take it.
//   - RequestResend: asks the historian's own thread for a resend pass (the
//     session manager's minute tick and the start-up context's refresh), and
//     returns at once; SendTransactionToServer is the pass itself.
//   - Forwarding: while a Forwarding scope is alive on a thread, Add on that
//     thread stores the session and leaves the send to that thread (store
//     and forward), so a caller that must answer at once (the plug-in port)
//     never waits for the server.
//   - SaveCurrentSession / DeleteCurrentSession: the checkpoint
//     "RVClientCurrentSession.bin", written each minute of a patron's
//     session and deleted when that session is reported normally.
//   - RecoverCurrentSession: at start, a checkpoint left by the previous run
//     is reported once and deleted.
//
// No session is reported twice, and none goes on after its end was sent.
// An end is written before it is sent (EndSession): (1) the end is stored in
// the transaction list, on disk; (2) the checkpoint is deleted; (3) the
// caller clears the session data, on disk; (4) the end is sent, and (5) taken
// from the list once the server has it. A kill at any instant leaves one of:
// the session and no end (before 1: the session is resumed, or reported by
// its checkpoint); the session and its stored end (1-3: at start the stored
// end wins, HoldsEndOf, and the session is neither resumed nor reported by
// its checkpoint); the stored end alone (3-5: resent, marked resent). At most
// one end the server already had is sent again, and then marked resent.
// Every transaction read back from the file at start goes as a resend. At
// start a checkpoint is also not reported when the saved session data holds
// a recovered session (that one is reported by its own end).
//
// The resend thread is started by the first RequestResend, and stopped and
// waited for by the destructor (a pass under way ends after its exchange in
// flight and saves what it sent). One pass runs at a time, under the
// historian's own pass lock, never as one of the session's events: a
// log-on waits for no pass. A pass sends one transaction at a time and saves
// the list once per batch (kBatchMicros of sends, and at its end), so a
// daemon killed mid-pass resends at most one batch.
//
// Owned by the session manager, built with the server link (not owned, it
// outlives the historian). Any thread may call: the transaction list guards
// itself; the session manager writes the checkpoint only on its loop.
// Passwords are never logged.

#ifndef RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_
#define RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVServerLink;

class CSessionHistorian {
 public:
  static constexpr char kCurrentSessionFileName[] = "RVClientCurrentSession.bin";
  // How long (on the platform's monotonic clock) a resend pass sends before
  // it saves what it sent.
  static constexpr int64_t kBatchMicros = 1000000;

  // While alive, Add on the constructing thread stores and forwards (see the
  // top of this file). Scopes do not nest across historians.
  class Forwarding {
   public:
    explicit Forwarding(CSessionHistorian& historian);
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    ~Forwarding();

   private:
    CSessionHistorian* mPrevious;
  };

  // Loads the stored transactions.
  explicit CSessionHistorian(RVServerLink* serverLink);
  CSessionHistorian(const CSessionHistorian&) = delete;
  CSessionHistorian& operator=(const CSessionHistorian&) = delete;
  virtual ~CSessionHistorian();

  // Builds a transaction created now and Adds it.
  void AddTransaction(const CString& logonId,
                      const CString& password,
                      bool serverAuthenticated,
                      const COleDateTime& startTime,
                      int32_t durationMinutes,
                      int32_t reservationType,
                      int32_t endType,
                      int32_t reservationId,
                      bool express);
  // Sends |transaction| as a "sessionend" (not resent) and logs it; stores
  // it when the server refuses it or cannot be reached. Never raises. For a
  // session's own end use EndSession, which stores first.
  void Add(const CTransaction& transaction);
  // A session ended: stores |transaction| (created now) on disk, deletes the
  // checkpoint, runs |clearSession| (which clears the saved session data),
  // then sends it as a first send (forwarded under a Forwarding scope, or
  // when a resend pass is under way) and takes it from the list once the
  // server has it. No resend pass sends it before |clearSession| returned.
  // Raises only what |clearSession| raises, the end then stored.
  void EndSession(const CTransaction& transaction, const std::function<void()>& clearSession);
  // True when the stored transactions hold an end of the session of
  // |logonId| begun at |startTime| on |reservationId| of |reservationType|:
  // the session ended, and must neither be resumed nor reported again.
  bool HoldsEndOf(const CString& logonId,
                  const COleDateTime& startTime,
                  int32_t reservationId,
                  int32_t reservationType);

  // The resend pass, newest first, on the calling thread; waits for a pass
  // under way on another thread to end first. A stored transaction not sent
  // yet (store and forward) goes as an ordinary send, tried even without a
  // live connection as a session that just ended is; the rest go as
  // "resent", and only over a live connection. A transaction the server
  // takes is removed; one it refuses stays stored and the pass goes on with
  // the older ones, each tried at most once per pass. A failed exchange, a
  // transaction the list no longer knows, or the historian's destruction
  // ends the pass. Never raises.
  void SendTransactionToServer();
  // Asks the resend thread for a pass and returns at once. Asks made while
  // a pass is under way make one more pass after it, not one each. A thread
  // that cannot be started is logged, and tried again at the next ask.
  // Never raises.
  void RequestResend();
  // Returns once no pass is asked for or under way. Tests and benchmarks.
  void WaitForResends();
  // Saves what a pass under way has sent so far (the daemon's stop).
  void SaveSentTransactions();

  // Replaces the checkpoint with a transaction built from these values,
  // created now.
  void SaveCurrentSession(const CString& logonId,
                          const CString& password,
                          bool serverAuthenticated,
                          const COleDateTime& startTime,
                          int32_t durationMinutes,
                          int32_t reservationType,
                          int32_t endType,
                          int32_t reservationId,
                          bool express);
  // The session of the checkpoint was reported by its own end: the
  // checkpoint goes.
  void DeleteCurrentSession();
  // At start, before the session is recovered. A checkpoint that loads whole
  // is ended as a session is (EndSession: stored, deleted, then sent); when
  // its end is stored already, or |savedSessionRecovered| (the saved session
  // data holds a recovered session, which will report itself), it is deleted
  // unreported. A missing or damaged checkpoint sends nothing.
  void RecoverCurrentSession(bool savedSessionRecovered);

  CTransactionList& GetTransactions() { return mTransactions; }

 private:
  void LogSent(const CTransaction& transaction);
  // Stores |transaction| marked as never sent and asks for a pass.
  void StoreAndForward(const CTransaction& transaction);
  // The first send of |stored|, an end EndSession stored, under the pass
  // lock the caller holds: nothing when a pass already tried it.
  void SendStoredEnd(const CTransaction& stored);
  // True while EndSession has stored |transaction| and not yet cleared its
  // session: a pass leaves it alone.
  bool IsBeingEnded(const CTransaction& transaction);
  // The resend thread's body.
  void ServeResends();

  RVServerLink* mServerLink;
  CTransactionList mTransactions;

  // One pass at a time.
  std::mutex mPassLock;

  // The ends stored by EndSession whose session is not cleared yet.
  std::mutex mEndingMutex;
  std::vector<CTransaction> mEnding;

  // The resend thread and what it is asked; under mResendMutex.
  std::mutex mResendMutex;
  std::condition_variable mResendChanged;
  bool mPassAsked = false;
  bool mPassRunning = false;
  // The destructor runs: no more passes, and one under way ends early.
  std::atomic<bool> mStopping{false};
  std::thread mResendThread;
};

#endif  // RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_
