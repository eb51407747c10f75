/*
 * Checks how ClientEnabled reads the "Client Enabled" preference. Each case clears the key, stores
 * it as text, as a number or not at all, and compares the answer. Any integer text but zero
 * enables, even negative or after leading blanks; words, empty text and an absent key disable.
 */
#include "client/StatusItem/ClientEnabled.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/plist/preferences.h"

namespace statusitem {
namespace {

// At most one of |text| and |number| is set in each listed case; neither set means the key stays
// absent.
struct EnabledCase {
  const char* name;
  std::optional<std::string> text;  // stored as a text
  std::optional<int64_t> number;    // or as a number
  bool enabled;
};

// Names the case in test output, rather than dumping its bytes.
void PrintTo(const EnabledCase& c, std::ostream* os) {
  *os << c.name;
}

class ClientEnabledTest : public ::testing::TestWithParam<EnabledCase> {
 protected:
  void SetUp() override {
    // Clearing first keeps one case's stored value from leaking into the next, and the Absent case
    // relies on it.
    ASSERT_TRUE(platform::Preferences::Remove(kPreferencesDomain, kClientEnabledKey));
  }
};

TEST_P(ClientEnabledTest, ReadsTheSetting) {
  const EnabledCase& c = GetParam();
  if (c.text) {
    ASSERT_TRUE(platform::Preferences::SetString(kPreferencesDomain, kClientEnabledKey, *c.text));
  }
  if (c.number) {
    ASSERT_TRUE(platform::Preferences::SetNumber(kPreferencesDomain, kClientEnabledKey, *c.number));
  }
  EXPECT_EQ(ClientEnabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(Settings,
                         ClientEnabledTest,
                         ::testing::Values(EnabledCase{"Absent", std::nullopt, std::nullopt, false},
                                           EnabledCase{"One", "1", std::nullopt, true},
                                           EnabledCase{"Zero", "0", std::nullopt, false},
                                           EnabledCase{"AnyOtherInteger", "2", std::nullopt, true},
                                           EnabledCase{"Negative", "-1", std::nullopt, true},
                                           EnabledCase{"Blanks", " 1", std::nullopt, true},
                                           EnabledCase{"Word", "yes", std::nullopt, false},
                                           EnabledCase{"Empty", "", std::nullopt, false},
                                           EnabledCase{"NumberOne", std::nullopt, 1, true},
                                           EnabledCase{"NumberZero", std::nullopt, 0, false}),
                         [](const ::testing::TestParamInfo<EnabledCase>& info) {
                           // GoogleTest uses this as the test name's suffix, so each name must be
                           // unique and contain only letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace statusitem
