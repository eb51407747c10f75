// Arbitrary input to the daemon's session engine from its two outside
// peers, run by the real handlers: the configuration and the session manager
// of the daemon, a scripted server link answering from the sample library's
// scenario, the recording system actions and notices, and a manual clock.
//
//   first byte below 0x80: one of the 44 functions of the plug-in's port
//     (the byte modulo the table), the rest its fields separated by form
//     feeds, as the port passes them. (The port fuzzer checks decoding and
//     dispatch over recording handlers; this one what the handlers do with
//     what they are given.)
//   first byte 0x80 or above: a packet pushed by the server (clear, the rest
//     of the input), through the push server's dispatch to the session
//     manager's handlers of the pushed verbs.
//
// A finding is a crash, a sanitizer report, a hang, an exception out of the
// port, a reply that is not fields each ended by a form feed, or a push left
// without a reply. The engine keeps its state from one input to the next, as
// the daemon does from one call to the next, so sequences are explored too.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/Comms/RVSingleListener.h"
#include "client/Comms/RVSingleServer.h"
#include "client/Comms/RVVerbManager.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Daemon/RVDaemonMessagePoint.h"
#include "client/Daemon/RVInterfaceEventManager.h"
#include "client/Daemon/RVPluginFunctions.h"
#include "client/Daemon/RVPluginPortCodec.h"
#include "client/Sessions/CSessionManager.h"
#include "client/Utilities/RVStringLoader.h"
#include "fuzz/fuzz_root.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "platform/actions/system_actions.h"
#include "platform/base/path_root.h"
#include "platform/notices/user_notices.h"
#include "platform/testing/recording_system_actions.h"
#include "platform/testing/recording_user_notices.h"
#include "platform/time/clock.h"
#include "platform/time/run_loop.h"
#include "tests/support/client/Comms/FakeServerLink.h"
#include "tests/support/client/Reservations/FakeReservations.h"
#include "tests/support/client/Sessions/FakeSessionManager.h"

namespace {

namespace codec = RVPluginPortCodec;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "daemon engine: %s\n", what);
  abort();
}

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The daemon's engine behind its port, made once.
struct Engine {
  Engine() {
    link.UseScenario(ReadText(RAVELO_LIBRARY_SCENARIO));
    RVDaemonMessagePoint::Options options;
    options.startUp = [this] {
      configuration.LoadFromServer();
      CSessionManager::Collaborators c;
      c.server_link = &link;
      c.configuration = &configuration;
      c.reservation_flow = &reservations;
      c.reservation_lookups = &reservations;
      c.host = &host;
      c.verb_manager = &verbs;
      manager = std::make_unique<CSessionManager>(c);
      reservations.SetOnGetReservation([this] { manager->ReleaseSession(); });
      manager->SetUpOnCurrentThread();
      platform::RunLoop::Current()->RunUntilIdle();
    };
    options.functions = [this] {
      RVPluginCollaborators c;
      c.sessionManager = manager.get();
      c.configuration = &configuration;
      c.interfaceEvents = &events;
      return MakePluginFunctions(c);
    };
    point = std::make_unique<RVDaemonMessagePoint>(std::move(options));
  }

  FakeServerLink link;
  CConfiguration configuration{&link, &link.server_info()};
  FakeReservations reservations;
  FakeSessionManagerHost host;
  RVVerbManager verbs;
  RVInterfaceEventManager events;
  std::unique_ptr<CSessionManager> manager;
  std::unique_ptr<RVDaemonMessagePoint> point;
};

Engine* g_engine = nullptr;
platform::ManualClock* g_clock = nullptr;

const RVPluginFunctionTable& Table() {
  static const RVPluginFunctionTable table = MakePluginFunctions(RVPluginCollaborators());
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseTemporaryRoot();
  std::filesystem::create_directories(platform::ResolvePath("/Library/Caches"));
  // Nothing a handler asks for can reach the computer: the recording
  // actions and notices stand in for it, and time moves only by hand.
  g_clock = new platform::ManualClock();
  platform::SetClockForTesting(g_clock);
  platform::SetSystemActionsForTesting(new platform::RecordingSystemActions());
  platform::SetUserNoticesForTesting(new platform::RecordingUserNotices());
  SetStringLoader(new RVStringLoader());
  g_engine = new Engine();
  return 0;
}

static void Push(const uint8_t* data, size_t size) {
  static RVSingleListener* listener =
      new RVSingleListener(0, &g_engine->link.server_info(), &g_engine->verbs, 1000,
                           [](const std::string&) { return std::vector<std::string>(); });
  std::unique_ptr<HXComEncodePacket> reply;
  try {
    HXComDecodePacket packet(HXBlob(data, static_cast<uint32_t>(size)));
    RVSingleServer server(*listener, g_engine->link.server_info(), g_engine->verbs);
    reply = server.HandleRequest(packet);
  } catch (const HXException&) {
    // A packet whose frame cannot be read: the connection's own refusal.
    return;
  }
  if (!reply)
    Fail("a pushed request got no reply");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16)
    return 0;
  if (g_engine->manager == nullptr) {
    // The first message starts the engine, as in the daemon.
    g_engine->point->MessageHandler(codec::EncodeRequest({"IsReserved"}));
  }
  if (data[0] >= 0x80) {
    Push(data + 1, size - 1);
    g_clock->Advance(1000 * 1000);
    platform::RunLoop::Current()->RunUntilIdle();
    return 0;
  }
  const RVPluginFunction& function = Table()[data[0] % Table().size()];
  const std::string fields(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string request = codec::Encipher(
      std::string(function.name) + codec::kFieldSeparator + fields, codec::PortKey());
  std::optional<std::string> reply;
  try {
    reply = g_engine->point->MessageHandler(request);
  } catch (...) {
    Fail("an exception left the port's handler");
  }
  if (reply) {
    const std::string text = codec::Decipher(*reply, codec::PortKey());
    codec::Fields replied;
    if (!codec::IsValidUtf8(text) || !codec::SplitReply(text, &replied))
      Fail("a reply that is not fields each ended by a form feed");
  }
  // What the call set going (timers, posted work) runs, a second on.
  g_clock->Advance(1000 * 1000);
  platform::RunLoop::Current()->RunUntilIdle();
  return 0;
}
