// ravelo-demo: shows what the daemon does so far without touching the
// machine. It makes a temporary root, lays the plug-in bundle's strings table
// under it, serves the sample scenario from the in-process test server on
// loopback, points the server settings at it, lets the daemon's configuration
// holder load all four records and prints what they say, then the requests
// the server received. The temporary root is removed at the end.
//
// No system actions are installed, so the recording double answers anything
// that would act on the computer. Single-threaded apart from the test
// server's and the holder's threads, both stopped before exit.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "client/Comms/CRVComClient.h"
#include "client/Comms/CRVServerInfo.h"
#include "client/Configuration/CClientAccessPeriods.h"
#include "client/Configuration/CConfiguration.h"
#include "client/Utilities/RVStringLoader.h"
#include "library/hx/Log.h"
#include "library/hx/Misc.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"
#include "platform/path_root.h"
#include "platform/preferences.h"
#include "tools/test_server/scenario.h"
#include "tools/test_server/test_server.h"

namespace {

namespace fs = std::filesystem;

constexpr char kResourcesFolder[] =
    "/Library/Security/SecurityAgentPlugins/Ravelo.bundle/Contents/Resources/English.lproj";

// Every log line of the system goes to standard output, between the demo's
// own lines.
class StdoutLog : public HXLog {
 public:
  StdoutLog() : HXLog("stdout") {}
  ~StdoutLog() override { Unregister(); }

