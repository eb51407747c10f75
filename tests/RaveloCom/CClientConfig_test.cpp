/*
 * Tests the client-configuration record: its defaults, how it reads a getclientconfig reply served
 * by a scripted test server, and how it writes one back. WireFields lists the 33 reply fields in
 * wire order, and Reply wraps a list in a script whose status is 0. The ServerTest fixture's
 * StartServer starts the server with a first script, and UseScenario swaps the script for later
 * fetches on the same connection. Fetch asks the server for one record. The encode tests skip the
 * server and decode the written packet into comparable field lines.
 */
#include "library/RaveloCom/CClientConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "tests/RaveloCom/RaveloComTestUtil.h"
#include "tools/testing/test_server/field.h"

namespace {

using Config = HXComRVClient::CClientConfig;
using ravelocom_test::FieldLines;
using ravelocom_test::ServerTest;

// The configuration reply's fields in the order they travel, each with a
// value no other field has, so a field read from the wrong position shows.
const std::vector<std::string>& WireFields() {
  // Built once and returned by reference, so tests copy it before changing an entry. Index i holds
  // wire field i+1 as numbered in the comments: fields[24] is field 25, active.
  static const std::vector<std::string> fields = {
      "string \"Display\"",            // 1 display name
      "string \"Type\"",               // 2 type name
      "string \"Third\"",              // 3 third text
      "string \"/startup.sh\"",        // 4 startup file
      "string scrambled \"netuser\"",  // 5 network logon id
      "string scrambled \"netpass\"",  // 6 network password
      "string \"Group\"",              // 7 group name
      "int32 108",                     // 8 max duration
      "int32 109",                     // 9 security buttons
      "int32 110",                     // 10 reservation types
      "int32 111",                     // 11 min scheduled period
      "int32 112",                     // 12 max scheduled period
      "int32 113",                     // 13 max scheduled reservations
      "int32 114",                     // 14 scheduled time-out
      "int32 115",                     // 15 queue time-out
      "int32 116",                     // 16 idle time-out
      "int32 117",                     // 17 logon time-out
      "int32 118",                     // 18 logon type
      "int32 119",                     // 19 early mark
      "int32 120",                     // 20 critical mark
      "uint8 1",                       // 21 stand-alone allowed
      "uint8 0",                       // 22 startup to be used
      "uint8 1",                       // 23 group permission
      "uint8 0",                       // 24 type permission
      "uint8 1",                       // 25 active
      "string \"Branch\"",             // 26 branch name
      "int32 127",                     // 27 lock time-out
      "uint8 1",                       // 28 reboot on logoff
      "int32 5",                       // 29 config flags
      "uint32 4000000130",             // 30 startup notice checksum
      "uint32 131",                    // 31 access time checksum
      "int32 132",                     // 32 power off
      "uint32 133",                    // 33 prompts checksum
  };
  return fields;
}

// Writes one item per line; other tests pass the same script format with "; " between items.
std::string Reply(const std::vector<std::string>& fields) {
  std::string text = "verb getclientconfig\nstatus 0\n";
  for (const std::string& field : fields) {
    text += field + "\n";
  }
  return text;
}

// What a record holds when no field was read: empty strings, zero numbers, false flags, and -1 for
// mPowerOff. It is used after the constructor and after a refused status.
void ExpectDefaults(const Config& c) {
  EXPECT_STREQ("", c.mDisplayName.c_str());
  EXPECT_STREQ("", c.mTypeName.c_str());
  EXPECT_STREQ("", c.mGroupName.c_str());
  EXPECT_STREQ("", c.mThirdText.c_str());
  EXPECT_STREQ("", c.mStartupFile.c_str());
  EXPECT_STREQ("", c.mNetworkLogonId.c_str());
  EXPECT_STREQ("", c.mNetworkPassword.c_str());
  EXPECT_EQ(0, c.mMaxDuration);
  EXPECT_EQ(0, c.mSecurityButtons);
  EXPECT_EQ(0, c.mReservationTypes);
  EXPECT_EQ(0, c.mMinScheduledPeriod);
  EXPECT_EQ(0, c.mMaxScheduledPeriod);
  EXPECT_EQ(0, c.mMaxScheduledReservations);
  EXPECT_EQ(0, c.mScheduledTimeout);
  EXPECT_EQ(0, c.mQueueTimeout);
  EXPECT_EQ(0, c.mIdleTimeout);
  EXPECT_EQ(0, c.mLogonTimeout);
  EXPECT_EQ(0, c.mLogonType);
  EXPECT_EQ(0, c.mEarlyMark);
  EXPECT_EQ(0, c.mCriticalMark);
  EXPECT_FALSE(c.mStandaloneAllowed);
  EXPECT_FALSE(c.mStartupToBeUsed);
  EXPECT_FALSE(c.mGroupPermission);
  EXPECT_FALSE(c.mTypePermission);
  EXPECT_FALSE(c.mActive);
  EXPECT_EQ(0, c.mLockTimeout);
  EXPECT_STREQ("", c.mBranchName.c_str());
  EXPECT_FALSE(c.mRebootOnLogoff);
  EXPECT_EQ(0, c.mConfigFlags);
  EXPECT_EQ(0u, c.mStartupNoticeCrc);
  EXPECT_EQ(0u, c.mAccessTimeCrc);
  EXPECT_EQ(-1, c.mPowerOff);
  EXPECT_EQ(0u, c.mPromptsCrc);
}

class ClientConfigTest : public ServerTest {
 protected:
  // A fresh Config on each call, so every fetch starts from the defaults; an exception from
  // GetClientConfig reaches the test uncaught.
  Config Fetch() {
    Config config;
    client_->GetClientConfig("PC-01", 8, &config);
    return config;
  }
};

TEST(ClientConfigDefaultsTest, ConstructorSetsTheDefaults) {
  Config config;
  EXPECT_EQ(0, config.mResult);
  EXPECT_STREQ("", config.mMessage.c_str());
  ExpectDefaults(config);
}

// Every field has a distinct value, so a field read from another position fails its own check.
TEST_F(ClientConfigTest, ReadsEveryFieldFromItsReplyPosition) {
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(WireFields())));
  const Config c = Fetch();
  EXPECT_EQ(0, c.mResult);
  EXPECT_STREQ("", c.mMessage.c_str());
  EXPECT_STREQ("Display", c.mDisplayName.c_str());
  EXPECT_STREQ("Type", c.mTypeName.c_str());
  EXPECT_STREQ("Third", c.mThirdText.c_str());
  EXPECT_STREQ("/startup.sh", c.mStartupFile.c_str());
  EXPECT_STREQ("netuser", c.mNetworkLogonId.c_str());
  EXPECT_STREQ("netpass", c.mNetworkPassword.c_str());
  EXPECT_STREQ("Group", c.mGroupName.c_str());
  EXPECT_EQ(108, c.mMaxDuration);
  EXPECT_EQ(109, c.mSecurityButtons);
  EXPECT_EQ(110, c.mReservationTypes);
  EXPECT_EQ(111, c.mMinScheduledPeriod);
  EXPECT_EQ(112, c.mMaxScheduledPeriod);
  EXPECT_EQ(113, c.mMaxScheduledReservations);
  EXPECT_EQ(114, c.mScheduledTimeout);
  EXPECT_EQ(115, c.mQueueTimeout);
  EXPECT_EQ(116, c.mIdleTimeout);
  EXPECT_EQ(117, c.mLogonTimeout);
  EXPECT_EQ(118, c.mLogonType);
  EXPECT_EQ(119, c.mEarlyMark);
  EXPECT_EQ(120, c.mCriticalMark);
  EXPECT_TRUE(c.mStandaloneAllowed);
  EXPECT_FALSE(c.mStartupToBeUsed);
  EXPECT_TRUE(c.mGroupPermission);
  EXPECT_FALSE(c.mTypePermission);
  EXPECT_TRUE(c.mActive);
  EXPECT_STREQ("Branch", c.mBranchName.c_str());
  EXPECT_EQ(127, c.mLockTimeout);
  EXPECT_TRUE(c.mRebootOnLogoff);
  // The wire sends 5, and this line requires that value to equal the two named flags together.
  EXPECT_EQ(Config::kExpressLogonAllowed | Config::kLibrarianLogonAllowed, c.mConfigFlags);
  // The value is above INT32_MAX (2147483647), so reading it as signed 32-bit would give a
  // negative number and fail here.
  EXPECT_EQ(4000000130u, c.mStartupNoticeCrc);
  EXPECT_EQ(131u, c.mAccessTimeCrc);
  EXPECT_EQ(132, c.mPowerOff);
  EXPECT_EQ(133u, c.mPromptsCrc);
}

