/*
 * Implements the three user classes. CHalvexUser maps an access level to its name and verifies a
 * logon id and password through the server link; any exception from the link counts as a
 * stand-alone verification. CDomainUser stores the logon id and password in the domain credentials
 * and always succeeds. CUser checks the calling sequence on each operation, forwards to the
 * matching member, and on a failed Halvex verification clears that member and prefixes its
 * message.
 */
#include "client/Sessions/CUser.h"

#include "client/Comms/RVServerLink.h"
#include "client/Sessions/RVDomainCredentials.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/HXException.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "platform/base/sequence_checker.h"

// --- CHalvexUser ---

CHalvexUser::CHalvexUser(RVServerLink* serverLink) : mServerLink(serverLink) {}

// The level indexes the table directly, so the enum values 0 to 3 must keep the table's order; for
// example, 2 gives "Cashier".
CString CHalvexUser::GetAccessLevelName(int32_t level) {
  static constexpr const char* kNames[] = {"User", "Proctor", "Cashier", "Administrator"};
  // The bound comes from the table's own size, so -1 or 4 give empty text rather than reading past
  // the table.
  if (level < 0 || level >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
    return CString();
  }
  return CString(kNames[level]);
}

bool CHalvexUser::Authenticate(CString& logonId,
                               CString& password,
                               int32_t level,
                               bool& standAlone,
                               bool& nameChanged,
                               CString& message) {
  HXTraceScope trace("CHalvexUser::Authenticate", 0, kCategoryApplication);
  // Reset first, so a value left in the caller's variable from an earlier call never reads as
  // stand-alone.
  standAlone = false;
  bool verified = false;
  if (logonId.IsEmpty()) {
    message = LoadString(session_text::kInvalidLogonIdOrPassword);
    return false;
  }
  try {
    // The link writes the server's text before it raises for status 513, so
    // the text is taken only from an answer: a stand-alone verification
    // leaves the caller's message as it was.
    CString replyText;
    verified = mServerLink->AuthenticateUser(logonId, password, GetAccessLevelName(level),
                                             &nameChanged, &replyText);
    // Reached only when the link returned, so on any answer, including success, the caller's
    // message is replaced, even by empty text.
    message = replyText;
  } catch (const HXException& e) {
    ReportInfo("CHalvexUser::Authenticate - Communications problem: '%s'. Going StandAlone.",
               EscapeForLog(e.GetMessage()).c_str());
    // verified is still false here, so the result is true only through standAlone.
    standAlone = true;
  } catch (...) {
    // Any other exception is handled like a communications problem, with nothing from it logged.
    ReportInfo("CHalvexUser::Authenticate - General Exception");
    standAlone = true;
  }
  // A refusal gives false || false, which is false; a thrown link error gives false || true, which
  // is true.
  return verified || standAlone;
}

// There is no state to reset; only the trace scope runs.
void CHalvexUser::Clear() {
  HXTraceScope trace("CHalvexUser::Clear", 0, kCategoryApplication);
}

// --- CDomainUser ---

CDomainUser::CDomainUser(RVDomainCredentials* credentials) : mCredentials(credentials) {}

bool CDomainUser::AuthenticateAdministrator(const char* logonId,
                                            const char* password,
                                            const char* domain,
                                            CString& /*message*/) {
  HXTraceScope trace("CDomainUser::AuthenticateAdministrator", 0, kCategoryApplication);
  // The message is never written, and the administrator branch differs from the user branch only
  // in its trace name.
  return Authenticate(logonId, password, domain);
}

bool CDomainUser::AuthenticateUser(const char* logonId,
                                   const char* password,
                                   const char* domain,
                                   CString& /*message*/) {
  HXTraceScope trace("CDomainUser::AuthenticateUser", 0, kCategoryApplication);
  return Authenticate(logonId, password, domain);
}

// The name is set before the password. Nothing is checked against any directory: whatever is
// passed is stored and accepted.
bool CDomainUser::Authenticate(const char* logonId, const char* password, const char* /*domain*/) {
  HXTraceScope trace("CDomainUser::Authenticate", 0, kCategoryApplication);
  mCredentials->SetDomainUserName(CString(logonId));
  mCredentials->SetDomainPassword(CString(password));
  return true;
}

void CDomainUser::Clear() {
  HXTraceScope trace("CDomainUser::Clear", 0, kCategoryApplication);
}

// --- CUser ---

CUser::CUser(RVServerLink* serverLink,
             RVDomainCredentials* credentials,
             const platform::SequenceChecker* sequence)
    : mSequence(sequence), mDomainUser(credentials), mHalvexUser(serverLink) {}

// Checks run only in builds with RAVELO_SEQUENCE_CHECKS, and a null checker skips them; otherwise
// |caller| is cast to void so that it counts as used.
void CUser::CheckSequence(platform::SourceLocation caller) const {
#if RAVELO_SEQUENCE_CHECKS
  if (mSequence != nullptr) {
    mSequence->Check(caller);
  }
#else
  static_cast<void>(caller);
#endif
}

bool CUser::AuthenticateHalvexUser(CString& logonId,
                                   CString& password,
                                   int32_t level,
                                   bool& standAlone,
                                   bool& nameChanged,
                                   CString& message) {
  CheckSequence();
  // On success the message keeps the server's text, or the caller's own text when stand-alone,
  // without the prefix.
  if (mHalvexUser.Authenticate(logonId, password, level, standAlone, nameChanged, message)) {
    return true;
  }
  mHalvexUser.Clear();
  // Every failure is prefixed, including the empty-logon-id text.
  message = CString(session_text::kHalvexPrefix) + message;
  return false;
}

bool CUser::AuthenticateDomainUser(const char* logonId,
                                   const char* password,
                                   const char* domain,
                                   bool administrator,
                                   CString& message) {
  CheckSequence();
  return administrator ? mDomainUser.AuthenticateAdministrator(logonId, password, domain, message)
                       : mDomainUser.AuthenticateUser(logonId, password, domain, message);
}

// Neither member's Clear changes anything, so their order has no effect.
void CUser::Clear() {
  HXTraceScope trace("CUser::Clear", 0, kCategoryApplication);
  CheckSequence();
  mDomainUser.Clear();
  mHalvexUser.Clear();
}

// Always empty and always true, so callers never get a default domain.
bool CUser::FillDefaultDomain(CString& domain) {
  domain = CString();
  return true;
}
