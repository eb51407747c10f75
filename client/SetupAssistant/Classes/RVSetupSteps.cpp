/*
 * Runs the work behind each assistant page's Next and returns an outcome made of a proceed flag,
 * an alert, and the page's data. Queries go to RVDatabase and writes to RVPreferences through the
 * Collaborators. Connect has to succeed before the other steps have a client to ask. registered_
 * is set only when Register inserts the record; after that, ChooseBranch, StoreGroupServer and
 * Register refuse any choice that differs from it. StoreServer is shared by Connect and
 * StoreGroupServer and calls announce_touched after each store.
 */
#include "client/SetupAssistant/Classes/RVSetupSteps.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "platform/base/system_log.h"

// strcmp needs message and explanation to be non-null in both alerts.
bool RVAlert::operator==(const RVAlert& other) const {
  return strcmp(message, other.message) == 0 && strcmp(explanation, other.explanation) == 0 &&
         fatal == other.fatal;
}

namespace {

// Only the alert is set; every other field keeps the result type's defaults.
template <typename Result>
Result Alert(const RVAlert& alert) {
  Result result;
  result.alert = alert;
  return result;
}

// Connect also sets an alert on a proceeding outcome, so the alert is shown and the page still
// moves on.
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
  // announce_touched is called whether or not the writes succeed.
  collaborators_.preferences->SetString(server, RVPreferences::kServerAddressKey);
  if (port)
    collaborators_.preferences->SetInt(*port, RVPreferences::kServerPortKey);
  if (collaborators_.announce_touched)
    collaborators_.announce_touched();
}

std::string RVSetupSteps::TrimBlanks(const std::string& text) {
  constexpr char kBlanks[] = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos)
    return std::string();
  // Example: "  db1 \n" has its first non-blank at 2 and its last at 4, so substr(2, 3) gives
  // "db1".
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

RVSetupSteps::ConnectOutcome RVSetupSteps::Connect(const std::string& typed) {
  // Blanks around a host name are a slip of the keyboard; control
  // characters never belong in one.
  const std::string address = TrimBlanks(typed);
  // The check runs after trimming, so an inner tab as in "db\t1" is still refused.
  const bool control = std::any_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (address.empty() || control)
    return Alert<ConnectOutcome>(rvalerts::kNoDatabaseAddress);
  RVPreferences& preferences = *collaborators_.preferences;
  // IntForKey gives seconds; "Database Timeout" 30 reaches ConnectToDatabase as 30000 ms.
  const std::chrono::seconds timeout(preferences.IntForKey(RVPreferences::kDatabaseTimeoutKey));
  if (!collaborators_.database->ConnectToDatabase(
          address, preferences.IntForKey(RVPreferences::kDatabasePortKey), timeout)) {
    return Alert<ConnectOutcome>(rvalerts::kConnectFailed);
  }
  const RVDatabase::Registration registration = collaborators_.database->IsComputerRegistered();
  // kNotRegistered and kNoAnswer both go on to the registration pages without an alert.
  if (registration != RVDatabase::Registration::kRegistered &&
      registration != RVDatabase::Registration::kSeveralRecords) {
    return Proceed<ConnectOutcome>();
  }
  std::optional<std::string> server = collaborators_.database->GetComputerServer();
  // None here covers a failed query, a vanished record, or a blank server.
  if (!server)
    return Alert<ConnectOutcome>(rvalerts::kDatabaseLost);
  // "Server Port" keeps its value on this road.
  StoreServer(*server, std::nullopt);
  ConnectOutcome outcome = Proceed<ConnectOutcome>();
  outcome.alert = rvalerts::kAlreadyRegistered;
  // skipped tells the caller that the registration pages are passed over.
  outcome.skipped = true;
  return outcome;
}

void RVSetupSteps::SaveDatabaseAddress(const std::string& address) {
  // The address is trimmed the same way as in Connect, so the stored text is the one connected to.
  collaborators_.preferences->SetString(TrimBlanks(address), RVPreferences::kDatabaseAddressKey);
}

RVSetupSteps::ListOutcome RVSetupSteps::LoadBranches() {
  std::optional<std::vector<std::string>> branches = collaborators_.database->GetBranchList();
  if (!branches)
    return Alert<ListOutcome>(rvalerts::kDatabaseLost);
  // An empty list is an answer, but it leaves nothing to choose, so it gets its own alert.
  if (branches->empty())
    return Alert<ListOutcome>(rvalerts::kNoBranches);
  ListOutcome outcome = Proceed<ListOutcome>();
  outcome.items = std::move(*branches);
  return outcome;
}

std::optional<RVSetupSteps::ChoiceOutcome> RVSetupSteps::RefuseOtherChoice(
    const Choice& chosen,
    bool group_and_type) const {
  // With nothing registered in this session, any choice goes through.
  if (!registered_)
    return std::nullopt;
  // The branch page compares only the branch; the group page and Register compare the whole
  // choice.
  const bool same = group_and_type ? chosen == *registered_ : chosen.branch == registered_->branch;
  if (same)
    return std::nullopt;
  ChoiceOutcome outcome = Alert<ChoiceOutcome>(rvalerts::kChoiceRegistered);
  // The outcome carries the recorded choice so that the page can show it.
  outcome.registered = registered_;
  return outcome;
}

RVSetupSteps::ChoiceOutcome RVSetupSteps::ChooseBranch(const std::string& branch) {
  // Group and type stay empty because only the branch is compared.
  if (std::optional<ChoiceOutcome> refused = RefuseOtherChoice({branch, {}, {}}, false))
    return *refused;
  return Proceed<ChoiceOutcome>();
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

RVSetupSteps::ChoiceOutcome RVSetupSteps::StoreGroupServer(const Choice& chosen) {
  if (std::optional<ChoiceOutcome> refused = RefuseOtherChoice(chosen, true))
    return *refused;
  std::optional<std::string> server =
      collaborators_.database->GetGroupServer(chosen.group, chosen.branch);
  // The port is asked for only once a server is found; a port of 0 counts as a lost database.
  const int32_t port = server ? collaborators_.database->GetServerPort() : 0;
  if (!server || port == 0)
    return Alert<ChoiceOutcome>(rvalerts::kDatabaseLost);
  StoreServer(*server, port);
  return Proceed<ChoiceOutcome>();
}

RVSetupSteps::Outcome RVSetupSteps::Register(const std::string& branch,
                                             const std::string& group,
                                             const std::string& type,
                                             const std::string& description,
                                             const std::string& display_name) {
  if (registered_) {
    // Once registered, nothing is inserted again: the same choice proceeds and a different one is
    // refused.
    if (std::optional<ChoiceOutcome> refused = RefuseOtherChoice({branch, group, type}, true))
      return *refused;
    return Proceed<Outcome>();
  }
  // A name of blanks shows nothing, as an empty one.
  if (TrimBlanks(display_name).empty())
    return Alert<Outcome>(rvalerts::kNoDisplayName);
  if (collaborators_.database->IsDisplayNameTaken(display_name, branch, group))
    return Alert<Outcome>(rvalerts::kDisplayNameTaken);
  if (!collaborators_.database->RegisterComputer(branch, group, type, description, display_name)) {
    platform::GetSystemLog().Write(platform::LogPriority::kError, "Should terminate!");
    return Alert<Outcome>(rvalerts::kDatabaseLost);
  }
  // The choice is recorded only after the insert has succeeded.
  registered_ = Choice{branch, group, type};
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
