/*
 * Tests the startup notice record: its encrypted cache file format, loading that file when made,
 * and refreshing from the server by checksum. Checksum 0 clears the notice. Refused or broken
 * replies leave the notice as it was, and the log dump has a fixed layout. The expected file bytes
 * are rebuilt independently with OpenSSL. ArchiveProbe writes and reads the notice file item by
 * item, in the order the record's archive uses. A ServerLink gives the record a real client
 * talking to a scripted test server.
 */
#include "client/Configuration/CStartupNoticeConfiguration.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVMemoryFile.h"
#include "library/hx/Log.h"
#include "library/hx/ProtocolKeys.h"
#include "tests/client/Comms/CommsTestUtil.h"
#include "tests/client/Configuration/ConfigurationTestSupport.h"
#include "tests/support/test_root.h"

namespace {

using config_test::ArchiveProbe;
using config_test::ServerLink;

std::string Text(const CString& text) {
  return text.ToUtf8();
}

// Byte strings are compared as hex, so a mismatch prints readable digits instead of raw binary.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The least significant byte comes first; for example 1 becomes bytes 01 00 00 00.
std::string LittleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// One archive item: its type, its length and its bytes.
std::string ArchiveItem(uint32_t type, const std::string& value) {
  // For example, an Int32 item is 4 + 4 + 4 = 12 bytes, and an empty text is 8 bytes.
  return LittleEndian32(type) + LittleEndian32(static_cast<uint32_t>(value.size())) + value;
}

// The cache file of a default notice, built from its parts as the file format
// gives them: the plain archive (UInt32 0, an empty text, Int32 0 and four
// empty texts), its SHA-1 digest, and the archive enciphered with AES-128-CBC
// from a zero IV under the cache key, each part after its 32-bit length.
std::string DefaultNoticeFile() {
  // Sizes: the UInt32 item is 12 bytes, the empty text 8, the Int32 item 12, and the four empty
  // texts 32. That makes 64 bytes, exactly four AES blocks.
  constexpr uint32_t kText = 2, kUInt32 = 3, kInt32 = 4;
  std::string archive = ArchiveItem(kUInt32, LittleEndian32(0)) + ArchiveItem(kText, "") +
                        ArchiveItem(kInt32, LittleEndian32(0));
  for (int i = 0; i < 4; ++i) {
    archive += ArchiveItem(kText, "");
  }
  EXPECT_EQ(0u, archive.size() % 16) << "whole blocks: no padding rule involved";

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EXPECT_EQ(
      1, EVP_Digest(archive.data(), archive.size(), digest, &digest_length, EVP_sha1(), nullptr));

  const auto& key = ProtocolKeys::Get().cacheKey;
  const unsigned char iv[16] = {};
  std::string cipher(archive.size(), '\0');
  int written = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EXPECT_EQ(1, EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv));
  // Padding is off because the archive is already whole blocks. The cipher text must therefore be
  // exactly as long as the archive, which the check below confirms.
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(1, EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &written,
                                 reinterpret_cast<const unsigned char*>(archive.data()),
                                 static_cast<int>(archive.size())));
  EVP_CIPHER_CTX_free(context);
  EXPECT_EQ(archive.size(), static_cast<size_t>(written));

  // 4 + 20 (the SHA-1 digest) + 4 + 64 = 92 bytes, the size the default-notice test asserts.
  return LittleEndian32(digest_length) +
         std::string(reinterpret_cast<const char*>(digest), digest_length) +
         LittleEndian32(static_cast<uint32_t>(cipher.size())) + cipher;
}

// Fields are listed in the order the notice archive stores them.
struct Notice {
  uint32_t checksum = 0;
  std::string text;
  int32_t id = 0;
  std::string name;
  std::string ok;
  std::string cancel;
  std::string caption;
};

// The write order must match the record's own archive, or the record will not load the file.
void WriteNoticeFile(const Notice& n) {
  ArchiveProbe probe([&](RVMemoryFile& archive, bool) {
    archive.WriteUInt32(n.checksum);
    archive.WriteString(n.text.c_str());
    archive.WriteInt32(n.id);
    archive.WriteString(n.name.c_str());
    archive.WriteString(n.ok.c_str());
    archive.WriteString(n.cancel.c_str());
    archive.WriteString(n.caption.c_str());
  });
  ASSERT_TRUE(probe.Save(kClientStartupNoticeFileName));
}

