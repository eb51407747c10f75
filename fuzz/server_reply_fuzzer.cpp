// Packets from the Ravelo server, read as the daemon reads them:
//
//   0-3: a reply record (client configuration, user information, reservation
//        information, quotas), decoded from a reply packet;
//   4:   a pushed request, through the push server's verb dispatch (the verb
//        text to its code, the look-up, the handler's reply) to the handler
//        of "sendmessage", the one pushed verb whose handler stands without
//        the session engine.
//
// The first input byte picks the reader (modulo their number); the rest is
// the packet as it leaves the socket (clear). A finding is a crash, a
// sanitizer report, a hang or a broken contract: a record that decodes must
// encode, and what it encodes must decode to a record that encodes the very
// same bytes; a pushed request always gets a reply.
//
// With RAVELO_FUZZ_WRITE_SEEDS=<folder> the target writes seeds there (each
// record's encoded defaults, a "sendmessage" push) and exits.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/Comms/CRVServerInfo.h"
#include "client/Comms/RVSingleListener.h"
#include "client/Comms/RVSingleServer.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Daemon/RVDaemonSession.h"
#include "client/Daemon/RVNotificationManager.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/Utilities/RVStringLoader.h"
#include "fuzz/fuzz_root.h"
#include "library/RaveloCom/CClientConfig.h"
#include "library/RaveloCom/CQuotas.h"
#include "library/RaveloCom/CReservationInfo.h"
#include "library/RaveloCom/CUserInfo.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "platform/base/path_root.h"
#include "platform/testing/recording_user_notices.h"

namespace {

using Record = HXComRVClient::CRaveloData;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "server reply: %s\n", what);
  abort();
}

HXBlob Encode(const Record& record) {
  HXComEncodePacket packet("reply", 1);
  record.Encode(packet);
  return packet.GetPacketData(false, nullptr);
}

bool SameBytes(const HXBlob& a, const HXBlob& b) {
  return a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

template <class T>
void ReadRecord(const HXBlob& bytes) {
  T record;
  try {
    HXComDecodePacket packet(bytes);
    record.Decode(packet);
  } catch (const HXException&) {
    return;
  }
  const HXBlob first = Encode(record);
  T again;
  try {
    HXComDecodePacket packet(first);
    again.Decode(packet);
  } catch (const HXException&) {
    Fail("what a decoded record encodes does not decode");
  }
  if (!SameBytes(first, Encode(again)))
    Fail("a record decodes from its own encoding to one that encodes other bytes");
}

class IdleSession : public RVDaemonSession {
 public:
  CReservation GetReservation() override {
    CReservation reservation;
    reservation.mLogonId = CString("patron");
    return reservation;
  }
  bool IsInProgress() override { return true; }
};

// Settings held in memory: the fuzzer reads no preferences.
class MapStore : public CRVServerInfo::Store {
 public:
  std::optional<std::string> GetString(const char* key) override {
    const auto found = mValues.find(key);
    return found == mValues.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  bool SetString(const char* key, const std::string& value) override {
    mValues[key] = value;
    return true;
  }

 private:
  std::map<std::string, std::string> mValues{{"Server Address", "192.0.2.1"}};
};

void ReadPush(const HXBlob& bytes) {
  static IdleSession session;
  static RVVerbManager verbs;
  static RVNotificationManager notices(&session, &verbs);
  static MapStore store;
  static CRVServerInfo* info = new CRVServerInfo(&store);
  static RVSingleListener* listener = new RVSingleListener(
      0, info, &verbs, 1000, [](const std::string&) { return std::vector<std::string>(); });
  std::unique_ptr<HXComEncodePacket> reply;
  try {
    HXComDecodePacket packet(bytes);
    RVSingleServer server(*listener, *info, verbs);
    reply = server.HandleRequest(packet);
  } catch (const HXException&) {
    // A packet whose frame cannot be read: the connection's own refusal.
    return;
  }
  if (!reply)
    Fail("a pushed request got no reply");
}

const std::vector<std::function<void(const HXBlob&)>>& Readers() {
  static const std::vector<std::function<void(const HXBlob&)>> readers = {
      ReadRecord<HXComRVClient::CClientConfig>, ReadRecord<HXComRVClient::CUserInfo>,
      ReadRecord<HXComRVClient::CReservationInfo>, ReadRecord<HXComRVClient::CQuotas>, ReadPush};
  return readers;
}

void WriteSeed(const char* folder, const char* name, uint8_t selector, const HXBlob& bytes) {
  std::ofstream out(std::string(folder) + "/" + name, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

void WriteSeeds(const char* folder) {
  WriteSeed(folder, "client_config", 0, Encode(HXComRVClient::CClientConfig()));
  WriteSeed(folder, "user_info", 1, Encode(HXComRVClient::CUserInfo()));
  WriteSeed(folder, "reservation_info", 2, Encode(HXComRVClient::CReservationInfo()));
  WriteSeed(folder, "quotas", 3, Encode(HXComRVClient::CQuotas()));
  HXComRVClient::CUserInfo refused;
  refused.mResult = 7;
  refused.mMessage = CString("No such user");
  WriteSeed(folder, "user_info_refused", 1, Encode(refused));
  HXComEncodePacket push("sendmessage", 2);
  push.EncodeString("The library closes in ten minutes.");
  push.EncodeString("patron");
  WriteSeed(folder, "push_sendmessage", 4, push.GetPacketData(false, nullptr));
  HXComEncodePacket unknown("cancelsession", 3);
  WriteSeed(folder, "push_cancelsession", 4, unknown.GetPacketData(false, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty root: the texts come from the daemon's loader as it answers
  // without the plug-in's bundle, and no real setting is read.
  fuzz::UseTemporaryRoot();
  // The notices a push asks for are recorded, not refused: the refusing
  // default would log each one, and the recording path is the one the daemon
  // takes with its real notices installed.
  platform::SetUserNoticesForTesting(new platform::RecordingUserNotices());
  SetStringLoader(new RVStringLoader());
  if (const char* seeds = getenv("RAVELO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(seeds);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20)
    return 0;
  Readers()[data[0] % Readers().size()](HXBlob(data + 1, static_cast<uint32_t>(size - 1)));
  return 0;
}
