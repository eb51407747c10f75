/*
 * Checks recovered_logon::CheckHolder against a table of log-on attempts on a recovered
 * reservation stored as "patron7", which was typed as "Patron7 ". Each case supplies the typed id,
 * the log-on id, the password and the stand-alone flag. A case is expected to be accepted exactly
 * when its refusal id is 0, and a refused case must fill the message with that id's loaded string.
 * The cases show the names matched without regard to case against either stored form, and the
 * stored password compared with case only when stand-alone.
 */
#include "client/Sessions/SessionStates/LogonRoads/RecoveredLogon.h"

#include <gtest/gtest.h>

#include "client/ReservationRecord/CReservation.h"
#include "client/Sessions/SessionTexts.h"
#include "library/hx/Misc.h"
#include "tests/client/Comms/CommsTestUtil.h"

namespace {

// A recovered session of "patron7", typed at its log-on as "Patron7 ".
CReservation Recovered() {
  CReservation r;
  r.mRecovered = true;
  r.mLogonId = "patron7";
  r.mTypedLogonId = "Patron7 ";
  r.mPassword = "Secret";
  return r;
}

struct HolderCase {
  const char* what;
  const char* typed;
  const char* logonId;
  const char* password;
  bool standalone;
  uint32_t refusal;  // 0: accepted
};

TEST(RecoveredLogonTest, OnlyTheHolderResumesAndWithoutTheServerOnlyWithTheStoredPassword) {
  comms_test::InstallIdStringLoader();
  const HolderCase cases[] = {
      {"the logon id", "x", "PATRON7", "other", false, 0},
      {"the id as typed", "patron7 ", "someone", "other", false, 0},
      {"the logon id against the id as typed", "nobody", "Patron7 ", "other", false, 0},
      {"another user", "patron8", "patron8", "Secret", false,
       session_text::kReservedForDifferentUser},
      {"empty names name nobody", "", "", "Secret", false, session_text::kReservedForDifferentUser},
      {"stand-alone, the stored password", "patron7", "patron7", "Secret", true, 0},
      {"stand-alone, the password's case counts", "patron7", "patron7", "secret", true,
       session_text::kInvalidLogonIdOrPassword},
      {"stand-alone, another user is told so first", "patron8", "patron8", "wrong", true,
       session_text::kReservedForDifferentUser},
  };
  for (const HolderCase& c : cases) {
    // The message starts as a sentinel so the check can show that an accepted log-on leaves it
    // unchanged.
    CString message = "untouched";
    const bool accepted = recovered_logon::CheckHolder(Recovered(), c.typed, c.logonId, c.password,
                                                       c.standalone, message);
    EXPECT_EQ(accepted, c.refusal == 0) << c.what;
    EXPECT_EQ(message, c.refusal == 0 ? CString("untouched") : LoadString(c.refusal)) << c.what;
  }
}

}  // namespace
