/*
 * Steps the setup assistant through its pages in the order of kAllPages, with one detour: while
 * skipped_ is set, the database-address page and the enable page are neighbours, so the pages
 * between them are passed over in both directions. GoNext and GoBack work out the target page, and
 * MoveTo switches to it, calling the exited hook for the page left and then the entered hook for
 * the new one.
 */
#include "client/SetupAssistant/Classes/RVAssistantNavigation.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

struct PageTitle {
  RVPage page;
  const char* title;
};

constexpr PageTitle kTitles[] = {
    {RVPage::kIntroduction, "Introduction"},
    {RVPage::kDatabaseAddress, "Database Host Name"},
    {RVPage::kBranch, "Branch"},
    {RVPage::kGroupType, "Group and Type"},
    {RVPage::kNameDescription, "Client Name and Description"},
    {RVPage::kEnable, "Enable Client"},
    {RVPage::kConclusion, "Conclusion"},
};

// The page |offset| places from |page| in the plain order; none beyond the
// ends.
std::optional<RVPage> Neighbour(RVPage page, int offset) {
  // An offset of 1 from the last page or -1 from the first gives an index outside the list, and so
  // no page.
  auto at = std::find(kAllPages.begin(), kAllPages.end(), page);
  const auto index = std::distance(kAllPages.begin(), at) + offset;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(kAllPages.size()))
    return std::nullopt;
  return kAllPages[static_cast<size_t>(index)];
}

}  // namespace

const char* RVPageTitle(RVPage page) {
  for (const PageTitle& entry : kTitles) {
    if (entry.page == page)
      return entry.title;
  }
  // A page without an entry in kTitles gets this generic text.
  return "Title";
}

RVAssistantNavigation::RVAssistantNavigation(Hooks hooks) : hooks_(std::move(hooks)) {}

std::optional<RVPage> RVAssistantNavigation::NextOf(RVPage page) const {
  if (skipped_ && page == RVPage::kDatabaseAddress)
    return RVPage::kEnable;
  return Neighbour(page, 1);
}

std::optional<RVPage> RVAssistantNavigation::PrevOf(RVPage page) const {
  if (skipped_ && page == RVPage::kEnable)
    return RVPage::kDatabaseAddress;
  return Neighbour(page, -1);
}

bool RVAssistantNavigation::GoNext() {
  return MoveTo(NextOf(current_));
}

bool RVAssistantNavigation::GoBack() {
  return MoveTo(PrevOf(current_));
}

bool RVAssistantNavigation::MoveTo(std::optional<RVPage> page) {
  if (!page)
    return false;
  // current_ changes before either hook runs, so the exited hook already sees the new page as
  // current; at either end nothing changes and no hook is called.
  const RVPage left = std::exchange(current_, *page);
  if (hooks_.exited)
    hooks_.exited(left);
  if (hooks_.entered)
    hooks_.entered(current_);
  return true;
}
