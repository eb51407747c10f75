/*
 * Unit tests of the notification text helpers: UTF-8 repair, markup escaping, D-Bus unix socket
 * addresses, and the one-line record the fake service prints for each call.
 */
#include "tools/notify/notification_text.h"

#include <gtest/gtest.h>

#include "tools/testing/fake_notifications/fake_notification_record.h"

namespace {

using notify_tool::EscapeMarkup;
using notify_tool::UnixSocketAddress;
using notify_tool::ValidUtf8;

// The replacement character's UTF-8 bytes, joined into the cases by string literal concatenation.
#define U_FFFD "\xEF\xBF\xBD"

// Each byte that starts no valid sequence becomes one replacement of its own, so a cut three-byte
// sequence yields two, not one.
TEST(NotificationTextTest, KeepsWellFormedUtf8AndReplacesEverythingElse) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain ASCII, tabs\tand\nlines", "plain ASCII, tabs\tand\nlines"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9A",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9A"},
      {"Latin-1 caf\xE9", "Latin-1 caf" U_FFFD},                     // a lone lead byte
      {"\x80 stray", U_FFFD " stray"},                               // a continuation alone
      {"cut \xE2\x82", "cut " U_FFFD U_FFFD},                        // cut at the end
      {"\xE2\x82x", U_FFFD U_FFFD "x"},                              // cut in the middle
      {"\xC0\xAF", U_FFFD U_FFFD},                                   // overlong "/"
      {"\xE0\x80\xAF", U_FFFD U_FFFD U_FFFD},                        // overlong, three bytes
      {"\xED\xA0\x80", U_FFFD U_FFFD U_FFFD},                        // a surrogate
      {"\xF4\x90\x80\x80", U_FFFD U_FFFD U_FFFD U_FFFD},             // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", U_FFFD U_FFFD U_FFFD U_FFFD U_FFFD},  // five bytes
      {"\xFF\xFE", U_FFFD U_FFFD},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
  };
  // Printing the input names the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

// Only <, > and & change; quotes, apostrophes, newlines and non-ASCII bytes pass unchanged.
TEST(NotificationTextTest, EscapesMarkupCharactersOnly) {
  EXPECT_EQ(EscapeMarkup(""), "");
  EXPECT_EQ(EscapeMarkup("<b>bold</b> & <a href=\"x\">"),
            "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;");
  EXPECT_EQ(EscapeMarkup("&amp;"), "&amp;amp;");  // already escaped text is escaped again
  EXPECT_EQ(EscapeMarkup("it's \xC3\xA9\n"), "it's \xC3\xA9\n");
}

// Letters, digits, '/', '-', '_', '.' and '*' stay as they are.
TEST(NotificationTextTest, WritesTheBusSocketAsADbusAddress) {
  EXPECT_EQ(UnixSocketAddress("/run/user/1000/bus"), "unix:path=/run/user/1000/bus");
  EXPECT_EQ(UnixSocketAddress("/tmp/rv.a-b_c*/bus"), "unix:path=/tmp/rv.a-b_c*/bus");
  // Separators of the address syntax and everything else are written as %XX.
  EXPECT_EQ(UnixSocketAddress("/a b,c;d=e%f\\g\xC3\xA9"),
            "unix:path=/a%20b%2cc%3bd%3de%25f%5cg%c3%a9");
}

// Fields are joined with tabs, and a tab, newline or backslash inside a field is written with a
// backslash, so each call stays on one line; an empty last field leaves a trailing tab.
TEST(NotificationTextTest, TheFakeServicesRecordIsOneLinePerCall) {
  EXPECT_EQ(
      notify_tool::FakeNotificationRecord({"Notify", "a\tb", "two\nlines", "back\\slash", ""}),
      "Notify\ta\\tb\ttwo\\nlines\tback\\\\slash\t");
}

}  // namespace
