// RVSetupSteps: the work behind each page of the setup assistant, apart from
// the window: connecting to the database, loading the branches, groups and
// types, storing the Ravelo server, registering the computer, switching the
// client on or off and reading the computer's record, each with the alert
// the page must show when it fails.
//
// Every step answers with data: what to show, and whether the page may go
// on. A step that meets a fatal failure stops there and gives that one alert;
// the window then quits (through its one quit path). Texts are the
// assistant's own and must stay as they stand.
//
// The steps call the database and run the enabler tool, so each may block
// for up to "Database Timeout" or for the administrator's password: the
// window runs them on its worker thread, one at a time, never on the GUI
// thread. Owned by the window; one thread at a time (the worker).

#ifndef RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVSETUPSTEPS_H_
#define RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVSETUPSTEPS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/SetupAssistant/Classes/RVDatabase.h"

class RVPreferences;

struct RVAlert {
  const char* message;
  const char* explanation;
  // The assistant quits once a fatal alert is dismissed.
  bool fatal = false;
  bool operator==(const RVAlert& other) const;
};

namespace rvalerts {

inline constexpr RVAlert kNoDatabaseAddress = {
    "No database address provided.",
    "You have to provide a valid database address. It can be a domain name, for example "
    "\"database.library.example\", or a raw IP address, for example \"192.168.1.20\".",
    false};
inline constexpr RVAlert kConnectFailed = {
    "Unable to contact database.",
    "The database could not be contacted. Please review your settings.", false};
inline constexpr RVAlert kDatabaseLost = {
    "Unable to contact database.",
    "The database could not be contacted. Please verify your network connections and run this "
    "setup assistant again.",
    true};
inline constexpr RVAlert kAlreadyRegistered = {
    "Computer already in database.",
    "This computer is already present in the database. If another Ravelo Client computer has "
    "the same network name as this one, you should resolve the conflict now and then run this "
    "setup assistant again. If the conflicting database record is for this specific computer, "
    "the install process is already completed.",
    false};
inline constexpr RVAlert kNoBranches = {
    "No branches in database.",
    "No branches have been configured in the database. Please add at least one branch and run "
    "this setup assistant again.",
    true};
inline constexpr RVAlert kNoGroups = {
    "No computer groups in database.",
    "No computer groups have been configured in the database. Please add at least one computer "
    "group and run this setup assistant again.",
    true};
inline constexpr RVAlert kNoTypes = {
    "No computer types in database.",
    "No computer types have been configured in the database. Please add at least one computer "
    "types and run this setup assistant again.",
    true};
inline constexpr RVAlert kNoDisplayName = {
    "No computer display name provided.",
    "You have to provide a computer display name. The name must have at least one character.",
    false};
inline constexpr RVAlert kDisplayNameTaken = {
    "Computer display name taken.",
    "This display name is already used by another Ravelo Client machine. Please enter a unique "
    "display name.",
    false};
// A page's choice that differs from the one the computer was registered
// with by this assistant: the record, and so the stored server, keep theirs.
inline constexpr RVAlert kChoiceRegistered = {
    "Computer already registered.",
    "This computer has just been registered with the branch, computer group and computer type "
    "chosen before, and its Ravelo server has been stored for them. They cannot be changed now: "
    "the earlier choice has been restored. To move this computer, change its record in the "
    "database.",
    false};
inline constexpr RVAlert kCouldNotEnable = {"Could not enable the Ravelo Client",
                                            "An unknown error occurred", false};
inline constexpr RVAlert kCouldNotDisable = {"Could not disable the Ravelo Client",
                                             "An unknown error occurred", false};

}  // namespace rvalerts

class RVSetupSteps {
 public:
  struct Collaborators {
    // Not owned; outlive the steps.
    RVDatabase* database = nullptr;
    RVPreferences* preferences = nullptr;
    // Announces that the assistant wrote a setting (the touched-settings
    // signal on the system bus).
    std::function<void()> announce_touched;
  };

  // What a step that lets the page go on, or not, answers.
  struct Outcome {
    std::optional<RVAlert> alert;
    bool proceed = false;
  };
  struct ConnectOutcome : Outcome {
    // The computer is in the database already: Next skips to enabling.
    bool skipped = false;
  };
  struct ListOutcome : Outcome {
    std::vector<std::string> items;
  };
  struct GroupTypeOutcome : Outcome {
    std::vector<std::string> groups;
    std::vector<std::string> types;
  };
  struct SummaryOutcome : Outcome {
    RVDatabase::ComputerSummary summary;
  };

  // The branch, computer group and computer type a computer is registered
  // with.
  struct Choice {
    std::string branch;
    std::string group;
    std::string type;
    bool operator==(const Choice&) const = default;
  };
  // What a page that chooses answers: when its choice is refused, the one
  // the computer is registered with, for the page to show again.
  struct ChoiceOutcome : Outcome {
    std::optional<Choice> registered;
  };

  explicit RVSetupSteps(Collaborators collaborators);

  // Database page, Next: checks the address (blanks around it do not
  // count; an address of blanks, or one with a control character, gets
  // kNoDatabaseAddress), connects with "Database Port" and "Database
  // Timeout", and asks whether the computer is registered. When it is (one
  // record or several), stores its Ravelo server, announces it and answers
  // kAlreadyRegistered with |skipped| set.
  ConnectOutcome Connect(const std::string& address);
  // Database page, leaving it either way: "Database Address" := |address|
  // without the blanks around it.
  void SaveDatabaseAddress(const std::string& address);

  // |text| without the blanks (spaces, tabs, line ends) around it.
  static std::string TrimBlanks(const std::string& text);

  // Branch page, entering it.
  ListOutcome LoadBranches();
  // Branch page, Next. Once this assistant has registered the computer, a
  // branch other than the registered one is refused (kChoiceRegistered).
  ChoiceOutcome ChooseBranch(const std::string& branch);
  // Group and type page, entering it: the groups and types of |branch|.
  GroupTypeOutcome LoadGroupsAndTypes(const std::string& branch);
  // Group and type page, Next: stores the group's Ravelo server and the
  // server's port, and announces it. Once this assistant has registered the
  // computer, a choice other than the registered one is refused
  // (kChoiceRegistered) and nothing is stored: the stored server stays the
  // one of the record.
  ChoiceOutcome StoreGroupServer(const Choice& chosen);

  // Name page, Next: checks the display name (a name of blanks counts as
  // none) and registers the computer.
  // Once the computer has been registered by this assistant, answers
  // proceed at once for the registered branch, group and type (the name and
  // description are not looked at again): it is never registered twice, and
  // its own name is not reported as taken. Another choice is refused, as by
  // StoreGroupServer.
  Outcome Register(const std::string& branch,
                   const std::string& group,
                   const std::string& type,
                   const std::string& description,
                   const std::string& display_name);
  bool registered() const { return registered_.has_value(); }

  // Enable page: switches the client on (|enable|) or off.
  Outcome SetEnabled(bool enable);

  // Conclusion page, entering it.
  SummaryOutcome LoadSummary();

 private:
  // "Server Address" := |server|, "Server Port" := |port| when given, and
  // the announcement.
  void StoreServer(const std::string& server, std::optional<int32_t> port);
  // kChoiceRegistered with the registered choice when |chosen| differs from
  // it (in the branch alone, or also in the group and type when
  // |group_and_type|); none before a registration.
  std::optional<ChoiceOutcome> RefuseOtherChoice(const Choice& chosen, bool group_and_type) const;

  Collaborators collaborators_;
  // What this assistant registered the computer with.
  std::optional<Choice> registered_;
};

#endif  // RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVSETUPSTEPS_H_
