// ProtocolKeys: the keys and constants the system shares with its peers, in
// one place, so that the daemon, its companions, the authorization plug-in
// and every test peer agree on them:
//
//  - the cache key (cache files) and the plug-in port key (the daemon's
//    message port), 16 bytes each;
//  - the scrambling key of protocol fields (RC4) and the packet-key mask of
//    encrypted bodies, 16 bytes each;
//  - the multiplier, addend and modulus of the connect challenge's response.
//
// The built-in defaults below are used unless the root-only keys file
// (kKeysFilePath under the path root, mode 0600) overrides them. The keys are
// never read from the world-readable preferences, and no key value is ever
// logged.
//
// Keys file: an XML property list whose top level is a dictionary of strings.
// A 16-byte key is given either as its 16 characters (as the built-in cache
// key is written) or as 32 hex digits; a number as decimal digits or "0x" and
// hex digits, 1 to 4294967295. A setting that is missing keeps its default
// (the port key follows the cache key, as the two are one key unless the file
// names a port key of its own); a setting that cannot be read keeps its
// default with an error line. A file
// that anyone but its owner may read or write, that is not owned by root (or
// the process's own user), or that is not a plain file is ignored as a whole,
// with an error line.
//
// Get() loads the file once, on first use, thread-safely; the result is
// read-only and lives until the process ends, so any thread may read it.

#ifndef RAVELO_LIBRARY_HX_PROTOCOLKEYS_H_
#define RAVELO_LIBRARY_HX_PROTOCOLKEYS_H_

#include <array>
#include <cstdint>
#include <string>

struct ProtocolKeys {
  using Key = std::array<uint8_t, 16>;

  // The keys file, a system path (resolved under the path root).
  static constexpr char kKeysFilePath[] = "/Library/Preferences/com.halvex.ravelo.keys.plist";

  // Names of the settings in the keys file.
  static constexpr char kCacheKeySetting[] = "Cache Key";
  static constexpr char kPortKeySetting[] = "Port Key";
  static constexpr char kScramblingKeySetting[] = "Scrambling Key";
  static constexpr char kPacketKeyMaskSetting[] = "Packet Key Mask";
  static constexpr char kChallengeMultiplierSetting[] = "Challenge Multiplier";
  static constexpr char kChallengeAddendSetting[] = "Challenge Addend";
  static constexpr char kChallengeModulusSetting[] = "Challenge Modulus";

  // The built-in defaults. The cache and port keys are the characters of the
  // text "Mavis Orc4 fl1ng", which every existing cache file was written
  // with. The others are the project's own protocol constants.
  static constexpr Key kDefaultCacheKey = {'M', 'a', 'v', 'i', 's', ' ', 'O', 'r',
                                           'c', '4', ' ', 'f', 'l', '1', 'n', 'g'};
  static constexpr Key kDefaultPortKey = kDefaultCacheKey;
  static constexpr Key kDefaultScramblingKey = {0x2C, 0x12, 0xB5, 0x7B, 0xCD, 0x73, 0x43, 0x01,
                                                0xDC, 0xD5, 0x65, 0xEC, 0xA9, 0x13, 0x98, 0x53};
  static constexpr Key kDefaultPacketKeyMask = {0x5C, 0x1B, 0x96, 0x1B, 0xD0, 0x4D, 0x86, 0x12,
                                                0x60, 0x0B, 0x98, 0x74, 0xB4, 0xC8, 0x5F, 0xB7};
  // Response = (challenge x multiplier + addend) mod modulus in signed 64-bit
  // arithmetic; with 32-bit settings it cannot overflow. A modulus below 2^31
  // keeps every response within a signed 32-bit field.
  static constexpr uint32_t kDefaultChallengeMultiplier = 1103515245;
  static constexpr uint32_t kDefaultChallengeAddend = 12345;
  static constexpr uint32_t kDefaultChallengeModulus = 2147483629;

  Key cacheKey = kDefaultCacheKey;
  Key portKey = kDefaultPortKey;
  Key scramblingKey = kDefaultScramblingKey;
  Key packetKeyMask = kDefaultPacketKeyMask;
  uint32_t challengeMultiplier = kDefaultChallengeMultiplier;
  uint32_t challengeAddend = kDefaultChallengeAddend;
  uint32_t challengeModulus = kDefaultChallengeModulus;

  // The process's settings: the keys file under the path root, read on the
  // first call. Never destroyed.
  static const ProtocolKeys& Get();

  // The defaults overridden by the keys file at |realPath| (a real path, not
  // resolved again). A missing file gives the defaults silently; every other
  // problem is reported with ReportError and leaves the defaults in place.
  static ProtocolKeys LoadFromFile(const std::string& realPath);
};

#endif  // RAVELO_LIBRARY_HX_PROTOCOLKEYS_H_
