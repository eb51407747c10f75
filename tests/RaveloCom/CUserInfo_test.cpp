/*
 * Tests that a user-info reply is read as three records in sequence (the user's eleven fields, a
 * reservation record, then a quota record) by scripting the test server with reply text built from
 * field lists and fetching through the request client. Each nested record starts with its own
 * status: a status other than zero keeps that record's defaults and reads only a message, while a
 * null in any value field refuses the whole reply with an error naming the null. The same field
 * lists serve as the expected wire form in the encode test, so changing the field order means
 * updating these lists together with both the decoder and the encoder.
 */
#include "library/RaveloCom/CUserInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/mfc/COleDateTime.h"
#include "tests/RaveloCom/RaveloComTestUtil.h"
#include "tools/testing/test_server/field.h"

namespace {

using UserInfo = HXComRVClient::CUserInfo;
using ravelocom_test::FieldLines;
using ravelocom_test::ServerTest;

// The user's eleven fields in the order they travel, each value its own.
const std::vector<std::string>& UserFields() {
  // Built once and returned by reference; callers that need a changed list take a copy, as the
  // nulled lambda does by taking its argument by value. Every value differs from the others, so a
  // field read into the wrong member fails its own check.
  static const std::vector<std::string> fields = {
      "string \"First\"",    // 1
      "string \"Last\"",     // 2
      "string \"Alias\"",    // 3
      "string \"Info\"",     // 4
      "string \"Startup\"",  // 5
      "string \"NetUser\"",  // 6
      "string \"NetPass\"",  // 7
      "uint8 1",             // 8 group permission
      "uint8 0",             // 9 type permission
      "int32 210",           // 10 finished reservations
      "uint8 1",             // 11 express
  };
  return fields;
}

// The reservation record: status, id, duration, text, start.
const std::vector<std::string>& ReservationFields() {
  // Position 0 is the record's status, so the values start at index 1; 301 and 302 cannot be
  // confused with each other or with any quota value.
  static const std::vector<std::string> fields = {
      "int32 0", "int32 301", "int32 302", "string \"Booked\"", "datetime 2026-01-05 14:15:16",
  };
  return fields;
}

// The quota record: status, then sixteen fields in reply-position order.
const std::vector<std::string>& QuotaFields() {
  // Each integer is 400 plus its position, so a misread shows where it came from. For example, 406
  // sits at position 6 and must land in mMaxSessions. Positions 11, 13 and 14 hold texts instead
  // of 411, 413 and 414.
  static const std::vector<std::string> fields = {
      "int32 0",
      "int32 401",         // 1 queued reservations
      "int32 402",         // 2 finished sessions
      "int32 403",         // 3 finished minutes
      "int32 404",         // 4 active sessions
      "int32 405",         // 5 active minutes
      "int32 406",         // 6 max sessions
      "int32 407",         // 7 max minutes
      "int32 408",         // 8 queued minutes
      "int32 409",         // 9 scheduled reservations
      "int32 410",         // 10 scheduled minutes
      "string \"Text1\"",  // 11
      "int32 412",         // 12 waiting logon
      "string \"Text2\"",  // 13
      "string \"Text3\"",  // 14
      "int32 415",         // 15 total scheduled reservations
      "int32 416",         // 16 max scheduled reservations
  };
  return fields;
}

// Gives the scenario text for one getuserinfo reply. The "status 0" line is the user record's
// status, followed by the user, reservation and quota fields, one per line in that order. Passing
// an empty list leaves that record out entirely, so the reply ends early.
std::string Reply(const std::vector<std::string>& user,
                  const std::vector<std::string>& reservation,
                  const std::vector<std::string>& quotas) {
  std::string text = "verb getuserinfo\nstatus 0\n";
  for (const auto* list : {&user, &reservation, &quotas}) {
    for (const std::string& field : *list) {
      text += field + "\n";
    }
  }
  return text;
}

class UserInfoTest : public ServerTest {
 protected:
  // Sends the same request every time. Decode failures are not caught here; they reach the caller,
  // which is how the null and short-reply tests observe them.
  UserInfo Fetch() {
    UserInfo info;
    client_->GetUserInfo("PC-01", "patron1", 8, COleDateTime(2026, 1, 5, 9, 0, 0), &info);
    return info;
  }
};

// Checks all thirteen integers and three texts, but not mResult or mMessage. The status-one test
// sets those two while still expecting every other field to keep its zero.
void ExpectQuotaDefaults(const HXComRVClient::CQuotas& q) {
  for (int32_t value :
       {q.mQueueReservations, q.mFinishedSessions, q.mFinishedMinutes, q.mActiveSessions,
        q.mActiveMinutes, q.mMaxSessions, q.mMaxMinutes, q.mQueueMinutes, q.mScheduleReservations,
        q.mScheduleMinutes, q.mTotalScheduleReservations, q.mMaxScheduleReservations,
        q.mWaitingLogon}) {
    EXPECT_EQ(0, value);
  }
  EXPECT_STREQ("", q.mText1.c_str());
  EXPECT_STREQ("", q.mText2.c_str());
  EXPECT_STREQ("", q.mText3.c_str());
}

void ExpectReservationDefaults(const HXComRVClient::CReservationInfo& r) {
  EXPECT_EQ(0, r.mReservationId);
  EXPECT_EQ(0, r.mDuration);
  EXPECT_STREQ("", r.mText.c_str());
  // The default start time equals the zero point of the OLE date scale, that is, a COleDateTime
  // value of 0.
  EXPECT_EQ(COleDateTime(1899, 12, 30, 0, 0, 0), r.mStartTime);
}

TEST(UserInfoDefaultsTest, ConstructorsSetTheDefaults) {
  UserInfo info;
  EXPECT_EQ(0, info.mResult);
  EXPECT_FALSE(info.mGroupPermission);
  EXPECT_FALSE(info.mTypePermission);
  EXPECT_FALSE(info.mExpress);
  EXPECT_EQ(0, info.mFinishedReservations);
  ExpectQuotaDefaults(info.mQuotas);
  ExpectReservationDefaults(info.mReservationInfo);
}

TEST_F(UserInfoTest, ReadsTheUserThenTheReservationThenTheQuotas) {
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(UserFields(), ReservationFields(), QuotaFields())));
  const UserInfo info = Fetch();
  EXPECT_EQ(0, info.mResult);
  EXPECT_STREQ("First", info.mFirstName.c_str());
  EXPECT_STREQ("Last", info.mLastName.c_str());
  EXPECT_STREQ("Alias", info.mAlias.c_str());
  EXPECT_STREQ("Info", info.mUserInfoText.c_str());
  EXPECT_STREQ("Startup", info.mStartupFile.c_str());
  EXPECT_STREQ("NetUser", info.mNetworkLogonId.c_str());
  EXPECT_STREQ("NetPass", info.mNetworkPassword.c_str());
  EXPECT_TRUE(info.mGroupPermission);
  EXPECT_FALSE(info.mTypePermission);
  EXPECT_EQ(210, info.mFinishedReservations);
  EXPECT_TRUE(info.mExpress);

  const HXComRVClient::CReservationInfo& r = info.mReservationInfo;
  EXPECT_EQ(0, r.mResult);
  EXPECT_EQ(301, r.mReservationId);
  EXPECT_EQ(302, r.mDuration);
  EXPECT_STREQ("Booked", r.mText.c_str());
  EXPECT_EQ(COleDateTime(2026, 1, 5, 14, 15, 16), r.mStartTime);

  const HXComRVClient::CQuotas& q = info.mQuotas;
  EXPECT_EQ(0, q.mResult);
  EXPECT_EQ(401, q.mQueueReservations);
  EXPECT_EQ(402, q.mFinishedSessions);
  EXPECT_EQ(403, q.mFinishedMinutes);
  EXPECT_EQ(404, q.mActiveSessions);
  EXPECT_EQ(405, q.mActiveMinutes);
  EXPECT_EQ(406, q.mMaxSessions);
  EXPECT_EQ(407, q.mMaxMinutes);
  EXPECT_EQ(408, q.mQueueMinutes);
  EXPECT_EQ(409, q.mScheduleReservations);
  EXPECT_EQ(410, q.mScheduleMinutes);
  EXPECT_STREQ("Text1", q.mText1.c_str());
  EXPECT_EQ(412, q.mWaitingLogon);
  EXPECT_STREQ("Text2", q.mText2.c_str());
  EXPECT_STREQ("Text3", q.mText3.c_str());
  EXPECT_EQ(415, q.mTotalScheduleReservations);
  EXPECT_EQ(416, q.mMaxScheduleReservations);
}

