// HXComRC4: the keystream that scrambles single protocol fields (RC4 as
// published). OpenSSL 3 no longer offers RC4 in its default provider, and the
// peers expect exactly this stream, so it is ours.
//
// One stream per packet: it runs on from one scrambled field to the next, so
// sender and receiver stay in step only when both handle the fields in the
// same order. Every packet's stream starts from the one scrambling key, so it
// is the same byte sequence every time: ForScramblingKey hands out streams
// that read its first kTableLength bytes from tables made once and shared,
// and go on with RC4 itself past their end. The tables come in two parts, so
// that a process whose packets never scramble more than the opening part
// (every request, nearly every reply) never makes or holds the rest: the
// opening part is made at the first packet, the rest at the first packet
// that reads beyond it (a long reservation list or prompts table).
//
// A plain value owned by its packet; one thread at a time. ForScramblingKey
// may be called from any thread: the tables are made under the language's
// guard of a static's first use and never change afterwards.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_

#include <cstdint>

class HXComRC4 {
 public:
  // How much of the scrambling key's stream the shared tables hold: the
  // opening part, then all of it.
  static constexpr uint32_t kOpeningLength = 4096;
  static constexpr uint32_t kTableLength = 65536;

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
  struct Table;

  // The scrambling key's stream from its start, read from the tables.
  HXComRC4();
  // The parts of the scrambling key's stream, each made at its first use.
  static const Table& Opening();
  static const Table& Rest();
  // Makes the stream's next |length| bytes from RC4's own state.
  void Generate(uint8_t* data, uint32_t length);

  // The table this stream is reading, and its place in the whole stream;
  // null once the stream runs on RC4's own state (and always for a stream
  // made from a key).
  const Table* m_Table;
  uint32_t m_Position;
  // RC4's own state: set up by the key, or copied from the tables' end once
  // they are used up. Entries are words: byte-sized ones cost a
  // partial-register stall on every swap.
  uint32_t m_State[256];
  uint32_t m_I;
  uint32_t m_J;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMRC4_H_
