// The assistant's navigation alone: the order of the pages, the skip past
// the registration pages, the Back and Next states, and the hooks fired on
// each move in both directions.

#include "client/SetupAssistant/Classes/RVAssistantNavigation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Events = std::vector<std::string>;

// Records each hook call as "exit <title>" or "enter <title>" in call order; the first callback
// given to the navigation is the exit hook and the second is the enter hook.
class NavigationTest : public ::testing::Test {
 protected:
  RVAssistantNavigation navigation_{{
      [this](RVPage page) { events_.push_back(std::string("exit ") + RVPageTitle(page)); },
      [this](RVPage page) { events_.push_back(std::string("enter ") + RVPageTitle(page)); },
  }};
  // Declared after navigation_, so the hooks may only push once a move happens; the empty log
  // after a refused move shows that construction fires nothing.
  Events events_;
};

// Collects the current page after each accepted GoNext; GoNext returns false once there is no next
// page, which ends the loop on the last page.
TEST_F(NavigationTest, NextWalksEveryPageInOrderAndStopsAtTheLast) {
  std::vector<RVPage> seen = {navigation_.current()};
  while (navigation_.GoNext())
    seen.push_back(navigation_.current());
  EXPECT_EQ(std::vector<RVPage>(kAllPages.begin(), kAllPages.end()), seen);
  EXPECT_FALSE(navigation_.GoNext());
  EXPECT_EQ(RVPage::kConclusion, navigation_.current());
  // Six moves, each one exit and then one enter; the refused move fires
  // nothing.
  ASSERT_EQ(12u, events_.size());
  EXPECT_EQ("exit Introduction", events_[0]);
  EXPECT_EQ("enter Database Host Name", events_[1]);
  // Events 10 and 11 belong to the sixth move, from Enable Client to Conclusion.
  EXPECT_EQ("exit Enable Client", events_[10]);
  EXPECT_EQ("enter Conclusion", events_[11]);
}

// Back is off on the first and the last page, and the Next button reads "Done" only on Conclusion.
TEST_F(NavigationTest, ButtonStatesOnEachPage) {
  struct Case {
    RVPage page;
    bool back_enabled;
    const char* next_title;
  };
  const Case cases[] = {
      {RVPage::kIntroduction, false, "Next"},   {RVPage::kDatabaseAddress, true, "Next"},
      {RVPage::kBranch, true, "Next"},          {RVPage::kGroupType, true, "Next"},
      {RVPage::kNameDescription, true, "Next"}, {RVPage::kEnable, true, "Next"},
      {RVPage::kConclusion, false, "Done"},
  };
  // Walks forward with GoNext; the ASSERT confirms that the walk visits the pages in the same
  // order as the table.
  for (const Case& c : cases) {
    ASSERT_EQ(c.page, navigation_.current());
    EXPECT_EQ(c.back_enabled, navigation_.BackEnabled()) << RVPageTitle(c.page);
    EXPECT_STREQ(c.next_title, navigation_.NextButtonTitle()) << RVPageTitle(c.page);
    navigation_.GoNext();
  }
}

// A refused GoBack fires no hooks; two GoNext calls from Introduction reach Branch, and going back
// from there fires exit before enter.
TEST_F(NavigationTest, TheFirstPageHasNoBackAndBackFiresExitThenEnter) {
  EXPECT_FALSE(navigation_.GoBack());
  EXPECT_TRUE(events_.empty());
  navigation_.GoNext();
  navigation_.GoNext();
  events_.clear();
  EXPECT_TRUE(navigation_.GoBack());
  EXPECT_EQ(RVPage::kDatabaseAddress, navigation_.current());
  EXPECT_EQ((Events{"exit Branch", "enter Database Host Name"}), events_);
}

// The skip is turned on while Database Host Name is current, and it takes effect for the very next
// move.
TEST_F(NavigationTest, TheSkipLeadsFromTheDatabasePageToEnablingAndBack) {
  navigation_.GoNext();
  navigation_.SetSetupSkipped(true);
  events_.clear();
  ASSERT_TRUE(navigation_.GoNext());
  EXPECT_EQ(RVPage::kEnable, navigation_.current());
  EXPECT_EQ((Events{"exit Database Host Name", "enter Enable Client"}), events_);
  // With the skip on, the page before Enable Client becomes Database Host Name, so Back retraces
  // the jump.
  EXPECT_EQ(RVPage::kDatabaseAddress, navigation_.PrevOf(RVPage::kEnable));

  events_.clear();
  ASSERT_TRUE(navigation_.GoBack());
  EXPECT_EQ(RVPage::kDatabaseAddress, navigation_.current());
  EXPECT_EQ((Events{"exit Enable Client", "enter Database Host Name"}), events_);

  // Unskipped again (the computer was not found the second time): the full
  // road.
  navigation_.SetSetupSkipped(false);
  EXPECT_EQ(RVPage::kBranch, navigation_.NextOf(RVPage::kDatabaseAddress));
  EXPECT_EQ(RVPage::kNameDescription, navigation_.PrevOf(RVPage::kEnable));
  // The skip touches no other page.
  navigation_.SetSetupSkipped(true);
  EXPECT_EQ(RVPage::kConclusion, navigation_.NextOf(RVPage::kEnable));
  EXPECT_EQ(RVPage::kIntroduction, navigation_.PrevOf(RVPage::kDatabaseAddress));
  EXPECT_EQ(RVPage::kGroupType, navigation_.NextOf(RVPage::kBranch));
}

// The titles are listed in kAllPages order, so each index pairs a page with its title.
TEST(RVPageTitleTest, EveryPageHasItsTitle) {
  const char* titles[] = {"Introduction",   "Database Host Name",          "Branch",
                          "Group and Type", "Client Name and Description", "Enable Client",
                          "Conclusion"};
  for (size_t i = 0; i < kAllPages.size(); ++i)
    EXPECT_STREQ(titles[i], RVPageTitle(kAllPages[i]));
}

}  // namespace
