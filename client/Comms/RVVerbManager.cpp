#include "client/Comms/RVVerbManager.h"

#include "library/mfc/CSingleLock.h"

RVVerbManager& RVVerbManager::Instance() {
  // Made on first use; never destroyed, since the listener thread may still
  // look handlers up while the process exits.
  static RVVerbManager* const instance = new RVVerbManager();
  return *instance;
}

RVVerbManager::RVVerbManager() = default;

RVVerbManager::~RVVerbManager() = default;

void RVVerbManager::RegisterHandler(uint32_t code, RVVerbHandler* handler) {
  CSingleLock lock(&mLock, true);
  mHandlers[code] = handler;
}

RVVerbHandler* RVVerbManager::GetHandler(uint32_t code) {
  CSingleLock lock(&mLock, true);
  const auto found = mHandlers.find(code);
  return found == mHandlers.end() ? nullptr : found->second;
}
