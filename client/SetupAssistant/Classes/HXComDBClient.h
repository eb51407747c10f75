// HXComDBClient: the setup assistant's end of the request protocol towards
// the database server, and the nine queries it sends there.
//
// The database server speaks the same protocol as the Ravelo server: each
// query is a request whose verb names a stored query, with its parameters as
// typed fields (none scrambled), and the reply carries one table. The client
// is the protocol's client end unchanged (connect on first use, one
// reconnection, every wait bounded by its time-out).
//
// Each query function takes the client and its parameters, writes a debug
// line of the protocol category naming the verb, builds the request and runs
// ExecuteQuery. A parameter that is absent (std::nullopt) travels as a null
// field of its type: String (code 10) or Int32 (code 5). Texts travel as the
// protocol's ISO Latin-1.
//
// Failures reach the caller as the protocol's exceptions (the HXException
// family): the server cannot be reached or is silent beyond the time-out,
// HXComServerException for an error reply, a reply without a table.
//
// The client is owned by its maker (RVDatabase); one thread at a time.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_CLASSES_HXCOMDBCLIENT_H_
#define RAVELO_CLIENT_SETUPASSISTANT_CLASSES_HXCOMDBCLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "library/hxcom/HXComClient.h"
#include "library/mfc/CString.h"

class HXComEncodePacket;
class HXComTable;

class HXComDBClient : public HXComClient {
 public:
  using HXComClient::HXComClient;
  ~HXComDBClient() override;
};

namespace hxcomdb {

// The verbs, as they travel.
inline constexpr char kBranchListDetailVerb[] = "BranchListDetail";
inline constexpr char kBranchGetVerb[] = "BranchGet";
inline constexpr char kComputerGroupListDetailVerb[] = "ComputerGroupListDetail";
inline constexpr char kComputerTypeListDetailVerb[] = "ComputerTypeListDetail";
inline constexpr char kComputerGroupGetVerb[] = "ComputerGroupGet";
inline constexpr char kServiceTypeGetVerb[] = "ServiceTypeGet";
inline constexpr char kComputerGetVerb[] = "ComputerGet";
inline constexpr char kComputerDisplayNameCheckVerb[] = "ComputerDisplayNameCheck";
inline constexpr char kComputerInsertVerb[] = "ComputerInsert";

using Text = std::optional<CString>;
using Integer = std::optional<int32_t>;

// Marks |request| complete, sends it (connecting first when needed) and
// returns the reply's table, owned by the caller. The reply itself is
// released whether or not its table could be read.
std::unique_ptr<HXComTable> ExecuteQuery(HXComDBClient* client, HXComEncodePacket* request);

std::unique_ptr<HXComTable> BranchListDetail(HXComDBClient* client);
std::unique_ptr<HXComTable> BranchGet(HXComDBClient* client, const Text& branch);
std::unique_ptr<HXComTable> ComputerGroupListDetail(HXComDBClient* client, Integer branch_id);
std::unique_ptr<HXComTable> ComputerTypeListDetail(HXComDBClient* client, Integer branch_id);
std::unique_ptr<HXComTable> ComputerGroupGet(HXComDBClient* client,
                                             const Text& group,
                                             Integer branch_id);
std::unique_ptr<HXComTable> ServiceTypeGet(HXComDBClient* client, const Text& service_type);
std::unique_ptr<HXComTable> ComputerGet(HXComDBClient* client, const Text& host_name);
std::unique_ptr<HXComTable> ComputerDisplayNameCheck(HXComDBClient* client,
                                                     const Text& display_name,
                                                     const Text& branch,
                                                     const Text& group,
                                                     const Text& host_name);
std::unique_ptr<HXComTable> ComputerInsert(HXComDBClient* client,
                                           const Text& host_name,
                                           const Text& branch,
                                           const Text& group,
                                           const Text& type,
                                           const Text& description,
                                           const Text& display_name);

}  // namespace hxcomdb

#endif  // RAVELO_CLIENT_SETUPASSISTANT_CLASSES_HXCOMDBCLIENT_H_
