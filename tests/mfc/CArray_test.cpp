/*
 * Tests the CArray template on int32_t: growing one element at a time, reads and writes in place,
 * independent copies, insertion at any position, and refused indexes. Make builds an array only
 * through SetAtGrow at successive indexes, and Contents reads it back through GetAt, so most
 * checks run through those two calls. Insertion and refusal cases are tables, named after each
 * case. The refusal cases expect the process to stop with the operation's name and its quoted
 * condition, matched as literal text.
 */
#include "library/mfc/CArray.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each index equals the current size, the one index past the end that SetAtGrow accepts.
CArray<int32_t> Make(const std::vector<int32_t>& values) {
  CArray<int32_t> array;
  for (size_t i = 0; i < values.size(); ++i) {
    array.SetAtGrow(static_cast<int32_t>(i), values[i]);
  }
  return array;
}

// Copies the elements out through GetAt in index order, for whole-array comparison.
std::vector<int32_t> Contents(const CArray<int32_t>& array) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < array.GetSize(); ++i) {
    values.push_back(array.GetAt(i));
  }
  return values;
}

// The upper bound is size - 1, so an empty array gives -1.
TEST(CArrayTest, EmptyArrayHasUpperBoundMinusOne) {
  CArray<int32_t> array;
  EXPECT_EQ(array.GetSize(), 0);
  EXPECT_EQ(array.GetUpperBound(), -1);
}

// Each call at index i on an array of size i adds one element: size i + 1, upper bound i.
TEST(CArrayTest, SetAtGrowFillsFromEmptyOneElementPerCall) {
  CArray<int32_t> array;
  for (int32_t i = 0; i < 5; ++i) {
    array.SetAtGrow(i, 100 + i);
    EXPECT_EQ(array.GetSize(), i + 1);
    EXPECT_EQ(array.GetUpperBound(), i);
  }
  EXPECT_EQ(Contents(array), (std::vector<int32_t>{100, 101, 102, 103, 104}));
}

// An index inside the array replaces that element; the size stays 3.
TEST(CArrayTest, SetAtGrowInsideReplacesWithoutGrowing) {
  CArray<int32_t> array = Make({1, 2, 3});
  array.SetAtGrow(1, -7);
  EXPECT_EQ(Contents(array), (std::vector<int32_t>{1, -7, 3}));
}

// ElementAt returns a reference, so += changes the stored element: 3 + 40 = 43.
TEST(CArrayTest, SetAtAndElementAtChangeOneElement) {
  CArray<int32_t> array = Make({1, 2, 3});
  array.SetAt(0, 9);
  array.ElementAt(2) += 40;
  EXPECT_EQ(Contents(array), (std::vector<int32_t>{9, 2, 43}));
}

// A copy owns its own elements. Changing, growing and emptying it leaves the original {1, 2}
// unchanged.
TEST(CArrayTest, CopiesAreIndependent) {
  CArray<int32_t> original = Make({1, 2});
  CArray<int32_t> copy = original;
  copy.SetAt(0, 5);
  copy.SetAtGrow(2, 6);
  EXPECT_EQ(Contents(original), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Contents(copy), (std::vector<int32_t>{5, 2, 6}));
  copy.RemoveAll();
  EXPECT_EQ(copy.GetUpperBound(), -1);
}

// An insertion: start contents, index, count of 7s to insert, and expected result.
struct InsertCase {
  const char* name;
  std::vector<int32_t> before;
  int32_t index;
  int32_t count;
  std::vector<int32_t> after;
};

void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << c.name;
}

class CArrayInsertTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(CArrayInsertTest, InsertsCopiesAtThePosition) {
  const InsertCase& c = GetParam();
  CArray<int32_t> array = Make(c.before);
  // Inserts c.count copies of the value 7.
  array.InsertAt(c.index, 7, c.count);
  EXPECT_EQ(Contents(array), c.after);
}

