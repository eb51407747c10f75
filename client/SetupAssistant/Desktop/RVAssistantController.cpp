/*
 * The setup assistant's main window: a painted steps band on the left, the page title, a stack
 * holding the seven pages and a row with progress, a stopped notice, Back and Next. The pages
 * share one context (the steps, the preferences, the worker and ShowAlert), and the navigation
 * object calls back here to leave and enter pages. Next asks the current page to verify its
 * answer, which may run on the worker, and moves only when the answer comes back for the page that
 * is still current. A fatal alert turns Next into Quit. Every way out goes through RequestQuit,
 * which waits for the worker, offers a restart once settings were touched, and ends in Terminate.
 */
#include "client/SetupAssistant/Desktop/RVAssistantController.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/SetupAssistant/Classes/RVPreferences.h"
#include "client/SetupAssistant/Desktop/TouchedSettingsObserver.h"
#include "platform/actions/system_actions.h"
#include "platform/base/system_log.h"

namespace setupassistant {

// The band at the window's left: the assistant's name and its steps, the
// current one marked.
class StepsSidebar : public QWidget {
 public:
  // The band's width is fixed at 252 pixels; the rest of the window's width goes to the page area.
  explicit StepsSidebar(QWidget* parent) : QWidget(parent) { setFixedWidth(252); }

  // Only stores the page and schedules a repaint; the drawing happens in paintEvent.
  void SetCurrent(RVPage page) {
    current_ = page;
    update();
  }

 protected:
  // Paints a dark vertical gradient, the name and subtitle, then one row per page in kAllPages
  // order, 30 pixels apart from y = 100. The third page's row starts at y = 160, and its dot is
  // centred at y = 171.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    gradient.setColorAt(1, QColor(0x0f, 0x2a, 0x45));
    painter.fillRect(rect(), gradient);

