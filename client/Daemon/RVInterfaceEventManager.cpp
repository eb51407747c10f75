/*
 * Sets one of two flags under a lock when an observed broadcast arrives, and hands each flag back
 * once. The constructor registers the three broadcasts. BroadcastHandler maps two of them to the
 * refresh flag and one to the cancel flag, and ignores any other name. Both Should methods go
 * through ReadAndClear.
 */
#include "client/Daemon/RVInterfaceEventManager.h"

#include <utility>

#include "client/Utilities/BroadcastNames.h"
#include "library/hx/Log.h"
#include "library/mfc/CSingleLock.h"

namespace {

// std::exchange returns the old value and stores false under the same lock, so a broadcast landing
// between the read and the clear cannot be lost. One broadcast followed by two reads gives true,
// then false.
bool ReadAndClear(CCriticalSection& lock, bool& flag) {
  CSingleLock guard(&lock, true);
  return std::exchange(flag, false);
}

}  // namespace

RVInterfaceEventManager& RVInterfaceEventManager::Instance() {
  // Never destroyed: the main thread's loop may deliver to it until the
  // process ends.
  static RVInterfaceEventManager* const instance = new RVInterfaceEventManager();
  return *instance;
}

RVInterfaceEventManager::RVInterfaceEventManager() {
  AddBroadcastObserver(kConfigRefreshedBroadcast);
  AddBroadcastObserver(kRefreshInterfaceBroadcast);
  AddBroadcastObserver(kSessionTimeoutBroadcast);
}

RVInterfaceEventManager::~RVInterfaceEventManager() = default;

bool RVInterfaceEventManager::ShouldCancelSession() {
  return ReadAndClear(mLock, mCancel);
}

bool RVInterfaceEventManager::ShouldRefreshInterface() {
  return ReadAndClear(mLock, mRefresh);
}

void RVInterfaceEventManager::BroadcastHandler(const CString& name) {
  CSingleLock guard(&mLock, true);
  if (name == kConfigRefreshedBroadcast || name == kRefreshInterfaceBroadcast) {
    ReportInfo("RVInterfaceEventManager::BroadcastHandler - Setting refresh event.");
    mRefresh = true;
  } else if (name == kSessionTimeoutBroadcast) {
    ReportInfo("RVInterfaceEventManager::BroadcastHandler - Setting cancel event.");
    mCancel = true;
  }
}
