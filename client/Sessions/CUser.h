// The session's user: CHalvexUser verifies a patron's or librarian's logon
// id and password with the Ravelo server; CDomainUser hands the network
// account with which the login window logs the person in to the session
// manager (RVDomainCredentials), where the plug-in's port reads it back;
// CUser holds one of each.
//
// When the server cannot be reached during a verification, the verification
// reports stand-alone instead of failing, so that the calling state can let
// the log-on continue stand-alone where the configuration allows it.
//
// CUser lives inside the session data and is reached only through it, in
// the session's events on the session manager's loop (the session's
// operations that lead to a log-on). None of the three keeps state that
// changes, so none has a lock; CUser checks that its operations run on the
// session's loop (RAVELO_CHECK_SEQUENCE, with the session's checker).
// Passwords are never logged.

#ifndef RAVELO_CLIENT_SESSIONS_CUSER_H_
#define RAVELO_CLIENT_SESSIONS_CUSER_H_

#include <cstdint>

#include "library/mfc/CString.h"
#include "platform/base/check.h"

namespace platform {
class SequenceChecker;
}

class RVDomainCredentials;
class RVServerLink;

class CHalvexUser {
 public:
  // Access levels of a verification.
  enum AccessLevel : int32_t {
    kUser = 0,     // patrons, and the stand-alone re-authentication
    kProctor = 1,  // librarians
    kCashier = 2,
    kAdministrator = 3,
  };

  // |serverLink| is not owned and outlives the user.
  explicit CHalvexUser(RVServerLink* serverLink);
  CHalvexUser(const CHalvexUser&) = delete;
  CHalvexUser& operator=(const CHalvexUser&) = delete;

  // The name a verification sends for |level|: "User", "Proctor",
  // "Cashier", "Administrator", or empty text for any other level.
  static CString GetAccessLevelName(int32_t level);

  // Verifies |logonId| and |password| at |level| with "userpasswordverify".
  // An empty logon id fails with text 60001 in |message| and no request. The
  // server may rewrite |logonId| into its own form (|nameChanged| true). A
  // refusal gives false with the server's text in |message|. When the server
  // or its database cannot be reached, |standAlone| is true, |message| is
  // untouched and the result is true. Never raises.
  bool Authenticate(CString& logonId,
                    CString& password,
                    int32_t level,
                    bool& standAlone,
                    bool& nameChanged,
                    CString& message);
  void Clear();

 private:
  RVServerLink* mServerLink;
};

class CDomainUser {
 public:
  // |credentials| is not owned and outlives the user.
  explicit CDomainUser(RVDomainCredentials* credentials);
  CDomainUser(const CDomainUser&) = delete;
  CDomainUser& operator=(const CDomainUser&) = delete;

  // Both hand the logon id and password on (Authenticate); always true.
  bool AuthenticateAdministrator(const char* logonId,
                                 const char* password,
                                 const char* domain,
                                 CString& message);
  bool AuthenticateUser(const char* logonId,
                        const char* password,
                        const char* domain,
                        CString& message);
  // Hands |logonId| and |password| to the session manager as the network
  // account; |domain| is accepted and not used. Always true.
  bool Authenticate(const char* logonId, const char* password, const char* domain);
  void Clear();

 private:
  RVDomainCredentials* mCredentials;
};

class CUser {
 public:
  // No pointer is owned; each outlives the user. |sequence| is the
  // session's checker (null: no check, for a user of its own in a test).
  CUser(RVServerLink* serverLink,
        RVDomainCredentials* credentials,
        const platform::SequenceChecker* sequence = nullptr);
  CUser(const CUser&) = delete;
  CUser& operator=(const CUser&) = delete;

  // CHalvexUser::Authenticate; on false the Halvex user is cleared and
  // |message| gets "Halvex: " in front.
  bool AuthenticateHalvexUser(CString& logonId,
                              CString& password,
                              int32_t level,
                              bool& standAlone,
                              bool& nameChanged,
                              CString& message);
  // The administrator's or the user's domain authentication; always true.
  bool AuthenticateDomainUser(const char* logonId,
                              const char* password,
                              const char* domain,
                              bool administrator,
                              CString& message);
  // Forgets the user. The network account handed to the session manager
  // stays there until the next domain authentication or the manager's own
  // clearing.
  void Clear();
  // Sets |domain| to empty text; true.
  bool FillDefaultDomain(CString& domain);

 private:
  // Stops a checking build when |caller| runs off the session's loop.
  void CheckSequence(platform::SourceLocation caller = platform::SourceLocation::current()) const;

  const platform::SequenceChecker* mSequence;
  CDomainUser mDomainUser;
  CHalvexUser mHalvexUser;
};

#endif  // RAVELO_CLIENT_SESSIONS_CUSER_H_
