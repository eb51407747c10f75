/*
 * Builds and sends the setup assistant's database queries. Each query function passes its verb and
 * its parameters, in the order given, to Query, which logs the verb, encodes each parameter with
 * Append and hands the request to ExecuteQuery. ExecuteQuery marks the request complete, sends it
 * through the client, waits for the reply and returns the decoded table. A parameter is a variant
 * of optional text or optional integer, so an empty one becomes a typed null field rather than
 * being skipped, which keeps every field in its position.
 */
#include "client/SetupAssistant/Classes/HXComDBClient.h"

#include <initializer_list>
#include <variant>

#include "library/hx/Log.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"

HXComDBClient::~HXComDBClient() = default;

namespace hxcomdb {

namespace {

using Parameter = std::variant<Text, Integer>;

// The variant's held type alone decides the field's type, so an absent text and an absent integer
// travel as different null types; a present text is sent through c_str.
void Append(HXComEncodePacket* request, const Parameter& parameter) {
  if (const Text* text = std::get_if<Text>(&parameter)) {
    if (*text)
      request->EncodeString((*text)->c_str());
    else
      request->EncodeNull(kHXComTypeString);
  } else if (const Integer& number = std::get<Integer>(parameter)) {
    request->EncodeInteger32(*number);
  } else {
    request->EncodeNull(kHXComTypeInteger32);
  }
}

// Every query: the debug line, the verb, the parameters in order.
std::unique_ptr<HXComTable> Query(HXComDBClient* client,
                                  const char* verb,
                                  std::initializer_list<Parameter> parameters) {
  ReportCategoryDebug(kCategoryHXCom, 0, "%s", verb);
  HXComEncodePacket request(verb);
  // Fields are encoded in list order, so the order each caller writes is the order they travel in.
  for (const Parameter& parameter : parameters)
    Append(&request, parameter);
  return ExecuteQuery(client, &request);
}

}  // namespace

std::unique_ptr<HXComTable> ExecuteQuery(HXComDBClient* client, HXComEncodePacket* request) {
  // The request is marked complete before it is sent; the reply is awaited on the calling thread
  // and only its table is returned.
  request->SetComplete();
  std::unique_ptr<HXComDecodePacket> reply = client->SendSyncPacket(*request);
  return reply->DecodeTable();
}

std::unique_ptr<HXComTable> BranchListDetail(HXComDBClient* client) {
  // No parameters, so the request carries only the verb.
  return Query(client, kBranchListDetailVerb, {});
}

std::unique_ptr<HXComTable> BranchGet(HXComDBClient* client, const Text& branch) {
  return Query(client, kBranchGetVerb, {branch});
}

std::unique_ptr<HXComTable> ComputerGroupListDetail(HXComDBClient* client, Integer branch_id) {
  return Query(client, kComputerGroupListDetailVerb, {branch_id});
}

std::unique_ptr<HXComTable> ComputerTypeListDetail(HXComDBClient* client, Integer branch_id) {
  return Query(client, kComputerTypeListDetailVerb, {branch_id});
}

std::unique_ptr<HXComTable> ComputerGroupGet(HXComDBClient* client,
                                             const Text& group,
                                             Integer branch_id) {
  return Query(client, kComputerGroupGetVerb, {group, branch_id});
}

std::unique_ptr<HXComTable> ServiceTypeGet(HXComDBClient* client, const Text& service_type) {
  return Query(client, kServiceTypeGetVerb, {service_type});
}

std::unique_ptr<HXComTable> ComputerGet(HXComDBClient* client, const Text& host_name) {
  return Query(client, kComputerGetVerb, {host_name});
}

std::unique_ptr<HXComTable> ComputerDisplayNameCheck(HXComDBClient* client,
                                                     const Text& display_name,
                                                     const Text& branch,
                                                     const Text& group,
                                                     const Text& host_name) {
  return Query(client, kComputerDisplayNameCheckVerb, {display_name, branch, group, host_name});
}

std::unique_ptr<HXComTable> ComputerInsert(HXComDBClient* client,
                                           const Text& host_name,
                                           const Text& branch,
                                           const Text& group,
                                           const Text& type,
                                           const Text& description,
                                           const Text& display_name) {
  // Six text fields travel in this order, host name first and display name last; any of them may
  // be a null field.
  return Query(client, kComputerInsertVerb,
               {host_name, branch, group, type, description, display_name});
}

}  // namespace hxcomdb
