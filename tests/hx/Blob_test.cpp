/*
 * Tests HXBlob, a reference-counted byte buffer with copy-on-write. Copies and assignments share
 * storage and raise a count, while GetBuffer, SetSize and SetData first make a buffer private when
 * it is shared. Every empty blob points at one shared empty buffer, and two zero bytes always
 * follow the last byte in use. The helpers convert between texts and blobs, and AllocationWatch
 * counts new and delete calls to show where copying or freeing happens. Parameterised suites cover
 * GetBuffer's growth, Compare's ordering and the conditions that stop the process.
 */
#include "library/hx/Blob.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/counted_new.h"

namespace {

using ravelo_test::AllocationWatch;

// The size is passed explicitly, so embedded zero bytes are copied too.
HXBlob FromText(const std::string& text) {
  return HXBlob(text.data(), static_cast<uint32_t>(text.size()));
}

// Reads exactly GetSize() bytes, so spare capacity and the guard bytes are never part of the
// result.
std::string Bytes(const HXBlob& blob) {
  return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// The two bytes after the end must read as zero in every state.
void ExpectGuardBytes(const HXBlob& blob) {
  // Reads one and two bytes past the size; this stays inside the storage because the capacity test
  // reads 16 + 2 bytes.
  EXPECT_EQ(blob.GetData()[blob.GetSize()], 0) << "size " << blob.GetSize();
  EXPECT_EQ(blob.GetData()[blob.GetSize() + 1], 0) << "size " << blob.GetSize();
}

const uint8_t* EmptyData() {
  // Built on the first call only, so later AllocationWatch windows do not count the creation of
  // the shared empty buffer.
  static const uint8_t* data = HXBlob().GetData();
  return data;
}

TEST(HXBlobTest, NewBlobIsEmptyAndPointsAtZeroBytes) {
  HXBlob blob;
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.GetCapacity(), 0u);
  ASSERT_NE(blob.GetData(), nullptr);
  ExpectGuardBytes(blob);
  EXPECT_EQ(blob.ToCString(), "");
}

TEST(HXBlobTest, EmptyConstructionsShareTheEmptyBufferWithoutAllocating) {
  const uint8_t* empty = EmptyData();
  // Started after EmptyData() so only the four constructions below are counted.
  AllocationWatch watch;
  const char bytes[] = "abcde";
  HXBlob zeroLength(bytes, 0);
  // A null pointer with a nonzero length gives an empty blob instead of reading five bytes.
  HXBlob nullPointer(nullptr, 5);
  HXBlob zeroCapacity(0u);
  HXBlob copy = zeroLength;
  EXPECT_EQ(watch.News(), 0);
  for (const HXBlob* blob : {&zeroLength, &nullPointer, &zeroCapacity, &copy}) {
    EXPECT_EQ(blob->GetSize(), 0u);
    EXPECT_EQ(blob->GetCapacity(), 0u);
    EXPECT_EQ(blob->GetData(), empty);
  }
}

TEST(HXBlobTest, BytesAreCopiedIntoAnExactPrivateBuffer) {
  char bytes[] = {'a', 'b', 'c', 'd', 'e'};
  HXBlob blob(bytes, 5);
  // Changing the source after construction shows that the blob holds its own copy.
  bytes[0] = 'z';
  EXPECT_EQ(Bytes(blob), "abcde");
  // The capacity is the exact length, 5, with no rounding up.
  EXPECT_EQ(blob.GetCapacity(), 5u);
  EXPECT_EQ(blob.GetRefCountForTesting(), 1);
  ExpectGuardBytes(blob);
}

TEST(HXBlobTest, CapacityConstructorGivesZeroedStorageOfSizeZero) {
  HXBlob blob(16u);
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.GetCapacity(), 16u);
  EXPECT_NE(blob.GetData(), EmptyData());
  // 18 bytes: the 16 of capacity plus the two guard bytes, all zero.
  for (uint32_t i = 0; i < 16 + 2; ++i) {
    EXPECT_EQ(blob.GetData()[i], 0) << i;
  }
}

