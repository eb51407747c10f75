// RVSessionInformationHost: the daemon's side of RVSessionManagerHost. The
// session manager starts the session-information thread through it, once,
// and tells it when a session starts; the state report's failure flag is
// handed through from whatever the daemon wires in.
//
// The daemon owns it, with the thread it drives, for the life of the
// process. Any thread may call it.

#ifndef RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATIONHOST_H_
#define RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATIONHOST_H_

#include <functional>
#include <mutex>

#include "client/Sessions/RVSessionManagerHost.h"

class SessionInfoThread;

class RVSessionInformationHost : public RVSessionManagerHost {
 public:
  // Neither is owned by the host; |thread| outlives it. |sendFailed| answers
  // HasSendFailed and must not block; empty: never failed.
  RVSessionInformationHost(SessionInfoThread& thread, std::function<bool()> sendFailed);

  // Starts the thread the first time; later calls do nothing.
  void StartSessionInformation() override;
  void MarkCurrentWarningsShown() override;
  bool HasSendFailed() override;

 private:
  SessionInfoThread& mThread;
  const std::function<bool()> mSendFailed;
  std::once_flag mStarted;
};

#endif  // RAVELO_CLIENT_DAEMON_RVSESSIONINFORMATIONHOST_H_
