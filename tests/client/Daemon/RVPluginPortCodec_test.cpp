/*
 * Checks the plug-in port codec from both ends. A request is its fields joined by form feeds, and
 * a reply ends every field with a form feed. Both are enciphered with the cache files' Rijndael
 * cipher into text exactly as long as the plain text. Decoding deciphers, requires strict UTF-8,
 * then splits by the request or the reply rule, and gives an error with no fields when any step
 * fails. Encoded bytes are compared with RijndaelEncrypt directly and are also round-tripped
 * through the codec's own decoders.
 */
#include "client/Daemon/RVPluginPortCodec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/hx/Crypt.h"

namespace {

namespace codec = RVPluginPortCodec;

// kOtherKey differs from kKey so that a message sent under one key and read under the other can be
// shown to fail.
const codec::Key kKey = ProtocolKeys::kDefaultPortKey;
const codec::Key kOtherKey = {'0', '1', '2', '3', '4', '5', '6', '7',
                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The cipher text of |plain| as the cache files' cipher makes it, so the
// codec is checked against RijndaelEncrypt itself, not against itself.
std::string Reference(const std::string& plain) {
  // The key goes in as kKey's raw bytes, and the blob is copied byte for byte into a std::string
  // so it compares directly with codec output.
  HXBlob blob = RijndaelEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), kKey.data());
  return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// A request has no trailing separator: four fields give three form feeds.
TEST(RVPluginPortCodecTest, RequestIsFieldsSeparatedByFormFeedsEnciphered) {
  const std::string data = codec::EncodeRequest({"AuthenticateUser", "jo", "pw", "lib"}, kKey);
  EXPECT_EQ(data, Reference("AuthenticateUser\fjo\fpw\flib"));

  codec::Decoded decoded = codec::DecodeRequest(data, kKey);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.fields, (codec::Fields{"AuthenticateUser", "jo", "pw", "lib"}));
}

TEST(RVPluginPortCodecTest, ReplyEndsEveryFieldWithAFormFeed) {
  // Even a one-field reply carries a trailing form feed, so "0" becomes "0\f".
  EXPECT_EQ(codec::EncodeReply({"0"}, kKey), Reference("0\f"));
  // Four empty texts are four form feeds.
  EXPECT_EQ(codec::JoinReply({"", "", "", ""}), "\f\f\f\f");

  codec::Decoded decoded =
      codec::DecodeReply(codec::EncodeReply({"1", "", "Caf\xC3\xA9"}, kKey), kKey);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.fields, (codec::Fields{"1", "", "Caf\xC3\xA9"}));
}

TEST(RVPluginPortCodecTest, CipherTextIsExactlyAsLongAsThePlainText) {
  // The lengths straddle 16-byte boundaries (15, 16, 17, 31, 32, 33), so padding the text to a
  // whole block would show up in the size check.
  for (size_t length : {1u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 1000u}) {
    const std::string plain(length, 'x');
    const std::string cipher = codec::Encipher(plain, kKey);
    EXPECT_EQ(cipher.size(), length);
    // This guards against an Encipher that hands back its input unchanged.
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(codec::Decipher(cipher, kKey), plain);
  }
  // A reply of 20 plain bytes is 20 enciphered bytes.
  EXPECT_EQ(codec::EncodeReply({"0123456789", "abcdefgh"}, kKey).size(), 20u);
}

TEST(RVPluginPortCodecTest, AFormFeedInsideAFieldBecomesABlank) {
  // A separator inside field text is replaced by a blank before joining, so one field can never
  // decode as two.
  EXPECT_EQ(codec::JoinReply({"Welcome\fto the library", "x"}), "Welcome to the library\fx\f");
  EXPECT_EQ(codec::JoinRequest({"LogMessage", "a\fb"}), "LogMessage\fa b");
}

