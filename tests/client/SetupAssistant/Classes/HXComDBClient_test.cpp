/*
 * Tests the free query functions in namespace hxcomdb, which send one verb through an
 * HXComDBClient and hand back the reply's table. Each parameterized case runs one query against a
 * scripted server where every verb answers with its own name. The case then checks the verb and
 * parameter field lines the server recorded, the peer application name, a log line naming the
 * verb, and that the returned table is that verb's reply. A second test shows that an error reply
 * and a reply without a table raise different exceptions, and that the connection still serves the
 * next query.
 */
#include "client/SetupAssistant/Classes/HXComDBClient.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "tests/RaveloCom/RaveloComTestUtil.h"

namespace {

using ravelocom_test::CaptureLog;
using ravelocom_test::FieldLines;

// Every verb answers with a one-column table naming itself, so each case
// also shows that its own reply's table came back.
constexpr char kScenario[] = R"(
verb BranchListDetail;          reply; table answer; row string BranchListDetail; end
verb BranchGet;                 reply; table answer; row string BranchGet; end
verb ComputerGroupListDetail;   reply; table answer; row string ComputerGroupListDetail; end
verb ComputerTypeListDetail;    reply; table answer; row string ComputerTypeListDetail; end
verb ComputerGroupGet;          reply; table answer; row string ComputerGroupGet; end
verb ServiceTypeGet;            reply; table answer; row string ServiceTypeGet; end
verb ComputerGet;               reply; table answer; row string ComputerGet; end
verb ComputerDisplayNameCheck;  reply; table answer; row string ComputerDisplayNameCheck; end
verb ComputerInsert;            reply; table answer; row string ComputerInsert; end
)";

// Recorded form of a null string parameter, expected wherever a case passes std::nullopt for a
// string.
constexpr char kNullString[] = "field 10 0 null string";
// Recorded form of a null int32 parameter, expected when an optional id is std::nullopt.
constexpr char kNullInt32[] = "field 5 0 null int32";

// Builds the recorded line of a non-null string parameter, so S("North") gives the line ending in
// string "North"; the text is inserted as is, between quotes.
std::string S(const std::string& text) {
  return "field 10 0 string \"" + text + "\"";
}

// One query under test: name becomes the test name, query calls the function on the fixture's
// client, verb is the verb the server must see and must echo back, and fields are the expected
// parameter lines in sending order.
struct QueryCase {
  const char* name;
  std::function<std::unique_ptr<HXComTable>(HXComDBClient*)> query;
  const char* verb;
  std::vector<std::string> fields;
};

// Lets gtest print a case by its name in failure messages rather than as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.name;
}

