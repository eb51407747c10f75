// RVDomainCredentials: where a log-on leaves the network account (logon id and
// password) with which the login window logs the person into the computer; the
// plug-in's port reads them back from there.
//
// The session manager implements it; the session's user (CDomainUser) holds a
// pointer to it, which production wires to the one session manager, and tests
// give a fake (tests/support/client/Sessions/FakeSessionManager.h). The
// implementation outlives the session.
//
// Called under the session manager's and the session's locks, from the thread
// of the log-on; an implementation takes only its own (recursive) lock. The
// password is a patron's secret: an implementation never logs it.

#ifndef RAVELO_CLIENT_SESSIONS_RVDOMAINCREDENTIALS_H_
#define RAVELO_CLIENT_SESSIONS_RVDOMAINCREDENTIALS_H_

#include "library/mfc/CString.h"

class RVDomainCredentials {
 public:
  virtual ~RVDomainCredentials() = default;

  virtual void SetDomainUserName(const CString& logonId) = 0;
  virtual void SetDomainPassword(const CString& password) = 0;
};

#endif  // RAVELO_CLIENT_SESSIONS_RVDOMAINCREDENTIALS_H_
