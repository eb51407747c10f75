// What the setup assistant's window tests share: the application, a small
// library's database as a test-server scenario, waiting for the window's
// worker, answering its sheets, and the enabler tool and rights file
// installed under the test's root.

#ifndef RAVELO_TESTS_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANT_TEST_SUPPORT_H_
#define RAVELO_TESTS_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANT_TEST_SUPPORT_H_

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/LoginRight/RVEnabler.h"
#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/RVAssistantController.h"
#include "platform/actions/privileged_launch.h"
#include "platform/base/path_root.h"
#include "platform/plist/authorization_rights.h"
#include "platform/plist/preferences.h"
#include "platform/testing/recording_privileged_launcher.h"
#include "tests/client/StatusItem/Desktop/qt_test_app.h"
#include "tests/support/program.h"
#include "tools/testing/test_server/scenario.h"
#include "tools/testing/test_server/test_server.h"

namespace assistant_test {

using setupassistant::RVAssistantController;
using statusitem_test::EnsureApplication;

// Two branches with their groups and types; the group Adults of Central is
// served by 127.0.0.1 on 2351. |computer_get| answers "ComputerGet";
// |overrides| holds verbs that replace the library's own of the same name.
inline std::string LibraryScenario(const std::string& computer_get,
                                   const std::string& overrides = "") {
  const std::string library = R"(
verb BranchListDetail
  reply; table branch_id branch; row int32 1 string "Central"; row int32 2 string "Riverside"; end
verb BranchGet
  when 1 Central;   reply; table branch_id branch; row int32 1 string "Central"; end
  otherwise;        reply; table branch_id branch; end
verb ComputerGroupListDetail
  reply; table computer_group branch; row string "Adults" string "Central"; row string "Children" string "Central"; row string "Adults" string "Riverside"; end
verb ComputerTypeListDetail
  reply; table computer_type branch; row string "Public Internet" string "Central"; row string "Catalogue" string "Central"; end
verb ComputerGroupGet
  when 2 1;   reply; table computer_group ravelo_server; row string "Adults" string "127.0.0.1"; end
  otherwise;  reply; table computer_group ravelo_server; end
verb ServiceTypeGet
  when 1 HXRaveloSvr; reply; table service_type port; row string "HXRaveloSvr" int32 2351; end
verb ComputerDisplayNameCheck
  when 1 "Reading Room PC 2"; reply; table exists; row int32 1; end
  otherwise;                  reply; table exists; row int32 0; end
verb ComputerInsert
  reply; table computer_id; row int32 101; end
)";
  // Keep each of the library's verbs that |overrides| does not name.
  std::string scenario;
  size_t at = library.find("verb ");
  while (at != std::string::npos) {
    const size_t end = library.find("\nverb ", at);
    const std::string block =
        library.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    const std::string name = block.substr(5, block.find('\n') - 5);
    if (overrides.find("verb " + name + "\n") == std::string::npos)
      scenario += block;
    at = end == std::string::npos ? end : end + 1;
  }
  return scenario + computer_get + "\n" + overrides;
}

// "ComputerGet" for a computer that is registered by the assistant: no record
// at the first two questions (registered? and the check before inserting),
// then the new record.
inline constexpr char kNewComputer[] = R"(
verb ComputerGet
  reply; table display_name computer_type branch computer_group ravelo_server; end
  reply; table display_name computer_type branch computer_group ravelo_server; end
  reply; table display_name computer_type branch computer_group ravelo_server; row string "Reading Room PC 1" string "Public Internet" string "Central" string "Adults" string "127.0.0.1"; end
)";

// "ComputerGet" for a computer registered before, served by 127.0.0.3.
inline constexpr char kRegisteredComputer[] = R"(
verb ComputerGet
  reply; table display_name computer_type branch computer_group ravelo_server; row string "Lobby PC" string "Catalogue" string "Riverside" string "Adults" string "127.0.0.3"; end
)";

// Overrides for LibraryScenario: Riverside with a type and a server of its
// own, 127.0.0.2.
inline constexpr char kRiversideServed[] = R"(
verb BranchGet
  when 1 Central;   reply; table branch_id branch; row int32 1 string "Central"; end
  when 1 Riverside; reply; table branch_id branch; row int32 2 string "Riverside"; end
  otherwise;        reply; table branch_id branch; end
verb ComputerTypeListDetail
  reply; table computer_type branch; row string "Public Internet" string "Central"; row string "Catalogue" string "Central"; row string "Public Internet" string "Riverside"; end
verb ComputerGroupGet
  when 2 1;   reply; table computer_group ravelo_server; row string "Adults" string "127.0.0.1"; end
  when 2 2;   reply; table computer_group ravelo_server; row string "Adults" string "127.0.0.2"; end
  otherwise;  reply; table computer_group ravelo_server; end
)";