// The static vector is built on first call and lives for the whole run, so ValuesIn can read it
// when the suite is instantiated.
const std::vector<QueryCase>& Cases() {
  using namespace hxcomdb;
  static const std::vector<QueryCase> cases = {
      {"BranchListDetail",
       [](HXComDBClient* c) { return BranchListDetail(c); },
       kBranchListDetailVerb,
       {}},
      {"BranchGet",
       [](HXComDBClient* c) { return BranchGet(c, CString("North")); },
       kBranchGetVerb,
       {S("North")}},
      {"BranchGetAbsent",
       [](HXComDBClient* c) { return BranchGet(c, std::nullopt); },
       kBranchGetVerb,
       {kNullString}},
      {"ComputerGroupListDetailNull",
       [](HXComDBClient* c) { return ComputerGroupListDetail(c, std::nullopt); },
       kComputerGroupListDetailVerb,
       {kNullInt32}},
      {"ComputerGroupListDetailId",
       [](HXComDBClient* c) { return ComputerGroupListDetail(c, 12); },
       kComputerGroupListDetailVerb,
       {"field 5 0 int32 12"}},
      {"ComputerTypeListDetailNull",
       [](HXComDBClient* c) { return ComputerTypeListDetail(c, std::nullopt); },
       kComputerTypeListDetailVerb,
       {kNullInt32}},
      {"ComputerGroupGet",
       [](HXComDBClient* c) { return ComputerGroupGet(c, CString("Adults"), 0); },
       kComputerGroupGetVerb,
       {S("Adults"), "field 5 0 int32 0"}},
      {"ServiceTypeGet",
       [](HXComDBClient* c) { return ServiceTypeGet(c, CString("HXRaveloSvr")); },
       kServiceTypeGetVerb,
       {S("HXRaveloSvr")}},
      {"ComputerGet",
       [](HXComDBClient* c) { return ComputerGet(c, CString("circ-desk-01")); },
       kComputerGetVerb,
       {S("circ-desk-01")}},
      {"ComputerDisplayNameCheck",
       [](HXComDBClient* c) {
         // Four string parameters, expected in the same order they are passed.
         return ComputerDisplayNameCheck(c, CString("Desk 1"), CString("North"), CString("Adults"),
                                         CString("circ-desk-01"));
       },
       kComputerDisplayNameCheckVerb,
       {S("Desk 1"), S("North"), S("Adults"), S("circ-desk-01")}},
      {"ComputerInsert",
       [](HXComDBClient* c) {
         // Six parameters; the std::nullopt in fifth place must arrive as a null string field
         // between the non-null ones.
         return ComputerInsert(c, CString("circ-desk-01"), CString("North"), CString("Adults"),
                               CString("Catalogue"), std::nullopt, CString("Desk 1"));
       },
       kComputerInsertVerb,
       {S("circ-desk-01"), S("North"), S("Adults"), S("Catalogue"), kNullString, S("Desk 1")}},
  };
  return cases;
}

using DBServerTest = ravelocom_test::ServerTestOf<HXComDBClient>;

// Joins the server fixture, which provides StartServer, client_ and server_, with the per-case
// parameter.
class QueryTest : public DBServerTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, SendsTheVerbAndItsParametersUnscrambledAndReturnsTheReplysTable) {
  const QueryCase& c = GetParam();
  // Each verb in kScenario replies with a one-row table whose answer column holds the verb's name.
  StartServer(kScenario);
  // Collects log output from here on, so the check at the end sees only lines written during this
  // query.
  CaptureLog log;

  std::unique_ptr<HXComTable> table = c.query(client_.get());

  // A null table, a table without a first row, or an answer naming another verb would each mean
  // the reply was not routed back to this call.
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->GetRow());
  EXPECT_STREQ(c.verb, table->ColumnByName("answer")->AsString().c_str());
  std::vector<test_server::RecordedRequest> requests = server_->GetRequests();
  // Each query function must send exactly one request.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(c.verb, requests[0].verb);
  EXPECT_EQ(c.fields, FieldLines(requests[0].fields));
  // The client identifies itself to the server under this application name.
  EXPECT_EQ("RaveloClient", requests[0].peer_application);
  EXPECT_NE(std::string::npos, log.Text().find(c.verb)) << log.Text();
}

// The generator names each instantiated test after its case, so every name must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(DatabaseQueries,
                         QueryTest,
                         ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<QueryCase>& info) {
                           return info.param.name;
                         });

// The first verb gets an error reply, the second only a status with no table, and the third a
// normal table used to show the connection still works.
TEST_F(DBServerTest, AnErrorReplyOrAReplyWithoutATableRaises) {
  StartServer(R"(
verb BranchListDetail; error "No such stored query."
verb ComputerGet; status 0
verb ServiceTypeGet; reply; table port; row int32 2351; end
)");
  // A server-side error surfaces as HXComServerException.
  EXPECT_THROW(hxcomdb::BranchListDetail(client_.get()), HXComServerException);
  // A reply carrying no table surfaces as HXComDecodeException instead.
  EXPECT_THROW(hxcomdb::ComputerGet(client_.get(), CString("pc")), HXComDecodeException);
  // The connection stays usable after both.
  std::unique_ptr<HXComTable> table = hxcomdb::ServiceTypeGet(client_.get(), CString("x"));
  // The port table from the third scenario line arrives intact after both exceptions: 2351.
  ASSERT_TRUE(table->GetRow());
  EXPECT_EQ(2351, table->ColumnByName("port")->AsInteger32());
}

}  // namespace
