#include "client/Sessions/CSessionHistorian.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/Sessions/CTransaction.h"
#include "library/hx/Misc.h"
#include "platform/time/clock.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Sessions/SessionTestSupport.h"
#include "tests/client/Utilities/fault_file_system.h"

namespace {

using session_test::CacheFileExists;
using session_test::FieldTexts;
using session_test::RequestsOf;

const COleDateTime kStart(2026, 1, 5, 8, 15, 0);

// The server takes every "sessionend" but those of the logon id "refused".
constexpr char kTakesAllButRefused[] =
    "verb sessionend\n"
    "  when 2 refused\n"
    "    status 571 \"The session cannot be recorded.\"\n"
    "  otherwise\n"
    "    status 0\n"
    "verb setpcstate\n"
    "  status 0\n";

// The connection breaks on every request (the link's one retry included).
constexpr char kServerAway[] =
    "verb sessionend\n"
    "  close\n";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The fields of a "sessionend" as they travel.
std::vector<std::string> SessionEndFields(const std::string& logon_id,
                                          bool resent,
                                          int32_t minutes = 45) {
  return {"string " + Quoted(GetShortHostName().c_str()),
          "string " + Quoted(logon_id),
          "string " + Quoted("pw-" + logon_id),
          "int32 1",
          "datetime 2026-01-05 08:15:00",
          "int32 " + std::to_string(minutes),
          "int32 4",
          "int32 0",
          std::string("int32 ") + (resent ? "1" : "0"),
          "int32 321",
          "int32 0"};
}

std::vector<std::string> SentLogonIds(const test_server::TestServer& server) {
  std::vector<std::string> ids;
  for (const auto& request : RequestsOf(server, "sessionend")) {
    ids.push_back(request.fields.at(1).text);
  }
  return ids;
}

std::vector<std::string> StoredLogonIds(CSessionHistorian& historian) {
  std::vector<std::string> ids;
  for (const CTransaction& t : historian.GetTransactions().GetTransactions()) {
    ids.push_back(t.mLogonId.c_str());
  }
  return ids;
}

class CSessionHistorianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    session_test::MakeCacheFolder();
    ASSERT_TRUE(link_.started());
  }

  // A scheduled session of |logon_id| that ran 45 minutes.
  void End(CSessionHistorian& historian, const std::string& logon_id) {
    historian.AddTransaction(logon_id.c_str(), ("pw-" + logon_id).c_str(), true, kStart, 45, 4, 0,
                             321, false);
  }
  void Checkpoint(CSessionHistorian& historian, const std::string& logon_id) {
    historian.SaveCurrentSession(logon_id.c_str(), ("pw-" + logon_id).c_str(), true, kStart, 12, 4,
                                 0, 321, false);
  }
  // Any exchange that gets through, as the state report's would, so the
  // link holds a live connection again.
  void Reconnect() { link_.client()->SetClientState(1); }

  platform::ScopedManualClock clock_;
  config_test::ServerLink link_{kTakesAllButRefused};
};

TEST_F(CSessionHistorianTest, AFinishedSessionIsSentAtOnceWithItsFields) {
  session_test::LogCapture log;
  CSessionHistorian historian(link_.client());
  End(historian, "patron1");

  const auto sent = RequestsOf(link_.server(), "sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FieldTexts(sent[0]), SessionEndFields("patron1", false));
  EXPECT_EQ(historian.GetTransactions().GetCount(), 0);
  EXPECT_FALSE(CacheFileExists(CTransactionList::kFileName));
  EXPECT_TRUE(log.Contains("CSessionHistorian::Add - Sent Following Transaction:"));
  EXPECT_TRUE(log.Contains("Logon Id         : patron1"));
  EXPECT_TRUE(log.Contains("Password         : *** Hidden ***"));
  EXPECT_TRUE(log.Contains("Duration         : 45 minutes"));
  EXPECT_TRUE(log.Contains("Session End Type : 0"));
  EXPECT_FALSE(log.Contains("pw-patron1"));
}

TEST_F(CSessionHistorianTest, WithTheServerAwayItIsStoredOnceAndResentLater) {
  link_.UseScenario(kServerAway);
  CSessionHistorian historian(link_.client());
  End(historian, "patron1");
  EXPECT_EQ(StoredLogonIds(historian), std::vector<std::string>{"patron1"});
  EXPECT_TRUE(CacheFileExists(CTransactionList::kFileName));

  // Without a live connection a pass sends nothing.
  link_.server().ClearRequests();
  historian.SendTransactionToServer();
  EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());

  clock_->AdvanceSeconds(60);
  link_.UseScenario(kTakesAllButRefused);
  Reconnect();
  historian.SendTransactionToServer();
  const auto resent = RequestsOf(link_.server(), "sessionend");
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(FieldTexts(resent[0]), SessionEndFields("patron1", true));
  EXPECT_TRUE(StoredLogonIds(historian).empty());
  // And a restarted daemon finds nothing left to send.
  CSessionHistorian restarted(link_.client());
  EXPECT_EQ(restarted.GetTransactions().GetCount(), 0);
}

