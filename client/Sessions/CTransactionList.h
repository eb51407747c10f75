// CTransactionList: the finished sessions the server has not taken yet,
// oldest first, kept in the cache file "RVClientTransactions.bin" so that
// they survive restarts until they are resent.
//
// Owned by the historian. Any thread may call any method: one recursive lock
// makes each operation (the change and the save of the whole file) atomic.
// Two threads share the list: the session manager's loop stores each ended
// session (and asks, at start-up, whether the saved one has ended), while
// the historian's own thread takes out what a resend pass sent, so that no
// log-on waits for a pass. The lock is taken last in the engine's lock order
// and nothing is called under it that takes another. The resend pass takes sent transactions out
// in memory and saves them in batches (TakeSent, SaveTaken).

#ifndef RAVELO_CLIENT_SESSIONS_CTRANSACTIONLIST_H_
#define RAVELO_CLIENT_SESSIONS_CTRANSACTIONLIST_H_

#include <vector>

#include "client/Sessions/CTransaction.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "library/mfc/CCriticalSection.h"

class CTransactionList {
 public:
  static constexpr char kFileName[] = "RVClientTransactions.bin";

  // Loads the file. A missing or unreadable file gives an empty list; a
  // damaged one keeps the records read whole before the damage. Records are
  // put in creation order whatever their order in the file.
  CTransactionList();
  CTransactionList(const CTransactionList&) = delete;
  CTransactionList& operator=(const CTransactionList&) = delete;
  ~CTransactionList();

  // Inserts a copy after every transaction created no later than it, then
  // saves the whole list. A list that cannot be saved stays in memory.
  void AddTransaction(const CTransaction& transaction);
  // A copy of the most recently created transaction; false when the list is
  // empty.
  bool GetFirstTransaction(CTransaction& transaction);
  // Copies of every transaction, oldest first.
  std::vector<CTransaction> GetTransactions();
  // Removes the transaction equal to |transaction| in every field (the very
  // one a resend pass sent, never another created in the same second) and
  // saves the list. False, with an error line and nothing
  // changed, when the list is empty ("List empty") or holds no such
  // transaction ("Unknown transaction").
  bool RemoveTransaction(const CTransaction& transaction);
  int GetCount();

  // The resend pass's batch: TakeSent removes the transaction equal to
  // |transaction| in every field from the list in memory only (false, and
  // nothing changed, when there is none); SaveTaken then writes the list
  // once, when something was taken since the last save. Any save writes the
  // whole list as it is then, so a transaction added while a batch is under
  // way is never lost, and a daemon killed before SaveTaken resends at most
  // what was taken since the last save.
  bool TakeSent(const CTransaction& transaction);
  void SaveTaken();
  // The store and forward's first send of |transaction| is under way: any
  // later one is a resend.
  void MarkTried(const CTransaction& transaction);

 private:
  // The index of the transaction equal to |transaction| in every field,
  // searched from the newest; -1 when there is none. Under mLock.
  int FindRecord(const CTransaction& transaction);
  void Save();

  // Something was taken from the list and not saved yet. Under mLock.
  bool mUnsaved = false;

  CCriticalSection mLock;
  RVSerializableOrderedList<CTransaction> mList;
};

#endif  // RAVELO_CLIENT_SESSIONS_CTRANSACTIONLIST_H_
