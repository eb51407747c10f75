/*
 * Holds one wire field as a tagged value. m_Type carries the type code plus the null and scrambled
 * flags, and m_Value is a union holding an integer, a float, a double, date fields, a count, a
 * text pointer, or an HXBlob built in place. Text is owned unless made by StringInStore, and
 * Release frees what is owned. To write, GetEncodeLength sizes the field and EncodePacketData
 * writes it, scrambling the payload through the given HXComRC4 when the flag is set. To read,
 * ScrambledPart tells a decoder which bytes to unscramble, then FromEncoded builds the typed
 * value. The As accessors convert between types.
 */
#include "library/hxcom/HXComValue.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComRC4.h"
#include "platform/base/check.h"

using hxcom_internal::PutUInt16;
using hxcom_internal::PutUInt32;
using hxcom_internal::PutUInt64;

namespace {

// Longest payload a length word can describe once the type byte and the word
// itself are counted in a 32-bit encoded length.
constexpr uint32_t kMaxVariableLength = UINT32_MAX - 6;

// The type codes a non-null value can carry on the wire.
bool HasWireForm(uint32_t typeCode) {
  // Every code it accepts is also a valid index into kPayloadSize, which ends at TableStart, so
  // this check also bounds those lookups.
  return typeCode >= kHXComTypeInteger8 && typeCode <= kHXComTypeTableStart;
}

// The payload bytes of each type code with a wire form, after the type byte;
// for String and Binary the length word only (the bytes it counts follow).
constexpr uint8_t kPayloadSize[kHXComTypeTableStart + 1] = {
    0,  // placeholder: never written as a value
    1,  // Integer8
    1,  // UInteger8
    2,  // Integer16
    2,  // UInteger16
    4,  // Integer32
    4,  // UInteger32
    4,  // Float
    8,  // Double
    8,  // DateTime
    4,  // String: the length word
    4,  // Binary: the length word
    4,  // Reserved
    4,  // TableStart
};

uint8_t TypeByte(uint32_t typeCode, bool scrambled) {
  // The code is masked to its type bits, so flag bits passed in |typeCode| are dropped and only
  // |scrambled| decides the scrambled flag.
  return static_cast<uint8_t>((typeCode & kHXComTypeMask) | (scrambled ? kHXComScrambledFlag : 0));
}

// Truncation toward zero, held to the 32-bit range: a peer's number outside
// it must not be undefined behaviour.
int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // The range is checked before the cast: 3e9 gives INT32_MAX, -3e9 gives INT32_MIN, and 2.9 and
  // -2.9 give 2 and -2.
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

// strtol in base 10, cut to its low 32 bits.
int32_t ParseInteger(const char* text) {
  // Parsing stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0. Where long is 64
  // bits, 4294967297 keeps its low bits and becomes 1.
  const long parsed = strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(parsed)));
}

char* CopyText(const char* text, size_t length) {
  // Always allocates length + 1 and writes the zero, so even empty text yields a valid string. The
  // caller owns the buffer, and Release frees it with delete[].
  char* copy = new char[length + 1];
  // Skipped for length 0, where |text| may be null (HXComString allows it), since memcpy with a
  // null pointer is undefined even for zero bytes.
  if (length > 0) {
    memcpy(copy, text, length);
  }
  copy[length] = '\0';
  return copy;
}

}  // namespace

// The blob is constructed inside the 8-byte union with placement new, so it must fit there in both
// size and alignment.
static_assert(sizeof(HXBlob) <= 8 && alignof(HXBlob) <= 8, "an HXBlob handle fits the payload");

// An untyped null: type bits 0 with the null flag set.
HXComValue::HXComValue() : m_Type(kHXComNullFlag), m_Length(0), m_Value{}, m_OwnsText(true) {}

// A typed null keeps its code so a reader still sees the type of a missing value; FromEncoded
// builds null fields this way.
HXComValue::HXComValue(uint32_t typeCode)
    : m_Type(static_cast<uint8_t>((typeCode & kHXComTypeMask) | kHXComNullFlag)),
      m_Length(0),
      m_Value{},
      m_OwnsText(true) {
  // Checked against the unmasked argument, so a code with bits outside the mask stops the process
  // instead of being silently cut.
  RAVELO_CHECK(typeCode <= kHXComTypeMask);
}

