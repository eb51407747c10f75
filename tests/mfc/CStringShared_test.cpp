// Copies of a text share one representation until one of them changes, and
// the Latin-1 copy is made on the first call for it, from any thread.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/mfc/CString.h"

namespace {

struct Change {
  const char* what;
  std::function<void(CString&)> apply;
  const char* expected;
};

// Each change made to a copy leaves the original's text and its C string
// (the very bytes handed out before) as they were.
TEST(CStringSharedTest, AChangedCopyLeavesEveryOtherCopyAsItWas) {
  const Change changes[] = {
      {"SetString", [](CString& s) { s.SetString("other", 5); }, "other"},
      {"SetString from its own C string", [](CString& s) { s.SetString(s.c_str() + 2, 6); },
       "Shared"},
      {"SetStringUpToZero", [](CString& s) { s.SetStringUpToZero("field\0rest", 10); }, "field"},
      {"assigned its own C string", [](CString& s) { s = s.c_str(); }, "  Shared text  "},
      {"appended", [](CString& s) { s += CString("!"); }, "  Shared text  !"},
      {"appended to itself", [](CString& s) { s += s; }, "  Shared text    Shared text  "},
      {"TrimLeft", [](CString& s) { s.TrimLeft(); }, "Shared text  "},
      {"TrimRight", [](CString& s) { s.TrimRight(); }, "  Shared text"},
      {"Replace", [](CString& s) { s.Replace("text", "words"); }, "  Shared words  "},
      {"Format with its own C string", [](CString& s) { s.Format("[%s]", s.c_str()); },
       "[  Shared text  ]"},
      {"assigned Unicode", [](CString& s) { s = std::u16string(u"caf\u00E9"); }, "caf\xE9"},
      {"Empty", [](CString& s) { s.Empty(); }, ""},
  };
  for (bool latin1First : {false, true}) {
    for (const Change& change : changes) {
      CString original("  Shared text  ");
      const char* before = latin1First ? original.c_str() : nullptr;
      CString copy(original);
      CString another = copy;
      change.apply(copy);
      EXPECT_STREQ(copy.c_str(), change.expected) << change.what;
      EXPECT_EQ(original.GetUnicode(), u"  Shared text  ") << change.what;
      EXPECT_STREQ(original.c_str(), "  Shared text  ") << change.what;
      EXPECT_STREQ(another.c_str(), "  Shared text  ") << change.what;
      if (before != nullptr) {
        EXPECT_EQ(original.c_str(), before) << change.what;
      }
    }
  }
}

// Threads holding copies of one text ask for its C string at once: each
// gets the same bytes, made once; TSan checks the publication.
TEST(CStringSharedTest, CopiesAskedForTheirCStringOnManyThreadsAtOnceAgree) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const CString text(u"Reservations are held for fifteen minutes \u20AC " +
                       std::u16string(static_cast<size_t>(round % 40), u'x'));
    std::vector<CString> copies(kThreads, text);
    std::vector<const char*> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) {
        }
        seen[t] = copies[t].c_str();
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads) {
      thread.join();
    }
    const std::string expected = "Reservations are held for fifteen minutes ? " +
                                 std::string(static_cast<size_t>(round % 40), 'x');
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(std::string(seen[t]), expected);
    }
    EXPECT_EQ(text.c_str(), seen[0]);
  }
}

// Threads copy, change and drop copies of one text while others read it.
TEST(CStringSharedTest, CopiesMadeChangedAndDroppedOnManyThreadsLeaveTheTextWhole) {
  const CString text("Patron 29384756102 has 45 minutes left");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&text, t] {
      for (int i = 0; i < 2000; ++i) {
        CString copy(text);
        if ((i + t) % 3 == 0) {
          copy += CString("!");
          EXPECT_EQ(copy.GetLength(), text.GetLength() + 1);
        }
        EXPECT_EQ(copy.c_str()[0], 'P');
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_STREQ(text.c_str(), "Patron 29384756102 has 45 minutes left");
}

// A C string made on another thread by a copy that then lets go, with
// nothing but the count of holders passing between the threads (the flag is
// relaxed): the text's next change drops that copy and hands out the new
// text. The sanitizers watch the copy's bytes being freed here after they
// were written there.
TEST(CStringSharedTest, ACStringMadeByACopyElsewhereIsDroppedWhenTheTextChanges) {
  for (int round = 0; round < 50; ++round) {
    CString text("Reservation held for Patron 29384756102");
    std::atomic<bool> released{false};
    std::thread reader([copy = CString(text), &released]() mutable {
      EXPECT_EQ(copy.c_str()[0], 'R');
      copy.Empty();
      released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
    }
    text.SetStringUpToZero("Seat 14\0rest", 12);
    EXPECT_STREQ(text.c_str(), "Seat 14");
    reader.join();
  }
}

}  // namespace
