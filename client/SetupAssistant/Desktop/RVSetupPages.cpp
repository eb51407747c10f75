/*
 * Builds the widgets of each setup page and runs its work through the window's AssistantWorker:
 * entering a page may load from the database, and the check before Next saves or registers. A
 * step's inputs are copied out of the widgets when Run is called; its answer comes back in a
 * callback that updates the widgets, reports to the window through |done|, then shows any alert.
 * Later pages read the branch, group and type from the earlier page objects at the moment a step
 * starts. RVEnable writes the log-in right from its own button and then reads the right again.
 */
#include "client/SetupAssistant/Desktop/RVSetupPages.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QVBoxLayout>
#include <utility>

#include "client/SetupAssistant/Classes/RVPreferences.h"

namespace setupassistant {
namespace {

// Both helpers convert through UTF-8, so text goes between the widgets and RVSetupSteps unchanged.
std::string Std(const QString& text) {
  return text.toStdString();
}

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

// Selects |text| when |popup| lists it; else leaves the selection.
void Select(QComboBox* popup, const QString& text) {
  // findText matches exactly and with case by default, and returns -1 when the text is not listed.
  if (int at = popup->findText(text); at >= 0)
    popup->setCurrentIndex(at);
}

// Fills |popup| with |items|, keeping the administrator's choice across a
// return to the page when it is still listed.
void Fill(QComboBox* popup, const std::vector<std::string>& items) {
  // Read before clear(), which empties the popup's current text; e.g. with "Main" chosen and items
  // {"East", "Main"}, index 1 is selected again; when "Main" is gone, the first item added stays
  // current, and an empty list leaves no text.
  const QString chosen = popup->currentText();
  popup->clear();
  for (const std::string& item : items)
    popup->addItem(ToQ(item));
  Select(popup, chosen);
}

// Progress texts shown while a step runs.
const QString kContacting = QStringLiteral("Contacting the database…");
const QString kLoading = QStringLiteral("Loading from the database…");
const QString kSaving = QStringLiteral("Saving the settings…");
const QString kRegistering = QStringLiteral("Registering this computer…");

}  // namespace

RVSetupBox::RVSetupBox(RVPage page, PageContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), page_(page) {
  // Every page's layout is this QVBoxLayout: AddIntroText and the page constructors static_cast
  // layout() to it, so it must not be replaced.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);
  // The object name is the page title; page_ is already set here because it is initialized before
  // the body runs.
  setObjectName(title());
}

QLabel* RVSetupBox::AddIntroText(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  // Plain text, so characters such as '<' in a paragraph are shown as written.
  label->setTextFormat(Qt::PlainText);
  static_cast<QVBoxLayout*>(layout())->addWidget(label);
  return label;
}

void RVSetupBox::ShowAlert(const std::optional<RVAlert>& alert, std::function<void()> dismissed) {
  // With no alert nothing is shown and |dismissed| is dropped without running.
  if (alert)
    context_.show_alert(*alert, std::move(dismissed));
}

RVIntroduction::RVIntroduction(PageContext context, QWidget* parent)
    : RVSetupBox(RVPage::kIntroduction, std::move(context), parent) {
  AddIntroText(QStringLiteral(
      "Welcome to the Ravelo Setup Assistant.\n\n"
      "This assistant registers this computer with the Ravelo database: you choose its branch, "
      "computer group and type, and give it a display name and a description. It then stores "
      "the Ravelo server that serves this computer and lets you enable the Ravelo Client.\n\n"
      "Have the name or address of the database server at hand. Click Next to begin."));
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

RVDBaseAddress::RVDBaseAddress(PageContext context, QWidget* parent)
    : RVSetupBox(RVPage::kDatabaseAddress, std::move(context), parent) {
  AddIntroText(QStringLiteral(
      "Enter the host name or IP address of the Ravelo database server. The assistant "
      "contacts it when you click Next."));
  auto* form = new QFormLayout;
  addressField_ = new QLineEdit(this);
  addressField_->setObjectName(QStringLiteral("addressField"));
  addressField_->setPlaceholderText(QStringLiteral("For example: database.library.example"));
  form->addRow(QStringLiteral("Database address:"), addressField_);
  static_cast<QVBoxLayout*>(layout())->addLayout(form);
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

void RVDBaseAddress::DidEnterPage() {
  // An empty field when no address has been saved yet.
  addressField_->setText(
      ToQ(context_.preferences->StringForKey(RVPreferences::kDatabaseAddressKey).value_or("")));
  addressField_->selectAll();
  addressField_->setFocus();
}

void RVDBaseAddress::DidExitPage() {
  RVSetupSteps* steps = context_.steps;
  // Saves the field's text on every exit from the page, whether or not Connect accepted it; the
  // text is copied now and no outcome is awaited.
  context_.worker->Run(
      kSaving, [steps, address = Std(addressString())] { steps->SaveDatabaseAddress(address); });
}

void RVDBaseAddress::VerifyAndSaveResults(std::function<void(bool, bool)> done) {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::ConnectOutcome>(
      kContacting, [steps, address = Std(addressString())] { return steps->Connect(address); },
      [this, done = std::move(done)](RVSetupSteps::ConnectOutcome outcome) {
        // On a refused address the text is selected and focused so the administrator can retype it
        // at once.
        if (!outcome.proceed) {
          addressField_->selectAll();
          addressField_->setFocus();
        }
        // The window learns whether to go on, and whether the skip applies, before any alert of
        // the step is shown.
        done(outcome.proceed, outcome.skipped);
        ShowAlert(outcome.alert);
      });
}

RVBranch::RVBranch(PageContext context, QWidget* parent)
    : RVSetupBox(RVPage::kBranch, std::move(context), parent) {
  AddIntroText(QStringLiteral("Choose the branch this computer belongs to."));
  auto* form = new QFormLayout;
  branchPopup_ = new QComboBox(this);
  branchPopup_->setObjectName(QStringLiteral("branchPopup"));
  branchPopup_->setMinimumWidth(260);
  form->addRow(QStringLiteral("Branch:"), branchPopup_);
  static_cast<QVBoxLayout*>(layout())->addLayout(form);
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

void RVBranch::DidEnterPage() {
  RVSetupSteps* steps = context_.steps;
  // Branches are loaded on every entry; Fill keeps the earlier choice when the new list still has
  // it.
  context_.worker->Run<RVSetupSteps::ListOutcome>(
      kLoading, [steps] { return steps->LoadBranches(); },
      [this](RVSetupSteps::ListOutcome outcome) {
        // A failed load leaves the popup as it was, which is empty on the first entry.
        if (outcome.proceed)
          Fill(branchPopup_, outcome.items);
        ShowAlert(outcome.alert);
      });
}

void RVBranch::VerifyAndSaveResults(std::function<void(bool, bool)> done) {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::ChoiceOutcome>(
      kSaving, [steps, branch = Std(branchString())] { return steps->ChooseBranch(branch); },
      [this, done = std::move(done)](RVSetupSteps::ChoiceOutcome outcome) {
        // When the outcome carries a registered record, the popup is moved to its branch, if that
        // branch is listed.
        if (outcome.registered)
          Select(branchPopup_, ToQ(outcome.registered->branch));
        // The skip is only ever reported by the database address page.
        done(outcome.proceed, false);
        ShowAlert(outcome.alert);
      });
}

RVGroupType::RVGroupType(PageContext context, const RVBranch* branchBox, QWidget* parent)
    : RVSetupBox(RVPage::kGroupType, std::move(context), parent), branchBox_(branchBox) {
  AddIntroText(QStringLiteral("Choose the computer group and the computer type of this computer."));
  auto* form = new QFormLayout;
  groupPopup_ = new QComboBox(this);
  groupPopup_->setObjectName(QStringLiteral("groupPopup"));
  groupPopup_->setMinimumWidth(260);
  typePopup_ = new QComboBox(this);
  typePopup_->setObjectName(QStringLiteral("typePopup"));
  form->addRow(QStringLiteral("Computer group:"), groupPopup_);
  form->addRow(QStringLiteral("Computer type:"), typePopup_);
  static_cast<QVBoxLayout*>(layout())->addLayout(form);
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

void RVGroupType::DidEnterPage() {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::GroupTypeOutcome>(
      kLoading,
      [steps, branch = Std(branchBox_->branchString())] {
        return steps->LoadGroupsAndTypes(branch);
      },
      [this](RVSetupSteps::GroupTypeOutcome outcome) {
        if (outcome.proceed) {
          Fill(groupPopup_, outcome.groups);
          Fill(typePopup_, outcome.types);
        }
        ShowAlert(outcome.alert);
      });
}

void RVGroupType::VerifyAndSaveResults(std::function<void(bool, bool)> done) {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::ChoiceOutcome>(
      kSaving,
      [steps, chosen = RVSetupSteps::Choice{Std(branchBox_->branchString()), Std(groupString()),
                                            Std(typeString())}] {
        return steps->StoreGroupServer(chosen);
      },
      [this, done = std::move(done)](RVSetupSteps::ChoiceOutcome outcome) {
        // Like the branch page, the popups move to the registered group and type when these are
        // listed.
        if (outcome.registered) {
          Select(groupPopup_, ToQ(outcome.registered->group));
          Select(typePopup_, ToQ(outcome.registered->type));
        }
        done(outcome.proceed, false);
        ShowAlert(outcome.alert);
      });
}

RVNameDescription::RVNameDescription(PageContext context,
                                     const RVBranch* branchBox,
                                     const RVGroupType* groupTypeBox,
                                     QWidget* parent)
    : RVSetupBox(RVPage::kNameDescription, std::move(context), parent),
      branchBox_(branchBox),
      groupTypeBox_(groupTypeBox) {
  AddIntroText(
      QStringLiteral("Give this computer the name patrons and staff see, and a description for the "
                     "database. The computer is registered when you click Next."));
  auto* form = new QFormLayout;
  nameField_ = new QLineEdit(this);
  nameField_->setObjectName(QStringLiteral("nameField"));
  nameField_->setPlaceholderText(QStringLiteral("For example: Reading Room PC 1"));
  descriptionField_ = new QLineEdit(this);
  descriptionField_->setObjectName(QStringLiteral("descriptionField"));
  descriptionField_->setPlaceholderText(
      QStringLiteral("For example: next to the newspaper shelves"));
  form->addRow(QStringLiteral("Display name:"), nameField_);
  form->addRow(QStringLiteral("Description:"), descriptionField_);
  static_cast<QVBoxLayout*>(layout())->addLayout(form);
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

void RVNameDescription::DidEnterPage() {
  // No database step here: the fields keep their text across returns to the page.
  nameField_->selectAll();
  nameField_->setFocus();
}

void RVNameDescription::VerifyAndSaveResults(std::function<void(bool, bool)> done) {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::Outcome>(
      kRegistering,
      [steps, branch = Std(branchBox_->branchString()), group = Std(groupTypeBox_->groupString()),
       type = Std(groupTypeBox_->typeString()), description = Std(descriptionField_->text()),
       name = Std(nameField_->text())] {
        // Register takes the description before the name.
        return steps->Register(branch, group, type, description, name);
      },
      [this, done = std::move(done)](RVSetupSteps::Outcome outcome) {
        // On failure the name is selected so it can be corrected.
        if (!outcome.proceed) {
          nameField_->selectAll();
          nameField_->setFocus();
        }
        done(outcome.proceed, false);
        ShowAlert(outcome.alert);
      });
}

RVEnable::RVEnable(PageContext context, QWidget* parent)
    : RVSetupBox(RVPage::kEnable, std::move(context), parent) {
  AddIntroText(QStringLiteral(
      "When Ravelo is enabled, patrons log in to this computer through Ravelo, and the "
      "Ravelo Client times and ends their sessions."));
  statusField_ = new QLabel(this);
  statusField_->setObjectName(QStringLiteral("statusField"));
  statusField_->setWordWrap(true);
  QFont bold = statusField_->font();
  bold.setBold(true);
  statusField_->setFont(bold);
  enableButton_ = new QPushButton(this);
  enableButton_->setObjectName(QStringLiteral("enableButton"));
  enableButton_->setMinimumWidth(160);
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->addSpacing(8);
  box->addWidget(statusField_);
  box->addWidget(enableButton_, 0, Qt::AlignLeft);
  box->addStretch();
  connect(enableButton_, &QPushButton::clicked, this, [this] { enableAction(); });
  // Sets the button and status texts from the current right before the page is first shown.
  updateButtonStates();
}

void RVEnable::updateButtonStates() {
  // Read on the GUI thread straight from the preferences, not through the worker.
  shownEnabled_ = context_.preferences->Enabled();
  enableButton_->setText(QString::fromUtf8(shownEnabled_ ? kDisableTitle : kEnableTitle));
  statusField_->setText(QString::fromUtf8(shownEnabled_ ? kEnabledStatus : kDisabledStatus));
}

void RVEnable::enableAction() {
  RVSetupSteps* steps = context_.steps;
  // The button does what it says, even should the right have changed
  // behind the page's back since it was read: "Enable" never disables.
  const bool enable = !shownEnabled_;
  context_.worker->Run<RVSetupSteps::Outcome>(
      kSaving, [steps, enable] { return steps->SetEnabled(enable); },
      [this](RVSetupSteps::Outcome outcome) {
        // "Client Enabled" may have held the new value already, and then no
        // write is announced: the page shows the right as it now reads.
        updateButtonStates();
        ShowAlert(outcome.alert);
      });
}

RVConclusion::RVConclusion(PageContext context, QWidget* parent)
    : RVSetupBox(RVPage::kConclusion, std::move(context), parent) {
  AddIntroText(QStringLiteral(
      "This computer is set up. Click Done to quit the assistant; restart the computer so that "
      "the Ravelo Client starts with its new settings."));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  int row = 0;
  // One row per label; values_ gets the value labels in the same order, so values_[i] belongs to
  // kSummaryLabels[i].
  for (const char* text : kSummaryLabels) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* value = new QLabel(this);
    // Values can be selected with the mouse to copy them.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = value->font();
    bold.setBold(true);
    value->setFont(bold);
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    values_.push_back(value);
    ++row;
  }
  // The value column takes any spare width.
  grid->setColumnStretch(1, 1);
  static_cast<QVBoxLayout*>(layout())->addLayout(grid);
  static_cast<QVBoxLayout*>(layout())->addStretch();
}

void RVConclusion::DidEnterPage() {
  RVSetupSteps* steps = context_.steps;
  context_.worker->Run<RVSetupSteps::SummaryOutcome>(
      kLoading, [steps] { return steps->LoadSummary(); },
      [this](RVSetupSteps::SummaryOutcome outcome) {
        if (outcome.proceed) {
          const RVDatabase::ComputerSummary& summary = outcome.summary;
          // Must follow kSummaryLabels: row 0 "Ravelo Server:" shows ravelo_server, row 4
          // "Computer Name:" shows display_name.
          const std::string* fields[] = {&summary.ravelo_server, &summary.branch, &summary.group,
                                         &summary.computer_type, &summary.display_name};
          // values_ has one entry per summary label, five, the same count as fields; a failed load
          // leaves the previous texts.
          for (size_t i = 0; i < values_.size(); ++i)
            values_[i]->setText(ToQ(*fields[i]));
        }
        ShowAlert(outcome.alert);
      });
}

std::vector<QString> RVConclusion::summaryValues() const {
  // A copy of the shown texts, empty strings until a summary has loaded.
  std::vector<QString> texts;
  for (const QLabel* value : values_)
    texts.push_back(value->text());
  return texts;
}

}  // namespace setupassistant
