// HXComRC4: the keystream that scrambles single protocol fields (RC4 as
// published). OpenSSL 3 no longer offers RC4 in its default provider, and the
// peers expect exactly this stream, so it is ours.
//
// One stream per packet: it runs on from one scrambled field to the next, so
// sender and receiver stay in step only when both handle the fields in the
// same order. Every packet's stream starts from the one scrambling key, so it
// is the same byte sequence every time: ForScramblingKey hands out streams
// that read its first bytes from a table made once, and go on with RC4 itself
// past the table's end (fields that long are rare).
//
// A plain value owned by its packet; one thread at a time. ForScramblingKey
// may be called from any thread.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_

#include <cstdint>

class HXComRC4 {
 public:
  // The stream of |key| (the schedule uses key byte i mod |length|).
  // |length| must be 1 to 256.
  HXComRC4(const uint8_t* key, uint32_t length);
  HXComRC4(const HXComRC4& other) = default;
  HXComRC4& operator=(const HXComRC4& other) = default;
  ~HXComRC4() = default;

  // A new stream of the protocol's scrambling key (ProtocolKeys).
  static HXComRC4 ForScramblingKey();

  // XORs the next |length| keystream bytes into |data| in place: the same call
  // scrambles and unscrambles.
  void Process(uint8_t* data, uint32_t length);

 private:
  struct Prefix;

  explicit HXComRC4(const Prefix* prefix);
  void Generate(uint8_t* data, uint32_t length);

  // The shared start of the stream and how much of it this stream has used;
  // null for a stream made from a key.
  const Prefix* m_Prefix;
  uint32_t m_PrefixUsed;
  // RC4's own state: set up by the key, or copied from the prefix's end once
  // the prefix is used up. Entries are words: byte-sized ones cost a
  // partial-register stall on every swap.
  bool m_HasState;
  uint32_t m_State[256];
  uint32_t m_I;
  uint32_t m_J;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_
