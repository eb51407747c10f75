// Arbitrary bytes as the plain archive of each record the daemon keeps in a
// cache file (the file's digest and cipher are the cache file fuzzer's part):
//
//   0: the client configuration;       4: a session-history transaction list;
//   1: the start-up notice;            5: the recoverable session data;
//   2: the prompts;                    6: the scheduled reservation list.
//   3: the access periods;
//
// The first input byte picks the record (modulo their number); the rest is
// the archive. Loading must refuse anything malformed with an HXException and
// never crash, hang or allocate what a count claims. A record that loads
// must store again, and what it stores must load to a record that stores the
// very same bytes: a finding is also a record that does not survive its own
// round trip.
//
// The records' own cache files live under an empty temporary root, so every
// record starts from its defaults.
//
// With RAVELO_FUZZ_WRITE_SEEDS=<folder> the target writes each record's
// stored defaults there as seeds, and exits.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CClientConfiguration.h"
#include "client/Configuration/CClientPrompts.h"
#include "client/Configuration/CStartupNoticeConfiguration.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Reservations/CScheduledReservationList.h"
#include "client/Sessions/CSessionData.h"
#include "client/Sessions/CTransaction.h"
#include "client/Utilities/RVMemoryFile.h"
#include "client/Utilities/RVSerializableObject.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "fuzz/fuzz_root.h"
#include "library/hx/HXException.h"
#include "platform/base/path_root.h"

namespace {

// One record as the cache keeps it, with whatever it needs to live.
struct Holder {
  virtual ~Holder() = default;
  virtual RVSerializableObject& Record() = 0;
};

template <class T>
struct Plain : Holder {
  template <class... Args>
  explicit Plain(Args&&... args) : record(std::forward<Args>(args)...) {}
  RVSerializableObject& Record() override { return record; }
  T record;
};

struct Prompts : Holder {
  Prompts()
      : periods(nullptr), configuration(nullptr), prompts(nullptr, &periods, &configuration) {}
  RVSerializableObject& Record() override { return prompts; }
  CClientAccessPeriods periods;
  CClientConfiguration configuration;
  CClientPrompts prompts;
};

struct SessionData : Holder {
  SessionData() : data(&reservation) {}
  RVSerializableObject& Record() override { return data; }
  CReservation reservation;
  CSessionData::CRecoverableSessionData data;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Holder>()> make;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"client_configuration",
       [] { return std::make_unique<Plain<CClientConfiguration>>(nullptr); }},
      {"startup_notice",
       [] { return std::make_unique<Plain<CStartupNoticeConfiguration>>(nullptr); }},
      {"prompts", [] { return std::make_unique<Prompts>(); }},
      {"access_periods", [] { return std::make_unique<Plain<CClientAccessPeriods>>(nullptr); }},
      {"transactions",
       [] { return std::make_unique<Plain<RVSerializableOrderedList<CTransaction>>>(); }},
      {"session_data", [] { return std::make_unique<SessionData>(); }},
      {"scheduled_reservations",
       [] {
         return std::make_unique<
             Plain<RVSerializableOrderedList<CScheduledReservationList::CListItem>>>();
       }},
  };
  return kinds;
}

[[noreturn]] void Fail(const char* kind, const char* what) {
  fprintf(stderr, "cache record %s: %s\n", kind, what);
  abort();
}

HXBlob Store(RVSerializableObject& record) {
  RVMemoryFile archive;
  record.Serialize(archive, true);
  return archive.GetBuffer();
}

// Loads |bytes| into a fresh record of |kind|; null when refused.
std::unique_ptr<Holder> Load(const Kind& kind, const HXBlob& bytes) {
  std::unique_ptr<Holder> holder = kind.make();
  try {
    RVMemoryFile archive;
    archive.SetBuffer(bytes);
    holder->Record().Serialize(archive, false);
  } catch (const HXException&) {
    return nullptr;
  }
  return holder;
}

bool SameBytes(const HXBlob& a, const HXBlob& b) {
  return a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

void WriteSeeds(const char* folder) {
  for (size_t i = 0; i < Kinds().size(); ++i) {
    const HXBlob stored = Store(Kinds()[i].make()->Record());
    std::ofstream out(std::string(folder) + "/" + Kinds()[i].name, std::ios::binary);
    out.put(static_cast<char>(i));
    out.write(reinterpret_cast<const char*>(stored.GetData()), stored.GetSize());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseTemporaryRoot();
  if (const char* seeds = getenv("RAVELO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(seeds);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > UINT32_MAX)
    return 0;
  const Kind& kind = Kinds()[data[0] % Kinds().size()];
  const std::unique_ptr<Holder> loaded =
      Load(kind, HXBlob(data + 1, static_cast<uint32_t>(size - 1)));
  if (!loaded)
    return 0;
  const HXBlob first = Store(loaded->Record());
  const std::unique_ptr<Holder> again = Load(kind, first);
  if (!again)
    Fail(kind.name, "what a loaded record stores does not load");
  if (!SameBytes(first, Store(again->Record())))
    Fail(kind.name, "a stored record loads to one that stores other bytes");
  return 0;
}