TEST_F(CSessionHistorianTest, ARefusedTransactionDoesNotBlockAnOlderOne) {
  link_.UseScenario(kServerAway);
  CSessionHistorian historian(link_.client());
  End(historian, "older");
  clock_->AdvanceSeconds(30);
  End(historian, "refused");
  ASSERT_EQ(StoredLogonIds(historian), (std::vector<std::string>{"older", "refused"}));

  link_.UseScenario(kTakesAllButRefused);
  Reconnect();
  link_.server().ClearRequests();
  historian.SendTransactionToServer();
  // Newest first, each once.
  EXPECT_EQ(SentLogonIds(link_.server()), (std::vector<std::string>{"refused", "older"}));
  EXPECT_EQ(StoredLogonIds(historian), std::vector<std::string>{"refused"});

  // The next pass tries the refused one again, once.
  link_.server().ClearRequests();
  historian.SendTransactionToServer();
  EXPECT_EQ(SentLogonIds(link_.server()), std::vector<std::string>{"refused"});
}

// Two stored sessions created in the same second, the newer refused and the
// older taken: the pass removes the one the server took, so neither is lost
// nor sent again.
TEST_F(CSessionHistorianTest, EqualCreationTimesLoseAndDuplicateNothing) {
  link_.UseScenario(kServerAway);
  CSessionHistorian historian(link_.client());
  End(historian, "older");
  End(historian, "refused");
  ASSERT_EQ(StoredLogonIds(historian), (std::vector<std::string>{"older", "refused"}));

  link_.UseScenario(kTakesAllButRefused);
  Reconnect();
  link_.server().ClearRequests();
  historian.SendTransactionToServer();
  EXPECT_EQ(SentLogonIds(link_.server()), (std::vector<std::string>{"refused", "older"}));
  EXPECT_EQ(StoredLogonIds(historian), std::vector<std::string>{"refused"});
  CSessionHistorian restarted(link_.client());
  EXPECT_EQ(StoredLogonIds(restarted), std::vector<std::string>{"refused"});

  link_.server().ClearRequests();
  historian.SendTransactionToServer();
  EXPECT_EQ(SentLogonIds(link_.server()), std::vector<std::string>{"refused"});
}

TEST_F(CSessionHistorianTest, ACheckpointPresentAtStartIsSentOnceAndDeleted) {
  {
    CSessionHistorian previousRun(link_.client());
    Checkpoint(previousRun, "patron1");
  }
  ASSERT_TRUE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  link_.server().ClearRequests();

  CSessionHistorian historian(link_.client());
  historian.RecoverCurrentSession(false);
  const auto sent = RequestsOf(link_.server(), "sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FieldTexts(sent[0]), SessionEndFields("patron1", false, 12));
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));

  CSessionHistorian nextRun(link_.client());
  nextRun.RecoverCurrentSession(false);
  EXPECT_EQ(RequestsOf(link_.server(), "sessionend").size(), 1u);
}

TEST_F(CSessionHistorianTest, ACheckpointBesideARecoveredSessionIsDeletedUnsent) {
  CSessionHistorian historian(link_.client());
  Checkpoint(historian, "patron1");
  link_.server().ClearRequests();

  historian.RecoverCurrentSession(true);
  EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  EXPECT_EQ(historian.GetTransactions().GetCount(), 0);
}

TEST_F(CSessionHistorianTest, ACheckpointThatCannotBeSentIsStoredAndStillDeleted) {
  CSessionHistorian historian(link_.client());
  Checkpoint(historian, "patron1");
  link_.UseScenario(kServerAway);

  historian.RecoverCurrentSession(false);
  EXPECT_EQ(StoredLogonIds(historian), std::vector<std::string>{"patron1"});
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
}

TEST_F(CSessionHistorianTest, ANormalEndDeletesTheCheckpoint) {
  CSessionHistorian historian(link_.client());
  Checkpoint(historian, "patron1");
  historian.DeleteCurrentSession();
  link_.server().ClearRequests();

  historian.RecoverCurrentSession(false);
  EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());
}

TEST_F(CSessionHistorianTest, ADamagedCheckpointSendsNothing) {
  session_test::WriteRecord(CSessionHistorian::kCurrentSessionFileName, [](RVMemoryFile& archive) {
    archive.WriteInt32(45);  // the rest of the record is missing
  });
  link_.server().ClearRequests();
  CSessionHistorian historian(link_.client());
  historian.RecoverCurrentSession(false);
  EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());
  EXPECT_EQ(historian.GetTransactions().GetCount(), 0);
}

}  // namespace