// A non-zero status takes the following string as the message, and no configuration field is read
// after it.
TEST_F(ClientConfigTest, WrongServerStatusKeepsTheMessageAndTheDefaults) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getclientconfig; status 515 \"10.1.1.9\""));
  const Config c = Fetch();
  EXPECT_EQ(515, c.mResult);
  EXPECT_STREQ("10.1.1.9", c.mMessage.c_str());
  ExpectDefaults(c);
}

TEST_F(ClientConfigTest, NullMessageGivesTheEmptyText) {
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getclientconfig; status 514; null string"));
  const Config c = Fetch();
  EXPECT_EQ(514, c.mResult);
  EXPECT_STREQ("", c.mMessage.c_str());
  ExpectDefaults(c);
}

// The "reply" line is followed by a null int32 where the status goes; the record takes it as 0 and
// reads all 33 fields.
TEST_F(ClientConfigTest, NullStatusCountsAsZeroAndTheFieldsAreRead) {
  std::string text = "verb getclientconfig\nreply\nnull int32\n";
  for (const std::string& field : WireFields()) {
    text += field + "\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartServer(text));
  const Config c = Fetch();
  EXPECT_EQ(0, c.mResult);
  EXPECT_STREQ("Display", c.mDisplayName.c_str());
  EXPECT_EQ(133u, c.mPromptsCrc);
}

// A flag is true exactly when its byte is 1.
TEST_F(ClientConfigTest, FlagIsTrueOnlyForOne) {
  // One server serves every case; each pass installs its own script through UseScenario.
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(WireFields())));
  const struct {
    int value;
    bool expected;
  } cases[] = {{0, false}, {1, true}, {2, false}, {255, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> fields = WireFields();
    // Index 24 is wire field 25 (active) and index 20 is field 21 (stand-alone allowed). A byte of
    // 2 or 255 must read as false, not as any non-zero value.
    fields[24] = "uint8 " + std::to_string(c.value);  // active
    fields[20] = "uint8 " + std::to_string(c.value);  // stand-alone allowed
    UseScenario(Reply(fields));
    const Config config = Fetch();
    EXPECT_EQ(c.expected, config.mActive);
    EXPECT_EQ(c.expected, config.mStandaloneAllowed);
  }
}

