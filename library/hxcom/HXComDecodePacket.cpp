/*
 * Reads a received packet where it lies. The constructor takes the bytes for this packet, reads
 * the message id and locates the verb; each Decode call then reads the next field at m_ReadPos,
 * checks its type code, honours the null flag and unscrambles flagged payloads inside the buffer.
 * Fields are read in order, and each call numbers its field in m_FieldIndex for log lines and
 * exceptions. Malformed input raises HXComPacketException or HXComDecodeException after a debug
 * line that gives sizes only. DecryptPacket stands apart: it works on the raw blob before a packet
 * is built from it.
 */
#include "library/hxcom/HXComDecodePacket.h"

#include <bit>
#include <cstring>
#include <utility>

#include "library/hx/Crypt.h"
#include "library/hx/Log.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComTable.h"
#include "platform/base/check.h"

using hxcom_internal::GetUInt16;
using hxcom_internal::GetUInt32;
using hxcom_internal::GetUInt64;
using hxcom_internal::PutUInt32;

namespace {

// Messages carried by HXComPacketException when a packet is refused.
constexpr char kNotEnoughData[] = "There is not enough data in the decode packet";
constexpr char kNoVerb[] = "The decode packet has a null or empty verb.";
constexpr char kBadFieldType[] = "The decode packet has a field of a type that cannot be read.";
constexpr char kBadEncryptedLength[] = "Encrypted packet is not a whole number of blocks.";
constexpr char kBadPadding[] = "Encrypted packet has an invalid padding byte.";

// Never the bytes themselves: scrambled fields already read are in clear.
void LogPacketSize(uint32_t size, uint32_t field) {
  ReportCategoryDebug(kCategoryHXCom, 5, "Packet Data. Length: %lu. Field: %lu",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(field));
}

}  // namespace

// Reading starts just after the header. m_Complete marks a received packet as whole from the
// start.
HXComDecodePacket::HXComDecodePacket(HXBlob data)
    : HXComPacket(false, 0),
      m_Scrambler(HXComRC4::ForScramblingKey()),
      m_FieldIndex(0),
      m_Data(std::move(data)),
      m_Bytes(nullptr),
      m_Size(m_Data.GetSize()),
      m_ReadPos(kHXComHeaderSize),
      m_ErrorResponse(false) {
  m_Complete = true;
  if (m_Size < kHXComHeaderSize) {
    // A blob shorter than the header has its read position clamped to its end before raising.
    m_ReadPos = m_Size;
    ThrowNotEnoughData();
  }
  // Unscrambling writes into the bytes: take them for this packet alone (a
  // copy only while the caller still shares them; callers done with their
  // blob move it in).
  m_Bytes = m_Data.GetBuffer(m_Size);
  m_MessageId = GetUInt32(m_Bytes + kHXComMessageIdOffset);

  // The verb is field 1, so the first Decode call numbers its field 2.
  ++m_FieldIndex;
  // The verb is only found here; its text is made when first asked for.
  const uint8_t* verb = nullptr;
  uint32_t length = 0;
  // A null verb field is refused.
  if (ReadVariable(kHXComTypeString, &verb, &length)) {
    ThrowRefused(kNoVerb);
  }
  // Example: a 6-byte field holding four characters and two zero bytes gives m_VerbLength 4. A
  // field with no zero uses all its bytes, and one starting with a zero gives 0 and is refused.
  const void* zero = length > 0 ? memchr(verb, '\0', length) : nullptr;
  // Kept as an offset into m_Bytes, along with a length, rather than as text.
  m_VerbAt = static_cast<uint32_t>(verb - m_Bytes);
  m_VerbLength =
      zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - verb) : length;
  if (m_VerbLength == 0) {
    ThrowRefused(kNoVerb);
  }
}

const CString& HXComDecodePacket::GetVerbName() const {
  // Set from a const method, so m_VerbName must be mutable; it is built once, on first use.
  if (m_VerbName.IsEmpty() && m_VerbLength > 0) {
    m_VerbName.SetString(reinterpret_cast<const char*>(m_Bytes + m_VerbAt), m_VerbLength);
  }
  return m_VerbName;
}

bool HXComDecodePacket::IsVerb(const char* verb) const {
  // Lengths are compared first, so a verb that is only a prefix of |verb| does not match, and no
  // string is built.
  return strlen(verb) == m_VerbLength && memcmp(verb, m_Bytes + m_VerbAt, m_VerbLength) == 0;
}

HXComDecodePacket::~HXComDecodePacket() = default;