inline test_server::Scenario ParseOrDie(const std::string& text) {
  test_server::Scenario scenario;
  std::string error;
  if (!test_server::ParseScenario(text, "assistant.scenario", &scenario, &error))
    ADD_FAILURE() << error;
  return scenario;
}

// Starts the database with |scenario| and points "Database Address" and
// "Database Port" at it.
inline std::unique_ptr<test_server::TestServer> StartDatabase(const std::string& scenario) {
  auto server = std::make_unique<test_server::TestServer>(ParseOrDie(scenario));
  std::string error;
  EXPECT_TRUE(server->Start(0, &error)) << error;
  const char domain[] = "com.halvex.ravelo";
  EXPECT_TRUE(platform::Preferences::SetString(domain, "Database Address", "127.0.0.1"));
  EXPECT_TRUE(
      platform::Preferences::SetString(domain, "Database Port", std::to_string(server->GetPort())));
  return server;
}

// Makes |launcher| store each preference it is asked to write, as the tool
// would (it switches no right).
inline void StoreLikeTheTool(platform::RecordingPrivilegedLauncher& launcher) {
  launcher.on_run = [](const std::vector<std::string>& args) {
    if (args.size() == 2)
      platform::Preferences::SetString("com.halvex.ravelo", args[0], args[1]);
  };
}

// Makes |launcher| do what the tool does: store each preference it is asked
// to write, and switch the log-in right for "enable" and any other word
// (the rights file must be in place: InstallToolAndRights).
inline void ActLikeTheTool(platform::RecordingPrivilegedLauncher& launcher) {
  launcher.on_run = [](const std::vector<std::string>& args) {
    if (args.size() == 2)
      platform::Preferences::SetString("com.halvex.ravelo", args[0], args[1]);
    else if (args.size() == 1)
      RVEnabler().SetEnabled(args[0] == RVPreferences::kEnableArgument);
  };
}

// The real launcher's options that run the tool as root under the test's
// root: directly when the test is root, else in a user namespace
// (unshare keeps RAVELO_ROOT, where pkexec would not).
inline platform::PrivilegedLaunchOptions RootLaunchOptions() {
  platform::PrivilegedLaunchOptions options;
  if (geteuid() != 0) {
    options.elevator = {"/usr/bin/unshare", "--map-root-user"};
    options.elevator_clears_environment = false;
  }
  return options;
}

// Runs the event loop until the window's worker is idle and its answers are
// handled (real time: the database is a real server).
inline bool WaitIdle(RVAssistantController& window, int64_t limit_ms = 20000) {
  const int64_t until = ravelo_test::MonotonicMs() + limit_ms;
  do {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!window.worker()->busy()) {
      QApplication::processEvents();
      if (!window.worker()->busy())
        return true;
    }
  } while (ravelo_test::MonotonicMs() < until);
  return false;
}

// Pushes Next / Back and waits for the step.
inline void Next(RVAssistantController& window) {
  window.nextButton()->click();
  ASSERT_TRUE(WaitIdle(window));
}

inline void Back(RVAssistantController& window) {
  window.previousButton()->click();
  ASSERT_TRUE(WaitIdle(window));
}

// The text of the sheet shown now, empty when none is.
inline std::string SheetText(const RVAssistantController& window) {
  QMessageBox* sheet = window.activeSheet();
  return sheet && sheet->isVisible() ? sheet->text().toStdString() : std::string();
}

// Clicks the button labelled |label| ("OK" for an alert's only button) on
// the sheet shown now, then waits for what it starts.
inline void AnswerSheet(RVAssistantController& window, const QString& label) {
  QMessageBox* sheet = window.activeSheet();
  ASSERT_TRUE(sheet && sheet->isVisible());
  for (QAbstractButton* button : sheet->buttons()) {
    if (button->text().remove('&') == label) {
      button->click();
      ASSERT_TRUE(WaitIdle(window));
      return;
    }
  }
  FAIL() << "no button " << label.toStdString() << " on " << sheet->text().toStdString();
}

// The enabler tool at its fixed path and the rights file as installing puts
// them, under the test's root.
inline void InstallToolAndRights() {
  const std::string tool = platform::ResolvePath(platform::kEnablerToolPath);
  std::filesystem::create_directories(std::filesystem::path(tool).parent_path());
  std::filesystem::copy_file(RAVELO_ENABLER_PATH, tool,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  const std::string rights = platform::ResolvePath(platform::AuthorizationRights::kSystemPath);
  std::filesystem::create_directories(std::filesystem::path(rights).parent_path());
  std::filesystem::copy_file(RAVELO_RIGHTS_SEED, rights,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace assistant_test

#endif  // RAVELO_TESTS_CLIENT_SETUPASSISTANT_DESKTOP_ASSISTANT_TEST_SUPPORT_H_