// A buffer made for overwriting: its bytes are the writer's, but it reads as
// an empty text until written, the zeros follow whatever end it is given,
// and a copy takes only the bytes in use.
TEST(HXBlobTest, ForOverwriteReadsAsWhatIsWritten) {
  // A zero-length request gives the shared empty buffer, as the other empty constructions do.
  EXPECT_EQ(HXBlob::ForOverwrite(0).GetData(), EmptyData());
  HXBlob blob = HXBlob::ForOverwrite(64);
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.GetCapacity(), 64u);
  EXPECT_EQ(blob.GetRefCountForTesting(), 1);
  ExpectGuardBytes(blob);
  // The only holder asking within its capacity of 64 gets its storage to write in place.
  uint8_t* bytes = blob.GetBuffer(64);
  memset(bytes, 'x', 64);
  // Sets the length to 5 and zeroes the two bytes after it, although bytes 5 and 6 held 'x'.
  blob.SetSize(5);
  EXPECT_EQ(Bytes(blob), "xxxxx");
  ExpectGuardBytes(blob);
  // A holder that writes takes a copy of the five bytes in use, and the rest
  // of its room is cleared.
  HXBlob copy(blob);
  // The copy shares storage, so this copies first: only the five bytes in use go across, and bytes
  // 5 to 7 are zero, not the 'x' left behind the old end.
  copy.GetBuffer(8);
  copy.SetSize(8);
  EXPECT_EQ(Bytes(copy), std::string("xxxxx\0\0\0", 8));
  ExpectGuardBytes(copy);
}

TEST(HXBlobTest, CopyAndAssignShareWithoutAllocating) {
  HXBlob original = FromText("packet");
  HXBlob assigned;
  AllocationWatch watch;
  HXBlob copy(original);
  assigned = original;
  EXPECT_EQ(watch.News(), 0);
  EXPECT_EQ(watch.Deletes(), 0);
  EXPECT_EQ(copy.GetData(), original.GetData());
  EXPECT_EQ(assigned.GetData(), original.GetData());
  // Three holders: original, copy and assigned.
  EXPECT_EQ(original.GetRefCountForTesting(), 3);
}

// Moving hands the bytes over whole: no allocation, no copy, and the target
// stays the only holder (so it may write in place); the source is empty.
TEST(HXBlobTest, MoveHandsTheBytesOverWithoutCopying) {
  HXBlob original = FromText("packet");
  const uint8_t* bytes = original.GetData();
  HXBlob assigned = FromText("replaced");
  EmptyData();  // The shared empty buffer is made once, on first use.
  AllocationWatch watch;
  HXBlob moved(std::move(original));
  EXPECT_EQ(watch.News(), 0);
  EXPECT_EQ(moved.GetData(), bytes);
  EXPECT_EQ(moved.GetRefCountForTesting(), 1);
  // The source of a move is left empty but usable.
  EXPECT_EQ(original.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)
  // With a count of 1 and a capacity of 6, asking for 6 bytes gives back the same storage.
  EXPECT_EQ(moved.GetBuffer(6), bytes) << "written in place";

  assigned = std::move(moved);
  EXPECT_EQ(watch.News(), 0);
  EXPECT_EQ(assigned.GetData(), bytes);
  EXPECT_EQ(assigned.GetRefCountForTesting(), 1);
  EXPECT_EQ(Bytes(assigned), "packet");
  EXPECT_EQ(moved.GetSize(), 0u);  // NOLINT(bugprone-use-after-move)

  HXBlob& alias = assigned;
  // Self-move-assignment must keep the bytes rather than empty the blob.
  assigned = std::move(alias);
  EXPECT_EQ(Bytes(assigned), "packet");
}

TEST(HXBlobTest, SelfAssignmentKeepsTheOnlyReference) {
  HXBlob blob = FromText("alone");
  HXBlob& alias = blob;
  // Self-assignment must leave the count at 1, neither releasing the storage nor counting it
  // twice.
  blob = alias;
  EXPECT_EQ(blob.GetRefCountForTesting(), 1);
  EXPECT_EQ(Bytes(blob), "alone");
}

