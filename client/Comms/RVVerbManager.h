// RVVerbManager: the table from the codes of pushed verbs to the handlers
// registered for them, at most one handler per code. The managers register as
// they start; the push listener looks a handler up for every request, and
// may already be doing so while registrations still arrive.
//
// One process-wide object, made on first use by Instance and never
// destroyed; tests may make their own. Any thread may call: a lock makes each
// registration and each look-up whole. Handlers are not owned.

#ifndef RAVELO_CLIENT_COMMS_RVVERBMANAGER_H_
#define RAVELO_CLIENT_COMMS_RVVERBMANAGER_H_

#include <cstdint>
#include <unordered_map>

#include "library/mfc/CCriticalSection.h"

class RVVerbHandler;

class RVVerbManager {
 public:
  static RVVerbManager& Instance();

  RVVerbManager();
  RVVerbManager(const RVVerbManager&) = delete;
  RVVerbManager& operator=(const RVVerbManager&) = delete;
  virtual ~RVVerbManager();

  // |code| -> |handler| from now on, replacing an earlier handler of |code|.
  // |handler| must outlive its registration (handlers live for the process).
  void RegisterHandler(uint32_t code, RVVerbHandler* handler);
  // The handler of |code|, or null.
  RVVerbHandler* GetHandler(uint32_t code);

 private:
  CCriticalSection mLock;
  std::unordered_map<uint32_t, RVVerbHandler*> mHandlers;
};

#endif  // RAVELO_CLIENT_COMMS_RVVERBMANAGER_H_