HXComValue::HXComValue(uint32_t typeCode, bool scrambled)
    : m_Type(TypeByte(typeCode, scrambled)), m_Length(0), m_Value{}, m_OwnsText(true) {}

// The text is neither copied nor freed, so it must stay valid while the value holds it.
// EncodePacketData copies length + 1 bytes, so the store must also hold the byte after the text.
HXComValue HXComValue::StringInStore(const char* text, uint32_t length, bool scrambled) {
  RAVELO_CHECK(text != nullptr && length <= kMaxVariableLength);
  HXComValue value(kHXComTypeString, scrambled);
  value.m_Value.text = text;
  value.m_Length = length;
  value.m_OwnsText = false;
  return value;
}

// Moves the blob into this union's storage and ends the source blob's lifetime, so the source must
// not destroy it again.
void HXComValue::TakeBlob(HXComValue* other) {
  new (m_Value.blob) HXBlob(std::move(other->Blob()));
  other->Blob().~HXBlob();
}

HXComValue& HXComValue::operator=(HXComValue&& other) noexcept {
  if (this != &other) {
    // This value's own text or blob is freed first. The union is then copied bit for bit, which
    // carries a text pointer and its ownership across; a blob is then moved properly over the
    // copied bytes.
    Release();
    m_Type = other.m_Type;
    m_OwnsText = other.m_OwnsText;
    m_Length = other.m_Length;
    m_Value = other.m_Value;
    if (HoldsBlob()) {
      TakeBlob(&other);
    }
    // The source no longer claims the text or blob that now belongs here.
    other.m_Type = kHXComNullFlag;
  }
  return *this;
}

void HXComValue::Release() {
  // Text made by StringInStore belongs to its store and is left alone.
  if (HoldsText() && m_OwnsText) {
    delete[] m_Value.text;
  } else if (HoldsBlob()) {
    Blob().~HXBlob();
  }
  m_Type = kHXComNullFlag;
}

// Integer codes return the stored int as it is, so UInteger32 4000000000 comes back as -294967296.
int32_t HXComValue::AsInteger32() const {
  if (IsNull()) {
    return 0;
  }
  switch (GetTypeCode()) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
    case kHXComTypeInteger16:
    case kHXComTypeUInteger16:
    case kHXComTypeInteger32:
    case kHXComTypeUInteger32:
      return m_Value.integer;
    case kHXComTypeFloat:
      return TruncateToInt32(m_Value.single);
    case kHXComTypeDouble:
      return TruncateToInt32(m_Value.real);
    case kHXComTypeString:
      return ParseInteger(m_Value.text);
    // DateTime, Binary, TableStart and Reserved all give 0.
    default:
      return 0;
  }
}

int16_t HXComValue::AsInteger16() const {
  if (IsNull()) {
    return 0;
  }
  switch (GetTypeCode()) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
    case kHXComTypeInteger16:
    case kHXComTypeUInteger16:
    case kHXComTypeInteger32:
    case kHXComTypeUInteger32:
    case kHXComTypeFloat:
    case kHXComTypeDouble:
    case kHXComTypeString:
      // Goes through AsInteger32 and keeps the low 16 bits: 70000 becomes 4464, and a float of
      // 1e10 first saturates to INT32_MAX and then becomes -1.
      return static_cast<int16_t>(static_cast<uint16_t>(AsInteger32()));
    default:
      return 0;
  }
}

CString HXComValue::AsString() const {
  CString text;
  if (IsNull()) {
    return text;
  }
  switch (GetTypeCode()) {
    case kHXComTypeInteger8:
    case kHXComTypeInteger16:
    case kHXComTypeInteger32:
      text.Format("%ld", static_cast<long>(m_Value.integer));
      break;
    case kHXComTypeUInteger8:
    case kHXComTypeUInteger16:
    case kHXComTypeUInteger32:
      // Unsigned codes read the stored bits as unsigned, so UInteger32 4000000000 prints as
      // 4000000000 rather than as a negative number.
      text.Format("%lu", static_cast<unsigned long>(static_cast<uint32_t>(m_Value.integer)));
      break;
    case kHXComTypeFloat:
      // %f gives six decimals: 1.5 becomes "1.500000".
      text.Format("%f", static_cast<double>(m_Value.single));
      break;
    case kHXComTypeDouble:
      text.Format("%f", m_Value.real);
      break;
    case kHXComTypeString:
      text = m_Value.text;
      break;
    case kHXComTypeBinary:
      text = Blob().ToCString();
      break;
    // DateTime, TableStart and Reserved give an empty string.
    default:
      break;
  }
  return text;
}