void HXComDecodePacket::ThrowNotEnoughData() {
  ReportCategoryDebug(kCategoryHXCom, 4, "Not Enough Data in Decode Packet. Verb %s",
                      EscapeForLog(GetVerbName()).c_str());
  LogPacketSize(m_Size, m_FieldIndex);
  throw HXComPacketException(kNotEnoughData, m_Data);
}

void HXComDecodePacket::ThrowTypeMismatch(uint32_t codeFound, uint32_t codeExpected) {
  ReportCategoryDebug(kCategoryHXCom, 4,
                      "Invalid Decode. Expected Type: %d. Got Type: %d. Field: %lu",
                      static_cast<int>(codeExpected), static_cast<int>(codeFound),
                      static_cast<unsigned long>(m_FieldIndex));
  LogPacketSize(m_Size, m_FieldIndex);
  throw HXComDecodeException(codeFound, codeExpected, m_FieldIndex);
}

void HXComDecodePacket::ThrowRefused(const char* message) {
  ReportCategoryDebug(kCategoryHXCom, 4, "%s Verb %s", message,
                      EscapeForLog(GetVerbName()).c_str());
  LogPacketSize(m_Size, m_FieldIndex);
  throw HXComPacketException(message, m_Data);
}

// Layout: one type byte, then |size| payload bytes. A null field consumes only its type byte and
// returns nullptr; a mismatched code raises before anything is consumed.
const uint8_t* HXComDecodePacket::ReadFixed(uint32_t expectedCode, uint32_t size) {
  CheckPacketEnd(size);
  const uint8_t type = m_Bytes[m_ReadPos];
  const uint32_t code = type & kHXComTypeMask;
  if (code != expectedCode) {
    ThrowTypeMismatch(code, expectedCode);
  }
  ++m_ReadPos;
  if ((type & kHXComNullFlag) != 0) {
    return nullptr;
  }
  uint8_t* field = m_Bytes + m_ReadPos;
  if ((type & kHXComScrambledFlag) != 0) {
    // The payload is unscrambled in place in m_Bytes, which is why the constructor takes the bytes
    // for this packet alone.
    m_Scrambler.Process(field, size);
  }
  m_ReadPos += size;
  return field;
}

// Layout: type byte, 4-byte length, then that many bytes. Returns true for a null field and leaves
// *data and *length untouched.
bool HXComDecodePacket::ReadVariable(uint32_t expectedCode,
                                     const uint8_t** data,
                                     uint32_t* length) {
  // The length word is never scrambled; only the bytes it counts are.
  CheckPacketEnd(4);
  const uint8_t type = m_Bytes[m_ReadPos];
  const uint32_t code = type & kHXComTypeMask;
  if (code != expectedCode) {
    ThrowTypeMismatch(code, expectedCode);
  }
  ++m_ReadPos;
  if ((type & kHXComNullFlag) != 0) {
    return true;
  }
  const uint32_t n = GetUInt32(m_Bytes + m_ReadPos);
  m_ReadPos += 4;
  // n is compared with the bytes left rather than added to m_ReadPos. Example: with 10 bytes left
  // and n near 2^32, the sum would wrap to a small number, while this test raises.
  if (n > m_Size - m_ReadPos) {
    ThrowNotEnoughData();
  }
  uint8_t* field = m_Bytes + m_ReadPos;
  m_ReadPos += n;
  if ((type & kHXComScrambledFlag) != 0) {
    m_Scrambler.Process(field, n);
  }
  *data = field;
  *length = n;
  return false;
}

bool HXComDecodePacket::ReadString(CString* text) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  // A null string field returns true and leaves *text as it was.
  if (ReadVariable(kHXComTypeString, &data, &length)) {
    return true;
  }
  // Up to the first zero within the field's own bytes: a field without one
  // (or with n = 0) must not run on into the next field.
  text->SetStringUpToZero(reinterpret_cast<const char*>(data), length);
  return false;
}

bool HXComDecodePacket::DecodeInteger8(int8_t* value) {
  // Shared by every Decode call: RAVELO_CHECK refuses a packet that is encoding, the field number
  // advances, and true means a null field with *value left unchanged.
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeInteger8, 1);
  if (payload == nullptr) {
    return true;
  }
  *value = static_cast<int8_t>(payload[0]);
  return false;
}

bool HXComDecodePacket::DecodeUInteger8(uint8_t* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeUInteger8, 1);
  if (payload == nullptr) {
    return true;
  }
  *value = payload[0];
  return false;
}

