/*
 * Connects listeners to platform::BroadcastCenter. Each observed name registers a closure on the
 * observing thread's run loop, and that closure passes the posted name to the virtual
 * BroadcastHandler. The returned ids are kept under mMutex so the destructor can remove them.
 * Posting goes straight to the center.
 */
#include "library/hx/HXBroadcastListener.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/notices/broadcast_center.h"
#include "platform/time/run_loop.h"

HXBroadcastListener::HXBroadcastListener() = default;

HXBroadcastListener::~HXBroadcastListener() {
  // Removed, not left behind: a later post would otherwise call into a
  // destroyed object.
  std::lock_guard<std::mutex> lock(mMutex);
  for (int id : mObservations)
    platform::BroadcastCenter::Instance().RemoveObserver(id);
}

void HXBroadcastListener::BroadcastHandler(const CString& name) {
  fprintf(stderr,
          "Assertion failed: HXBroadcastListener::BroadcastHandler: broadcast not handled: %s\n",
          name.c_str());
  fflush(stderr);
  // The message is flushed first, because abort ends the process without unwinding.
  abort();
}

void HXBroadcastListener::AddBroadcastObserver(const char* name) {
  if (!name)
    return;
  int id = platform::BroadcastCenter::Instance().AddObserver(
      name, platform::RunLoop::Current(),
      [this](const std::string& posted) { BroadcastHandler(CString(posted.c_str())); });
  // An id of 0 is not recorded, so nothing is removed for it later.
  if (id == 0)
    return;
  std::lock_guard<std::mutex> lock(mMutex);
  mObservations.push_back(id);
}

void HXBroadcastListener::PostBroadcast(const char* name) {
  if (name)
    platform::BroadcastCenter::Instance().Post(name);
}
