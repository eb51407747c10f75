// CSessionHistorian: reports every finished session (but an administrator's)
// to the Ravelo server with "sessionend", keeps what the server did not take
// and resends it later, and keeps a checkpoint of the running session so
// that a session cut short by a crash or a power failure is still reported.
//
//   - AddTransaction / Add: a session ended; send it at once, store it when
//     the server does not take it.
//   - SendTransactionToServer: the resend pass (the session manager's
//     minute tick and the start-up context's refresh).
//   - SaveCurrentSession / DeleteCurrentSession: the checkpoint
//     "RVClientCurrentSession.bin", written each minute of a patron's
//     session and deleted when that session is reported normally.
//   - RecoverCurrentSession: at start, a checkpoint left by the previous run
//     is reported once and deleted.
//
// No session is reported twice: a normal end deletes the checkpoint, and at
// start a checkpoint is reported only when the saved session data does not
// hold a recovered session (that one is reported by its own end).
//
// Owned by the session manager, built with the server link (not owned, it
// outlives the historian). Any thread may call: the transaction list guards
// itself; the session manager serialises the resend passes and the
// checkpoint under its own lock. Passwords are never logged.

#ifndef RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_
#define RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_

#include <cstdint>

#include "client/Sessions/CTransaction.h"
#include "client/Sessions/CTransactionList.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class RVServerLink;

class CSessionHistorian {
 public:
  static constexpr char kCurrentSessionFileName[] = "RVClientCurrentSession.bin";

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
  // it when the server refuses it or cannot be reached. Never raises.
  void Add(const CTransaction& transaction);

  // The resend pass, newest first. Nothing without a live connection. A
  // transaction the server takes is removed; one it refuses stays stored
  // and the pass goes on with the older ones, each tried at most once per
  // pass. A failed exchange, or a transaction the list no longer knows,
  // ends the pass. Never raises.
  void SendTransactionToServer();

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
  // is Added (sent, or stored) and deleted; when |savedSessionRecovered| (the
  // saved session data holds a recovered session, which will report itself)
  // it is deleted unreported. A missing or damaged checkpoint sends nothing.
  void RecoverCurrentSession(bool savedSessionRecovered);

  CTransactionList& GetTransactions() { return mTransactions; }

 private:
  void LogSent(const CTransaction& transaction);
  bool SendStored(const CTransaction& transaction);

  RVServerLink* mServerLink;
  CTransactionList mTransactions;
};

#endif  // RAVELO_CLIENT_SESSIONS_CSESSIONHISTORIAN_H_
