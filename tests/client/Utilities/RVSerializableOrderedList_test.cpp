/*
 * Tests RVSerializableOrderedList, an owning list kept in ascending order by IsGreaterThan. The
 * tests use a small Element type whose destructor records its key and tag in g_destroyed. The
 * fixture points g_destroyed at its own vector, so each test can check which elements Add,
 * RemoveAt, RemoveHead, RemoveIf, RemoveAll, the destructor and a failed load destroy, and in what
 * order. Storing writes a count item and then each element's own items through RVMemoryFile; the
 * tests load that into a second list and check order, position, damaged counts and truncated
 * elements. AddAll is checked against one Add after another, and an allocation watch bounds how
 * many buffers growth takes.
 */
#include "client/Utilities/RVSerializableOrderedList.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/HXException.h"
#include "tests/support/counted_new.h"

namespace {

// Destroyed elements, in order, as "key/tag".
std::vector<std::string>* g_destroyed = nullptr;

// An element ordered by |key|; |tag| tells equal keys apart.
class Element : public RVSerializableIndexedObject {
 public:
  Element() = default;
  Element(int32_t key, const char* tag) : key_(key), tag_(tag) {}
  // g_destroyed is null outside a fixture's lifetime, and destruction is not recorded then.
  ~Element() override {
    if (g_destroyed)
      g_destroyed->push_back(Name());
  }

  // The key and the tag are two separate archive items, read in the order they were written. If a
  // load stops after the key, key_ is already set and tag_ stays empty; the failed-load test
  // relies on this.
  void Serialize(RVMemoryFile& archive, bool storing) override {
    if (storing) {
      archive.WriteInt32(key_);
      archive.WriteString(tag_);
    } else {
      archive.ReadInt32(key_);
      archive.ReadString(tag_);
    }
  }
  // The static_cast assumes the other object is an Element, which holds for every list in these
  // tests. Only key_ takes part, so elements with equal keys compare equal whatever their tags.
  bool IsGreaterThan(const RVSerializableIndexedObject& other) const override {
    return key_ > static_cast<const Element&>(other).key_;
  }
  bool IsEqualTo(const RVSerializableIndexedObject& other) const override {
    return key_ == static_cast<const Element&>(other).key_;
  }

  // Gives "key/tag", for example "5/a"; an empty tag gives "6/".
  std::string Name() const { return std::to_string(key_) + "/" + tag_.c_str(); }

 private:
  int32_t key_ = 0;
  CString tag_;
};

using ElementList = RVSerializableOrderedList<Element>;

// Walks GetAt from index 0 to GetCount - 1 and casts each base pointer back to Element, giving the
// names from head to tail.
std::vector<std::string> Names(const RVSerializableOrderedListImpl& list) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < list.GetCount(); ++i)
    names.push_back(static_cast<Element*>(list.GetAt(static_cast<int>(i)))->Name());
  return names;
}

// Lists declared in a test body are destroyed before this fixture is destroyed, so their elements
// are still recorded.
class RVSerializableOrderedListTest : public ::testing::Test {
 protected:
  RVSerializableOrderedListTest() { g_destroyed = &destroyed_; }
  ~RVSerializableOrderedListTest() override { g_destroyed = nullptr; }

  // Impl::Add takes the raw pointer and the list destroys it later, as the destroyed_ checks show.
  void AddAll(ElementList& list, const std::vector<std::pair<int32_t, const char*>>& items) {
    for (const auto& [key, tag] : items)
      list.GetImpl()->Add(new Element(key, tag));
  }

  std::vector<std::string> destroyed_;
};

// Keys 5, 3, 5, 1 come out as 1, 3, 5, 5. 5/a stays before 5/c because it arrived first, so a new
// element goes after all elements with an equal key. Adding destroys nothing.
TEST_F(RVSerializableOrderedListTest, AddKeepsAscendingOrderAndArrivalOrderOfEqualKeys) {
  ElementList list;
  AddAll(list, {{5, "a"}, {3, "b"}, {5, "c"}, {1, "d"}});
  RVSerializableOrderedListImpl& impl = *list.GetImpl();
  EXPECT_EQ(Names(impl), (std::vector<std::string>{"1/d", "3/b", "5/a", "5/c"}));
  EXPECT_EQ(static_cast<Element*>(impl.GetHead())->Name(), "1/d");
  EXPECT_EQ(static_cast<Element*>(impl.GetTail())->Name(), "5/c");
  EXPECT_TRUE(destroyed_.empty());
}

