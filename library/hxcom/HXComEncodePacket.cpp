#include "library/hxcom/HXComEncodePacket.h"

#include <algorithm>
#include <cstring>

#include "library/hx/Crypt.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComInternal.h"
#include "library/hxcom/HXComRC4.h"
#include "platform/check.h"

using hxcom_internal::PutUInt32;

HXComEncodePacket::HXComEncodePacket(const char* verb) : HXComEncodePacket(verb, NextMessageId()) {}

HXComEncodePacket::HXComEncodePacket(const char* verb, uint32_t messageId)
    : HXComPacket(true, messageId) {
  RAVELO_CHECK(verb != nullptr && verb[0] != '\0');
  // Room for a typical request or reply (replies run to some 30 fields)
  // without growing.
  m_Values.reserve(32);
  const size_t length = strlen(verb);
  m_Values.push_back(
      HXComValue::StringInStore(StoreText(verb, length), static_cast<uint32_t>(length), false));
  m_VerbName.SetString(verb, length);
}

HXComEncodePacket::~HXComEncodePacket() = default;

void HXComEncodePacket::AddValue(HXComValue&& value,
                                 int32_t index,
                                 platform::SourceLocation caller) {
  RAVELO_CHECK_FOR(m_Encoding, caller);
  if (index == -1) {
    m_Values.push_back(std::move(value));
    return;
  }
  RAVELO_CHECK_FOR(index >= 0 && index < GetFieldCount(), caller);
  m_Values[static_cast<size_t>(index)] = std::move(value);
}

void HXComEncodePacket::EncodeInteger8(int8_t value, bool scrambled, int32_t index) {
  AddValue(HXComInteger8(value, scrambled), index);
}

void HXComEncodePacket::EncodeUInteger8(uint8_t value, bool scrambled, int32_t index) {
  AddValue(HXComUInteger8(value, scrambled), index);
}

void HXComEncodePacket::EncodeInteger32(int32_t value, bool scrambled, int32_t index) {
  AddValue(HXComInteger32(value, scrambled), index);
}

void HXComEncodePacket::EncodeUInteger32(uint32_t value, bool scrambled, int32_t index) {
  AddValue(HXComUInteger32(value, scrambled), index);
}

void HXComEncodePacket::EncodeString(const char* text, bool scrambled, int32_t index) {
  RAVELO_CHECK(text != nullptr);
  const size_t length = strlen(text);
  RAVELO_CHECK(length < UINT32_MAX);
  AddValue(
      HXComValue::StringInStore(StoreText(text, length), static_cast<uint32_t>(length), scrambled),
      index);
}

const char* HXComEncodePacket::StoreText(const char* text, size_t length) {
  // Enough for the texts of a typical packet in one block.
  constexpr size_t kBlockSize = 2048;
  if (m_TextsCapacity - m_TextsUsed < length + 1) {
    m_TextsCapacity = std::max(kBlockSize, length + 1);
    m_Texts.push_back(std::make_unique_for_overwrite<char[]>(m_TextsCapacity));
    m_TextsUsed = 0;
  }
  char* stored = m_Texts.back().get() + m_TextsUsed;
  memcpy(stored, text, length);
  stored[length] = '\0';
  m_TextsUsed += length + 1;
  return stored;
}

void HXComEncodePacket::EncodeBinary(const HXBlob& blob, bool scrambled, int32_t index) {
  AddValue(HXComBinary(blob, scrambled), index);
}

void HXComEncodePacket::EncodeDateTime(const COleDateTime& date, bool scrambled, int32_t index) {
  AddValue(HXComDateTime(date, scrambled), index);
}

void HXComEncodePacket::EncodeNull(uint32_t typeCode, int32_t index) {
  RAVELO_CHECK(typeCode <= kHXComTypeMask);
  AddValue(HXComValue(typeCode), index);
}

void HXComEncodePacket::EncodeTable(uint32_t columns) {
  AddValue(HXComTableStart(columns), -1);
}

int32_t HXComEncodePacket::MarkField() {
  AddValue(HXComValue(), -1);
  return GetFieldCount() - 1;
}

const HXComValue* HXComEncodePacket::GetField(int32_t index) const {
  RAVELO_CHECK(index >= 0 && index < GetFieldCount());
  return &m_Values[static_cast<size_t>(index)];
}

HXBlob HXComEncodePacket::GetPacketData(bool encrypt, const uint8_t* sessionKey) const {
  RAVELO_CHECK(m_Encoding);
  RAVELO_CHECK(!encrypt || sessionKey != nullptr);
  uint64_t bodyLength = 0;
  for (const HXComValue& value : m_Values) {
    bodyLength += value.GetEncodeLength();
  }
  const uint64_t padding =
      encrypt ? static_cast<uint64_t>(CalcPaddingLength(static_cast<int>(bodyLength % 16))) : 0;
  const uint64_t total = kHXComHeaderSize + bodyLength + padding;
  if (total > UINT32_MAX) {
    throw HXComException("Packet too long to send.");
  }
  const uint32_t length = static_cast<uint32_t>(total);

  HXBlob data(length);
  uint8_t* out = data.GetBuffer(length);
  memcpy(out, kHXComMagic, kHXComMagicSize);
  PutUInt32(out + kHXComLengthOffset, length);
  PutUInt32(out + kHXComMessageIdOffset, m_MessageId);

  // Afresh for every build, so a resend carries the same bytes.
  HXComRC4 scrambler = HXComRC4::ForScramblingKey();
  uint32_t position = kHXComHeaderSize;
  for (const HXComValue& value : m_Values) {
    position += value.EncodePacketData(out + position, &scrambler);
  }

  if (encrypt) {
    FillPadding(out + position, static_cast<int>(padding));
    Crypt crypt(sessionKey, out + kHXComLengthOffset);
    crypt.Encrypt(out + kHXComHeaderSize, out + kHXComHeaderSize, length - kHXComHeaderSize);
  }
  data.SetSize(length);
  return data;
}
