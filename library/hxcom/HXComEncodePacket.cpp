/*
 * Builds outgoing packets by writing each field's wire form straight into one growing body. Every
 * Encode call reserves its bytes through PlaceField, which appends inline or falls back to
 * PlaceFieldSlowly for growth or replacement, and records where the field starts in
 * m_FieldOffsets. GetPacketData copies the body behind a new header, while TakePacketData finishes
 * the body where it lies in its heap blob, which Grow allocated with header room before it and
 * padding room after it. Both paths get the total length and padding from WireLength, then
 * FinishWire writes the header, scrambles the flagged fields and encrypts when asked. The body
 * itself stays in clear except after TakePacketData.
 */
#include "library/hxcom/HXComEncodePacket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "library/hx/Crypt.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComRC4.h"
#include "platform/base/check.h"

using hxcom_internal::PutUInt32;

HXComEncodePacket::HXComEncodePacket(const char* verb) : HXComEncodePacket(verb, NextMessageId()) {}

HXComEncodePacket::HXComEncodePacket(const char* verb, uint32_t messageId)
    : HXComPacket(true, messageId) {
  RAVELO_CHECK(verb != nullptr && verb[0] != '\0');
  // The verb goes first and unscrambled, so GetVerb finds its text at kVerbOffset (type byte plus
  // length word).
  EncodeString(verb, false);
}

HXComEncodePacket::~HXComEncodePacket() = default;

uint8_t* HXComEncodePacket::PlaceFieldSlowly(uint8_t type,
                                             size_t payloadLength,
                                             int32_t index,
                                             platform::SourceLocation caller) {
  RAVELO_CHECK_FOR(m_Encoding, caller);
  RAVELO_CHECK_FOR(payloadLength < UINT32_MAX, caller);
  // The flag is only ever set, never cleared; if a scrambled field is later replaced by a plain
  // one, FinishWire still checks each field's own type byte and skips it.
  m_AnyScrambled = m_AnyScrambled || (type & kHXComScrambledFlag) != 0;
  const size_t length = 1 + payloadLength;
  uint8_t* field;
  if (index == -1) {
    // The body's offsets fit 32 bits as long as the packet can be sent; a
    // longer one is refused by GetPacketData.
    *m_FieldOffsets.Add(1) = static_cast<uint32_t>(std::min<size_t>(m_Body.size(), UINT32_MAX));
    field = m_Body.Add(length);
  } else {
    RAVELO_CHECK_FOR(index >= 0 && index < GetFieldCount(), caller);
    // Replaced in place: the fields behind move by the difference in length.
    uint32_t* offsets = m_FieldOffsets.data();
    const size_t count = m_FieldOffsets.size();
    const size_t i = static_cast<size_t>(index);
    const size_t at = offsets[i];
    const size_t end = i + 1 < count ? offsets[i + 1] : m_Body.size();
    const size_t oldLength = end - at;
    const size_t tail = m_Body.size() - end;
    // Example: offsets [0, 10, 15], body 30 bytes, index 1 (5 bytes) replaced by 8 bytes. tail is
    // 15, computed before resizing; Add(3) makes 33; the tail moves from 15 to 18; offsets[2]
    // becomes 18. Shrink keeps the capacity, so the tail's bytes are still there to move.
    // m_Body.data() is read after Add because Grow may move the body.
    if (length > oldLength) {
      m_Body.Add(length - oldLength);
    } else {
      m_Body.Shrink(oldLength - length);
    }
    memmove(m_Body.data() + at + length, m_Body.data() + end, tail);
    for (size_t k = i + 1; k < count; ++k) {
      // When shrinking, the size_t arithmetic wraps, but the result is exact because offsets[k] is
      // never below end.
      offsets[k] = static_cast<uint32_t>(offsets[k] + length - oldLength);
    }
    field = m_Body.data() + at;
  }
  field[0] = type;
  return field + 1;
}

void HXComEncodePacket::AddValue(const HXComValue& value,
                                 int32_t index,
                                 platform::SourceLocation caller) {
  // GetEncodeLength counts the type byte, hence the minus one; EncodePacketData then writes from
  // the type byte on, over the one PlaceField wrote.
  uint8_t* payload = PlaceField(value.GetType(), value.GetEncodeLength() - 1, index, caller);
  value.EncodePacketData(payload - 1, nullptr);
}

namespace {

uint8_t TypeByte(uint32_t typeCode, bool scrambled) {
  return static_cast<uint8_t>(typeCode | (scrambled ? kHXComScrambledFlag : 0));
}

}  // namespace

// The fields below are written as HXComValue::EncodePacketData writes them
// (the golden packets of the tests pin both), without making a value first.

