// Wire packets written by hand from the protocol's rules, field by field, to
// hold the encoder and the decoder to: nothing here comes from our encoder.
//
// Layout of every packet: "HXCOM" (48 58 43 4F 4D), the total length and the
// message id (little-endian 32-bit), then the fields: a type byte (code in
// bits 0-5, 0x40 scrambled, 0x80 null) and the payload, little-endian. A
// String is its length n = text + 1 as 32 bits, then the text and a zero.
//
// Scrambled payloads are the clear bytes XORed with the RC4 keystream of the
// default scrambling key, computed by the tests' own reference RC4 (itself
// checked against published vectors in HXComRC4_test); the stream runs on from
// one scrambled field to the next and null or clear fields use none of it.
// The encrypted packet's body is computed with OpenSSL's AES-128-CBC called
// directly (PKCS#7 padding is the protocol's padding for 16-byte blocks).

#ifndef RAVELO_TESTS_HXCOM_HXCOMGOLDENPACKETS_H_
#define RAVELO_TESTS_HXCOM_HXCOMGOLDENPACKETS_H_

#include <cstdint>

#include "library/hx/ProtocolKeys.h"
#include "tests/hxcom/HXComTestUtil.h"

namespace hxcom_test {

// "GET_INFO", id 0x0A0B0C0D: Int32 0x01020304, a null String, UInt8 7.
inline Bytes GoldenPlainRequest() {
  return FromHex(
      "48 58 43 4F 4D | 23 00 00 00 | 0D 0C 0B 0A"  // header, 35 bytes
      "0A 09 00 00 00 47 45 54 5F 49 4E 46 4F 00"   // "GET_INFO"
      "05 04 03 02 01"                              // Int32 0x01020304
      "8A"                                          // null String
      "02 07");                                     // UInt8 7
}

// "LOGIN", id 0x102: String "alice" scrambled, Int32 5 clear, a null Int32,
// String "pw1" scrambled, Int32 -2 scrambled. One keystream: bytes 0-5 for
// "alice\0", 6-9 for "pw1\0", 10-13 for the -2.
inline Bytes GoldenScrambledRequest() {
  Bytes packet = FromHex(
      "48 58 43 4F 4D | 37 00 00 00 | 02 01 00 00"  // header, 55 bytes
      "0A 06 00 00 00 4C 4F 47 49 4E 00"            // "LOGIN"
      "4A 06 00 00 00 61 6C 69 63 65 00"            // "alice", scrambled below
      "05 05 00 00 00"                              // Int32 5
      "85"                                          // null Int32
      "4A 04 00 00 00 70 77 31 00"                  // "pw1", scrambled below
      "45 FE FF FF FF");                            // Int32 -2, scrambled below
  const ProtocolKeys::Key& key = ProtocolKeys::kDefaultScramblingKey;
  const Bytes stream = ReferenceRc4Keystream(key.data(), key.size(), 14);
  size_t s = 0;
  for (size_t at : {29, 30, 31, 32, 33, 34, 46, 47, 48, 49, 51, 52, 53, 54}) {
    packet[at] ^= stream[s++];
  }
  return packet;
}

// The session key of the encrypted vectors.
inline const uint8_t* GoldenSessionKey() {
  static const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  return kKey;
}

// A 15-letter verb "ABCDEFGHIJKLMNO", id 0x11223344, Int32 1000: 39 bytes in
// clear.
inline Bytes GoldenClearForEncryption() {
  return FromHex(
      "48 58 43 4F 4D | 27 00 00 00 | 44 33 22 11"                      // header, 39 bytes
      "0A 10 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 00"  // verb
      "05 E8 03 00 00");                                                // Int32 1000
}

// The same encrypted: body 26 bytes + 6 bytes of 06 = 32 = 2 blocks, total
// 45 (0x2D) in the header, which stays clear and feeds the packet key.
inline Bytes GoldenEncryptedRequest() {
  const Bytes clear = GoldenClearForEncryption();
  Bytes packet = FromHex("48 58 43 4F 4D | 2D 00 00 00 | 44 33 22 11");
  const Bytes key =
      PacketKey(GoldenSessionKey(), packet.data() + 5, ProtocolKeys::kDefaultPacketKeyMask.data());
  const Bytes body = OpenSslAesCbc(true, key.data(), Bytes(clear.begin() + 13, clear.end()), true);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// The success reply to GoldenPlainRequest with one result, Int32 42.
inline Bytes GoldenSuccessReply() {
  return FromHex(
      "48 58 43 4F 4D | 22 00 00 00 | 0D 0C 0B 0A"  // header, 34 bytes
      "0A 09 00 00 00 47 45 54 5F 49 4E 46 4F 00"   // "GET_INFO"
      "01 53"                                       // Int8 'S'
      "05 2A 00 00 00");                            // Int32 42
}

// The error reply to GoldenPlainRequest: 'E' and "No such user".
inline Bytes GoldenErrorReply() {
  return FromHex(
      "48 58 43 4F 4D | 2F 00 00 00 | 0D 0C 0B 0A"               // header, 47 bytes
      "0A 09 00 00 00 47 45 54 5F 49 4E 46 4F 00"                // "GET_INFO"
      "01 45"                                                    // Int8 'E'
      "0A 0D 00 00 00 4E 6F 20 73 75 63 68 20 75 73 65 72 00");  // reason
}

// "LIST", id 7, success, then a table: one column "reservation_id", three
// rows 11, 22, 33.
inline Bytes GoldenTableReply() {
  return FromHex(
      "48 58 43 4F 4D | 46 00 00 00 | 07 00 00 00"                   // header, 70 bytes
      "0A 05 00 00 00 4C 49 53 54 00"                                // "LIST"
      "01 53"                                                        // Int8 'S'
      "0D 01 00 00 00"                                               // TableStart, 1 column
      "06 03 00 00 00"                                               // UInt32 3 rows
      "0A 0F 00 00 00 72 65 73 65 72 76 61 74 69 6F 6E 5F 69 64 00"  // name
      "05 0B 00 00 00 | 05 16 00 00 00 | 05 21 00 00 00");           // 11, 22, 33
}

// "SET_TIME", id 9: DateTime 2024-03-05 13:45:30 (year 0x07E8, then month,
// day, hour, minute, second and a zero).
inline Bytes GoldenDateTimeRequest() {
  return FromHex(
      "48 58 43 4F 4D | 24 00 00 00 | 09 00 00 00"  // header, 36 bytes
      "0A 09 00 00 00 53 45 54 5F 54 49 4D 45 00"   // "SET_TIME"
      "09 E8 07 03 05 0D 2D 1E 00");                // DateTime
}

}  // namespace hxcom_test

#endif  // RAVELO_TESTS_HXCOM_HXCOMGOLDENPACKETS_H_