namespace {

CTransaction EndOf(const std::string& logon_id) {
  return CTransaction(45, false, logon_id.c_str(), ("pw-" + logon_id).c_str(), true, 321, 4, 0,
                      kStart);
}

TEST_F(CSessionHistorianTest, AnEndIsStoredBeforeItsSessionIsClearedAndSentOnlyAfter) {
  CSessionHistorian historian(link_.client());
  Checkpoint(historian, "patron1");
  link_.server().ClearRequests();
  bool cleared = false;
  historian.EndSession(EndOf("patron1"), [&] {
    // On disk already, the checkpoint gone, and not yet at the server: a
    // pass meanwhile leaves it alone.
    EXPECT_TRUE(CacheFileExists(CTransactionList::kFileName));
    EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
    Reconnect();
    historian.SendTransactionToServer();
    EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());
    cleared = true;
  });
  EXPECT_TRUE(cleared);
  const auto sent = RequestsOf(link_.server(), "sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FieldTexts(sent[0]), SessionEndFields("patron1", false));
  EXPECT_EQ(historian.GetTransactions().GetCount(), 0);
}

TEST_F(CSessionHistorianTest, AStoredEndOutranksTheCheckpointAndGoesAgainMarkedResent) {
  link_.UseScenario(kServerAway);
  {
    // Killed after the end was stored: its checkpoint is still there.
    CSessionHistorian previousRun(link_.client());
    Checkpoint(previousRun, "patron1");
    previousRun.GetTransactions().AddTransaction(EndOf("patron1"));
  }
  link_.UseScenario(kTakesAllButRefused);
  link_.server().ClearRequests();
  CSessionHistorian historian(link_.client());
  EXPECT_TRUE(historian.HoldsEndOf("patron1", kStart, 321, 4));
  EXPECT_FALSE(historian.HoldsEndOf("patron2", kStart, 321, 4));
  historian.RecoverCurrentSession(false);
  EXPECT_TRUE(RequestsOf(link_.server(), "sessionend").empty());
  EXPECT_FALSE(CacheFileExists(CSessionHistorian::kCurrentSessionFileName));
  Reconnect();
  historian.SendTransactionToServer();
  const auto sent = RequestsOf(link_.server(), "sessionend");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FieldTexts(sent[0]), SessionEndFields("patron1", true));
}

}  // namespace

namespace {

// A kill at each file operation of the start's checkpoint report: the next
// start sends it again only as a resend, never a second time unmarked.
TEST_F(CSessionHistorianTest, AKillWhileTheCheckpointIsReportedNeverReportsItTwiceUnmarked) {
  // The start reports the checkpoint, the disk stopping at file operation
  // |stop_at| as if killed there; a kill before the send means the server
  // never had it (it is away for that start). Gives the file operations.
  auto reportKilledAt = [&](int stop_at, bool reached_server) {
    session_test::MakeCacheFolder();
    {
      CSessionHistorian previousRun(link_.client());
      Checkpoint(previousRun, "patron1");
    }
    link_.UseScenario(reached_server ? kTakesAllButRefused : kServerAway);
    ravelo_test::FaultFileSystem files;
    files.StopAt(stop_at);
    {
      CSessionHistorian historian(link_.client());
      historian.RecoverCurrentSession(false);
    }
    // Whatever that start sent is behind us; the restart's sends count.
    link_.server().ClearRequests();
    return static_cast<int>(files.calls().size());
  };
  const int beforeSend = reportKilledAt(1 << 20, false);
  const int all = reportKilledAt(1 << 20, true);
  for (int stop_at = 0; stop_at <= all; ++stop_at) {
    SCOPED_TRACE("killed at file operation " + std::to_string(stop_at));
    const bool reachedServer = stop_at >= beforeSend;
    reportKilledAt(stop_at, reachedServer);
    link_.UseScenario(kTakesAllButRefused);
    CSessionHistorian restart(link_.client());
    restart.RecoverCurrentSession(false);
    Reconnect();
    restart.SendTransactionToServer();
    const auto sent = RequestsOf(link_.server(), "sessionend");
    if (reachedServer) {
      // The server had it: the restart sends it again only marked resent.
      for (const auto& end : sent) {
        EXPECT_EQ(FieldTexts(end), SessionEndFields("patron1", true, 12));
      }
      EXPECT_LE(sent.size(), 1u);
    } else {
      // The server never had it: it goes once, marked or not.
      EXPECT_EQ(sent.size(), 1u);
    }
  }
}

}  // namespace