void HXComEncodePacket::EncodeInteger8(int8_t value, bool scrambled, int32_t index) {
  *PlaceField(TypeByte(kHXComTypeInteger8, scrambled), 1, index) = static_cast<uint8_t>(value);
}

void HXComEncodePacket::EncodeUInteger8(uint8_t value, bool scrambled, int32_t index) {
  *PlaceField(TypeByte(kHXComTypeUInteger8, scrambled), 1, index) = value;
}

void HXComEncodePacket::EncodeInteger32(int32_t value, bool scrambled, int32_t index) {
  PutUInt32(PlaceField(TypeByte(kHXComTypeInteger32, scrambled), 4, index),
            static_cast<uint32_t>(value));
}

void HXComEncodePacket::EncodeUInteger32(uint32_t value, bool scrambled, int32_t index) {
  PutUInt32(PlaceField(TypeByte(kHXComTypeUInteger32, scrambled), 4, index), value);
}

void HXComEncodePacket::EncodeString(const char* text, bool scrambled, int32_t index) {
  RAVELO_CHECK(text != nullptr);
  const size_t length = strlen(text);
  // This bound keeps length + 1 within the length word and the whole field (1 + 4 + length + 1
  // bytes) below UINT32_MAX. Example: "OK" gives a 7-byte payload whose word holds 3.
  RAVELO_CHECK(length < UINT32_MAX - 6);
  // The length word counts the text's zero, which travels with it.
  uint8_t* payload = PlaceField(TypeByte(kHXComTypeString, scrambled), 4 + length + 1, index);
  PutUInt32(payload, static_cast<uint32_t>(length + 1));
  memcpy(payload + 4, text, length + 1);
}

void HXComEncodePacket::EncodeBinary(const HXBlob& blob, bool scrambled, int32_t index) {
  const uint32_t length = blob.GetSize();
  RAVELO_CHECK(length < UINT32_MAX - 6);
  uint8_t* payload = PlaceField(TypeByte(kHXComTypeBinary, scrambled), 4 + size_t{length}, index);
  PutUInt32(payload, length);
  // An empty blob is sent as its length word 0 alone.
  if (length > 0) {
    memcpy(payload + 4, blob.GetData(), length);
  }
}

void HXComEncodePacket::EncodeDateTime(const COleDateTime& date, bool scrambled, int32_t index) {
  // Dates are written through an HXComValue, the one type here without a direct writer.
  AddValue(HXComDateTime(date, scrambled), index);
}

void HXComEncodePacket::EncodeNull(uint32_t typeCode, int32_t index) {
  RAVELO_CHECK(typeCode <= kHXComTypeMask);
  // A null field is its type byte alone: no payload follows.
  PlaceField(static_cast<uint8_t>(typeCode | kHXComNullFlag), 0, index);
}

void HXComEncodePacket::EncodeTable(uint32_t columns) {
  // Always appended, since a table's head cannot replace a marked field.
  PutUInt32(PlaceField(kHXComTypeTableStart, 4, -1), columns);
}

int32_t HXComEncodePacket::MarkField() {
  // A null field of code 0, until the field at its index replaces it.
  PlaceField(kHXComNullFlag, 0, -1);
  // The placeholder was just appended, so it is the last field.
  return GetFieldCount() - 1;
}

const CString& HXComEncodePacket::GetVerbName() const {
  // Empty can only mean not yet made, since the constructor refuses an empty verb.
  if (m_VerbName.IsEmpty()) {
    m_VerbName = GetVerb();
  }
  return m_VerbName;
}

std::unique_ptr<HXComValue> HXComEncodePacket::GetField(int32_t index) const {
  RAVELO_CHECK(index >= 0 && index < GetFieldCount());
  // The body is in clear here, since scrambling is applied only to the wire form in FinishWire.
  return std::make_unique<HXComValue>(
      HXComValue::FromEncoded(m_Body.data() + m_FieldOffsets.data()[static_cast<size_t>(index)]));
}