// Reads back what the record saved, so tests can check the checksum, id and name, which have no
// getters here. Returns whether the load succeeded.
bool ReadNoticeFile(Notice* n) {
  ArchiveProbe probe([&](RVMemoryFile& archive, bool) {
    CString text, name, ok, cancel, caption;
    archive.ReadUInt32(n->checksum);
    archive.ReadString(text);
    archive.ReadInt32(n->id);
    archive.ReadString(name);
    archive.ReadString(ok);
    archive.ReadString(cancel);
    archive.ReadString(caption);
    n->text = text.c_str();
    n->name = name.c_str();
    n->ok = ok.c_str();
    n->cancel = cancel.c_str();
    n->caption = caption.c_str();
  });
  return probe.Load(kClientStartupNoticeFileName);
}

// Returns the raw bytes so a test can compare the whole file, before and after a call.
std::string NoticeFile() {
  return ravelo_test::ReadFileUnderRoot("/Library/Caches/com.halvex.ravelo." +
                                        std::string(kClientStartupNoticeFileName));
}

// Checksum 500 is what TheStoredChecksumSendsNoRequest passes, so a refresh with 500 matches this
// file.
Notice RulesNotice() {
  Notice n;
  n.checksum = 500;
  n.text = "Be kind to the equipment.";
  n.id = 4;
  n.name = "Rules";
  n.ok = "Agree";
  n.cancel = "Leave";
  n.caption = "House rules";
  return n;
}

// The reply order differs from the file's: caption, text, OK, cancel, then id and name.
const char kNoticeReply[] =
    "verb getstartupnotice\n"
    "  status 0\n"
    "    string \"Acceptable use\"\n"
    "    string \"By using this computer\\r\\nyou accept the rules.\"\n"
    "    string \"Accept\"\n"
    "    string \"Decline\"\n"
    "    int32 7\n"
    "    string \"Rules 2026\"\n";

class CStartupNoticeConfigurationTest : public ::testing::Test {
 protected:
  // The old notice file is removed so that a record made in this test cannot load another test's
  // file.
  void SetUp() override {
    comms_test::InstallIdStringLoader();
    config_test::MakeCacheFolder();
    // Tests of one binary share the root when run together.
    std::filesystem::remove(config_test::CacheFile(kClientStartupNoticeFileName));
    SetReportFormat(0);
  }

  void ExpectNotice(CStartupNoticeConfiguration& record,
                    const char* caption,
                    const char* text,
                    const char* ok,
                    const char* cancel) {
    EXPECT_EQ(Text(record.GetCaption()), caption);
    EXPECT_EQ(Text(record.GetNoticeText()), text);
    EXPECT_EQ(Text(record.GetOkButtonText()), ok);
    EXPECT_EQ(Text(record.GetCancelButtonText()), cancel);
  }

  comms_test::CaptureLog log_;
};

// A fresh record is not loaded, but saving marks it loaded. Its file must equal the independently
// built 92 bytes.
TEST_F(CStartupNoticeConfigurationTest, ADefaultNoticeSavesToTheKnownBytes) {
  CStartupNoticeConfiguration record(nullptr);
  EXPECT_FALSE(record.IsLoaded());
  const std::string path = ravelo_test::MakeScratchDir() + "/notice.bin";
  ASSERT_TRUE(RVArchive::SaveToFile(path.c_str(), record));
  EXPECT_TRUE(record.IsLoaded());

  std::string file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(file.size(), 92u);
  EXPECT_EQ(Hex(file), Hex(DefaultNoticeFile()));
}

TEST_F(CStartupNoticeConfigurationTest, ReadsItsFileWhenMade) {
  WriteNoticeFile(RulesNotice());
  CStartupNoticeConfiguration record(nullptr);
  EXPECT_TRUE(record.IsLoaded());
  ExpectNotice(record, "House rules", "Be kind to the equipment.", "Agree", "Leave");
  EXPECT_TRUE(log_.Contains("Startup Notice - Loaded from file\n"));
}

// A file holding only two of the seven items fails to load. The record stays unloaded with every
// text empty.
TEST_F(CStartupNoticeConfigurationTest, AFileOfAnotherLayoutChangesNothing) {
  ArchiveProbe probe([](RVMemoryFile& archive, bool) {
    archive.WriteUInt32(500);
    archive.WriteString("only the text");
  });
  ASSERT_TRUE(probe.Save(kClientStartupNoticeFileName));
  CStartupNoticeConfiguration record(nullptr);
  EXPECT_FALSE(record.IsLoaded());
  ExpectNotice(record, "", "", "", "");
}