    QFont heading = font();
    heading.setPointSizeF(heading.pointSizeF() * 1.35);
    heading.setBold(true);
    painter.setFont(heading);
    painter.setPen(Qt::white);
    painter.drawText(QRect(20, 22, width() - 30, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Ravelo"));
    QFont subtitle = font();
    painter.setFont(subtitle);
    painter.setPen(QColor(255, 255, 255, 170));
    painter.drawText(QRect(20, 50, width() - 30, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Setup Assistant"));

    // Starts true and turns false at the current page, so the pages listed before it are drawn as
    // passed and the ones after it dimmer.
    bool passed = true;
    int y = 100;
    for (RVPage page : kAllPages) {
      const bool current = page == current_;
      if (current)
        passed = false;
      QFont item = font();
      item.setBold(current);
      painter.setFont(item);
      // White for the current page, alpha 200 for passed pages, alpha 120 for those still ahead.
      const QColor colour = current  ? QColor(Qt::white)
                            : passed ? QColor(255, 255, 255, 200)
                                     : QColor(255, 255, 255, 120);
      painter.setPen(Qt::NoPen);
      painter.setBrush(current ? QColor(0x5c, 0xb8, 0xff) : colour);
      // Diameter 10 for the current page and 6 otherwise, halved to give the ellipse's radius.
      const int dot = current ? 10 : 6;
      painter.drawEllipse(QPointF(27, y + 11), dot / 2.0, dot / 2.0);
      painter.setPen(colour);
      painter.drawText(QRect(42, y, width() - 50, 22), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromUtf8(RVPageTitle(page)));
      y += 30;
    }
  }

 private:
  RVPage current_ = RVPage::kIntroduction;
};

namespace {

// The page area: a light panel with a fine outline.
class ContentFrame : public QFrame {
 public:
  explicit ContentFrame(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("contentFrame"));
    setStyleSheet(QStringLiteral(
        "#contentFrame { background: rgba(255, 255, 255, 235); border: 1px solid #b8c2cc; "
        "border-radius: 6px; }"));
  }
};

}  // namespace

// The navigation callbacks tie page changes to the window: leaving a page calls its DidExitPage;
// entering one shows it in the stack, marks it in the band and then calls DidEnterPage.
RVAssistantController::RVAssistantController(Collaborators collaborators, QWidget* parent)
    : QMainWindow(parent),
      collaborators_(std::move(collaborators)),
      steps_(
          {collaborators_.database, collaborators_.preferences, collaborators_.announce_touched}),
      navigation_({[this](RVPage left) { pages_.at(left)->DidExitPage(); },
                   [this](RVPage entered) {
                     stack_->setCurrentWidget(pages_.at(entered));
                     sidebar_->SetCurrent(entered);
                     pages_.at(entered)->DidEnterPage();
                   }}) {
  // The worker must exist before BuildPages, because every page's context carries it.
  worker_ = new AssistantWorker(this);
  connect(worker_, &AssistantWorker::busyChanged, this, &RVAssistantController::OnBusyChanged);
  // The observer's touched signal reaches touchedSettingsSignal, which later makes quitting offer
  // a restart.
  observer_ = new TouchedSettingsObserver(this);
  connect(observer_, &TouchedSettingsObserver::touched, this,
          &RVAssistantController::touchedSettingsSignal);
  // BuildWindow must come first: it creates the stack, band, title and buttons that BuildPages and
  // the two updates use.
  BuildWindow();
  BuildPages();
  updateButtonStates();
  updateTitle();
}

RVAssistantController::~RVAssistantController() = default;

bool RVAssistantController::observingSettings() const {
  return observer_->connected();
}

void RVAssistantController::BuildWindow() {
  setWindowTitle(QString::fromUtf8(kApplicationName));
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  // The desktop's own quit keys, and Ctrl+Q where the desktop names none.
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
  // Ctrl+Q is appended only when the desktop's bindings lack it, so the action never holds it
  // twice.
  if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
    keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcuts(keys);
  connect(quit, &QAction::triggered, this, &RVAssistantController::RequestQuit);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About Ravelo Setup Assistant"));
  connect(about, &QAction::triggered, this, &RVAssistantController::showAboutBox);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  central->setStyleSheet(QStringLiteral(
      "#central { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eef2f6, "
      "stop:1 #dde4eb); }"));
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  sidebar_ = new StepsSidebar(central);
  outer->addWidget(sidebar_);

  auto* right = new QVBoxLayout;
  right->setContentsMargins(24, 20, 24, 16);
  right->setSpacing(12);
  title_ = new QLabel(central);
  title_->setObjectName(QStringLiteral("title"));
  QFont heading = title_->font();
  heading.setPointSizeF(heading.pointSizeF() * 1.5);
  heading.setBold(true);
  title_->setFont(heading);
  right->addWidget(title_);

  auto* frame = new ContentFrame(central);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(frame);
  // Only the stack itself is see-through: its fields keep their own look.
  stack_->setObjectName(QStringLiteral("pages"));
  stack_->setStyleSheet(QStringLiteral("#pages { background: transparent; }"));
  frameLayout->addWidget(stack_);
  right->addWidget(frame, 1);

  auto* buttons = new QHBoxLayout;
  progressBar_ = new QProgressBar(central);
  // A range of 0 to 0 makes Qt draw a busy indicator with no amount.
  progressBar_->setRange(0, 0);
  progressBar_->setFixedWidth(110);
  progressBar_->setTextVisible(false);
  progressBar_->hide();
  progressLabel_ = new QLabel(central);
  progressLabel_->hide();
  stoppedNotice_ = new QLabel(QString::fromUtf8(kStoppedNotice), central);
  stoppedNotice_->setObjectName(QStringLiteral("stoppedNotice"));
  stoppedNotice_->setWordWrap(true);
  stoppedNotice_->setStyleSheet(QStringLiteral("#stoppedNotice { color: #a61b1b; }"));
  stoppedNotice_->hide();
  previousButton_ = new QPushButton(QStringLiteral("Back"), central);
  nextButton_ = new QPushButton(QString::fromUtf8(RVAssistantNavigation::kNextTitle), central);
  // As the default button, Next is pressed by Enter.
  nextButton_->setDefault(true);
  nextButton_->setAutoDefault(true);
  previousButton_->setMinimumWidth(96);
  nextButton_->setMinimumWidth(96);
  buttons->addWidget(progressBar_);
  buttons->addWidget(progressLabel_);
  buttons->addWidget(stoppedNotice_, 1);
  buttons->addStretch();
  buttons->addWidget(previousButton_);
  buttons->addWidget(nextButton_);
  right->addLayout(buttons);
  outer->addLayout(right, 1);
  setCentralWidget(central);
  resize(800, 540);

  connect(nextButton_, &QPushButton::clicked, this, &RVAssistantController::nextButtonPushed);
  connect(previousButton_, &QPushButton::clicked, this,
          &RVAssistantController::previousButtonPushed);
}

// The branch and group-and-type pages are made first because the later pages are given them.
void RVAssistantController::BuildPages() {
  PageContext context{&steps_, collaborators_.preferences, worker_,
                      [this](const RVAlert& alert, std::function<void()> dismissed) {
                        ShowAlert(alert, std::move(dismissed));
                      }};
  auto* branch = new RVBranch(context, stack_);
  auto* groupType = new RVGroupType(context, branch, stack_);
  const std::vector<RVSetupBox*> boxes = {
      new RVIntroduction(context, stack_),
      new RVDBaseAddress(context, stack_),
      branch,
      groupType,
      new RVNameDescription(context, branch, groupType, stack_),
      new RVEnable(context, stack_),
      new RVConclusion(context, stack_),
  };
  for (RVSetupBox* box : boxes) {
    // Pages are keyed by their own page() value, which is the key the navigation callbacks look
    // up.
    pages_[box->page()] = box;
    stack_->addWidget(box);
  }
  // Only shows the first page; its DidEnterPage waits for Start, after the preferences are ready.
  stack_->setCurrentWidget(pages_.at(navigation_.current()));
}

// Runs the preferences' Init on the worker. kCannotProceed ends in a fatal alert; any other result
// enters the current page for the first time.
void RVAssistantController::Start() {
  RVPreferences* preferences = collaborators_.preferences;
  worker_->Run<RVPreferences::InitResult>(
      QStringLiteral("Preparing the settings…"), [preferences] { return preferences->Init(); },
      [this](RVPreferences::InitResult result) {
        if (result == RVPreferences::InitResult::kCannotProceed) {
          CannotProceed();
          return;
        }
        pages_.at(navigation_.current())->DidEnterPage();
      });
}

void RVAssistantController::CannotProceed() {
  // Marked fatal, so dismissing it quits the assistant.
  ShowAlert({RVPreferences::kCannotProceedMessage,
             collaborators_.preferences->CannotProceedExplanation(), true},
            {});
}

void RVAssistantController::nextButtonPushed() {
  // Clicks are ignored while a step runs or after termination.
  if (worker_->busy() || terminated_)
    return;
  // After a fatal alert the button only quits.
  if (fatal_ || !navigation_.HasNextPage()) {
    RequestQuit();
    return;
  }
  RVSetupBox* current = pages_.at(navigation_.current());
  // The page answers asynchronously: it may verify on the worker or after an alert is dismissed.
  current->VerifyAndSaveResults([this, current](bool proceed, bool skipped) {
    // The answer of a page that is no longer current moves nothing.
    if (!proceed || fatal_ || terminated_ || pages_.at(navigation_.current()) != current)
      return;
    // Only the database page's skipped answer is passed to navigation: it tells whether the
    // computer was already registered.
    if (current->page() == RVPage::kDatabaseAddress)
      navigation_.SetSetupSkipped(skipped);
    navigation_.GoNext();
    updateButtonStates();
    updateTitle();
  });
}

void RVAssistantController::previousButtonPushed() {
  // Back does nothing while a step runs, after a fatal alert or where navigation allows no going
  // back.
  if (worker_->busy() || terminated_ || fatal_ || !navigation_.BackEnabled())
    return;
  navigation_.GoBack();
  updateButtonStates();
  updateTitle();
}

// After a fatal alert, Next stays enabled under the quit title so it can quit, while Back and the
// page's fields are disabled.
void RVAssistantController::updateButtonStates() {
  const bool busy = worker_->busy();
  previousButton_->setEnabled(navigation_.BackEnabled() && !busy && !fatal_);
  nextButton_->setText(QString::fromUtf8(fatal_ ? kQuitTitle : navigation_.NextButtonTitle()));
  nextButton_->setEnabled(!busy);
  stack_->setEnabled(!busy && !fatal_);
  stoppedNotice_->setVisible(fatal_);
}

void RVAssistantController::updateTitle() {
  title_->setText(pages_.at(navigation_.current())->title());
}

// A quit asked for while a step ran is retried once the worker goes idle.
void RVAssistantController::OnBusyChanged(bool busy, const QString& progress) {
  progressBar_->setVisible(busy);
  progressLabel_->setVisible(busy);
  progressLabel_->setText(progress);
  updateButtonStates();
  if (!busy && quitPending_) {
    quitPending_ = false;
    RequestQuit();
  }
}

void RVAssistantController::touchedSettingsSignal() {
  // Once set, quitting shows the restart sheet instead of ending at once.
  touchedSettings_ = true;
  pages_.at(navigation_.current())->SettingsChanged();
}

void RVAssistantController::showAboutBox() {
  QMessageBox::about(
      this, QStringLiteral("About Ravelo Setup Assistant"),
      QStringLiteral("<h3>%1</h3><p>%2</p><p>Version %3</p>")
          .arg(QString::fromUtf8(kApplicationName), QString::fromUtf8(kAboutApplicationVersion),
               QString::fromUtf8(RVPreferences::kAssistantVersion)));
}

// The box is window-modal and deletes itself on close; sheet_ remembers the latest box opened
// here.
QMessageBox* RVAssistantController::OpenSheet(const QString& message, const QString& explanation) {
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Framed like a sheet even where no window manager draws a border.
  box->setStyleSheet(QStringLiteral("QMessageBox { border: 1px solid #8a96a3; }"));
  box->setWindowTitle(QString::fromUtf8(kApplicationName));
  box->setText(message);
  box->setInformativeText(explanation);
  sheet_ = box;
  return box;
}

void RVAssistantController::ShowSheet(QMessageBox* box) {
  // Last: the box lays itself out anew when its icon or buttons change.
  FitToText(box);
  box->open();
}

// Widens the box by adding a spacer. Example: the message 300 pixels in bold, the explanation 1600
// and the average character 7, so text = max(300, 400 + 28) = 428, and the fitted width is 80 +
// 428 = 508, kept between 380 and the window's width less two sheet margins.
void RVAssistantController::FitToText(QMessageBox* box) const {
  const QString message = box->text();
  const QString explanation = box->informativeText();
  // Left to itself the box wraps a long explanation into a narrow column.
  // Wide enough for the message on one line and the explanation on about
  // four, never narrower than a short alert looks well, nor wider than the
  // window.
  constexpr int kIconColumn = 80;
  constexpr int kExplanationLines = 4;
  constexpr int kNarrowest = 380;
  const QFontMetrics metrics(box->font());
  QFont bold = box->font();
  bold.setBold(true);
  const int text = std::max(
      QFontMetrics(bold).horizontalAdvance(message),
      metrics.horizontalAdvance(explanation) / kExplanationLines + 4 * metrics.averageCharWidth());
  const int widest = std::max(kNarrowest, width() - 2 * kSheetMargin);
  const int fitted = std::clamp(kIconColumn + text, kNarrowest, widest);
  // When the box's layout is not a grid, it keeps its own width.
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (!grid)
    return;
  // A fixed-height spacer in a new last row, spanning every column, sets the box's minimum width.
  grid->addItem(new QSpacerItem(fitted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// Shows an alert as a sheet. After a fatal one it quits on dismissal; otherwise it calls
// |dismissed| when one is given.
void RVAssistantController::ShowAlert(const RVAlert& alert, std::function<void()> dismissed) {
  // After a fatal alert the step is over: nothing more is said in it.
  if (fatal_ || terminated_)
    return;
  // fatal_ is false here, so this only ever turns it on; the buttons change at once, before the
  // sheet is dismissed.
  fatal_ = alert.fatal;
  if (fatal_)
    updateButtonStates();
  QMessageBox* box =
      OpenSheet(QString::fromUtf8(alert.message), QString::fromUtf8(alert.explanation));
  box->setIcon(alert.fatal ? QMessageBox::Critical : QMessageBox::Warning);
  box->setStandardButtons(QMessageBox::Ok);
  const bool fatal = alert.fatal;
  connect(box, &QMessageBox::finished, this, [this, fatal, dismissed = std::move(dismissed)] {
    if (fatal) {
      RequestQuit();
    } else if (dismissed) {
      dismissed();
    }
  });
  ShowSheet(box);
}

// A quit waits while a step runs, does nothing when a restart sheet is already up, and ends at
// once only when no setting was touched.
void RVAssistantController::RequestQuit() {
  if (terminated_)
    return;
  if (worker_->busy()) {
    quitPending_ = true;
    return;
  }
  // A sheet asking to restart is up already.
  if (sheet_ && sheet_->property("restart").toBool())
    return;
  if (!touchedSettings_) {
    Terminate();
    return;
  }
  ShowRestartSheet();
}

void RVAssistantController::ShowRestartSheet() {
  // Closes whatever sheet is open, so that the restart question is the only one shown.
  if (sheet_)
    sheet_->close();
  QMessageBox* box =
      OpenSheet(QString::fromUtf8(kRestartMessage), QString::fromUtf8(kRestartExplanation));
  box->setProperty("restart", true);
  box->setIcon(QMessageBox::Question);
  // Restart is the default; the cancel button or closing the box leaves the assistant running.
  QPushButton* restart = box->addButton(QString::fromUtf8(kRestartButton), QMessageBox::AcceptRole);
  box->addButton(QString::fromUtf8(kCancelButton), QMessageBox::RejectRole);
  box->setDefaultButton(restart);
  connect(box, &QMessageBox::finished, this, [this, box, restart] {
    if (box->clickedButton() == restart)
      Restart();
    // Any other answer keeps the assistant open.
  });
  ShowSheet(box);
}

// The restart request runs on the worker. When it is accepted, the assistant ends; when it is
// refused, the refusal is logged and a warning is shown, and dismissing it ends the assistant.
void RVAssistantController::Restart() {
  platform::SystemActions* actions = collaborators_.actions;
  worker_->Run<bool>(
      QStringLiteral("Restarting…"), [actions] { return actions->RequestRestart(); },
      [this](bool accepted) {
        if (accepted) {
          Terminate();
          return;
        }
        platform::GetSystemLog().Write(platform::LogPriority::kError,
                                       "The restart of the computer was refused.");
        QMessageBox* box = OpenSheet(QString::fromUtf8(kRestartFailed.message),
                                     QString::fromUtf8(kRestartFailed.explanation));
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        connect(box, &QMessageBox::finished, this, &RVAssistantController::Terminate);
        ShowSheet(box);
      });
}

// Runs the terminate callback at most once, and only when one was given.
void RVAssistantController::Terminate() {
  if (terminated_)
    return;
  terminated_ = true;
  if (collaborators_.terminate)
    collaborators_.terminate();
}

// Closing the window is accepted only after Terminate; before that it is refused and turned into a
// quit request, so it follows the same path as Quit.
void RVAssistantController::closeEvent(QCloseEvent* event) {
  if (terminated_) {
    event->accept();
    return;
  }
  event->ignore();
  RequestQuit();
}

}  // namespace setupassistant
