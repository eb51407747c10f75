// HXComDecodePacket: a received packet being read, field by field in the
// order the sender wrote them. Every length comes from the peer and is
// checked against the bytes left before anything is read, so no packet a peer
// can send (truncated, oversized, lying about lengths) makes the reader read
// outside the packet: it raises HXComPacketException ("There is not enough
// data in the decode packet") or, for a field of another type than asked for,
// HXComDecodeException. Scrambled fields are unscrambled in place as they are
// read, so a refused packet is never dumped to the log; the log gets the
// verb, the field number and the length.
//
// The packet keeps its own reference on the received bytes (a private copy
// when the sender still shares them, since unscrambling writes into them).
// Texts are handed out as CString copies; binaries as pointers into the
// packet, valid while it lives. Owned by whoever received it; one thread at a
// time.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMDECODEPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMDECODEPACKET_H_

#include <cstdint>
#include <memory>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComPacket.h"
#include "library/hxcom/HXComRC4.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComTable;

class HXComDecodePacket : public HXComPacket {
 public:
  // |data| holds the whole packet, header included (already decrypted when
  // the connection is encrypted). Takes the message id from the header and
  // reads the verb. Raises HXComPacketException for a packet without a
  // header or verb, or with a null or empty verb, and HXComDecodeException
  // when the first field is not a String.
  explicit HXComDecodePacket(HXBlob data);
  ~HXComDecodePacket() override;

  // Each reads the next field, which must have the matching type. A null
  // field returns true and leaves the output alone; otherwise the output is
  // set and the result is false.
  bool DecodeInteger8(int8_t* value);
  bool DecodeUInteger8(uint8_t* value);
  bool DecodeInteger16(int16_t* value);
  bool DecodeUInteger16(uint16_t* value);
  bool DecodeInteger32(int32_t* value);
  bool DecodeUInteger32(uint32_t* value);
  bool DecodeFloat(float* value);
  bool DecodeDouble(double* value);
  // The fields as a local date, not checked (an out-of-range month is passed
  // on as it is, and normalised the way COleDateTime does).
  bool DecodeDateTime(COleDateTime* value);
  // The text up to the first zero byte within the field's own bytes; a field
  // without a zero byte gives all of its bytes, never more.
  bool DecodeString(CString* text);
  // A pointer into the packet's bytes and their count.
  bool DecodeBinary(const uint8_t** data, uint32_t* length);
  // The same bytes copied into |blob|.
  bool DecodeBinary(HXBlob* blob);
  // A table field; the caller owns the table.
  std::unique_ptr<HXComTable> DecodeTable();
  // The next field of any type 1 to 11, or a null field of any type, as a
  // value the caller owns (never flagged as scrambled). Other types are
  // refused with HXComPacketException.
  std::unique_ptr<HXComValue> DecodeValue();

  // False when no bytes are left; else the type byte of the next field, which
  // stays unread.
  bool PeekField(uint8_t* type) const;

  // Reads a reply's status (the Int8 after the verb); for 'E' also the
  // reason. Every other status, and a null one, is success.
  void DecodeResponseStatus();
  bool IsErrorResponse() const { return m_ErrorResponse; }
  // Only on an error reply.
  const CString& GetErrorReason() const;

  // Decrypts an encrypted packet (whole, header included) in place with the
  // connection's session key and drops its padding, so that it reads as if it
  // had been sent in clear. Raises HXComPacketException, before decrypting,
  // for a packet shorter than its header says or whose encrypted part is not
  // a positive number of whole blocks, and after it for a padding byte
  // outside 1 to 16 or longer than the encrypted part.
  static void DecryptPacket(HXBlob* data, const uint8_t* sessionKey);

  // Made from the packet's bytes when first asked for (one thread at a time,
  // as for every other call); empty only while the constructor has not yet
  // found the verb.
  const CString& GetVerbName() const override;
  // Whether the verb is |verb|'s bytes, without making its text: a reply is
  // checked against its request's verb this way.
  bool IsVerb(const char* verb) const;

  // The packet's bytes (as unscrambled so far).
  const HXBlob& GetData() const { return m_Data; }
  // Fields read so far; the verb is field 1.
  uint32_t GetFieldIndex() const { return m_FieldIndex; }
  // Bytes not read yet.
  uint32_t GetBytesLeft() const { return m_Size - m_ReadPos; }

 private:
  friend class HXComTable;

  // DecodeValue's field as a plain value (see HXComValue), counted.
  HXComValue ReadValue();
  // Field readers that do not count the field (DecodeValue counts once).
  // A fixed-size field's |size| payload bytes, in place and in clear, or
  // null for a null field.
  const uint8_t* ReadFixed(uint32_t expectedCode, uint32_t size);
  bool ReadVariable(uint32_t expectedCode, const uint8_t** data, uint32_t* length);
  bool ReadString(CString* text);
  // Refuses the field at the read position unless the type byte and, when it
  // is not null, |payloadSize| more bytes are there. Inline: every field read
  // starts with it.
  void CheckPacketEnd(uint32_t payloadSize) {
    if (m_ReadPos >= m_Size) {
      ThrowNotEnoughData();
    }
    const bool isNull = (m_Bytes[m_ReadPos] & kHXComNullFlag) != 0;
    const uint64_t needed = isNull ? 1 : 1 + uint64_t{payloadSize};
    if (needed > m_Size - m_ReadPos) {
      ThrowNotEnoughData();
    }
  }
  [[noreturn]] void ThrowNotEnoughData();
  [[noreturn]] void ThrowTypeMismatch(uint32_t codeFound, uint32_t codeExpected);
  [[noreturn]] void ThrowRefused(const char* message);

  HXComRC4 m_Scrambler;
  uint32_t m_FieldIndex;
  HXBlob m_Data;
  uint8_t* m_Bytes;
  uint32_t m_Size;
  uint32_t m_ReadPos;
  bool m_ErrorResponse;
  // The verb's bytes, up to the first zero in its field.
  uint32_t m_VerbAt = 0;
  uint32_t m_VerbLength = 0;
  mutable CString m_VerbName;
  CString m_ErrorReason;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMDECODEPACKET_H_