COleDateTime HXComValue::AsDateTime() const {
  // Null or any other type gives a default COleDateTime; no conversion is tried.
  if (IsNull() || GetTypeCode() != kHXComTypeDateTime) {
    return COleDateTime();
  }
  const DateFields& date = m_Value.date;
  return COleDateTime(date.year, date.month, date.day, date.hour, date.minute, date.second);
}

// Must match what EncodePacketData returns. The string "ab" is 1 type byte, 4 for the length word
// and 3 for the text and its zero, 8 in all; an empty Binary is 5.
uint32_t HXComValue::GetEncodeLength() const {
  if (IsNull()) {
    // A null field is its type byte alone.
    return 1;
  }
  RAVELO_CHECK(HasWireForm(GetTypeCode()));
  uint32_t length = 1 + kPayloadSize[GetTypeCode()];
  if (HoldsText()) {
    // The text and its zero.
    length += m_Length + 1;
  } else if (HoldsBlob()) {
    length += Blob().GetSize();
  }
  return length;
}

uint32_t HXComValue::EncodePacketData(uint8_t* output, HXComRC4* scrambler) const {
  // |output| must hold GetEncodeLength() bytes. The type byte, flags included, is never scrambled.
  output[0] = m_Type;
  if (IsNull()) {
    return 1;
  }
  RAVELO_CHECK(HasWireForm(GetTypeCode()));
  uint8_t* payload = output + 1;
  uint32_t payloadLength = 0;
  uint32_t lengthWord = 0;
  switch (GetTypeCode()) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
      payload[0] = static_cast<uint8_t>(m_Value.integer);
      payloadLength = 1;
      break;
    case kHXComTypeInteger16:
    case kHXComTypeUInteger16:
      PutUInt16(payload, static_cast<uint16_t>(m_Value.integer));
      payloadLength = 2;
      break;
    case kHXComTypeInteger32:
    case kHXComTypeUInteger32:
    case kHXComTypeReserved:
      PutUInt32(payload, static_cast<uint32_t>(m_Value.integer));
      payloadLength = 4;
      break;
    case kHXComTypeTableStart:
      PutUInt32(payload, m_Value.count);
      payloadLength = 4;
      break;
    case kHXComTypeFloat:
      PutUInt32(payload, std::bit_cast<uint32_t>(m_Value.single));
      payloadLength = 4;
      break;
    case kHXComTypeDouble:
      PutUInt64(payload, std::bit_cast<uint64_t>(m_Value.real));
      payloadLength = 8;
      break;
    case kHXComTypeDateTime: {
      const DateFields& date = m_Value.date;
      PutUInt16(payload, static_cast<uint16_t>(date.year));
      payload[2] = date.month;
      payload[3] = date.day;
      payload[4] = date.hour;
      payload[5] = date.minute;
      payload[6] = date.second;
      // The eighth byte is padding and is always 0.
      payload[7] = 0;
      payloadLength = 8;
      break;
    }
    case kHXComTypeString: {
      // The length word stays clear; the text and its zero are scrambled.
      const uint32_t n = m_Length + 1;
      // The word counts the zero too, so "ab" sends 3.
      PutUInt32(payload, n);
      memcpy(payload + 4, m_Value.text, n);
      // From here payload points past the clear length word, so only the counted bytes are
      // scrambled below.
      payload += 4;
      payloadLength = n;
      lengthWord = 4;
      break;
    }
    case kHXComTypeBinary: {
      const uint32_t n = Blob().GetSize();
      PutUInt32(payload, n);
      if (n > 0) {
        memcpy(payload + 4, Blob().GetData(), n);
      }
      payload += 4;
      payloadLength = n;
      lengthWord = 4;
      break;
    }
    default:
      break;  // Refused by the check above.
  }
  // Without a scrambler, a field flagged as scrambled goes out in clear while its type byte still
  // carries the flag.
  if (IsScrambled() && scrambler != nullptr) {
    scrambler->Process(payload, payloadLength);
  }
  // A scrambled Integer32 returns 5; a Binary of 10 bytes returns 15.
  return 1 + lengthWord + payloadLength;
}