// The stored checksum 500 differs from 1001, so one request is sent. The saved file takes the
// checksum from the argument, while id and name come from the reply.
TEST_F(CStartupNoticeConfigurationTest, LoadsTheServersNoticeAndSavesIt) {
  WriteNoticeFile(RulesNotice());
  ServerLink link(kNoticeReply);
  CStartupNoticeConfiguration record(link.client());

  record.LoadFromServer(1001);

  ASSERT_EQ(link.Verbs(), std::vector<std::string>{"getstartupnotice"});
  ExpectNotice(record, "Acceptable use", "By using this computer\r\nyou accept the rules.",
               "Accept", "Decline");
  Notice saved;
  ASSERT_TRUE(ReadNoticeFile(&saved));
  EXPECT_EQ(saved.checksum, 1001u);
  EXPECT_EQ(saved.id, 7);
  EXPECT_EQ(saved.name, "Rules 2026");
  EXPECT_EQ(saved.caption, "Acceptable use");
  EXPECT_EQ(saved.text, "By using this computer\r\nyou accept the rules.");

  EXPECT_TRUE(log_.Contains("Startup Notice - Loaded from RVServer\n"));
  EXPECT_TRUE(log_.Contains("Startup Notice Caption : 'Acceptable use'\n"));
  EXPECT_TRUE(log_.Contains("Startup Notice ID      :  7\n"));
  EXPECT_TRUE(log_.Contains("Startup Notice Name    : 'Rules 2026'\n"));
  EXPECT_TRUE(log_.Contains("OK Button Text         : 'Accept'\n"));
  EXPECT_TRUE(log_.Contains("Cancel Button Text     : 'Decline'\n"));

  // The stored checksum now matches: no second request.
  record.LoadFromServer(1001);
  EXPECT_EQ(link.server().GetRequestCount(), 1u);
}

// Null strings are stored as empty texts and a null int32 as 0. The record still counts as loaded.
TEST_F(CStartupNoticeConfigurationTest, NullAndEmptyTextsAreStoredEmpty) {
  ServerLink link(
      "verb getstartupnotice\n"
      "  status 0\n"
      "    string \"\"\n"
      "    null string\n"
      "    string OK\n"
      "    null string\n"
      "    null int32\n"
      "    null string\n");
  CStartupNoticeConfiguration record(link.client());

  record.LoadFromServer(8);

  EXPECT_TRUE(record.IsLoaded());
  ExpectNotice(record, "", "", "OK", "");
  Notice saved;
  ASSERT_TRUE(ReadNoticeFile(&saved));
  EXPECT_EQ(saved.checksum, 8u);
  EXPECT_EQ(saved.id, 0);
}

// Checksum 0 sends no request, empties the notice and rewrites the file as the default archive.
TEST_F(CStartupNoticeConfigurationTest, ChecksumZeroClearsTheNoticeWithoutAsking) {
  WriteNoticeFile(RulesNotice());
  ServerLink link(kNoticeReply);
  CStartupNoticeConfiguration record(link.client());
  ASSERT_EQ(Text(record.GetCaption()), "House rules");

  record.LoadFromServer(0);

  EXPECT_EQ(link.server().GetRequestCount(), 0u);
  ExpectNotice(record, "", "", "", "");
  EXPECT_TRUE(log_.Contains("Startup Notice - Cleared by RVServer\n"));
  // The file is rewritten as an empty notice: the default archive's bytes.
  EXPECT_EQ(Hex(NoticeFile()), Hex(DefaultNoticeFile()));
}

// Even with no file to start from, checksum 0 leaves a saved, loaded, empty notice.
TEST_F(CStartupNoticeConfigurationTest, ChecksumZeroAlsoSavesAnEmptyRecord) {
  CStartupNoticeConfiguration record(nullptr);
  ASSERT_FALSE(record.IsLoaded());

  record.LoadFromServer(0);

  // An empty notice is a valid, loaded state.
  EXPECT_TRUE(record.IsLoaded());
  EXPECT_EQ(Hex(NoticeFile()), Hex(DefaultNoticeFile()));
}

// A matching checksum sends nothing and leaves the file's notice in place.
TEST_F(CStartupNoticeConfigurationTest, TheStoredChecksumSendsNoRequest) {
  WriteNoticeFile(RulesNotice());
  ServerLink link(kNoticeReply);
  CStartupNoticeConfiguration record(link.client());

  record.LoadFromServer(500);

  EXPECT_EQ(link.server().GetRequestCount(), 0u);
  EXPECT_TRUE(log_.Contains("Startup Notice - Load not required (CRCs match)\n"));
  EXPECT_EQ(Text(record.GetCaption()), "House rules");
}