template <size_t kInline>
void HXComEncodePacket::BodyStore<kInline>::Grow(size_t count) {
  // Room for the header before the body and for the padding after it.
  constexpr size_t kRoom = kHXComHeaderSize + 16;
  const size_t factor = OnHeap() ? 4 : 8;
  // Example: leaving the 2048-byte inline store gives 16384 bytes of capacity, then 65536 at the
  // next growth, unless the request itself is larger.
  size_t capacity = std::max(mCapacity * factor, mSize + count);
  // The check comes before the clamp, so a body that could never be sent is refused rather than
  // quietly capped.
  if (mSize + count > UINT32_MAX - kRoom) {
    throw HXComException("Packet too long to send.");
  }
  capacity = std::min<size_t>(capacity, UINT32_MAX - kRoom);
  // Every byte is written before it is sent: the body as it is encoded,
  // the header and the padding by FinishWire.
  HXBlob grown = HXBlob::ForOverwrite(static_cast<uint32_t>(capacity + kRoom));
  uint8_t* body = grown.GetBuffer(static_cast<uint32_t>(capacity + kRoom)) + kHXComHeaderSize;
  memcpy(body, mData, mSize);
  // The old body is copied before emplace, which releases a previous heap blob that mData may
  // still point into.
  mHeap.emplace(std::move(grown));
  mData = body;
  mCapacity = capacity;
}

uint32_t HXComEncodePacket::WireLength(bool encrypt, uint32_t* padding) const {
  const uint64_t bodyLength = m_Body.size();
  *padding =
      encrypt ? static_cast<uint32_t>(CalcPaddingLength(static_cast<int>(bodyLength % 16))) : 0;
  // The sum is done in 64 bits, so the check cannot wrap.
  const uint64_t total = kHXComHeaderSize + bodyLength + *padding;
  if (total > UINT32_MAX) {
    throw HXComException("Packet too long to send.");
  }
  return static_cast<uint32_t>(total);
}

void HXComEncodePacket::FinishWire(uint8_t* out,
                                   uint32_t length,
                                   uint32_t padding,
                                   bool encrypt,
                                   const uint8_t* sessionKey) const {
  memcpy(out, kHXComMagic, kHXComMagicSize);
  PutUInt32(out + kHXComLengthOffset, length);
  PutUInt32(out + kHXComMessageIdOffset, m_MessageId);
  uint8_t* body = out + kHXComHeaderSize;

  if (m_AnyScrambled) {
    // Afresh for every build, so a resend carries the same bytes.
    HXComRC4 scrambler = HXComRC4::ForScramblingKey();
    const uint32_t* offsets = m_FieldOffsets.data();
    // One RC4 stream runs across the scrambled fields in body order; ScrambledPart picks out which
    // bytes of each field pass through it.
    for (size_t i = 0; i < m_FieldOffsets.size(); ++i) {
      uint8_t* field = body + offsets[i];
      if ((field[0] & kHXComScrambledFlag) == 0) {
        continue;
      }
      uint32_t begin = 0;
      const uint32_t count = HXComValue::ScrambledPart(field, &begin);
      scrambler.Process(field + begin, count);
    }
  }

  if (encrypt) {
    FillPadding(body + m_Body.size(), static_cast<int>(padding));
    // The key uses the header from the length field on, so the header must already be written. The
    // encrypted part is the body together with its padding.
    Crypt crypt(sessionKey, out + kHXComLengthOffset);
    crypt.Encrypt(body, body, length - kHXComHeaderSize);
  }
}

HXBlob HXComEncodePacket::GetPacketData(bool encrypt, const uint8_t* sessionKey) const {
  RAVELO_CHECK(m_Encoding);
  RAVELO_CHECK(!encrypt || sessionKey != nullptr);
  uint32_t padding = 0;
  const uint32_t length = WireLength(encrypt, &padding);
  // FinishWire writes the header and the padding around the body.
  HXBlob data = HXBlob::ForOverwrite(length);
  uint8_t* out = data.GetBuffer(length);
  // FinishWire scrambles and encrypts the copy, not m_Body, so a later call gives the same bytes.
  memcpy(out + kHXComHeaderSize, m_Body.data(), m_Body.size());
  FinishWire(out, length, padding, encrypt, sessionKey);
  data.SetSize(length);
  return data;
}

HXBlob HXComEncodePacket::TakePacketData(bool encrypt, const uint8_t* sessionKey) && {
  // An inline body has no header room before it, so it takes the copying path.
  if (!m_Body.OnHeap()) {
    return GetPacketData(encrypt, sessionKey);
  }
  RAVELO_CHECK(m_Encoding);
  RAVELO_CHECK(!encrypt || sessionKey != nullptr);
  uint32_t padding = 0;
  const uint32_t length = WireLength(encrypt, &padding);
  // The body's blob keeps the header's room before it and the padding's
  // after it (BodyStore::Grow).
  FinishWire(m_Body.data() - kHXComHeaderSize, length, padding, encrypt, sessionKey);
  HXBlob data = m_Body.TakeHeap();
  // This trims the blob's unused capacity; length never exceeds header room, body and the 16 bytes
  // kept for padding.
  data.SetSize(length);
  return data;
}