bool HXComDecodePacket::DecodeInteger16(int16_t* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeInteger16, 2);
  if (payload == nullptr) {
    return true;
  }
  *value = static_cast<int16_t>(GetUInt16(payload));
  return false;
}

bool HXComDecodePacket::DecodeUInteger16(uint16_t* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeUInteger16, 2);
  if (payload == nullptr) {
    return true;
  }
  *value = GetUInt16(payload);
  return false;
}

bool HXComDecodePacket::DecodeInteger32(int32_t* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeInteger32, 4);
  if (payload == nullptr) {
    return true;
  }
  *value = static_cast<int32_t>(GetUInt32(payload));
  return false;
}

bool HXComDecodePacket::DecodeUInteger32(uint32_t* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeUInteger32, 4);
  if (payload == nullptr) {
    return true;
  }
  *value = GetUInt32(payload);
  return false;
}

bool HXComDecodePacket::DecodeFloat(float* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeFloat, 4);
  if (payload == nullptr) {
    return true;
  }
  *value = std::bit_cast<float>(GetUInt32(payload));
  return false;
}

bool HXComDecodePacket::DecodeDouble(double* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeDouble, 8);
  if (payload == nullptr) {
    return true;
  }
  *value = std::bit_cast<double>(GetUInt64(payload));
  return false;
}

bool HXComDecodePacket::DecodeDateTime(COleDateTime* value) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  const uint8_t* payload = ReadFixed(kHXComTypeDateTime, 8);
  if (payload == nullptr) {
    return true;
  }
  // The eighth byte is not read.
  *value = COleDateTime(static_cast<int16_t>(GetUInt16(payload)), payload[2], payload[3],
                        payload[4], payload[5], payload[6]);
  return false;
}

bool HXComDecodePacket::DecodeString(CString* text) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  return ReadString(text);
}

bool HXComDecodePacket::DecodeBinary(const uint8_t** data, uint32_t* length) {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  // *data points into this packet's buffer and stays valid only while this packet lives.
  return ReadVariable(kHXComTypeBinary, data, length);
}

bool HXComDecodePacket::DecodeBinary(HXBlob* blob) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (DecodeBinary(&data, &length)) {
    return true;
  }
  *blob = HXBlob(data, length);
  return false;
}

// A null table start gives 0 columns and a null row count leaves rows at 0. The table is given
// this packet and reads its cells through it, so the read position moves past the whole table.
std::unique_ptr<HXComTable> HXComDecodePacket::DecodeTable() {
  RAVELO_CHECK(!m_Encoding);
  ++m_FieldIndex;
  uint32_t columns = 0;
  if (const uint8_t* payload = ReadFixed(kHXComTypeTableStart, 4)) {
    columns = GetUInt32(payload);
  }
  uint32_t rows = 0;
  DecodeUInteger32(&rows);
  std::unique_ptr<HXComTable> table(new HXComTable(columns, rows, this));
  table->DecodeFromPacket();
  return table;
}

std::unique_ptr<HXComValue> HXComDecodePacket::DecodeValue() {
  RAVELO_CHECK(!m_Encoding);
  return std::make_unique<HXComValue>(ReadValue());
}

HXComValue HXComDecodePacket::ReadValue() {
  // Counts as one field. A null flag consumes only the type byte and yields an HXComValue holding
  // just the code.
  ++m_FieldIndex;
  CheckPacketEnd(0);
  const uint8_t type = m_Bytes[m_ReadPos];
  const uint32_t code = type & kHXComTypeMask;
  if ((type & kHXComNullFlag) != 0) {
    ++m_ReadPos;
    return HXComValue(code);
  }
  const uint8_t* payload = nullptr;
  switch (code) {
    case kHXComTypeInteger8:
      // ReadFixed checks the same code again, so it passes; it cannot return nullptr here because
      // the null case returned above.
      payload = ReadFixed(code, 1);
      return HXComInteger8(static_cast<int8_t>(payload[0]));
    case kHXComTypeUInteger8:
      payload = ReadFixed(code, 1);
      return HXComUInteger8(payload[0]);
    case kHXComTypeInteger16:
      payload = ReadFixed(code, 2);
      return HXComInteger16(static_cast<int16_t>(GetUInt16(payload)));
    case kHXComTypeUInteger16:
      payload = ReadFixed(code, 2);
      return HXComUInteger16(GetUInt16(payload));
    case kHXComTypeInteger32:
      payload = ReadFixed(code, 4);
      return HXComInteger32(static_cast<int32_t>(GetUInt32(payload)));
    case kHXComTypeUInteger32:
      payload = ReadFixed(code, 4);
      return HXComUInteger32(GetUInt32(payload));
    case kHXComTypeFloat:
      payload = ReadFixed(code, 4);
      return HXComFloat(std::bit_cast<float>(GetUInt32(payload)));
    case kHXComTypeDouble:
      payload = ReadFixed(code, 8);
      return HXComDouble(std::bit_cast<double>(GetUInt64(payload)));
    case kHXComTypeDateTime:
      payload = ReadFixed(code, 8);
      return HXComDateTime(static_cast<int16_t>(GetUInt16(payload)), payload[2], payload[3],
                           payload[4], payload[5], payload[6]);
    case kHXComTypeString: {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ReadVariable(code, &data, &length);
      return HXComString(reinterpret_cast<const char*>(data), length, false);
    }
    case kHXComTypeBinary: {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ReadVariable(code, &data, &length);
      return HXComBinary(length, data);
    }
    // Any code outside the readable types is refused, naming the field number in the log.
    default:
      ThrowRefused(kBadFieldType);
  }
}