  void Write(const char* text) override {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
};

// Removes the temporary root whatever way main returns.
class TemporaryRoot {
 public:
  TemporaryRoot() {
    char pattern[] = "/tmp/ravelo-demo.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      path_ = pattern;
    }
  }
  ~TemporaryRoot() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Heading(const char* title) {
  std::printf("\n== %s\n", title);
  std::fflush(stdout);
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--scenario FILE]\n", program);
}

int Run(const std::string& scenario_path, const std::string& root) {
  // Before anything reads a path: the preferences, caches and bundle below
  // all resolve under the temporary root.
  setenv("RAVELO_ROOT", root.c_str(), 1);
  platform::SetRootForTesting(root);
  std::printf("Temporary root: %s\n", root.c_str());

  StdoutLog log;
  SetReportFormat(kFormatTime | kFormatCategory | kFormatType);

  std::error_code error_code;
  const std::string resources = platform::ResolvePath(kResourcesFolder);
  fs::create_directories(resources, error_code);
  if (error_code || !fs::copy_file(RAVELO_DEMO_STRINGS_TABLE, resources + "/Localizable.strings",
                                   fs::copy_options::overwrite_existing, error_code)) {
    std::fprintf(stderr, "Cannot lay out the plug-in bundle: %s\n", error_code.message().c_str());
    return 1;
  }
  RVStringLoader string_loader;
  SetStringLoader(&string_loader);
  // Nothing may load a text through a loader that is gone, whichever way
  // this returns.
  struct LoaderReset {
    ~LoaderReset() { SetStringLoader(nullptr); }
  } loader_reset;
  fs::create_directories(platform::ResolvePath("/Library/Caches"), error_code);
  if (error_code) {
    std::fprintf(stderr, "Cannot make the cache folder: %s\n", error_code.message().c_str());
    return 1;
  }

  std::string scenario_text;
  if (!ReadFile(scenario_path, &scenario_text)) {
    std::fprintf(stderr, "Cannot read the scenario %s\n", scenario_path.c_str());
    return 1;
  }
  test_server::Scenario scenario;
  std::string error;
  if (!test_server::ParseScenario(scenario_text, scenario_path, &scenario, &error)) {
    std::fprintf(stderr, "Bad scenario: %s\n", error.c_str());
    return 1;
  }
  test_server::TestServer server(std::move(scenario));
  if (!server.Start(0, &error)) {
    std::fprintf(stderr, "Cannot start the test server: %s\n", error.c_str());
    return 1;
  }
  std::printf("Test server: %s:%u, scenario %s\n", test_server::TestServer::kListenAddress,
              server.GetPort(), scenario_path.c_str());

  const char* domain = CRVServerInfo::kDomain;
  if (!platform::Preferences::SetString(domain, CRVServerInfo::kHostKey,
                                        test_server::TestServer::kListenAddress) ||
      !platform::Preferences::SetString(domain, CRVServerInfo::kPortKey,
                                        std::to_string(server.GetPort()))) {
    std::fprintf(stderr, "Cannot write the preferences: %s\n",
                 platform::Preferences::LastError().c_str());
    return 1;
  }

  CRVServerInfo server_info(&CRVServerInfo::PreferencesStore());
  CRVComClient::Collaborators collaborators;
  collaborators.server_info = &server_info;
  collaborators.preferences = &CRVServerInfo::PreferencesStore();
  // Loopback needs no reachability ping, and a ping is a raw socket.
  collaborators.ping = [](const char*, int32_t, int32_t) { return true; };
  collaborators.is_root = [] { return false; };
  CRVComClient server_client(std::move(collaborators));

  {
    Heading("Loading the configuration (the log of the configuration holder)");
    CConfiguration holder(&server_client, &server_info);
    holder.Start();

    Heading("Configuration");
    CClientConfiguration& config = holder.GetClientConfiguration();
    std::printf("Loaded: %s\n", holder.IsLoaded() ? "yes" : "no");
    std::printf("Display name: %s (%s, %s)\n", config.GetDisplayName().c_str(),
                config.GetGroupName().c_str(), config.GetTypeName().c_str());
    std::printf("Active: %s, idle time-out: %d s, max reservation: %d s\n",
                config.IsActive() ? "yes" : "no", config.GetIdleTimeout(),
                config.GetMaxReservationDuration());

    Heading("Access periods");
    CClientAccessPeriods& periods = holder.GetClientAccessPeriods();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    std::printf("Now: %s\n", now.Format("%Y-%m-%d %H:%M:%S").c_str());
    std::printf("Open now: %s\n", periods.IsOpen(true) ? "yes" : "no");
    COleDateTime closing;
    bool always_open = false;
    if (!periods.GetClosingTime(&closing, now, &always_open)) {
      std::printf("Closed: no period contains the current time\n");
    } else if (always_open) {
      std::printf("Open until: never closes\n");
    } else {
      CString text;
      periods.FormatClosingTime(&text, now, closing);
      std::printf("Open until: %s\n", text.c_str());
    }

    Heading("Prompts");
    CClientPrompts& prompts = holder.GetClientPrompts();
    std::printf("When free (60 minutes): %s\n", prompts.GetPromptWhenFree(3600).c_str());
    std::printf("When closed: %s\n", prompts.GetPromptWhenClosed().c_str());
    std::printf("User inactivity: %s\n", prompts.GetWarningUserInactivity().c_str());
    std::printf("Log-on fields: [%s] [%s]\n", prompts.GetLogonIdPrompt().c_str(),
                prompts.GetPasswordPrompt().c_str());

    Heading("Startup notice");
    CStartupNoticeConfiguration& notice = holder.GetStartupNoticeConfiguration();
    std::printf("Caption: %s\n", notice.GetCaption().c_str());
    std::printf("Text: %s\n", notice.GetNoticeText().c_str());
    std::printf("Buttons: [%s] [%s]\n", notice.GetOkButtonText().c_str(),
                notice.GetCancelButtonText().c_str());
    // The holder's thread stops here, before the link it uses goes away.
  }

  server.Stop();
  Heading("Requests the test server recorded");
  for (const test_server::RecordedRequest& request : server.GetRequests()) {
    std::printf(
        "%llu %s (%zu fields)%s%s\n", static_cast<unsigned long long>(request.sequence),
        request.verb.c_str(), request.fields.size(),
        request.decode_error.empty() ? "" : " decode error: ", request.decode_error.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path = RAVELO_DEMO_SCENARIO;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) {
      scenario_path = argv[++i];
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  int status = 1;
  {
    TemporaryRoot root;
    if (root.path().empty()) {
      std::perror("mkdtemp");
      return 1;
    }
    status = Run(scenario_path, root.path());
  }
  std::printf("\nRemoved the temporary root.\n");
  return status;
}