// A quota record with status 1 takes its message and keeps its zeros, so
// both helpers compute from limits of 0.
TEST_F(UserInfoTest, QuotaStatusOtherThanZeroKeepsTheQuotaDefaults) {
  // The quota record is just a status of 1 and a message, with nothing after it. A reader that
  // went on to the sixteen value fields would run off the end of the reply and throw.
  ASSERT_NO_FATAL_FAILURE(
      StartServer(Reply(UserFields(), ReservationFields(), {"int32 1", "string \"No quota\""})));
  const UserInfo info = Fetch();
  EXPECT_EQ(0, info.mResult);
  EXPECT_STREQ("First", info.mFirstName.c_str());
  EXPECT_EQ(301, info.mReservationInfo.mReservationId);
  EXPECT_EQ(1, info.mQuotas.mResult);
  EXPECT_STREQ("No quota", info.mQuotas.mMessage.c_str());
  ExpectQuotaDefaults(info.mQuotas);
  EXPECT_EQ(0, info.mQuotas.GetRemainingSessions());
  EXPECT_EQ(0, info.mQuotas.GetRemainingMinutes());
}

TEST_F(UserInfoTest, ReservationStatusOtherThanZeroKeepsItsDefaultsAndTheQuotasAreRead) {
  ASSERT_NO_FATAL_FAILURE(
      StartServer(Reply(UserFields(), {"int32 564", "string \"None\""}, QuotaFields())));
  const UserInfo info = Fetch();
  EXPECT_EQ(564, info.mReservationInfo.mResult);
  EXPECT_STREQ("None", info.mReservationInfo.mMessage.c_str());
  ExpectReservationDefaults(info.mReservationInfo);
  EXPECT_EQ(406, info.mQuotas.mMaxSessions);
  EXPECT_STREQ("Text3", info.mQuotas.mText3.c_str());
}