// A null in any position refuses the record with the family's exception.
TEST_F(ClientConfigTest, NullFieldAnywhereRefusesTheRecord) {
  // Each pass nulls one position with that field's own type, so only the null can cause the
  // refusal.
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(WireFields())));
  for (size_t i = 0; i < WireFields().size(); ++i) {
    SCOPED_TRACE(WireFields()[i]);
    std::vector<std::string> fields = WireFields();
    // The type is the first word: "string scrambled \"netuser\"" gives "string", so the line
    // becomes "null string".
    const std::string type = fields[i].substr(0, fields[i].find(' '));
    fields[i] = "null " + type;
    UseScenario(Reply(fields));
    // Acceptance fails the test, and so does a refusal raised as HXComDecodeException. Any other
    // HXComException passes only if its text mentions null.
    try {
      Fetch();
      ADD_FAILURE() << "record accepted";
    } catch (const HXComDecodeException& e) {
      ADD_FAILURE() << "refused as a type mismatch: " << e.GetMessageText();
    } catch (const HXComException& e) {
      EXPECT_NE(nullptr, strstr(e.GetMessageText(), "null")) << e.GetMessageText();
    }
  }
  // The connection stays usable after every refusal.
  UseScenario(Reply(WireFields()));
  EXPECT_STREQ("Display", Fetch().mDisplayName.c_str());
}

