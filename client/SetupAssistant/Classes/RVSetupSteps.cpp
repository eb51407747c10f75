#include "client/SetupAssistant/Classes/RVSetupSteps.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "platform/system_log.h"

bool RVAlert::operator==(const RVAlert& other) const {
  return strcmp(message, other.message) == 0 && strcmp(explanation, other.explanation) == 0 &&
         fatal == other.fatal;
}

namespace {

template <typename Result>
Result Alert(const RVAlert& alert) {
  Result result;
  result.alert = alert;
  return result;
}

template <typename Result>
Result Proceed() {
  Result result;
  result.proceed = true;
  return result;
}

}  // namespace

RVSetupSteps::RVSetupSteps(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void RVSetupSteps::StoreServer(const std::string& server, std::optional<int32_t> port) {
  collaborators_.preferences->SetString(server, RVPreferences::kServerAddressKey);
  if (port)
    collaborators_.preferences->SetInt(*port, RVPreferences::kServerPortKey);
  if (collaborators_.announce_touched)
    collaborators_.announce_touched();
}

RVSetupSteps::ConnectOutcome RVSetupSteps::Connect(const std::string& address) {
  if (address.empty())
    return Alert<ConnectOutcome>(rvalerts::kNoDatabaseAddress);
  RVPreferences& preferences = *collaborators_.preferences;
  const std::chrono::seconds timeout(preferences.IntForKey(RVPreferences::kDatabaseTimeoutKey));
  if (!collaborators_.database->ConnectToDatabase(
          address, preferences.IntForKey(RVPreferences::kDatabasePortKey), timeout)) {
    return Alert<ConnectOutcome>(rvalerts::kConnectFailed);
  }
  const RVDatabase::Registration registration = collaborators_.database->IsComputerRegistered();
  if (registration != RVDatabase::Registration::kRegistered &&
      registration != RVDatabase::Registration::kSeveralRecords) {
    return Proceed<ConnectOutcome>();
  }
  std::optional<std::string> server = collaborators_.database->GetComputerServer();
  if (!server)
    return Alert<ConnectOutcome>(rvalerts::kDatabaseLost);
  // "Server Port" keeps its value on this road.
  StoreServer(*server, std::nullopt);
  ConnectOutcome outcome = Proceed<ConnectOutcome>();
  outcome.alert = rvalerts::kAlreadyRegistered;
  outcome.skipped = true;
  return outcome;
}

void RVSetupSteps::SaveDatabaseAddress(const std::string& address) {
  collaborators_.preferences->SetString(address, RVPreferences::kDatabaseAddressKey);
}

RVSetupSteps::ListOutcome RVSetupSteps::LoadBranches() {
  std::optional<std::vector<std::string>> branches = collaborators_.database->GetBranchList();
  if (!branches)
    return Alert<ListOutcome>(rvalerts::kDatabaseLost);
  if (branches->empty())
    return Alert<ListOutcome>(rvalerts::kNoBranches);
  ListOutcome outcome = Proceed<ListOutcome>();
  outcome.items = std::move(*branches);
  return outcome;
}

RVSetupSteps::GroupTypeOutcome RVSetupSteps::LoadGroupsAndTypes(const std::string& branch) {
  std::optional<std::vector<std::string>> groups =
      collaborators_.database->GetBranchGroupList(branch);
  std::optional<std::vector<std::string>> types =
      groups ? collaborators_.database->GetBranchTypeList(branch) : std::nullopt;
  if (!groups || !types)
    return Alert<GroupTypeOutcome>(rvalerts::kDatabaseLost);
  if (groups->empty())
    return Alert<GroupTypeOutcome>(rvalerts::kNoGroups);
  if (types->empty())
    return Alert<GroupTypeOutcome>(rvalerts::kNoTypes);
  GroupTypeOutcome outcome = Proceed<GroupTypeOutcome>();
  outcome.groups = std::move(*groups);
  outcome.types = std::move(*types);
  return outcome;
}

RVSetupSteps::Outcome RVSetupSteps::StoreGroupServer(const std::string& group,
                                                     const std::string& branch) {
  std::optional<std::string> server = collaborators_.database->GetGroupServer(group, branch);
  const int32_t port = server ? collaborators_.database->GetServerPort() : 0;
  if (!server || port == 0)
    return Alert<Outcome>(rvalerts::kDatabaseLost);
  StoreServer(*server, port);
  return Proceed<Outcome>();
}

RVSetupSteps::Outcome RVSetupSteps::Register(const std::string& branch,
                                             const std::string& group,
                                             const std::string& type,
                                             const std::string& description,
                                             const std::string& display_name) {
  if (registered_)
    return Proceed<Outcome>();
  if (display_name.empty())
    return Alert<Outcome>(rvalerts::kNoDisplayName);
  if (collaborators_.database->IsDisplayNameTaken(display_name, branch, group))
    return Alert<Outcome>(rvalerts::kDisplayNameTaken);
  if (!collaborators_.database->RegisterComputer(branch, group, type, description, display_name)) {
    platform::GetSystemLog().Write(platform::LogPriority::kError, "Should terminate!");
    return Alert<Outcome>(rvalerts::kDatabaseLost);
  }
  registered_ = true;
  return Proceed<Outcome>();
}

RVSetupSteps::Outcome RVSetupSteps::SetEnabled(bool enable) {
  if (collaborators_.preferences->SetEnabled(enable))
    return Proceed<Outcome>();
  return Alert<Outcome>(enable ? rvalerts::kCouldNotEnable : rvalerts::kCouldNotDisable);
}

RVSetupSteps::SummaryOutcome RVSetupSteps::LoadSummary() {
  std::optional<RVDatabase::ComputerSummary> summary =
      collaborators_.database->GetComputerSummary();
  if (!summary)
    return Alert<SummaryOutcome>(rvalerts::kDatabaseLost);
  SummaryOutcome outcome = Proceed<SummaryOutcome>();
  outcome.summary = std::move(*summary);
  return outcome;
}
