#include "library/hxcom/HXComRC4.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "library/hx/ProtocolKeys.h"
#include "platform/base/check.h"

// The bytes [begin, end) of the scrambling key's stream, and RC4 with its
// state at |end|.
struct HXComRC4::Table {
  Table(const HXComRC4& start, uint32_t from, uint32_t to)
      : begin(from), end(to), stream(std::make_unique<uint8_t[]>(to - from)), after(start) {
    after.Generate(stream.get(), to - from);
  }

  const uint32_t begin;
  const uint32_t end;
  const std::unique_ptr<uint8_t[]> stream;
  HXComRC4 after;
};

HXComRC4::HXComRC4(const uint8_t* key, uint32_t length)
    : m_Table(nullptr), m_Position(0), m_I(0), m_J(0) {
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

// The state is left unset: most packets never get past the tables.
HXComRC4::HXComRC4() : m_Table(&Opening()), m_Position(0), m_I(0), m_J(0) {}

// The keys never change once loaded. The tables are never destroyed: packets
// may still be made while the process exits.
const HXComRC4::Table& HXComRC4::Opening() {
  static const Table* const table = [] {
    const ProtocolKeys::Key& key = ProtocolKeys::Get().scramblingKey;
    return new Table(HXComRC4(key.data(), static_cast<uint32_t>(key.size())), 0, kOpeningLength);
  }();
  return *table;
}

const HXComRC4::Table& HXComRC4::Rest() {
  static const Table* const table = new Table(Opening().after, kOpeningLength, kTableLength);
  return *table;
}

HXComRC4 HXComRC4::ForScramblingKey() {
  return HXComRC4();
}

void HXComRC4::Process(uint8_t* data, uint32_t length) {
  while (length > 0 && m_Table != nullptr) {
    if (m_Position == m_Table->end) {
      if (m_Table->end < kTableLength) {
        m_Table = &Rest();
        continue;
      }
      // Past the tables: RC4 goes on from its state at their end.
      const HXComRC4& after = m_Table->after;
      memcpy(m_State, after.m_State, sizeof(m_State));
      m_I = after.m_I;
      m_J = after.m_J;
      m_Table = nullptr;
      break;
    }
    const uint32_t count = std::min(length, m_Table->end - m_Position);
    const uint8_t* stream = m_Table->stream.get() + (m_Position - m_Table->begin);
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
    m_Position += count;
    data += count;
    length -= count;
  }
  if (length > 0) {
    Generate(data, length);
  }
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