TEST_F(ClientConfigTest, FieldOfAnotherTypeOrMissingFieldIsRefused) {
  std::vector<std::string> fields = WireFields();
  // Index 7 is wire field 8, which is int32; a uint8 in its place must be refused as a decode
  // error.
  fields[7] = "uint8 1";  // max duration is an Int32
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(fields)));
  EXPECT_THROW(Fetch(), HXComDecodeException);

  fields = WireFields();
  // Drops the last field, the prompts checksum, so the reply ends one field early; that is refused
  // with a packet exception instead.
  fields.pop_back();
  UseScenario(Reply(fields));
  EXPECT_THROW(Fetch(), HXComPacketException);
}

// Encode writes the same positions and types, the network logon id and
// password scrambled.
TEST(ClientConfigEncodeTest, WritesTheReplyPositionsWithTheirTypes) {
  // Set to the same values WireFields sends. mStartupToBeUsed and mTypePermission keep their
  // default false, matching the "uint8 0" entries.
  Config c;
  c.mDisplayName = "Display";
  c.mTypeName = "Type";
  c.mThirdText = "Third";
  c.mStartupFile = "/startup.sh";
  c.mNetworkLogonId = "netuser";
  c.mNetworkPassword = "netpass";
  c.mGroupName = "Group";
  c.mMaxDuration = 108;
  c.mSecurityButtons = 109;
  c.mReservationTypes = 110;
  c.mMinScheduledPeriod = 111;
  c.mMaxScheduledPeriod = 112;
  c.mMaxScheduledReservations = 113;
  c.mScheduledTimeout = 114;
  c.mQueueTimeout = 115;
  c.mIdleTimeout = 116;
  c.mLogonTimeout = 117;
  c.mLogonType = 118;
  c.mEarlyMark = 119;
  c.mCriticalMark = 120;
  c.mStandaloneAllowed = true;
  c.mGroupPermission = true;
  c.mActive = true;
  c.mBranchName = "Branch";
  c.mLockTimeout = 127;
  c.mRebootOnLogoff = true;
  c.mConfigFlags = 5;
  c.mStartupNoticeCrc = 4000000130u;
  c.mAccessTimeCrc = 131;
  c.mPowerOff = 132;
  c.mPromptsCrc = 133;

  HXComEncodePacket packet("getclientconfig", 7);
  c.Encode(packet);
  // Decodes the encoder's own bytes, so the check covers the encoded packet without a server in
  // between.
  HXComDecodePacket decoded(packet.GetPacketData(false, nullptr));
  std::vector<test_server::Field> fields;
  test_server::DecodeRemainingFields(&decoded, &fields);

  // The encoder writes the status ahead of the fields: int32 0, from the default mResult. Each
  // WireFields entry is then parsed and formatted the way the server side builds its fields, so a
  // wrong position, type or missing scrambling breaks the comparison.
  std::vector<std::string> expected = {"field 5 0 int32 0"};
  for (const std::string& field : WireFields()) {
    std::vector<test_server::Field> one;
    std::string error;
    ASSERT_TRUE(test_server::ParseFields(field, "expected", &one, &error)) << error;
    expected.push_back(test_server::FieldLine(one[0]));
  }
  EXPECT_EQ(expected, FieldLines(fields));

  // And reads back as it was written.
  HXComDecodePacket again(packet.GetPacketData(false, nullptr));
  Config copy;
  copy.Decode(again);
  EXPECT_STREQ("netpass", copy.mNetworkPassword.c_str());
  EXPECT_EQ(133u, copy.mPromptsCrc);
}

// With a non-zero status only the status and the message are written; mDisplayName is set so that
// a field leaking into the packet would show up in the comparison.
TEST(ClientConfigEncodeTest, StatusOtherThanZeroWritesTheMessageOnly) {
  Config c;
  c.mResult = 515;
  c.mMessage = "10.1.1.9";
  c.mDisplayName = "not sent";
  HXComEncodePacket packet("getclientconfig", 7);
  c.Encode(packet);
  HXComDecodePacket decoded(packet.GetPacketData(false, nullptr));
  std::vector<test_server::Field> fields;
  test_server::DecodeRemainingFields(&decoded, &fields);
  EXPECT_EQ((std::vector<std::string>{"field 5 0 int32 515", "field 10 0 string \"10.1.1.9\""}),
            FieldLines(fields));
}

}  // namespace
