#include "library/hxcom/HXComRC4.h"

#include <algorithm>
#include <cstring>

#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComInternal.h"
#include "platform/base/check.h"

// The first kLength bytes of the scrambling key's stream, and RC4's state
// after them.
struct HXComRC4::Prefix {
  static constexpr uint32_t kLength = 4096;

  uint8_t stream[kLength];
  HXComRC4* after;
};

HXComRC4::HXComRC4(const uint8_t* key, uint32_t length)
    : m_Prefix(nullptr), m_PrefixUsed(0), m_HasState(true), m_I(0), m_J(0) {
  RAVELO_CHECK(key != nullptr && length > 0 && length <= 256);
  for (uint32_t i = 0; i < 256; ++i) {
    m_State[i] = i;
  }
  uint32_t j = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    j = (j + m_State[i] + key[i % length]) & 0xFF;
    const uint32_t swap = m_State[i];
    m_State[i] = m_State[j];
    m_State[j] = swap;
  }
}

// The state is left unset: most packets never get past the prefix.
HXComRC4::HXComRC4(const Prefix* prefix)
    : m_Prefix(prefix), m_PrefixUsed(0), m_HasState(false), m_I(0), m_J(0) {}

HXComRC4 HXComRC4::ForScramblingKey() {
  // The keys never change once loaded. Never destroyed: packets may still be
  // made while the process exits.
  static const Prefix* const prefix = [] {
    const ProtocolKeys::Key& key = ProtocolKeys::Get().scramblingKey;
    Prefix* made = new Prefix;
    made->after = new HXComRC4(key.data(), static_cast<uint32_t>(key.size()));
    memset(made->stream, 0, Prefix::kLength);
    made->after->Generate(made->stream, Prefix::kLength);
    return made;
  }();
  return HXComRC4(prefix);
}

void HXComRC4::Process(uint8_t* data, uint32_t length) {
  if (m_Prefix != nullptr && m_PrefixUsed < Prefix::kLength) {
    const uint32_t count = std::min(length, Prefix::kLength - m_PrefixUsed);
    const uint8_t* stream = m_Prefix->stream + m_PrefixUsed;
    uint32_t n = 0;
    for (; n + 8 <= count; n += 8) {
      uint64_t word;
      uint64_t key;
      memcpy(&word, data + n, 8);
      memcpy(&key, stream + n, 8);
      word ^= key;
      memcpy(data + n, &word, 8);
    }
    for (; n < count; ++n) {
      data[n] ^= stream[n];
    }
    m_PrefixUsed += count;
    data += count;
    length -= count;
  }
  if (length == 0) {
    return;
  }
  if (!m_HasState) {
    const HXComRC4& after = *m_Prefix->after;
    memcpy(m_State, after.m_State, sizeof(m_State));
    m_I = after.m_I;
    m_J = after.m_J;
    m_HasState = true;
  }
  Generate(data, length);
}

void HXComRC4::Generate(uint8_t* data, uint32_t length) {
  uint32_t i = m_I;
  uint32_t j = m_J;
  uint32_t* state = m_State;
  for (uint32_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    const uint32_t si = state[i];
    j = (j + si) & 0xFF;
    const uint32_t sj = state[j];
    state[i] = sj;
    state[j] = si;
    data[n] ^= static_cast<uint8_t>(state[(si + sj) & 0xFF]);
  }
  m_I = i;
  m_J = j;
}