TEST_F(UserInfoTest, UserStatusOtherThanZeroCarriesOnlyTheMessage) {
  // The reply holds only the user status and message. The fetch succeeds, which shows that the
  // reader stops there and never looks for the reservation or the quotas.
  ASSERT_NO_FATAL_FAILURE(StartServer("verb getuserinfo; status 521 \"Unknown logon id.\""));
  const UserInfo info = Fetch();
  EXPECT_EQ(521, info.mResult);
  EXPECT_STREQ("Unknown logon id.", info.mMessage.c_str());
  EXPECT_STREQ("", info.mFirstName.c_str());
  ExpectQuotaDefaults(info.mQuotas);
  ExpectReservationDefaults(info.mReservationInfo);
}

// A null anywhere, the nested records included, refuses the whole record.
TEST_F(UserInfoTest, NullFieldAnywhereRefusesTheRecord) {
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(UserFields(), ReservationFields(), QuotaFields())));
  // Keeps the type word and swaps in a null of that type. For example, "int32 301" becomes "null
  // int32" and "string \"First\"" becomes "null string".
  const auto nulled = [](std::vector<std::string> fields, size_t i) {
    fields[i] = "null " + fields[i].substr(0, fields[i].find(' '));
    return fields;
  };
  std::vector<std::string> replies;
  // The user loop starts at 0 because the user record's status is the reply's own "status 0" line
  // and is not in UserFields.
  for (size_t i = 0; i < UserFields().size(); ++i) {
    replies.push_back(Reply(nulled(UserFields(), i), ReservationFields(), QuotaFields()));
  }
  // Position 0 of the nested records is their status: a null status counts
  // as 0 and is not a refusal.
  for (size_t i = 1; i < ReservationFields().size(); ++i) {
    replies.push_back(Reply(UserFields(), nulled(ReservationFields(), i), QuotaFields()));
  }
  for (size_t i = 1; i < QuotaFields().size(); ++i) {
    replies.push_back(Reply(UserFields(), ReservationFields(), nulled(QuotaFields(), i)));
  }
  // The server keeps running and UseScenario swaps its reply between fetches, so one client goes
  // through every variant.
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    UseScenario(reply);
    // The decode exception is caught ahead of the general one, so a null misreported as a type
    // mismatch counts as a failure rather than reaching the text check.
    try {
      Fetch();
      ADD_FAILURE() << "record accepted";
    } catch (const HXComDecodeException& e) {
      ADD_FAILURE() << "refused as a type mismatch: " << e.GetMessageText();
    } catch (const HXComException& e) {
      EXPECT_NE(nullptr, strstr(e.GetMessageText(), "null")) << e.GetMessageText();
    }
  }
}