// Tells a decoder, before decoding, where a field's scrambled bytes start (*begin) and how many
// there are. Fixed types start after the type byte and take their size from kPayloadSize; String
// and Binary start at offset 5, after the clear length word that gives their count.
uint32_t HXComValue::ScrambledPart(const uint8_t* field, uint32_t* begin) {
  const uint8_t type = field[0];
  *begin = 1;
  if ((type & kHXComNullFlag) != 0) {
    // A null field has no payload to unscramble.
    return 0;
  }
  const uint32_t code = type & kHXComTypeMask;
  RAVELO_CHECK(HasWireForm(code));
  if (code == kHXComTypeString || code == kHXComTypeBinary) {
    *begin = 5;
    return hxcom_internal::GetUInt32(field + 1);
  }
  return kPayloadSize[code];
}

HXComValue HXComValue::FromEncoded(const uint8_t* field) {
  // |field| must already be unscrambled and complete; only the type code is checked here.
  const uint8_t type = field[0];
  const uint32_t code = type & kHXComTypeMask;
  if ((type & kHXComNullFlag) != 0) {
    // A null field keeps its code, so the reader still knows its type.
    return HXComValue(code);
  }
  RAVELO_CHECK(HasWireForm(code));
  const bool scrambled = (type & kHXComScrambledFlag) != 0;
  const uint8_t* payload = field + 1;
  using hxcom_internal::GetUInt16;
  using hxcom_internal::GetUInt32;
  switch (code) {
    case kHXComTypeInteger8:
      return HXComInteger8(static_cast<int8_t>(payload[0]), scrambled);
    case kHXComTypeUInteger8:
      return HXComUInteger8(payload[0], scrambled);
    case kHXComTypeInteger16:
      return HXComInteger16(static_cast<int16_t>(GetUInt16(payload)), scrambled);
    case kHXComTypeUInteger16:
      return HXComUInteger16(GetUInt16(payload), scrambled);
    case kHXComTypeInteger32:
      return HXComInteger32(static_cast<int32_t>(GetUInt32(payload)), scrambled);
    case kHXComTypeUInteger32:
      return HXComUInteger32(GetUInt32(payload), scrambled);
    case kHXComTypeFloat:
      return HXComFloat(std::bit_cast<float>(GetUInt32(payload)), scrambled);
    case kHXComTypeDouble:
      return HXComDouble(std::bit_cast<double>(hxcom_internal::GetUInt64(payload)), scrambled);
    case kHXComTypeDateTime:
      return HXComDateTime(static_cast<int16_t>(GetUInt16(payload)), payload[2], payload[3],
                           payload[4], payload[5], payload[6], scrambled);
    case kHXComTypeString:
      // The length word counts the zero written after the text.
      return HXComString(reinterpret_cast<const char*>(payload + 4), GetUInt32(payload), scrambled);
    case kHXComTypeBinary:
      return HXComBinary(GetUInt32(payload), payload + 4, scrambled);
    case kHXComTypeTableStart:
      // Built unscrambled, whatever flag the field carried.
      return HXComTableStart(GetUInt32(payload));
    default: {
      // Reserved lands here and keeps its four payload bytes as an integer, as EncodePacketData
      // writes them.
      HXComValue value(code, scrambled);
      value.m_Value.integer = static_cast<int32_t>(GetUInt32(payload));
      return value;
    }
  }
}

HXComInteger8::HXComInteger8(int8_t value, bool scrambled)
    : HXComValue(kHXComTypeInteger8, scrambled) {
  // Stored widened to 32 bits, so -5 stays -5, and EncodePacketData's byte cast sends it back as
  // one byte.
  m_Value.integer = value;
}

HXComUInteger8::HXComUInteger8(uint8_t value, bool scrambled)
    : HXComValue(kHXComTypeUInteger8, scrambled) {
  m_Value.integer = value;
}

