/*
 * Tests HXException messages. A C string is read as Latin-1, a null C string gives an empty
 * message, and a CString is copied at construction. GetMessage returns the Unicode text and
 * GetMessageText a narrow string, with characters outside Latin-1 shown as '?'. Derived exceptions
 * caught as the base keep their message, and deleting through the base runs the derived
 * destructor.
 */
#include "library/hx/HXException.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HXExceptionTest, DefaultHasEmptyMessage) {
  HXException e;
  EXPECT_TRUE(e.GetMessage().IsEmpty());
  ASSERT_NE(e.GetMessageText(), nullptr);
  EXPECT_STREQ(e.GetMessageText(), "");
}

TEST(HXExceptionTest, CStringMessageIsReadAsLatin1) {
  // Byte 0xE9 becomes U+00E9 in the Unicode message and comes back unchanged as narrow text.
  HXException e("caf\xE9 closed");
  EXPECT_EQ(e.GetMessage().GetUnicode(), u"caf\u00E9 closed");
  EXPECT_STREQ(e.GetMessageText(), "caf\xE9 closed");
}

TEST(HXExceptionTest, NullCStringGivesEmptyMessage) {
  HXException e(static_cast<const char*>(nullptr));
  EXPECT_STREQ(e.GetMessageText(), "");
}

TEST(HXExceptionTest, MessageIsCopiedFromCString) {
  CString text(u"\u20AC price");  // Not Latin-1: the C string shows '?'.
  HXException e(text);
  // Reassigning the source after construction shows the exception keeps its own copy.
  text = "changed";
  EXPECT_EQ(e.GetMessage().GetUnicode(), u"\u20AC price");
  EXPECT_STREQ(e.GetMessageText(), "? price");
}

class DerivedException : public HXException {
 public:
  DerivedException(const char* message, int code, bool* destroyed)
      : HXException(message), mCode(code), mDestroyed(destroyed) {}
  // Sets the caller's flag, so tests can see the derived destructor ran.
  ~DerivedException() override { *mDestroyed = true; }
  int mCode;
  bool* mDestroyed;
};

TEST(HXExceptionTest, DerivedExceptionIsCaughtAsBaseWithItsMessage) {
  bool destroyed = false;
  try {
    throw DerivedException("server said no", 42, &destroyed);
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "server said no");
    const auto* derived = dynamic_cast<const DerivedException*>(&e);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->mCode, 42);
  }
  // The thrown object is destroyed when the catch block ends.
  EXPECT_TRUE(destroyed);
}

TEST(HXExceptionTest, DeletingThroughBaseRunsDerivedDestructor) {
  bool destroyed = false;
  std::unique_ptr<HXException> e = std::make_unique<DerivedException>("x", 1, &destroyed);
  e.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