TEST_F(UserInfoTest, NullNestedStatusCountsAsZero) {
  std::vector<std::string> quotas = QuotaFields();
  // The status at position 0 is nulled. Reading 416 from the last quota field shows that the
  // reader carried on to the end.
  quotas[0] = "null int32";
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(UserFields(), ReservationFields(), quotas)));
  const UserInfo info = Fetch();
  EXPECT_EQ(0, info.mQuotas.mResult);
  EXPECT_EQ(416, info.mQuotas.mMaxScheduleReservations);
}

TEST_F(UserInfoTest, ReplyEndingBeforeTheQuotasIsRefused) {
  // The empty quota list makes the reply end right after the reservation record.
  ASSERT_NO_FATAL_FAILURE(StartServer(Reply(UserFields(), ReservationFields(), {})));
  EXPECT_THROW(Fetch(), HXComPacketException);
}

TEST(UserInfoEncodeTest, WritesWhatDecodeReads) {
  UserInfo info;
  info.mFirstName = "First";
  info.mLastName = "Last";
  info.mAlias = "Alias";
  info.mUserInfoText = "Info";
  info.mStartupFile = "Startup";
  info.mNetworkLogonId = "NetUser";
  info.mNetworkPassword = "NetPass";
  info.mGroupPermission = true;
  info.mFinishedReservations = 210;
  info.mExpress = true;
  info.mReservationInfo.mReservationId = 301;
  info.mReservationInfo.mDuration = 302;
  info.mReservationInfo.mText = "Booked";
  info.mReservationInfo.mStartTime = COleDateTime(2026, 1, 5, 14, 15, 16);
  info.mQuotas.mQueueReservations = 401;
  info.mQuotas.mFinishedSessions = 402;
  info.mQuotas.mFinishedMinutes = 403;
  info.mQuotas.mActiveSessions = 404;
  info.mQuotas.mActiveMinutes = 405;
  info.mQuotas.mMaxSessions = 406;
  info.mQuotas.mMaxMinutes = 407;
  info.mQuotas.mQueueMinutes = 408;
  info.mQuotas.mScheduleReservations = 409;
  info.mQuotas.mScheduleMinutes = 410;
  info.mQuotas.mText1 = "Text1";
  info.mQuotas.mWaitingLogon = 412;
  info.mQuotas.mText2 = "Text2";
  info.mQuotas.mText3 = "Text3";
  info.mQuotas.mTotalScheduleReservations = 415;
  info.mQuotas.mMaxScheduleReservations = 416;

  // The encoder writes into a packet that is then decoded exactly as a received reply would be, so
  // both directions go through the same field rendering.
  HXComEncodePacket packet("getuserinfo", 9);
  info.Encode(packet);
  HXComDecodePacket decoded(packet.GetPacketData(false, nullptr));
  std::vector<test_server::Field> fields;
  test_server::DecodeRemainingFields(&decoded, &fields);

  // Starts with the user status, which Encode writes from mResult (still 0). Each expected text is
  // then parsed with the scenario parser and rendered as a field line, so both sides of the
  // comparison use the same format.
  std::vector<std::string> expected = {"field 5 0 int32 0"};
  for (const auto* list : {&UserFields(), &ReservationFields(), &QuotaFields()}) {
    for (const std::string& text : *list) {
      std::vector<test_server::Field> one;
      std::string error;
      ASSERT_TRUE(test_server::ParseFields(text, "expected", &one, &error)) << error;
      expected.push_back(test_server::FieldLine(one[0]));
    }
  }
  EXPECT_EQ(expected, FieldLines(fields));
}

}  // namespace