// The typed Add takes ownership through unique_ptr, and the typed GetAt returns Element pointers.
// The list keeps the elements, as the empty destroyed_ shows.
TEST_F(RVSerializableOrderedListTest, TypedAccessAddsInOrderAndLendsTheElements) {
  ElementList list;
  list.Add(std::make_unique<Element>(5, "e"));
  list.Add(std::make_unique<Element>(1, "a"));
  list.Add(std::make_unique<Element>(5, "f"));
  ASSERT_EQ(3u, list.GetCount());
  std::vector<std::string> names;
  for (int i = 0; i < static_cast<int>(list.GetCount()); ++i) {
    const Element* element = list.GetAt(i);  // No cast: the list's own type.
    names.push_back(element->Name());
  }
  EXPECT_EQ((std::vector<std::string>{"1/a", "5/e", "5/f"}), names);
  EXPECT_TRUE(destroyed_.empty());
}

// Find matches by IsEqualTo, so key 4 is found even though the tag differs. The probe is a stack
// object and the count stays 2, so Find neither adds the probe nor keeps it.
TEST_F(RVSerializableOrderedListTest, FindComparesKeysAndNeverTakesTheProbe) {
  ElementList list;
  AddAll(list, {{2, "a"}, {4, "b"}});
  Element present(4, "probe");
  Element absent(3, "probe");
  EXPECT_TRUE(list.GetImpl()->Find(present));
  EXPECT_FALSE(list.GetImpl()->Find(absent));
  EXPECT_EQ(list.GetImpl()->GetCount(), 2u);
}

TEST_F(RVSerializableOrderedListTest, EmptyListHasNoHeadOrTail) {
  ElementList list;
  EXPECT_EQ(list.GetImpl()->GetCount(), 0u);
  EXPECT_EQ(list.GetImpl()->GetHead(), nullptr);
  EXPECT_EQ(list.GetImpl()->GetTail(), nullptr);
}

// Indices shift after each removal. After index 1 goes, index 2 is 4/d, the tail; after that,
// index 0 is 1/a. Each RemoveAt destroys its element at once.
TEST_F(RVSerializableOrderedListTest, RemoveAtDestroysOneElementAndRelinks) {
  ElementList list;
  AddAll(list, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  RVSerializableOrderedListImpl& impl = *list.GetImpl();
  impl.RemoveAt(1);  // middle
  EXPECT_EQ(Names(impl), (std::vector<std::string>{"1/a", "3/c", "4/d"}));
  impl.RemoveAt(2);  // tail
  EXPECT_EQ(static_cast<Element*>(impl.GetTail())->Name(), "3/c");
  impl.RemoveAt(0);  // head
  EXPECT_EQ(static_cast<Element*>(impl.GetHead())->Name(), "3/c");
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"2/b", "4/d", "1/a"}));
  // The list still works after the removals.
  impl.Add(new Element(0, "e"));
  impl.Add(new Element(9, "f"));
  EXPECT_EQ(Names(impl), (std::vector<std::string>{"0/e", "3/c", "9/f"}));
}

// RemoveAll leaves the list usable. Both RemoveAll and the destructor destroy from tail to head:
// the sorted list is 6/y then 7/x, so 7/x goes first.
TEST_F(RVSerializableOrderedListTest, RemoveAllAndTheDestructorDestroyFromTailToHead) {
  {
    ElementList list;
    AddAll(list, {{1, "a"}, {2, "b"}, {3, "c"}});
    list.GetImpl()->RemoveAll();
    EXPECT_EQ(list.GetImpl()->GetCount(), 0u);
    EXPECT_EQ(destroyed_, (std::vector<std::string>{"3/c", "2/b", "1/a"}));
    destroyed_.clear();
    AddAll(list, {{7, "x"}, {6, "y"}});
  }
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"7/x", "6/y"}));
}

