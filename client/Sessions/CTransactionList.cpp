#include "client/Sessions/CTransactionList.h"

#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/Log.h"
#include "library/mfc/CSingleLock.h"

namespace {

// Every field alike, compared as the records' own archives (so that the
// fields are listed once, in Serialize): the very record, not merely one
// created in the same second. Two records alike in every field are one
// session stored twice, and either may go.
bool IsSameRecord(CTransaction& a, CTransaction& b) {
  RVMemoryFile first;
  RVMemoryFile second;
  a.Serialize(first, true);
  b.Serialize(second, true);
  return first.GetBuffer() == second.GetBuffer();
}

}  // namespace

CTransactionList::CTransactionList() {
  CSingleLock lock(&mLock, true);
  // A failed load is logged by the archive; the records read whole before a
  // damage stay, so no reported-later session is thrown away.
  RVArchive::LoadFromFile(RVCachePath(kFileName), mList);
}

CTransactionList::~CTransactionList() = default;

void CTransactionList::AddTransaction(const CTransaction& transaction) {
  CSingleLock lock(&mLock, true);
  mList.GetImpl()->Add(new CTransaction(transaction));
  Save();
}

bool CTransactionList::GetFirstTransaction(CTransaction& transaction) {
  CSingleLock lock(&mLock, true);
  if (mList.GetImpl()->GetCount() == 0) {
    return false;
  }
  transaction = *static_cast<CTransaction*>(mList.GetImpl()->GetTail());
  return true;
}

std::vector<CTransaction> CTransactionList::GetTransactions() {
  CSingleLock lock(&mLock, true);
  std::vector<CTransaction> transactions;
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  transactions.reserve(count);
  for (int i = 0; i < count; ++i) {
    transactions.push_back(*static_cast<CTransaction*>(mList.GetImpl()->GetAt(i)));
  }
  return transactions;
}

bool CTransactionList::RemoveTransaction(const CTransaction& transaction) {
  CSingleLock lock(&mLock, true);
  CTransaction sent = transaction;
  const int count = static_cast<int>(mList.GetImpl()->GetCount());
  if (count == 0) {
    ReportError("CTransactionList::RemoveTransaction - List empty");
    return false;
  }
  for (int i = count - 1; i >= 0; --i) {
    if (IsSameRecord(*static_cast<CTransaction*>(mList.GetImpl()->GetAt(i)), sent)) {
      mList.GetImpl()->RemoveAt(i);
      Save();
      return true;
    }
  }
  ReportError("CTransactionList::RemoveTransaction - Unknown transaction");
  return false;
}

int CTransactionList::GetCount() {
  CSingleLock lock(&mLock, true);
  return static_cast<int>(mList.GetImpl()->GetCount());
}

void CTransactionList::Save() {
  // The archive logs a failure; the list then stays in memory only.
  RVArchive::SaveToFile(RVCachePath(kFileName), mList);
}
