/*
 * Checks RVSingleServer::VerbToCode against a table. Each of the thirteen server verbs, in
 * lowercase, must give its kVerb code. Case variants, a trailing space, a bare prefix, the
 * client's own verbs and the empty string must all give kVerbUnknown.
 */
#include "client/Comms/RVSingleServer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "client/Comms/RVVerbHandler.h"

namespace {

TEST(RVSingleServerTest, VerbTextsMapToTheirCodesExactly) {
  const struct {
    const char* verb;
    uint32_t code;
  } cases[] = {
      {"cancelsession", kVerbCancelSession},
      {"changecontrol", kVerbChangeControl},
      {"changeduration", kVerbChangeDuration},
      {"enablecomputer", kVerbEnableComputer},
      {"newblockreservation", kVerbNewBlockReservation},
      {"deleteblockreservation", kVerbDeleteBlockReservation},
      {"queuereservation", kVerbQueueReservation},
      {"queuestate", kVerbQueueState},
      {"quotachanged", kVerbQuotaChanged},
      {"scheduledreservation", kVerbScheduledReservation},
      {"sendmessage", kVerbSendMessage},
      {"servercontact", kVerbServerContact},
      {"startup", kVerbStartup},
      // Letter case counts; near misses and the client's own verbs are
      // unknown here.
      {"CancelSession", kVerbUnknown},
      {"STARTUP", kVerbUnknown},
      {"cancelsession ", kVerbUnknown},
      {"cancel", kVerbUnknown},
      {"setpcstate", kVerbUnknown},
      {"CONNECT", kVerbUnknown},
      {"", kVerbUnknown},
  };
  // The failure message quotes the verb, so a trailing space or an empty string is visible in the
  // output.
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, RVSingleServer::VerbToCode(c.verb)) << '"' << c.verb << '"';
  }
}

}  // namespace