// Stored head to tail, the three 5s are written first, second, third. Loading adds each one after
// its equal keys, so that order survives. The position check shows the load read every byte.
TEST_F(RVSerializableOrderedListTest, EqualKeysKeepTheirOrderThroughStoreAndLoad) {
  ElementList stored;
  AddAll(stored, {{5, "first"}, {2, "x"}, {5, "second"}, {5, "third"}});
  RVMemoryFile out;
  stored.Serialize(out, true);

  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  ElementList loaded;
  loaded.Serialize(in, false);
  EXPECT_EQ(Names(*loaded.GetImpl()),
            (std::vector<std::string>{"2/x", "5/first", "5/second", "5/third"}));
  EXPECT_EQ(in.GetPosition(), out.GetBuffer().GetSize());
}

// The count goes first as an int32 item. Then each element gives an int32 key item and a text
// item, from head to tail, so 8 comes before 9 even though 9 was added first. Empty tags give text
// items of length 0.
TEST_F(RVSerializableOrderedListTest, StoringWritesTheCountThenEachElementHeadToTail) {
  ElementList list;
  AddAll(list, {{9, ""}, {8, ""}});
  RVMemoryFile out;
  list.Serialize(out, true);
  const std::vector<uint8_t> expected = {
      4, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0,                          // count
      4, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // 8
      4, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // 9
  };
  const HXBlob& buffer = out.GetBuffer();
  EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize()), expected);
}

// The count is read as an int32. For 0, -1 and INT32_MIN nothing is loaded, and only the 12-byte
// count item is consumed, so the key and tag after it stay unread.
TEST_F(RVSerializableOrderedListTest, ACountBelowOneLoadsNothingAndReadsNothingMore) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    RVMemoryFile out;
    out.WriteInt32(count);
    out.WriteInt32(5);  // would be an element's key
    out.WriteString("tag");
    RVMemoryFile in;
    in.SetBuffer(out.GetBuffer());
    ElementList list;
    list.Serialize(in, false);
    EXPECT_EQ(list.GetImpl()->GetCount(), 0u) << count;
    EXPECT_EQ(in.GetPosition(), 12u) << count;
  }
}

// The third element gets key 6, and then its ReadString fails. The list destroys that element and
// the HXException reaches the caller. The two elements already added stay, in key order, and are
// not destroyed.
TEST_F(RVSerializableOrderedListTest, AFailedElementIsDestroyedAndTheEarlierOnesStay) {
  // Claims three elements but holds two and the key of a third.
  RVMemoryFile out;
  out.WriteInt32(3);
  out.WriteInt32(4);
  out.WriteString("a");
  out.WriteInt32(2);
  out.WriteString("b");
  out.WriteInt32(6);
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  ElementList list;
  try {
    list.Serialize(in, false);
    FAIL() << "no exception";
  } catch (const HXException& e) {
    EXPECT_STREQ(e.GetMessageText(), "Read error - insufficent data");
  }
  EXPECT_EQ(Names(*list.GetImpl()), (std::vector<std::string>{"2/b", "4/a"}));
  // The half-read third element (key 6 already set) was destroyed.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"6/"}));
}

// The one real element is added, and the next read fails at the end of the archive. The load
// therefore ends with the bytes rather than running INT32_MAX rounds.
TEST_F(RVSerializableOrderedListTest, AHugeDamagedCountEndsAtTheEndOfTheArchive) {
  RVMemoryFile out;
  out.WriteInt32(INT32_MAX);
  out.WriteInt32(1);
  out.WriteString("only");
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  ElementList list;
  EXPECT_THROW(list.Serialize(in, false), HXException);
  EXPECT_EQ(list.GetImpl()->GetCount(), 1u);
}

// Loading does not clear the list first; loaded elements merge by key among the held ones.
TEST_F(RVSerializableOrderedListTest, LoadingAddsToWhatTheListHolds) {
  ElementList source;
  AddAll(source, {{3, "loaded"}});
  RVMemoryFile out;
  source.Serialize(out, true);
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  ElementList list;
  AddAll(list, {{1, "held"}, {4, "held"}});
  list.Serialize(in, false);
  EXPECT_EQ(Names(*list.GetImpl()), (std::vector<std::string>{"1/held", "3/loaded", "4/held"}));
}