TEST(RVPluginPortCodecTest, SplittingFollowsTheSeparators) {
  struct Case {
    const char* text;
    codec::Fields request;  // SplitRequest
    bool replyOk;           // SplitReply
    codec::Fields reply;
  };
  // An empty text is one empty request field but zero reply fields. Any text not ending in a form
  // feed, including "a\f\fb", is no reply at all.
  const Case cases[] = {
      {"", {""}, true, {}},
      {"IsReserved", {"IsReserved"}, false, {}},
      {"0\f", {"0", ""}, true, {"0"}},
      {"\f\f", {"", "", ""}, true, {"", ""}},
      {"a\f\fb", {"a", "", "b"}, false, {}},
      {"a\fb\f", {"a", "b", ""}, true, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(codec::SplitRequest(c.text), c.request);
    // The vector is pre-filled, so on success the comparison with c.reply shows that SplitReply
    // replaces what was there rather than appending to it.
    codec::Fields reply = {"left over"};
    EXPECT_EQ(codec::SplitReply(c.text, &reply), c.replyOk);
    if (c.replyOk) {
      EXPECT_EQ(reply, c.reply);
    }
  }
}

TEST(RVPluginPortCodecTest, UndecodableMessagesAreErrorsNotFields) {
  struct Case {
    const char* what;
    std::string data;
    codec::DecodeError request;
    codec::DecodeError reply;
  };
  // A request enciphered under kOtherKey, read under kKey, fails as kNotUtf8, so a wrong key shows
  // up as bad UTF-8. "1\fdone" is a good request but, lacking its final form feed, an unterminated
  // reply.
  const Case cases[] = {
      {"no data", "", codec::DecodeError::kNoData, codec::DecodeError::kNoData},
      {"plain bytes that decipher to noise", std::string(40, '\xFF'), codec::DecodeError::kNotUtf8,
       codec::DecodeError::kNotUtf8},
      {"another key", codec::EncodeRequest({"IsReserved", "0123456789abcdef"}, kOtherKey),
       codec::DecodeError::kNotUtf8, codec::DecodeError::kNotUtf8},
      {"a lone continuation byte", codec::Encipher("Get\x80Name", kKey),
       codec::DecodeError::kNotUtf8, codec::DecodeError::kNotUtf8},
      {"an overlong slash", codec::Encipher("\xC0\xAF", kKey), codec::DecodeError::kNotUtf8,
       codec::DecodeError::kNotUtf8},
      {"a UTF-16 surrogate", codec::Encipher("\xED\xA0\x80", kKey), codec::DecodeError::kNotUtf8,
       codec::DecodeError::kNotUtf8},
      {"past U+10FFFF", codec::Encipher("\xF4\x90\x80\x80", kKey), codec::DecodeError::kNotUtf8,
       codec::DecodeError::kNotUtf8},
      {"cut inside a character", codec::Encipher("Caf\xC3", kKey), codec::DecodeError::kNotUtf8,
       codec::DecodeError::kNotUtf8},
      {"a reply without its last form feed", codec::Encipher("1\fdone", kKey),
       codec::DecodeError::kNone, codec::DecodeError::kUnterminated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codec::Decoded request = codec::DecodeRequest(c.data, kKey);
    EXPECT_EQ(request.error, c.request);
    // A failed decode must leave no partial fields behind.
    if (!request.ok()) {
      EXPECT_TRUE(request.fields.empty());
    }
    codec::Decoded reply = codec::DecodeReply(c.data, kKey);
    EXPECT_EQ(reply.error, c.reply);
    if (!reply.ok()) {
      EXPECT_TRUE(reply.fields.empty());
    }
  }
}

TEST(RVPluginPortCodecTest, Utf8CheckIsStrict) {
  EXPECT_TRUE(codec::IsValidUtf8(""));
  EXPECT_TRUE(codec::IsValidUtf8("plain ASCII \f with a form feed"));
  // The explicit length of 10 keeps the NUL inside the string, and the checker accepts it.
  EXPECT_TRUE(codec::IsValidUtf8(std::string("nul\0inside", 10)));
  EXPECT_TRUE(codec::IsValidUtf8("\xF0\x9F\x93\x9A \xE2\x82\xAC \xC3\xA9 \xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(codec::IsValidUtf8("\xE0\x80\xAF"));  // overlong in three bytes
  EXPECT_FALSE(codec::IsValidUtf8("\xFE"));
}

TEST(RVPluginPortCodecTest, PortKeyIsTheSettingsPortKey) {
  // PortKey() must follow the key loaded into ProtocolKeys rather than kDefaultPortKey.
  EXPECT_EQ(codec::PortKey(), ProtocolKeys::Get().portKey);
}

}  // namespace
