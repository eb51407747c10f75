/*
 * Tests the check helpers. FunctionName cuts a compiler's pretty signature down to its qualified
 * name, dropping the return type, parameters, qualifiers and template arguments. RAVELO_CHECK
 * aborts with a message built from that name, the condition as written, and the file and line.
 */
#include "platform/base/check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FunctionNameTest, KeepsTheQualifiedNameOnly) {
  struct Case {
    const char* pretty;
    const char* name;
  };
  // The template case shows that both the class's template arguments and the trailing bracketed
  // bindings are removed; an empty signature gives an empty name.
  const Case cases[] = {
      {"bool HXComListener::Start()", "HXComListener::Start"},
      {"HXComTable::HXComTable(HXComEncodePacket*)", "HXComTable::HXComTable"},
      {"HXComSingleServer::~HXComSingleServer()", "HXComSingleServer::~HXComSingleServer"},
      {"T& CArray<T>::ElementAt(INT_PTR) [with T = int; INT_PTR = long int]", "CArray::ElementAt"},
      {"const CString& HXComTable::GetColumnName(uint32_t) const", "HXComTable::GetColumnName"},
      {"void {anonymous}::Helper(const std::function<void(int)>&)", "{anonymous}::Helper"},
      {"std::vector<int> ns::Make(std::pair<int, int>) noexcept", "ns::Make"},
      {"int main(int, char**)", "main"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, platform::FunctionName(c.pretty)) << c.pretty;
  }
}

struct Widget {
  static void Use(int index) { RAVELO_CHECK(index >= 0 && index < 4); }
};

TEST(CheckDeathTest, ReportsTheFunctionAndTheConditionAsWritten) {
  // With the threadsafe style, gtest runs the death statement in a freshly executed copy of the
  // test binary instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Widget::Use(3);  // Within the contract: nothing happens.
  EXPECT_DEATH(
      Widget::Use(4),
      "Assertion failed: .*Widget::Use: index >= 0 && index < 4 \\(check_test\\.cpp:[0-9]+\\)");
}

}  // namespace