// A batch lands exactly where one Add after another would put it: in order,
// reversed, all equal, shuffled, before, after and among what the list holds.
TEST_F(RVSerializableOrderedListTest, AddAllPlacesABatchAsOneAddAfterAnotherWould) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> held;
    std::vector<std::pair<int32_t, const char*>> batch;
  };
  const std::vector<Case> cases = {
      {"empty batch", {{1, "h"}}, {}},
      {"in order, after the tail", {{1, "h"}}, {{1, "a"}, {2, "b"}, {3, "c"}}},
      {"reversed", {}, {{3, "a"}, {2, "b"}, {1, "c"}}},
      {"all equal", {{5, "h1"}, {5, "h2"}}, {{5, "a"}, {5, "b"}, {5, "c"}}},
      {"among the held", {{2, "h"}, {4, "h"}, {6, "h"}}, {{6, "a"}, {1, "b"}, {4, "c"}, {4, "d"}}},
      {"before the head", {{9, "h"}}, {{7, "a"}, {8, "b"}}},
  };
  // Each case adds the same held elements to two lists. The batch then goes into one list one Add
  // at a time and into the other through AddAll. The names must match, so AddAll has to keep key
  // order and the arrival order of equal keys, both within the batch and after the held elements.
  for (const Case& c : cases) {
    ElementList one_by_one;
    ElementList batched;
    AddAll(one_by_one, c.held);
    AddAll(one_by_one, c.batch);
    AddAll(batched, c.held);
    // AddAll takes the batch's unique_ptrs by move, so the list owns the batch afterwards.
    std::vector<std::unique_ptr<RVSerializableIndexedObject>> batch;
    for (const auto& [key, tag] : c.batch)
      batch.push_back(std::make_unique<Element>(key, tag));
    batched.GetImpl()->AddAll(std::move(batch));
    EXPECT_EQ(Names(*one_by_one.GetImpl()), Names(*batched.GetImpl())) << c.name;
  }
}

TEST_F(RVSerializableOrderedListTest, ALargeShuffledLoadMatchesOneAddAfterAnother) {
  // 2,000 elements over 50 keys, stored in a shuffled order (a file written
  // by hand or by an older list), then loaded into a list that holds some.
  std::vector<std::pair<int32_t, std::string>> items;
  // A fixed-seed linear congruential step gives the same keys every run. (seed >> 16) % 50 keeps
  // keys in 0 to 49, and the tag is the index, so equal keys show their arrival order.
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    items.push_back({static_cast<int32_t>((seed >> 16) % 50), std::to_string(i)});
  }
  RVMemoryFile out;
  // The archive is written by hand rather than by Serialize, so the stored order is the shuffled
  // order. expected gets one Add per item in that same order.
  out.WriteInt32(static_cast<int32_t>(items.size()));
  ElementList expected;
  AddAll(expected, {{10, "held"}, {40, "held"}});
  for (const auto& [key, tag] : items) {
    out.WriteInt32(key);
    out.WriteString(tag.c_str());
    expected.GetImpl()->Add(new Element(key, tag.c_str()));
  }
  RVMemoryFile in;
  in.SetBuffer(out.GetBuffer());
  ElementList loaded;
  AddAll(loaded, {{10, "held"}, {40, "held"}});
  loaded.Serialize(in, false);
  EXPECT_EQ(Names(*expected.GetImpl()), Names(*loaded.GetImpl()));
}