// An index at or past the size appends: index 10 on three elements gives {1, 2, 3, 7, 7}.
// Inserting into an empty array at index 4 gives just the three copies. A count of zero or below
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    CArray,
    CArrayInsertTest,
    ::testing::Values(InsertCase{"PastEndAppends", {1, 2, 3}, 10, 2, {1, 2, 3, 7, 7}},
                      InsertCase{"AtSizeAppends", {1, 2, 3}, 3, 1, {1, 2, 3, 7}},
                      InsertCase{"AtFront", {1, 2, 3}, 0, 1, {7, 1, 2, 3}},
                      InsertCase{"InMiddleMovesLaterUp", {1, 2, 3}, 1, 2, {1, 7, 7, 2, 3}},
                      InsertCase{"IntoEmpty", {}, 4, 3, {7, 7, 7}},
                      InsertCase{"CountZeroChangesNothing", {1, 2, 3}, 1, 0, {1, 2, 3}},
                      InsertCase{"NegativeCountChangesNothing", {1, 2, 3}, 1, -4, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return info.param.name; });

// Refused indexes stop the process, in every build type, naming the operation
// and quoting the condition.
struct RefusalCase {
  // Case name, contents to start from, the call that must stop, and the text the stop must
  // contain.
  const char* name;
  std::vector<int32_t> contents;
  std::function<void(CArray<int32_t>&)> call;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// The message as a literal match: the condition texts hold regex characters.
std::string Literal(const std::string& text) {
  std::string pattern;
  for (char ch : text) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) {
      pattern += '\\';
    }
    pattern += ch;
  }
  return pattern;
}

class CArrayRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CArrayRefusalTest, StopsWithTheConditionText) {
  // The threadsafe style runs each death in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RefusalCase& c = GetParam();
  CArray<int32_t> array = Make(c.contents);
  EXPECT_DEATH(c.call(array), Literal(c.message));
}

// Reads and writes refuse any index outside 0 to size - 1. SetAtGrow also accepts the index equal
// to the size, so index 4 on three elements is refused. InsertAt refuses only a negative index,
// since larger ones append.
INSTANTIATE_TEST_SUITE_P(
    CArray,
    CArrayRefusalTest,
    ::testing::Values(RefusalCase{"GetAtOnEmpty",
                                  {},
                                  [](CArray<int32_t>& a) { a.GetAt(0); },
                                  "GetAt: nIndex >= 0 && nIndex <= GetUpperBound()"},
                      RefusalCase{"GetAtNegative",
                                  {1},
                                  [](CArray<int32_t>& a) { a.GetAt(-1); },
                                  "GetAt: nIndex >= 0 && nIndex <= GetUpperBound()"},
                      RefusalCase{"GetAtSize",
                                  {1, 2},
                                  [](CArray<int32_t>& a) { a.GetAt(2); },
                                  "GetAt: nIndex >= 0 && nIndex <= GetUpperBound()"},
                      RefusalCase{"SetAtSize",
                                  {1, 2},
                                  [](CArray<int32_t>& a) { a.SetAt(2, 0); },
                                  "SetAt: nIndex >= 0 && nIndex <= GetUpperBound()"},
                      RefusalCase{"ElementAtSize",
                                  {1, 2},
                                  [](CArray<int32_t>& a) { a.ElementAt(2) = 0; },
                                  "ElementAt: nIndex >= 0 && nIndex <= GetUpperBound()"},
                      RefusalCase{"SetAtGrowPastSize",
                                  {1, 2, 3},
                                  [](CArray<int32_t>& a) { a.SetAtGrow(4, 0); },
                                  "SetAtGrow: nIndex >= 0 && nIndex <= GetUpperBound() + 1"},
                      RefusalCase{"SetAtGrowNegative",
                                  {},
                                  [](CArray<int32_t>& a) { a.SetAtGrow(-1, 0); },
                                  "SetAtGrow: nIndex >= 0 && nIndex <= GetUpperBound() + 1"},
                      RefusalCase{"InsertAtNegative",
                                  {1},
                                  [](CArray<int32_t>& a) { a.InsertAt(-1, 0, 1); },
                                  "InsertAt: nIndex >= 0"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
