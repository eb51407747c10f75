// What loading a long scheduled-reservation list costs in memory: the
// blocks it allocates per reservation, and what it leaves behind once the
// list is built. Counted (tests/support/counted_new.h), never timed.

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "client/Reservations/CScheduledReservationList.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "library/mfc/COleDateTimeSpan.h"
#include "platform/time/clock.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/client/Reservations/ReservationsTestSupport.h"
#include "tests/support/counted_new.h"

namespace {

constexpr int kReservations = 10000;

// The texts of reservation |i|: every one its own, so that no two items
// could share a text.
CReservation Stored(int i) {
  const std::string number = std::to_string(100000 + i);
  return CReservation({.mDuration = 3600,
                       .mFirstName = "Pat",
                       .mLastName = "Ronaldsdottir",
                       .mLogonId = ("p" + number).c_str(),
                       .mReservationId = i + 1,
                       .mStartTime = reservations_test::Date(reservations_test::Today(8, 0)) +
                                     COleDateTimeSpan(0, 0, i, 0),
                       .mType = CReservation::kScheduledReservation,
                       .mDescription = ("Study room " + number).c_str()});
}

// The blocks one loaded reservation needs: the item itself, and per text
// that is not empty its shared representation, plus its characters' own
// block when they do not fit inside the representation's string.
int64_t BlocksFor(const CReservation& reservation) {
  const size_t inside = std::u16string().capacity();
  int64_t blocks = 1;
  for (const CString* text :
       {&reservation.mAlias, &reservation.mFirstName, &reservation.mLastName,
        &reservation.mNetworkLogonId, &reservation.mNetworkPassword, &reservation.mLogonId,
        &reservation.mPassword, &reservation.mTypedLogonId, &reservation.mStartupFile,
        &reservation.mActiveSessionText, &reservation.mUserInfoText, &reservation.mDescription,
        &reservation.mOwner, &reservation.mBlockPassword, &reservation.mGuestId,
        &reservation.mGuestPassword}) {
    if (!text->IsEmpty())
      blocks += 1 + (static_cast<size_t>(text->GetLength()) > inside ? 1 : 0);
  }
  return blocks;
}

class ScheduledListLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(reservations_test::ListFile());
    config_test::MakeCacheFolder();
    clock_->SetWallMicros(reservations_test::WallMicros(reservations_test::Today(7, 0)));
    RVSerializableOrderedList<CScheduledReservationList::CListItem> list;
    for (int i = 0; i < kReservations; ++i)
      list.Add(std::make_unique<CScheduledReservationList::CListItem>(Stored(i)));
    ASSERT_TRUE(RVArchive::SaveToFile(RVCachePath(kClientScheduledReservationsFileName), list));
  }
  void TearDown() override { std::filesystem::remove(reservations_test::ListFile()); }

  reservations_test::ScopedZone zone_;
  platform::ScopedManualClock clock_;
};

TEST_F(ScheduledListLoadTest, TakesTheBlocksItsTextsNeedAndKeepsNoBufferOnceBuilt) {
  const int64_t perReservation = BlocksFor(Stored(0));
  ASSERT_EQ(7, perReservation) << "the record's texts changed: recount";
  // Once per load, whatever its length: the file's objects, the list's
  // vectors, the marks' map.
  constexpr int64_t kPerLoad = 64;
  // Loaded once before, as the daemon's first start does: the heap has seen
  // buffers of the file's size come and go.
  { CScheduledReservationList first(nullptr); }
  const size_t fileBytes = std::filesystem::file_size(reservations_test::ListFile());

  const ravelo_test::AllocationWatch watch;
  CScheduledReservationList list(nullptr);
  const int64_t news = watch.News();
  const struct mallinfo2 heap = mallinfo2();

  ASSERT_TRUE(list.Contains(1));
  ASSERT_TRUE(list.Contains(kReservations));
  EXPECT_LE(news, perReservation * kReservations + kPerLoad)
      << (static_cast<double>(news) / kReservations) << " blocks per reservation";
  // The heap holds none of the file's buffers as free space: none was left
  // in it below the items, where no trim can give it back. (The first
  // load's items, freed, went to this load's.)
  EXPECT_LT(heap.fordblks, fileBytes)
      << heap.fordblks << " bytes kept free in the heap after loading a file of " << fileBytes;
}

}  // namespace