TEST(HXBlobTest, WriteAfterCopyLeavesTheOtherHolderUnchanged) {
  HXBlob b = FromText("original");
  HXBlob a;
  a = b;
  const uint8_t* shared = b.GetData();

  // a and b share storage with a count of 2, so the write goes to a new private buffer, and both
  // counts end at 1.
  uint8_t* buffer = a.GetBuffer(8);
  memcpy(buffer, "CHANGED!", 8);

  EXPECT_NE(a.GetData(), shared);
  EXPECT_EQ(b.GetData(), shared);
  EXPECT_EQ(Bytes(a), "CHANGED!");
  EXPECT_EQ(Bytes(b), "original");
  EXPECT_EQ(a.GetRefCountForTesting(), 1);
  EXPECT_EQ(b.GetRefCountForTesting(), 1);
}

// size: bytes filled; capacity: starting room; shared: whether a second holder exists; asked: the
// GetBuffer request; sameStorage: whether the pointer is unchanged; capacityAfter: the expected
// room afterwards.
struct GetBufferCase {
  const char* name;
  uint32_t size;
  uint32_t capacity;
  bool shared;
  uint32_t asked;
  bool sameStorage;
  uint32_t capacityAfter;
};

// Lets gtest print the case's name in failure messages.
void PrintTo(const GetBufferCase& c, std::ostream* os) {
  *os << c.name;
}

class HXBlobGetBufferTest : public ::testing::TestWithParam<GetBufferCase> {};

TEST_P(HXBlobGetBufferTest, MakesTheBufferPrivateAndLargeEnough) {
  const GetBufferCase& c = GetParam();
  // Starts private with the given capacity and fills the first size bytes with 'a', 'b', and so
  // on.
  HXBlob blob(c.capacity);
  uint8_t* fill = blob.GetBuffer(c.capacity);
  for (uint32_t i = 0; i < c.size; ++i) {
    fill[i] = static_cast<uint8_t>('a' + i);
  }
  blob.SetSize(c.size);
  std::string before = Bytes(blob);
  HXBlob other;
  if (c.shared) {
    other = blob;
  }
  const uint8_t* storage = blob.GetData();

  // The call under test; afterwards the blob must be the only holder with its bytes unchanged, and
  // any other holder keeps the old storage.
  uint8_t* buffer = blob.GetBuffer(c.asked);

  EXPECT_EQ(buffer == storage, c.sameStorage);
  EXPECT_EQ(blob.GetCapacity(), c.capacityAfter);
  EXPECT_EQ(blob.GetSize(), c.size);
  EXPECT_EQ(Bytes(blob), before);
  EXPECT_EQ(blob.GetRefCountForTesting(), 1);
  ExpectGuardBytes(blob);
  if (c.shared) {
    EXPECT_EQ(other.GetData(), storage);
    EXPECT_EQ(Bytes(other), before);
  }
}

// Examples: capacity 16 asked 10 stays in place; capacity 8 asked 10 grows to exactly 10; a shared
// blob of size 12 asked 10 gets capacity 12, the larger of size and request, so no byte in use is
// lost.
INSTANTIATE_TEST_SUITE_P(
    HXBlob,
    HXBlobGetBufferTest,
    ::testing::Values(GetBufferCase{"PrivateLargeEnough", 4, 16, false, 10, true, 16},
                      GetBufferCase{"PrivateTooSmallGrowsExactly", 4, 8, false, 10, false, 10},
                      GetBufferCase{"SharedSmallSize", 4, 16, true, 10, false, 10},
                      GetBufferCase{"SharedSizeAboveAsked", 12, 16, true, 10, false, 12}),
    [](const ::testing::TestParamInfo<GetBufferCase>& info) { return info.param.name; });

TEST(HXBlobTest, FillingSequenceGetBufferWriteSetSize) {
  HXBlob blob;
  // On an empty blob, GetBuffer allocates exactly the 6 bytes asked for; the size stays 0 until
  // SetSize.
  uint8_t* buffer = blob.GetBuffer(6);
  EXPECT_EQ(blob.GetCapacity(), 6u);
  memcpy(buffer, "abcdef", 6);
  blob.SetSize(6);
  EXPECT_EQ(Bytes(blob), "abcdef");
  ExpectGuardBytes(blob);
}