bool HXComDecodePacket::PeekField(uint8_t* type) const {
  RAVELO_CHECK(!m_Encoding);
  // Returns the next type byte without consuming it, or false at the end of the packet.
  if (m_ReadPos >= m_Size) {
    return false;
  }
  *type = m_Bytes[m_ReadPos];
  return true;
}

void HXComDecodePacket::DecodeResponseStatus() {
  RAVELO_CHECK(!m_Encoding);
  int8_t status = 0;
  // A null status or any status other than kHXComStatusError counts as success. Only an error
  // status is followed by a reason string.
  if (DecodeInteger8(&status) || status != kHXComStatusError) {
    m_ErrorResponse = false;
    return;
  }
  m_ErrorResponse = true;
  m_ErrorReason.Empty();
  DecodeString(&m_ErrorReason);
}

const CString& HXComDecodePacket::GetErrorReason() const {
  // Valid only after DecodeResponseStatus found an error status.
  RAVELO_CHECK(!m_Encoding && m_ErrorResponse);
  return m_ErrorReason;
}

void HXComDecodePacket::DecryptPacket(HXBlob* data, const uint8_t* sessionKey) {
  RAVELO_CHECK(data != nullptr && sessionKey != nullptr);
  const uint32_t size = data->GetSize();
  // The blob may be longer than the length in its header but never shorter; the body must be at
  // least one whole block.
  if (size < kHXComHeaderSize) {
    ReportCategoryDebug(kCategoryHXCom, 4, "%s Length: %lu", kNotEnoughData,
                        static_cast<unsigned long>(size));
    throw HXComPacketException(kNotEnoughData, *data);
  }
  const uint32_t length = GetUInt32(data->GetData() + kHXComLengthOffset);
  if (length > size) {
    ReportCategoryDebug(kCategoryHXCom, 4, "%s Length: %lu", kNotEnoughData,
                        static_cast<unsigned long>(length));
    throw HXComPacketException(kNotEnoughData, *data);
  }
  if (length <= kHXComHeaderSize || (length - kHXComHeaderSize) % Crypt::kBlockSize != 0) {
    ReportCategoryDebug(kCategoryHXCom, 4, "%s Length: %lu", kBadEncryptedLength,
                        static_cast<unsigned long>(length));
    throw HXComPacketException(kBadEncryptedLength, *data);
  }
  const uint32_t encrypted = length - kHXComHeaderSize;
  uint8_t* bytes = data->GetBuffer(size);
  // Crypt gets the session key and a pointer to the header at its length field, and decrypts the
  // body where it lies.
  Crypt crypt(sessionKey, bytes + kHXComLengthOffset);
  crypt.Decrypt(bytes + kHXComHeaderSize, bytes + kHXComHeaderSize, encrypted);

  // The last decrypted byte gives the padding count, from 1 to one block. Example: a two-block
  // body whose last byte is 3 leaves length - 3 bytes.
  const uint32_t padding = bytes[length - 1];
  if (padding < 1 || padding > Crypt::kBlockSize || padding > encrypted) {
    ReportCategoryDebug(kCategoryHXCom, 4, "%s Length: %lu", kBadPadding,
                        static_cast<unsigned long>(length));
    throw HXComPacketException(kBadPadding, *data);
  }
  // The header's length word is rewritten to match the trimmed blob, so later readers see the
  // plaintext size.
  PutUInt32(bytes + kHXComLengthOffset, length - padding);
  data->SetSize(length - padding);
}