HXComInteger16::HXComInteger16(int16_t value, bool scrambled)
    : HXComValue(kHXComTypeInteger16, scrambled) {
  m_Value.integer = value;
}

HXComUInteger16::HXComUInteger16(uint16_t value, bool scrambled)
    : HXComValue(kHXComTypeUInteger16, scrambled) {
  m_Value.integer = value;
}

HXComInteger32::HXComInteger32(int32_t value, bool scrambled)
    : HXComValue(kHXComTypeInteger32, scrambled) {
  m_Value.integer = value;
}

HXComUInteger32::HXComUInteger32(uint32_t value, bool scrambled)
    : HXComValue(kHXComTypeUInteger32, scrambled) {
  // The same 32 bits stored signed; AsString's unsigned cases read them back unsigned.
  m_Value.integer = static_cast<int32_t>(value);
}

HXComFloat::HXComFloat(float value, bool scrambled) : HXComValue(kHXComTypeFloat, scrambled) {
  m_Value.single = value;
}

HXComDouble::HXComDouble(double value, bool scrambled) : HXComValue(kHXComTypeDouble, scrambled) {
  m_Value.real = value;
}

HXComDateTime::HXComDateTime(const COleDateTime& date, bool scrambled)
    : HXComValue(kHXComTypeDateTime, scrambled) {
  // The local time's fields are narrowed: the year to 16 bits and each of the others to one byte.
  const COleDateTime::LocalFields fields = date.GetLocalFields();
  m_Value.date = DateFields{static_cast<int16_t>(fields.year),
                            static_cast<uint8_t>(fields.month),
                            static_cast<uint8_t>(fields.day),
                            static_cast<uint8_t>(fields.hour),
                            static_cast<uint8_t>(fields.minute),
                            static_cast<uint8_t>(fields.second),
                            0};
}

HXComDateTime::HXComDateTime(int16_t year,
                             uint8_t month,
                             uint8_t day,
                             uint8_t hour,
                             uint8_t minute,
                             uint8_t second,
                             bool scrambled)
    : HXComValue(kHXComTypeDateTime, scrambled) {
  m_Value.date = DateFields{year, month, day, hour, minute, second, 0};
}

HXComString::HXComString(const char* text, bool scrambled)
    : HXComValue(kHXComTypeString, scrambled) {
  RAVELO_CHECK(text != nullptr);
  // The length comes from strlen, so nothing past an embedded zero can be sent this way.
  const size_t length = strlen(text);
  RAVELO_CHECK(length <= kMaxVariableLength);
  m_Value.text = CopyText(text, length);
  m_Length = static_cast<uint32_t>(length);
}

HXComString::HXComString(const char* text, uint32_t length, bool scrambled)
    : HXComValue(kHXComTypeString, scrambled) {
  RAVELO_CHECK(text != nullptr || length == 0);
  // Keeps the text only up to the first zero within |length|: ("ab\0cd", 5) keeps "ab". Without a
  // zero, all |length| bytes are copied and a zero is added.
  const void* zero = length > 0 ? memchr(text, '\0', length) : nullptr;
  const size_t used =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
  RAVELO_CHECK(used <= kMaxVariableLength);
  m_Value.text = CopyText(text, used);
  m_Length = static_cast<uint32_t>(used);
}

HXComBinary::HXComBinary(const HXBlob& blob, bool scrambled)
    : HXComValue(kHXComTypeBinary, scrambled) {
  RAVELO_CHECK(blob.GetSize() <= kMaxVariableLength);
  // Copy-constructed into the union's storage; Release later ends its lifetime.
  new (m_Value.blob) HXBlob(blob);
}

HXComBinary::HXComBinary(uint32_t length, const void* data, bool scrambled)
    : HXComValue(kHXComTypeBinary, scrambled) {
  RAVELO_CHECK(data != nullptr || length == 0);
  RAVELO_CHECK(length <= kMaxVariableLength);
  new (m_Value.blob) HXBlob(data, length);
}

// The column count is always sent unscrambled; this constructor takes no flag.
HXComTableStart::HXComTableStart(uint32_t columns) : HXComValue(kHXComTypeTableStart, false) {
  m_Value.count = columns;
}