TEST(HXBlobTest, SetSizeWritesZeroBytesAfterTheNewEnd) {
  HXBlob blob(8u);
  // Filling with 0xFF makes sure the zeros checked afterwards come from SetSize, not from the
  // initial zeroed storage.
  memset(blob.GetBuffer(8), 0xFF, 8);
  blob.SetSize(8);
  ExpectGuardBytes(blob);
  // Shrinking to 3 zeroes bytes 3 and 4, so the C string is 3 characters long.
  blob.SetSize(3);
  ExpectGuardBytes(blob);
  EXPECT_EQ(blob.ToCString().GetLength(), 3);
  blob.SetSize(0);
  ExpectGuardBytes(blob);
}

TEST(HXBlobTest, SetSizeOnASharedBufferLeavesTheOtherHolderAlone) {
  HXBlob b = FromText("abcdef");
  HXBlob a = b;
  // Shrinking a shared blob copies first, so b keeps its six bytes and its own guard bytes.
  a.SetSize(2);
  EXPECT_EQ(Bytes(a), "ab");
  EXPECT_EQ(Bytes(b), "abcdef");
  ExpectGuardBytes(a);
  ExpectGuardBytes(b);
}

TEST(HXBlobTest, SetDataAtAnOffsetOfAnEmptyBlob) {
  HXBlob blob;
  // Writing 3 bytes at offset 5 into an empty blob gives size 5 + 3 = 8 and capacity 8; the five
  // bytes before the offset are not checked here.
  blob.SetData("xyz", 3, 5);
  EXPECT_EQ(blob.GetSize(), 8u);
  EXPECT_EQ(blob.GetCapacity(), 8u);
  EXPECT_EQ(Bytes(blob).substr(5), "xyz");
  ExpectGuardBytes(blob);
  // A fresh empty blob still has size 0, so the write did not touch the shared empty buffer.
  EXPECT_EQ(HXBlob().GetSize(), 0u) << "the shared empty buffer was written";
}

TEST(HXBlobTest, SetDataBeforeTheOldEndShrinksTheSize) {
  HXBlob blob = FromText("abcdefgh");
  const uint8_t* storage = blob.GetData();
  // Writing 2 bytes at offset 1 sets the size to 1 + 2 = 3 even though the old size was 8; the
  // capacity and storage stay the same.
  blob.SetData("XY", 2, 1);
  EXPECT_EQ(Bytes(blob), "aXY");
  EXPECT_EQ(blob.GetCapacity(), 8u);
  EXPECT_EQ(blob.GetData(), storage);
  ExpectGuardBytes(blob);
}

TEST(HXBlobTest, SetDataOnASharedBufferCopiesFirst) {
  HXBlob b = FromText("abcdef");
  HXBlob a = b;
  // An offset equal to the old size appends; a shares storage with b, so a copies before writing.
  a.SetData("Z", 1, 6);
  EXPECT_EQ(Bytes(a), "abcdefZ");
  EXPECT_EQ(Bytes(b), "abcdef");
  ExpectGuardBytes(a);
}

TEST(HXBlobTest, SetDataFromItsOwnBytesWhileGrowing) {
  HXBlob blob = FromText("abc");
  // The source is the blob's own storage while it grows from 3 to 6 bytes; the expected text
  // requires those bytes to stay readable during the growth.
  blob.SetData(blob.GetData(), 3, 3);
  EXPECT_EQ(Bytes(blob), "abcabc");
  // Copying 4 bytes from offset 1 to offset 0 overlaps and gives "bcab"; the size shrinks from 6
  // to 4.
  blob.SetData(blob.GetData() + 1, 4, 0);  // Overlapping, in place.
  EXPECT_EQ(Bytes(blob), "bcab");
}

TEST(HXBlobTest, SetDataPastFourGigabytesIsRefused) {
  HXBlob blob = FromText("abc");
  // An offset of UINT32_MAX plus 2 bytes does not fit in 32 bits; it throws length_error and
  // leaves the contents as they were.
  EXPECT_THROW(blob.SetData("x", 2, UINT32_MAX), std::length_error);
  EXPECT_EQ(Bytes(blob), "abc");
}

struct CompareCase {
  const char* name;
  std::string blob;
  std::string other;
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

class HXBlobCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Compare orders by length first and only then by bytes, read as unsigned; operator== must agree
// with a result of 0.
TEST_P(HXBlobCompareTest, LengthFirstThenUnsignedBytes) {
  const CompareCase& c = GetParam();
  HXBlob blob = FromText(c.blob);
  EXPECT_EQ(blob.Compare(c.other.data(), static_cast<uint32_t>(c.other.size())), c.expected);
  EXPECT_EQ(blob == FromText(c.other), c.expected == 0);
}

// For example, "zzz" against "aaaa" gives -1 because 3 < 4, and "\x80" against "\x01" gives 1
// because 128 > 1 when the bytes are read unsigned.
INSTANTIATE_TEST_SUITE_P(
    HXBlob,
    HXBlobCompareTest,
    ::testing::Values(CompareCase{"ShorterIsLessWhateverTheBytes", "zzz", "aaaa", -1},
                      CompareCase{"LongerIsGreaterWhateverTheBytes", "aaaa", "zzz", 1},
                      CompareCase{"EqualBytes", "abc", "abc", 0},
                      CompareCase{"BothEmpty", "", "", 0},
                      CompareCase{"EqualLengthLess", "abc", "abd", -1},
                      CompareCase{"EqualLengthGreater", "abd", "abc", 1},
                      CompareCase{"BytesAreUnsigned", "\x80", "\x01", 1},
                      CompareCase{"EmbeddedZeroCounts", std::string("a\0b", 3),
                                  std::string("a\0c", 3), -1}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(HXBlobTest, ToHexStringGivesTwoUpperCaseDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(HXBlob::ToHexString(bytes, 3), "00AB7F");
  EXPECT_EQ(HXBlob::ToHexString(bytes, 0), "");
  // A null pointer gives an empty string even with a length of 3.
  EXPECT_EQ(HXBlob::ToHexString(nullptr, 3), "");
}

TEST(HXBlobTest, ToCStringStopsAtTheFirstZeroAndReadsLatin1) {
  EXPECT_EQ(FromText(std::string("ab\0cd", 5)).ToCString(), "ab");
  // Each byte is one character, so 0xE9 becomes U+00E9.
  EXPECT_EQ(FromText("caf\xE9").ToCString().GetUnicode(), u"caf\u00E9");
}

TEST(HXBlobTest, EmptyKeepingAPrivateBuffer) {
  HXBlob blob = FromText("abcdef");
  const uint8_t* storage = blob.GetData();
  // The only holder keeps its storage and capacity of 6; only the size drops to 0.
  blob.Empty(true);
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.GetCapacity(), 6u);
  EXPECT_EQ(blob.GetData(), storage);
  ExpectGuardBytes(blob);
}

TEST(HXBlobTest, EmptyKeepingASharedBufferTakesTheEmptyBuffer) {
  HXBlob other = FromText("abcdef");
  HXBlob blob = other;
  // A shared blob does not clear the other holder's bytes; it moves to the empty buffer, and the
  // other holder's count drops to 1.
  blob.Empty(true);
  EXPECT_EQ(blob.GetData(), EmptyData());
  EXPECT_EQ(blob.GetCapacity(), 0u);
  EXPECT_EQ(Bytes(other), "abcdef");
  EXPECT_EQ(other.GetRefCountForTesting(), 1);
}

TEST(HXBlobTest, EmptyWithoutKeepingFreesAPrivateBuffer) {
  HXBlob blob = FromText("abcdef");
  AllocationWatch watch;
  blob.Empty(false);
  EXPECT_EQ(watch.Deletes(), 2);  // The buffer and its storage.
  EXPECT_EQ(blob.GetData(), EmptyData());
  blob.Empty(false);  // Capacity 0: left as it is.
  EXPECT_EQ(blob.GetData(), EmptyData());
}

TEST(HXBlobTest, LastReleaseFreesTheBuffer) {
  AllocationWatch watch;
  {
    HXBlob first = FromText("abc");
    // A non-empty blob costs two allocations, which match the two deletes when it is freed.
    EXPECT_EQ(watch.News(), 2);
    HXBlob second = first;
    // second still holds the storage, so replacing first frees nothing.
    first = HXBlob();
    EXPECT_EQ(watch.Deletes(), 0) << "freed while still held";
  }
  // Leaving the scope releases the last holder, and both allocations are freed.
  EXPECT_EQ(watch.Deletes(), 2);
}

TEST(HXBlobTest, ReleasingEmptyHandlesNeverFreesTheEmptyBuffer) {
  const uint8_t* empty = EmptyData();
  int32_t base = HXBlob().GetRefCountForTesting();
  AllocationWatch watch;
  {
    // base was measured while a temporary held one reference, so 100 default blobs make base - 1 +
    // 100 = base + 99.
    std::vector<HXBlob> many(100);
    EXPECT_EQ(many[0].GetRefCountForTesting(), base + 99);
  }
  HXBlob afterwards;
  EXPECT_EQ(watch.Deletes(), 1);  // The vector's own storage only.
  // Back to base, with afterwards itself counted in place of the temporary.
  EXPECT_EQ(afterwards.GetRefCountForTesting(), base);
  EXPECT_EQ(afterwards.GetData(), empty);
  ExpectGuardBytes(afterwards);
}

TEST(HXBlobTest, CopiesAcrossThreadsKeepContentsAndCounts) {
  const std::string text(1000, 'q');
  HXBlob source = FromText(text);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each copy and assign 500 times; every copy must see all 1000 bytes.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        HXBlob copy = source;
        HXBlob again;
        again = copy;
        if (t == 0 && i % 50 == 0) {
          // A writer among the readers: its copy must become its own.
          again.GetBuffer(again.GetSize())[0] = 'w';
          if (again.GetAt(0)[0] != 'w' || copy.GetAt(0)[0] != 'q') {
            ++mismatches;
          }
        }
        if (copy.GetSize() != text.size() || Bytes(copy) != text) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
  // Every copy has been released by now, so the source is again the only holder.
  EXPECT_EQ(source.GetRefCountForTesting(), 1);
  EXPECT_EQ(Bytes(source), text);
}

// Misuse stops the process, in every build type, quoting the broken
// condition.
struct MisuseCase {
  // call is the misuse run in the death test; condition is the text that must appear in the
  // output.
  const char* name;
  std::function<void()> call;
  const char* condition;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.name;
}

class HXBlobMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(HXBlobMisuseTest, StopsWithTheConditionText) {
  // The threadsafe style re-executes the test binary for the child instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string pattern;
  // Escapes regular-expression characters so the condition text is matched literally.
  for (char ch : std::string(GetParam().condition)) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) {
      pattern += '\\';
    }
    pattern += ch;
  }
  EXPECT_DEATH(GetParam().call(), pattern);
}

INSTANTIATE_TEST_SUITE_P(
    HXBlob,
    HXBlobMisuseTest,
    ::testing::Values(MisuseCase{"GetAtSize", [] { FromText("abc").GetAt(3); },
                                 "HXBlob::GetAt: index < mBlobData->mSize"},
                      MisuseCase{"GetAtOnEmpty", [] { HXBlob().GetAt(0); },
                                 "HXBlob::GetAt: index < mBlobData->mSize"},
                      MisuseCase{"CompareNull", [] { FromText("abc").Compare(nullptr, 3); },
                                 "HXBlob::Compare: data != nullptr"},
                      MisuseCase{"SetDataNull", [] { HXBlob().SetData(nullptr, 0, 0); },
                                 "HXBlob::SetData: data != nullptr"},
                      MisuseCase{"SetSizeBeyondCapacity", [] { HXBlob(4u).SetSize(5); },
                                 "HXBlob::SetSize: n <= mBlobData->mCapacity"},
                      MisuseCase{"SetSizeOnEmpty", [] { HXBlob().SetSize(1); },
                                 "HXBlob::SetSize: n <= mBlobData->mCapacity"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