// A list grown one element at a time (a load, an update) must not move what
// it holds on every addition: its room grows by a share of itself, so 2,000
// additions take a few dozen buffers, not 2,000. The elements and batches are
// made before the watch starts, so only the list's own buffers count.
TEST_F(RVSerializableOrderedListTest, GrowingOneAtATimeTakesAFewBuffersNotOnePerElement) {
  constexpr int kCount = 2000;
  // The limit of 64 leaves room for growth by a share of the size, but it fails if each of the
  // 2,000 additions allocates.
  constexpr int64_t kFewBuffers = 64;
  struct Case {
    const char* name;
    bool reversed;  // Each element then goes before the head.
    bool batched;   // Through AddAll, one element a batch.
  };
  const Case cases[] = {
      {"Add after the tail", false, false},
      {"Add before the head", true, false},
      {"AddAll, one element a batch", false, true},
  };
  for (const Case& c : cases) {
    // Reversed keys run from 2000 down to 1, so each addition lands before the current head.
    // Forward keys run from 0 to 1999 and each lands after the tail.
    std::vector<std::vector<std::unique_ptr<RVSerializableIndexedObject>>> batches(kCount);
    for (int i = 0; i < kCount; ++i)
      batches[i].push_back(std::make_unique<Element>(c.reversed ? kCount - i : i, "x"));
    ElementList list;
    RVSerializableOrderedListImpl& impl = *list.GetImpl();
    ravelo_test::AllocationWatch watch;
    for (auto& batch : batches) {
      if (c.batched)
        impl.AddAll(std::move(batch));
      else
        impl.Add(std::move(batch.front()));
    }
    EXPECT_LT(watch.News(), kFewBuffers) << c.name;
    ASSERT_EQ(impl.GetCount(), static_cast<unsigned>(kCount)) << c.name;
    // The head and tail names (0 and 1999 forward, 1 and 2000 reversed) show every element landed
    // in order.
    EXPECT_EQ(list.GetAt(0)->Name(), std::to_string(c.reversed ? 1 : 0) + "/x") << c.name;
    EXPECT_EQ(list.GetAt(kCount - 1)->Name(),
              std::to_string(c.reversed ? kCount : kCount - 1) + "/x")
        << c.name;
  }
}

TEST_F(RVSerializableOrderedListTest, RemoveHeadAndRemoveIfKeepTheOrderOfTheRest) {
  ElementList list;
  AddAll(list, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}});
  // A count of 0 removes nothing. A count of 2 then destroys the first two elements in head order.
  list.GetImpl()->RemoveHead(0);
  EXPECT_TRUE(destroyed_.empty());
  list.GetImpl()->RemoveHead(2);
  EXPECT_EQ(Names(*list.GetImpl()), (std::vector<std::string>{"3/c", "4/d", "5/e", "6/f"}));
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"1/a", "2/b"}));
  destroyed_.clear();

  std::vector<std::string> seen;
  // The predicate sees every element from head to tail, even after a match. The matches are
  // destroyed, the rest keep their order, and the return value is how many were removed.
  const int removed = list.GetImpl()->RemoveIf([&seen](const RVSerializableIndexedObject& e) {
    const Element& element = static_cast<const Element&>(e);
    seen.push_back(element.Name());
    return element.Name() == "4/d" || element.Name() == "6/f";
  });
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"3/c", "4/d", "5/e", "6/f"}));
  EXPECT_EQ(Names(*list.GetImpl()), (std::vector<std::string>{"3/c", "5/e"}));
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"4/d", "6/f"}));
  // A count equal to the size empties the list, so RemoveHead accepts counts from 0 up to the
  // size.
  list.GetImpl()->RemoveHead(2);
  EXPECT_EQ(list.GetImpl()->GetCount(), 0u);
}

using RVSerializableOrderedListDeathTest = RVSerializableOrderedListTest;

// GetAt and RemoveAt accept indices 0 to size - 1, and RemoveHead accepts counts 0 to size.
// Anything else aborts with a message naming the method and the failed check. The threadsafe style
// re-executes the test binary for each death check.
TEST_F(RVSerializableOrderedListDeathTest, IndexesOutOfRangeStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ElementList list;
  AddAll(list, {{1, "a"}});
  RVSerializableOrderedListImpl& impl = *list.GetImpl();
  EXPECT_DEATH(impl.GetAt(1),
               "RVSerializableOrderedListImpl::GetAt: static_cast<size_t>\\(index\\) < "
               "mElements.size\\(\\)");
  EXPECT_DEATH(impl.GetAt(-1), "RVSerializableOrderedListImpl::GetAt: index >= 0");
  EXPECT_DEATH(impl.RemoveAt(1),
               "RVSerializableOrderedListImpl::RemoveAt: static_cast<size_t>\\(index\\) < "
               "mElements.size\\(\\)");
  EXPECT_DEATH(impl.RemoveAt(-1), "RVSerializableOrderedListImpl::RemoveAt: index >= 0");
  // Only the method name is matched for a count above the size.
  EXPECT_DEATH(impl.RemoveHead(2), "RVSerializableOrderedListImpl::RemoveHead");
  EXPECT_DEATH(impl.RemoveHead(-1), "RVSerializableOrderedListImpl::RemoveHead: count >= 0");
}

}  // namespace
