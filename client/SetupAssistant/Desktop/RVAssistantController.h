// RVAssistantController: the window of Ravelo Setup Assistant. It shows the
// seven pages on a stacked view beside a list of the steps, the current
// page's title, progress while a step runs, and the Back and Next buttons;
// it moves between the pages as RVAssistantNavigation says, shows the
// alerts, and owns the one way out of the assistant.
//
// Quitting. Done, closing the window, the quit shortcut and the dismissal of
// a fatal alert all go through RequestQuit. When a setting was written while
// the assistant ran (the touched-settings signal was seen), it first offers
// the restart sheet: Restart asks the system to restart the computer
// (platform::SystemActions::RequestRestart, on the worker thread) and ends
// the assistant; Cancel keeps it open.
//
// After a fatal alert the assistant does no more work: its one way on is
// out. When the restart sheet that follows is cancelled, the pages and Back
// stay disabled, Next reads "Quit", and a line says why.
//
// Every database call and every write of a setting runs on the window's
// AssistantWorker; the window holds its buttons and shows progress
// meanwhile, and never waits on the GUI thread.
//
// The collaborators are not owned and outlive the window. GUI thread only.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVASSISTANTCONTROLLER_H_
#define RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVASSISTANTCONTROLLER_H_

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <functional>
#include <map>

#include "client/SetupAssistant/Classes/RVAssistantNavigation.h"
#include "client/SetupAssistant/Classes/RVSetupSteps.h"
#include "client/SetupAssistant/Desktop/AssistantWorker.h"
#include "client/SetupAssistant/Desktop/RVSetupPages.h"

class RVDatabase;
class RVPreferences;

namespace platform {
class SystemActions;
}

namespace setupassistant {

class StepsSidebar;
class TouchedSettingsObserver;

class RVAssistantController : public QMainWindow {
  Q_OBJECT

 public:
  struct Collaborators {
    RVDatabase* database = nullptr;
    RVPreferences* preferences = nullptr;
    // Where the restart is asked for.
    platform::SystemActions* actions = nullptr;
    // Announces a setting the assistant wrote itself (the touched-settings
    // signal).
    std::function<void()> announce_touched;
    // Ends the application; called once.
    std::function<void()> terminate;
  };

  static constexpr char kApplicationName[] = "Ravelo Setup Assistant";
  static constexpr char kRestartMessage[] =
      "Please restart your computer now for the changes to take effect.";
  static constexpr char kRestartExplanation[] =
      "You must restart your computer to apply any changes. Click Restart to complete the "
      "setup process now.";
  static constexpr char kRestartButton[] = "Restart";
  static constexpr char kCancelButton[] = "Cancel";
  static constexpr RVAlert kRestartFailed = {
      "Unable to restart the computer.",
      "The system did not restart the computer. Please restart it yourself to apply the changes.",
      false};
  static constexpr char kAboutApplicationVersion[] = "Ravelo Qm7";
  // The Next button and the line shown once a fatal alert has stopped the
  // assistant.
  static constexpr char kQuitTitle[] = "Quit";
  static constexpr char kStoppedNotice[] =
      "The setup cannot go on after this error. Click Quit to end the assistant.";

  explicit RVAssistantController(Collaborators collaborators, QWidget* parent = nullptr);
  ~RVAssistantController() override;

  // Prepares the settings (seeding the defaults, which asks for the
  // administrator's password), then enters the first page.
  void Start();

  // The one way out; see above.
  void RequestQuit();

  // The enabler tool cannot be run (no administrator's consent): says so and
  // quits. Nothing can be configured without the tool.
  void CannotProceed();

  // For tests and for the program's shortcuts.
  const RVAssistantNavigation& navigation() const { return navigation_; }
  RVSetupBox* page(RVPage page) const { return pages_.at(page); }
  template <typename Page>
  Page* Find() const {
    for (const auto& [id, box] : pages_) {
      if (auto* found = qobject_cast<Page*>(box))
        return found;
    }
    return nullptr;
  }
  QPushButton* nextButton() const { return nextButton_; }
  QPushButton* previousButton() const { return previousButton_; }
  QLabel* titleField() const { return title_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressLabel() const { return progressLabel_; }
  // Says why the assistant stopped; hidden until a fatal alert.
  QLabel* stoppedNotice() const { return stoppedNotice_; }
  // The alert or sheet shown now, if any.
  QMessageBox* activeSheet() const { return sheet_; }
  AssistantWorker* worker() const { return worker_; }
  bool touchedSettings() const { return touchedSettings_; }
  bool observingSettings() const;

 public slots:
  void nextButtonPushed();
  void previousButtonPushed();
  void showAboutBox();
  // A setting was written.
  void touchedSettingsSignal();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void BuildPages();
  void updateButtonStates();
  void updateTitle();
  void OnBusyChanged(bool busy, const QString& progress);
  // Shows |alert| as a window-modal sheet; |dismissed| runs after a
  // non-fatal one, RequestQuit after a fatal one.
  void ShowAlert(const RVAlert& alert, std::function<void()> dismissed);
  QMessageBox* OpenSheet(const QString& message, const QString& explanation);
  // Opens |box|, made by OpenSheet and fitted to its texts.
  void ShowSheet(QMessageBox* box);
  // Widens |box| to suit its texts, within the window less kSheetMargin on
  // each side.
  void FitToText(QMessageBox* box) const;
  static constexpr int kSheetMargin = 40;
  void ShowRestartSheet();
  void Restart();
  void Terminate();

  Collaborators collaborators_;
  RVSetupSteps steps_;
  RVAssistantNavigation navigation_;
  AssistantWorker* worker_ = nullptr;
  TouchedSettingsObserver* observer_ = nullptr;
  std::map<RVPage, RVSetupBox*> pages_;
  StepsSidebar* sidebar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* title_ = nullptr;
  QPushButton* nextButton_ = nullptr;
  QPushButton* previousButton_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* stoppedNotice_ = nullptr;
  QPointer<QMessageBox> sheet_;
  bool touchedSettings_ = false;
  // A fatal alert was shown: nothing more is shown, and no more work done.
  bool fatal_ = false;
  // Quit was asked for while a step ran: quit once it ends.
  bool quitPending_ = false;
  bool terminated_ = false;
};

}  // namespace setupassistant

#endif  // RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVASSISTANTCONTROLLER_H_
