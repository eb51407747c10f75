// Text that reaches the daemon and its companions from files and local peers,
// read by each of their parsers:
//
//   0: the status item's reply from the daemon's status port;
//   1: a command on the test build's control socket;
//   2: a strings table (the plug-in bundle's Localizable.strings);
//   3: a prompt from the server, expanded by the prompt parsers;
//   4: the preferences file (com.halvex.ravelo.plist), read as the daemon
//      reads it;
//   5: the root-only keys file;
//   6: the authorization rights database.
//
// The first input byte picks the parser (modulo their number); the rest is
// the text. A finding is a crash, a sanitizer report, a hang, or a broken
// contract: a refusal without a reason, a reply read back out of its range,
// an entry of a parsed table that cannot be found again.
//
// Files are written under an empty temporary root, so no input touches the
// computer's own settings.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/Application/RVDaemonMain.h"
#include "client/Configuration/CComputerReservedPromptParser.h"
#include "client/Configuration/CPromptParser.h"
#include "client/ReservationRecord/CReservation.h"
#include "client/StatusItem/StatusReply.h"
#include "fuzz/fuzz_root.h"
#include "library/hx/ProtocolKeys.h"
#include "library/mfc/CString.h"
#include "platform/base/path_root.h"
#include "platform/plist/authorization_rights.h"
#include "platform/plist/preferences.h"
#include "platform/plist/strings_table.h"
#include "tools/testing/test_build/control_protocol.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "local text: %s\n", what);
  abort();
}

// Replaces the file at |path| (folders made as needed) by |bytes|.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    Fail("cannot write a file under the root");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      Fail("cannot write a file under the root");
    done += static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

void ReadStatusReply(std::string_view text) {
  statusitem::StatusReply reply;
  reply.title = "unchanged";
  const statusitem::StatusReplyError error = statusitem::ParseStatusReply(text, &reply);
  if (error != statusitem::StatusReplyError::kNone) {
    if (!(reply == statusitem::StatusReply{"unchanged"}))
      Fail("a refused status reply changed the result");
    return;
  }
  if (reply.remaining_percentage < 0 || reply.remaining_percentage > 100)
    Fail("the remaining percentage is outside 0 to 100");
  if (reply.unlimited_session && !reply.unlimited)
    Fail("an unlimited session that does not draw as unlimited");
}

void ReadControlCommand(std::string_view text) {
  std::string error;
  const std::optional<test_build::ControlCommand> command =
      test_build::ParseControlCommand(text, &error);
  if (!command && error.empty())
    Fail("a refused control command without a reason");
}

void ReadStringsTable(std::string_view text) {
  platform::StringsTable table;
  std::string error;
  if (!platform::StringsTable::Parse(text, &table, &error)) {
    if (error.empty())
      Fail("a refused strings table without a reason");
    return;
  }
  for (const auto& entry : table.entries()) {
    const std::string* found = table.Find(entry.first);
    if (found == nullptr || *found != entry.second)
      Fail("an entry of a parsed strings table cannot be found again");
  }
}

// Variables whose own text holds placeholders: they must come out as they
// stand, never expanded again.
class EchoParser : public CPromptParser {
 public:
  CString GetVariable(int number) override {
    return number == 1 ? CString("%1%2%%") : CString("v");
  }
};

void Prompt(std::string_view text) {
  const CString prompt = CString::FromUtf8(std::string(text));
  CString out;
  EchoParser echo;
  echo.Parse(out, prompt);
  CReservation reservation;
  reservation.mLogonId = CString("%2");
  CComputerReservedPromptParser reserved(&reservation);
  reserved.Parse(out, prompt);
}

void PreferencesFile(std::string_view text) {
  const std::string path = platform::Preferences::PathForDomain(RVDaemonMain::kDomain);
  WriteFile(path, text, 0644);
  platform::Preferences::GetString(RVDaemonMain::kDomain, RVDaemonMain::kClientEnabledKey);
  platform::Preferences::GetNumber(RVDaemonMain::kDomain, "Server Timeout");
  std::string error;
  if (!platform::Preferences::ReadStringDictionary(path, &error) && error.empty())
    Fail("a refused preferences file without a reason");
  std::string reason;
  if (platform::Preferences::CheckDomain(RVDaemonMain::kDomain, &reason) ==
          platform::Preferences::DomainState::kBroken &&
      reason.empty())
    Fail("a broken preferences file without a reason");
}

void KeysFile(std::string_view text) {
  const std::string path = platform::ResolvePath(ProtocolKeys::kKeysFilePath);
  WriteFile(path, text, 0600);
  const ProtocolKeys keys = ProtocolKeys::LoadFromFile(path);
  if (keys.challengeModulus == 0)
    Fail("a keys file gave a challenge modulus of 0");
}

void RightsFile(std::string_view text) {
  WriteFile(platform::AuthorizationRights::DatabasePath(), text, 0644);
  const platform::RightResult result =
      platform::AuthorizationRights::GetRight("system.login.console");
  if (result.error != platform::RightsError::kNone && result.message.empty())
    Fail("a refused rights database without a reason");
  if (result.error == platform::RightsError::kNone && !result.rule)
    Fail("a right read without its rule");
}

const std::vector<std::function<void(std::string_view)>>& Parsers() {
  static const std::vector<std::function<void(std::string_view)>> parsers = {
      ReadStatusReply, ReadControlCommand, ReadStringsTable, Prompt,
      PreferencesFile, KeysFile,           RightsFile};
  return parsers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseTemporaryRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Parsers()[data[0] % Parsers().size()](text);
  return 0;
}
