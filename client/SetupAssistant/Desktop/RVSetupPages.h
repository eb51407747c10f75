// The setup assistant's seven pages, each an RVSetupBox on the window's
// stacked view.
//
// A page does its work through RVSetupSteps on the window's worker thread
// (AssistantWorker) and shows what a step answers: its fields, or an alert
// through the window. Pages that need another page's choice (the branch, the
// group, the type) hold that page, as the window wires them.
//
// Pages are owned by the window's stacked view (Qt parents); GUI thread only.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVSETUPPAGES_H_
#define RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVSETUPPAGES_H_

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/SetupAssistant/Classes/RVAssistantNavigation.h"
#include "client/SetupAssistant/Classes/RVSetupSteps.h"
#include "client/SetupAssistant/Desktop/AssistantWorker.h"

class RVPreferences;

namespace setupassistant {

// What every page is given by the window.
struct PageContext {
  RVSetupSteps* steps = nullptr;
  RVPreferences* preferences = nullptr;
  AssistantWorker* worker = nullptr;
  // Shows |alert| as a sheet on the window; a fatal one quits once
  // dismissed. |dismissed| runs after a non-fatal one is dismissed.
  std::function<void(const RVAlert& alert, std::function<void()> dismissed)> show_alert;
};

class RVSetupBox : public QWidget {
  Q_OBJECT

 public:
  RVSetupBox(RVPage page, PageContext context, QWidget* parent = nullptr);

  RVPage page() const { return page_; }
  QString title() const { return QString::fromUtf8(RVPageTitle(page_)); }

  // Called after the page became current / stopped being current.
  virtual void DidEnterPage() {}
  virtual void DidExitPage() {}
  // A setting was written while this page is current.
  virtual void SettingsChanged() {}
  // Checks and saves the page's results before Next; calls |done| (on the
  // GUI thread, maybe later) with whether the assistant may go on, and
  // whether the database page's skip applies.
  virtual void VerifyAndSaveResults(std::function<void(bool proceed, bool skipped)> done) {
    done(true, false);
  }

 protected:
  // A heading paragraph at the top of the page.
  QLabel* AddIntroText(const QString& text);
  // Shows a step's alert, if any; a fatal one ends the assistant.
  void ShowAlert(const std::optional<RVAlert>& alert, std::function<void()> dismissed = {});

  const PageContext context_;

 private:
  const RVPage page_;
};

class RVIntroduction : public RVSetupBox {
  Q_OBJECT
 public:
  RVIntroduction(PageContext context, QWidget* parent = nullptr);
};

class RVDBaseAddress : public RVSetupBox {
  Q_OBJECT
 public:
  RVDBaseAddress(PageContext context, QWidget* parent = nullptr);
  void DidEnterPage() override;
  void DidExitPage() override;
  void VerifyAndSaveResults(std::function<void(bool, bool)> done) override;
  QString addressString() const { return addressField_->text(); }
  QLineEdit* addressField() const { return addressField_; }

 private:
  QLineEdit* addressField_;
};

class RVBranch : public RVSetupBox {
  Q_OBJECT
 public:
  RVBranch(PageContext context, QWidget* parent = nullptr);
  void DidEnterPage() override;
  void VerifyAndSaveResults(std::function<void(bool, bool)> done) override;
  QString branchString() const { return branchPopup_->currentText(); }
  QComboBox* branchPopup() const { return branchPopup_; }

 private:
  QComboBox* branchPopup_;
};

class RVGroupType : public RVSetupBox {
  Q_OBJECT
 public:
  RVGroupType(PageContext context, const RVBranch* branchBox, QWidget* parent = nullptr);
  void DidEnterPage() override;
  void VerifyAndSaveResults(std::function<void(bool, bool)> done) override;
  QString groupString() const { return groupPopup_->currentText(); }
  QString typeString() const { return typePopup_->currentText(); }
  QComboBox* groupPopup() const { return groupPopup_; }
  QComboBox* typePopup() const { return typePopup_; }

 private:
  const RVBranch* branchBox_;
  QComboBox* groupPopup_;
  QComboBox* typePopup_;
};

class RVNameDescription : public RVSetupBox {
  Q_OBJECT
 public:
  RVNameDescription(PageContext context,
                    const RVBranch* branchBox,
                    const RVGroupType* groupTypeBox,
                    QWidget* parent = nullptr);
  void DidEnterPage() override;
  void VerifyAndSaveResults(std::function<void(bool, bool)> done) override;
  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* descriptionField() const { return descriptionField_; }

 private:
  const RVBranch* branchBox_;
  const RVGroupType* groupTypeBox_;
  QLineEdit* nameField_;
  QLineEdit* descriptionField_;
};

class RVEnable : public RVSetupBox {
  Q_OBJECT
 public:
  static constexpr char kEnableTitle[] = "Enable Ravelo";
  static constexpr char kDisableTitle[] = "Disable Ravelo";
  static constexpr char kEnabledStatus[] =
      "Ravelo is currently enabled. You can disable it with the button below.";
  static constexpr char kDisabledStatus[] =
      "Ravelo is currently disabled. You can enable it with the button below.";

  RVEnable(PageContext context, QWidget* parent = nullptr);
  void DidEnterPage() override { updateButtonStates(); }
  void SettingsChanged() override { updateButtonStates(); }
  // Reads the log-in right and shows it; also after each action of the
  // button, which need not be announced.
  void updateButtonStates();
  QPushButton* enableButton() const { return enableButton_; }
  QLabel* statusField() const { return statusField_; }

 private:
  void enableAction();

  QLabel* statusField_;
  QPushButton* enableButton_;
  // What the page shows: the right as last read.
  bool shownEnabled_ = false;
};

class RVConclusion : public RVSetupBox {
  Q_OBJECT
 public:
  // The summary's rows, top to bottom.
  static constexpr const char* kSummaryLabels[] = {
      "Ravelo Server:", "Branch:", "Computer Group:", "Computer Type:", "Computer Name:"};

  RVConclusion(PageContext context, QWidget* parent = nullptr);
  void DidEnterPage() override;
  // The values shown, in the order of kSummaryLabels.
  std::vector<QString> summaryValues() const;

 private:
  std::vector<QLabel*> values_;
};

}  // namespace setupassistant

#endif  // RAVELO_CLIENT_SETUPASSISTANT_DESKTOP_RVSETUPPAGES_H_