struct RefusedCase {
  const char* name;
  const char* scenario;
  const char* logged;
};

// In each case one request is sent and the logged error is checked. Only the prefix is checked for
// exceptions. Texts and file must be unchanged, and a second refresh with the same checksum asks
// again.
TEST_F(CStartupNoticeConfigurationTest, ARefusedOrBrokenReplyLeavesTheNoticeAsItWas) {
  const RefusedCase cases[] = {
      {"error status", "verb getstartupnotice\n  status 540 \"No notice for you\"\n",
       "CStartupNoticeConfiguration::LoadFromServer - Error: 'No notice for you'\n"},
      {"error status, null text", "verb getstartupnotice\n  status 540\n    null string\n",
       "CStartupNoticeConfiguration::LoadFromServer - Error: ''\n"},
      {"null status",
       "verb getstartupnotice\n  reply\n    null int32\n    string \"what status?\"\n",
       "CStartupNoticeConfiguration::LoadFromServer - Error: 'what status?'\n"},
      {"short reply", "verb getstartupnotice\n  status 0\n    string \"Caption only\"\n",
       "CStartupNoticeConfiguration::LoadFromServer - HXException: "},
      {"wrong type",
       "verb getstartupnotice\n  status 0\n    string a\n    string b\n    string c\n"
       "    string d\n    string e\n    string f\n",
       "CStartupNoticeConfiguration::LoadFromServer - HXException: "},
      {"error reply", "verb getstartupnotice\n  error \"database is down\"\n",
       "CStartupNoticeConfiguration::LoadFromServer - HXException: "},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten on each pass so that every case starts from the same file bytes.
    WriteNoticeFile(RulesNotice());
    const std::string fileBefore = NoticeFile();
    ServerLink link(c.scenario);
    CStartupNoticeConfiguration record(link.client());

    record.LoadFromServer(1001);

    EXPECT_EQ(link.server().GetRequestCount(), 1u);
    EXPECT_TRUE(log_.Contains(c.logged)) << log_.Text();
    ExpectNotice(record, "House rules", "Be kind to the equipment.", "Agree", "Leave");
    EXPECT_EQ(NoticeFile(), fileBefore);

    // The checksum kept its old value, so the next refresh asks again.
    record.LoadFromServer(1001);
    EXPECT_EQ(link.server().GetRequestCount(), 2u);
  }
}

// The first 32 characters are 10 digits, CR LF and 20 letters. CR LF is shown as one space, and
// "..." follows: "0123456789 abcdefghijklmnopqrst...".
TEST_F(CStartupNoticeConfigurationTest, TheDumpPreviewsTheFirst32CharactersOnOneLine) {
  Notice n = RulesNotice();
  // 40 characters; the first line ends with CR LF at position 10.
  n.text = "0123456789\r\nabcdefghijklmnopqrstuvwxyz12";
  ASSERT_EQ(n.text.size(), 40u);
  WriteNoticeFile(n);
  CStartupNoticeConfiguration record(nullptr);
  EXPECT_TRUE(log_.Contains("Startup Notice         : '0123456789 abcdefghijklmnopqrst...'\n"))
      << log_.Text();

  // "..." is added to a short text too.
  n.text = "Hi";
  WriteNoticeFile(n);
  CStartupNoticeConfiguration shortOne(nullptr);
  EXPECT_TRUE(log_.Contains("Startup Notice         : 'Hi...'\n"));

  // The whole dump must appear in this exact form. The id is preceded by two spaces and has no
  // quotes around it.
  const std::vector<std::string> lines = {
      "===========================================================\n",
      "Startup Notice - Loaded from file\n",
      "-----------------------------------------------------------\n",
      "Startup Notice Caption : 'House rules'\n",
      "Startup Notice         : 'Hi...'\n",
      "Startup Notice ID      :  4\n",
      "Startup Notice Name    : 'Rules'\n",
      "OK Button Text         : 'Agree'\n",
      "Cancel Button Text     : 'Leave'\n",
      "===========================================================\n",
  };
  std::string block;
  for (const std::string& line : lines) {
    block += line;
  }
  EXPECT_TRUE(log_.Contains(block)) << log_.Text();
}

}  // namespace
