/*
 * Converts plug-in port messages between lists of fields and enciphered bytes. Encoding joins the
 * fields into plain text, with form feeds inside a field turned into blanks by AppendField, and
 * then enciphers it. Decoding goes through Decode: reject empty data, decipher, check the text is
 * UTF-8, then split it as a request or a reply. Both cipher directions share Apply, which refuses
 * any buffer the cipher's 32-bit length cannot hold. No state is kept between calls.
 */
#include "client/Daemon/RVPluginPortCodec.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

#include "library/hx/Blob.h"
#include "library/hx/Crypt.h"
#include "library/hx/HXException.h"

namespace RVPluginPortCodec {

namespace {

using Cipher = HXBlob (*)(const void* data, uint32_t length, const uint8_t* key);

// Runs either cipher over the whole buffer and copies its blob into a string; the size check comes
// first so the uint32_t cast cannot truncate (2147483647 bytes passes, 2147483648 throws).
std::string Apply(Cipher cipher, std::string_view bytes, const Key& key) {
  // The cipher counts in 32 bits and refuses 2 GiB and more; a port message
  // is far smaller, so a longer one is a caller's mistake, not data.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw HXException("A plug-in port message is too long to encipher.");
  HXBlob out = cipher(bytes.data(), static_cast<uint32_t>(bytes.size()), key.data());
  return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
}

// Appends |field| with every form feed written as a blank.
void AppendField(const std::string& field, std::string* text) {
  // Only the bytes appended by this call are scanned, so separators the joiners already wrote
  // between earlier fields are kept.
  const size_t start = text->size();
  text->append(field);
  for (size_t i = start; i < text->size(); ++i) {
    if ((*text)[i] == kFieldSeparator)
      (*text)[i] = kFieldSeparatorReplacement;
  }
}

// |data| deciphered, checked and split as a request or as a reply.
Decoded Decode(std::string_view data, const Key& key, bool reply) {
  Decoded decoded;
  // Empty data is refused before the cipher is called.
  if (data.empty()) {
    decoded.error = DecodeError::kNoData;
    return decoded;
  }
  // A wrong key is caught only by the UTF-8 check that follows; nothing else here tests the
  // deciphered text.
  const std::string text = Decipher(data, key);
  if (!IsValidUtf8(text)) {
    decoded.error = DecodeError::kNotUtf8;
  } else if (!reply) {
    // Splitting a request cannot fail: any text, even the empty one, gives at least one field.
    decoded.fields = SplitRequest(text);
  } else if (!SplitReply(text, &decoded.fields)) {
    // SplitReply has already cleared the fields, so an unterminated reply comes back with the
    // error and no fields.
    decoded.error = DecodeError::kUnterminated;
  }
  return decoded;
}

}  // namespace

const Key& PortKey() {
  return ProtocolKeys::Get().portKey;
}

std::string Encipher(std::string_view plain, const Key& key) {
  return Apply(&RijndaelEncrypt, plain, key);
}

std::string Decipher(std::string_view cipher, const Key& key) {
  return Apply(&RijndaelDecrypt, cipher, key);
}

bool IsValidUtf8(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  // The cast cannot overflow after the check above; U8_NEXT works on int32_t indices.
  const auto length = static_cast<int32_t>(bytes.size());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past one code point and sets c negative for an ill-formed or truncated
    // sequence.
    U8_NEXT(data, i, length, c);
    if (c < 0)
      return false;
  }
  return true;
}

std::string JoinRequest(const Fields& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      text += kFieldSeparator;
    AppendField(fields[i], &text);
  }
  return text;
}

Fields SplitRequest(std::string_view text) {
  Fields fields;
  for (;;) {
    const size_t end = text.find(kFieldSeparator);
    // With no separator left, find returns npos and substr takes the rest: "a\f\fb" gives "a", "",
    // "b", and "" gives one empty field.
    fields.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos)
      return fields;
    // A trailing separator leaves an empty text that the next pass turns into one more empty
    // field: "a\f" gives "a", "".
    text.remove_prefix(end + 1);
  }
}

std::string JoinReply(const Fields& fields) {
  std::string text;
  for (const std::string& field : fields) {
    AppendField(field, &text);
    // The separator follows every field, the last included: {"a",""} gives "a\f\f".
    text += kFieldSeparator;
  }
  return text;
}

bool SplitReply(std::string_view text, Fields* fields) {
  fields->clear();
  // With the text known to end in a separator, find never returns npos in the loop below: "a\f\f"
  // gives "a", "".
  if (!text.empty() && text.back() != kFieldSeparator)
    return false;
  while (!text.empty()) {
    const size_t end = text.find(kFieldSeparator);
    fields->emplace_back(text.substr(0, end));
    // Safe because end is always a real position here, so end + 1 never goes past the text.
    text.remove_prefix(end + 1);
  }
  return true;
}

std::string EncodeRequest(const Fields& fields, const Key& key) {
  return Encipher(JoinRequest(fields), key);
}

Decoded DecodeRequest(std::string_view data, const Key& key) {
  return Decode(data, key, false);
}

std::string EncodeReply(const Fields& fields, const Key& key) {
  return Encipher(JoinReply(fields), key);
}

Decoded DecodeReply(std::string_view data, const Key& key) {
  return Decode(data, key, true);
}

const char* DecodeErrorName(DecodeError error) {
  switch (error) {
    case DecodeError::kNone:
      return "no error";
    case DecodeError::kNoData:
      return "no data";
    case DecodeError::kNotUtf8:
      return "not UTF-8 text (or not enciphered under the port key)";
    case DecodeError::kUnterminated:
      return "the last field is not ended by a form feed";
  }
  // Reached only for a value outside the enumerators the switch names.
  return "unknown error";
}

}  // namespace RVPluginPortCodec
