// Helpers shared by the protocol library's packets, values and tables, and by
// nothing else: the little-endian reads and writes of the wire format.
//
// Any thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMINTERNAL_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMINTERNAL_H_

#include <cstdint>

namespace hxcom_internal {

inline void PutUInt16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutUInt32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

inline void PutUInt64(uint8_t* out, uint64_t value) {
  PutUInt32(out, static_cast<uint32_t>(value));
  PutUInt32(out + 4, static_cast<uint32_t>(value >> 32));
}

inline uint16_t GetUInt16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t GetUInt32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

inline uint64_t GetUInt64(const uint8_t* in) {
  return static_cast<uint64_t>(GetUInt32(in)) | (static_cast<uint64_t>(GetUInt32(in + 4)) << 32);
}

}  // namespace hxcom_internal

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMINTERNAL_H_
