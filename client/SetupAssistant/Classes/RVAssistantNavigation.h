// RVAssistantNavigation: which page of the setup assistant is current, which
// page Next and Back lead to, and what the Next and Back buttons show.
//
// The pages run in one order: introduction, database host name, branch,
// group and type, client name and description, enable client, conclusion.
// When the computer is registered already, the database page is set to
// "skipped": its Next then leads straight to the enable page, and the enable
// page's Back straight back to the database page.
//
// Moving fires the page hooks after the current page has changed: first the
// page left (Exited), then the page entered (Entered), in either direction.
// Checking a page's fields before Next is the caller's business: it calls
// GoNext only once the page has verified and saved its results.
//
// Toolkit-free. Owned by the assistant's window; GUI thread only.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVASSISTANTNAVIGATION_H_
#define RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVASSISTANTNAVIGATION_H_

#include <array>
#include <functional>
#include <optional>

enum class RVPage {
  kIntroduction,
  kDatabaseAddress,
  kBranch,
  kGroupType,
  kNameDescription,
  kEnable,
  kConclusion,
};

// Every page, in the order the assistant shows them.
inline constexpr std::array<RVPage, 7> kAllPages = {
    RVPage::kIntroduction,    RVPage::kDatabaseAddress, RVPage::kBranch,     RVPage::kGroupType,
    RVPage::kNameDescription, RVPage::kEnable,          RVPage::kConclusion,
};

// The title the window shows above a page.
const char* RVPageTitle(RVPage page);

class RVAssistantNavigation {
 public:
  struct Hooks {
    // The page just left / entered. Either may be empty.
    std::function<void(RVPage)> exited;
    std::function<void(RVPage)> entered;
  };

  // The title of the Next button on the last page.
  static constexpr char kDoneTitle[] = "Done";
  static constexpr char kNextTitle[] = "Next";

  explicit RVAssistantNavigation(Hooks hooks = {});

  RVPage current() const { return current_; }

  // The page Next / Back lead to from |page|; none from the last / first.
  std::optional<RVPage> NextOf(RVPage page) const;
  std::optional<RVPage> PrevOf(RVPage page) const;

  bool HasNextPage() const { return NextOf(current_).has_value(); }
  bool HasPrevPage() const { return PrevOf(current_).has_value(); }

  // Back is offered only on a page with both a previous and a next page:
  // never on the first page, and never on the last, which is left by Done.
  bool BackEnabled() const { return HasPrevPage() && HasNextPage(); }
  // "Done" on the last page, "Next" elsewhere.
  const char* NextButtonTitle() const { return HasNextPage() ? kNextTitle : kDoneTitle; }

  // Whether the database page leads past the registration pages.
  void SetSetupSkipped(bool skipped) { skipped_ = skipped; }
  bool setup_skipped() const { return skipped_; }

  // Moves to the next / previous page and fires the hooks. False, with
  // nothing fired, when there is no such page.
  bool GoNext();
  bool GoBack();

 private:
  bool MoveTo(std::optional<RVPage> page);

  Hooks hooks_;
  RVPage current_ = RVPage::kIntroduction;
  bool skipped_ = false;
};

#endif  // RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVASSISTANTNAVIGATION_H_
