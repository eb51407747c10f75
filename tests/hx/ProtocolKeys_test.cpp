/*
 * Checks how the protocol keys are chosen: built-in defaults, overridden setting by setting from a
 * property-list keys file at ProtocolKeys::kKeysFilePath under the test root. Get reads that file
 * once per process and then returns the same object, so cases using it run in a process of their
 * own, while the rest call LoadFromFile on a path directly. A file that others may read or write,
 * a symbolic link, or text that is not a property list is refused as a whole with a logged line;
 * an unreadable setting keeps its default and is named in the log, and no case lets a value reach
 * the log.
 */
#include "library/hx/ProtocolKeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "library/hx/Log.h"
#include "platform/base/path_root.h"
#include "tests/support/captured_log.h"
#include "tests/support/own_process.h"
#include "tests/support/test_root.h"

namespace {

using CapturingLog = ravelo_test::CapturedLog;

// Builds a property list with one string entry per pair; keys and values are inserted unescaped,
// so test values must hold no XML markup characters.
std::string Plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : entries) {
    text += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  }
  return text + "</dict>\n</plist>\n";
}

// Copies the first key.size() characters as raw bytes, so text must be at least that long.
ProtocolKeys::Key KeyOf(const char* text) {
  ProtocolKeys::Key key{};
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(text[i]);
  }
  return key;
}

const ProtocolKeys::Key kHexKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The same bytes as kHexKey, spelled with mixed-case digits to show hex is read regardless of
// case; kSecretText has exactly 16 characters and is taken as raw text.
constexpr char kHexKeyText[] = "00112233445566778899aAbBcCdDeEfF";
constexpr char kSecretText[] = "Secret key 16 ch";

// A keys file at the system's own place under the test root.
std::string WriteKeysFile(const std::string& contents, int mode) {
  return ravelo_test::WriteFileUnderRoot(ProtocolKeys::kKeysFilePath, contents, mode);
}

void ExpectDefaults(const ProtocolKeys& keys) {
  EXPECT_EQ(keys.cacheKey, KeyOf("Mavis Orc4 fl1ng"));
  EXPECT_EQ(keys.portKey, KeyOf("Mavis Orc4 fl1ng"));
  EXPECT_EQ(keys.scramblingKey, ProtocolKeys::kDefaultScramblingKey);
  EXPECT_EQ(keys.packetKeyMask, ProtocolKeys::kDefaultPacketKeyMask);
  EXPECT_EQ(keys.challengeMultiplier, ProtocolKeys::kDefaultChallengeMultiplier);
  EXPECT_EQ(keys.challengeAddend, ProtocolKeys::kDefaultChallengeAddend);
  EXPECT_EQ(keys.challengeModulus, ProtocolKeys::kDefaultChallengeModulus);
}

TEST(ProtocolKeysTest, WithoutAKeysFileTheBuiltInValuesApplySilently) {
  // The keys are read once per process: the first read must be this case's.
  RAVELO_TEST_IN_OWN_PROCESS();
  CapturingLog log;
  ExpectDefaults(ProtocolKeys::Get());
  // Get returns one object for the process, not a fresh load per call.
  EXPECT_EQ(&ProtocolKeys::Get(), &ProtocolKeys::Get());
  EXPECT_EQ(log.Text(), "");
}

TEST(ProtocolKeysTest, APrivateKeysFileOverridesEverySetting) {
  // The keys are read once per process: the first read must be this case's.
  RAVELO_TEST_IN_OWN_PROCESS();
  CapturingLog log;
  // With mode 0600 the file is accepted; 4294967295 is the largest 32-bit value and is kept, and
  // "0x10" is read as hex, giving 16.
  WriteKeysFile(Plist({{"Cache Key", kSecretText},
                       {"Port Key", kHexKeyText},
                       {"Scrambling Key", "0102030405060708090a0b0c0d0e0f10"},
                       {"Packet Key Mask", "MaskMaskMaskMask"},
                       {"Challenge Multiplier", "4294967295"},
                       {"Challenge Addend", "0x10"},
                       {"Challenge Modulus", "1000003"}}),
                0600);
  const ProtocolKeys& keys = ProtocolKeys::Get();
  EXPECT_EQ(keys.cacheKey, KeyOf(kSecretText));
  EXPECT_EQ(keys.portKey, kHexKey);
  EXPECT_EQ(keys.scramblingKey,
            (ProtocolKeys::Key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(keys.packetKeyMask, KeyOf("MaskMaskMaskMask"));
  EXPECT_EQ(keys.challengeMultiplier, 4294967295u);
  EXPECT_EQ(keys.challengeAddend, 16u);
  EXPECT_EQ(keys.challengeModulus, 1000003u);
  EXPECT_EQ(log.Text(), "");
}

// Without a Port Key entry the port key copies the cache key from the same file rather than taking
// the built-in default, while unnamed settings such as the scrambling key stay default.
TEST(ProtocolKeysTest, ThePortKeyFollowsTheCacheKeyUnlessGivenItsOwn) {
  const std::string path = WriteKeysFile(Plist({{"Cache Key", kSecretText}}), 0600);
  ProtocolKeys keys = ProtocolKeys::LoadFromFile(path);
  EXPECT_EQ(keys.cacheKey, KeyOf(kSecretText));
  EXPECT_EQ(keys.portKey, KeyOf(kSecretText));
  EXPECT_EQ(keys.scramblingKey, ProtocolKeys::kDefaultScramblingKey);
}

TEST(ProtocolKeysTest, AFileOthersMayReadOrWriteIsRefusedWithAnErrorLine) {
  // Each mode grants group or others read or write access, and each makes the whole file ignored,
  // its valid Cache Key included.
  for (int mode : {0644, 0640, 0604, 0620, 0602, 0660}) {
    SCOPED_TRACE(mode);
    CapturingLog log;
    const std::string path = WriteKeysFile(Plist({{"Cache Key", kSecretText}}), mode);
    ProtocolKeys keys = ProtocolKeys::LoadFromFile(path);
    ExpectDefaults(keys);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Refusing the keys file"), std::string::npos) << text;
    EXPECT_NE(text.find("com.halvex.ravelo.keys.plist"), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecretText), std::string::npos) << "a key value was logged";
  }
}

TEST(ProtocolKeysTest, ASymbolicLinkIsRefusedEvenToAPrivateFile) {
  const std::string target = ravelo_test::MakeScratchDir() + "/keys.plist";
  {
    std::string real = WriteKeysFile(Plist({{"Cache Key", kSecretText}}), 0600);
    // The file is written at the system place and then moved away, freeing that path for the link
    // made next.
    ASSERT_EQ(rename(real.c_str(), target.c_str()), 0);
  }
  const std::string path = platform::ResolvePath(ProtocolKeys::kKeysFilePath);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  CapturingLog log;
  ExpectDefaults(ProtocolKeys::LoadFromFile(path));
  EXPECT_NE(log.Text().find("symbolic link"), std::string::npos) << log.Text();
}

TEST(ProtocolKeysTest, UnreadableSettingsKeepTheirDefaultsAndAreNamedButNotShown) {
  struct Case {
    const char* setting;
    const char* value;
  };
  // Raw keys must have exactly 16 characters and hex keys 32 hex digits; numbers must fit 32 bits
  // with nothing trailing, a 0x prefix needs hex digits after it, and a negative value and this
  // all-zero multiplier are refused.
  const Case cases[] = {
      {"Cache Key", "Secret key 15 c"},                         // 15 characters
      {"Scrambling Key", "Secret key 17 chr"},                  // 17 characters
      {"Packet Key Mask", "0123456789abcdef0123456789abcdeg"},  // not hex
      {"Challenge Multiplier", "0000000000"},
      {"Challenge Addend", "4294967296"},
      {"Challenge Modulus", "12abc"},
      {"Challenge Modulus", "0xQ7"},
      {"Challenge Modulus", "0x"},
      {"Challenge Modulus", "-55555"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " = " + c.value);
    CapturingLog log;
    // One good setting beside the bad one still applies.
    const std::string path =
        WriteKeysFile(Plist({{c.setting, c.value}, {"Port Key", kHexKeyText}}), 0600);
    ProtocolKeys keys = ProtocolKeys::LoadFromFile(path);
    EXPECT_EQ(keys.portKey, kHexKey);
    // Resetting the port key lets ExpectDefaults confirm that every other setting kept its
    // default.
    keys.portKey = ProtocolKeys::kDefaultPortKey;
    ExpectDefaults(keys);
    const std::string text = log.Text();
    EXPECT_NE(text.find(std::string("\"") + c.setting + "\""), std::string::npos) << text;
    if (strlen(c.value) > 3) {  // Shorter ones could be part of any line.
      EXPECT_EQ(text.find(c.value), std::string::npos) << "a value was logged: " << text;
    }
  }
}

// Text that is not a property list is reported, and all defaults are kept.
TEST(ProtocolKeysTest, AFileThatIsNotAPropertyListIsReportedAndIgnored) {
  CapturingLog log;
  const std::string path = WriteKeysFile("Cache Key = nonsense", 0600);
  ExpectDefaults(ProtocolKeys::LoadFromFile(path));
  EXPECT_NE(log.Text().find("Cannot read the keys file"), std::string::npos) << log.Text();
}

TEST(ProtocolKeysTest, AMissingFileGivesTheDefaultsWithoutAnErrorLine) {
  CapturingLog log;
  // A file that does not exist is an ordinary case and logs nothing.
  ExpectDefaults(ProtocolKeys::LoadFromFile(ravelo_test::MakeScratchDir() + "/none.plist"));
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
