// CTransactionList: the finished sessions the server has not taken yet,
// oldest first, kept in the cache file "RVClientTransactions.bin" so that
// they survive restarts until they are resent.
//
// Owned by the historian. Any thread may call any method: one recursive lock
// makes each operation (the change and the save of the whole file) atomic.
// The lock is taken last in the engine's lock order and nothing is called
// under it that takes another.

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

 private:
  void Save();

  CCriticalSection mLock;
  RVSerializableOrderedList<CTransaction> mList;
};

#endif  // RAVELO_CLIENT_SESSIONS_CTRANSACTIONLIST_H_
