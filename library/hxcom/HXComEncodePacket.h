// HXComEncodePacket: a packet being built for sending. Each field (the verb
// first) is written in its wire form, in clear, straight into the packet's
// body as it is encoded (HXComValue::EncodePacketData says how each type
// looks), so building costs no object per field. GetPacketData, which the
// sockets call with their encryption switch and session key, copies the
// body behind the header, scrambles it and encrypts it.
//
// Scrambled fields pass through RC4 under the protocol's scrambling key
// (ProtocolKeys), the stream running on from one scrambled field to the
// next; an encrypted packet's body is padded and AES-128-CBC encrypted under
// a key made from the session key and the header (Crypt). Both are applied
// afresh by every GetPacketData, so a field replaced by index (MarkField)
// never leaves a stale stream behind it.
//
// Owned by its maker; one thread at a time. Misuse (a null text, an index
// that is not there) stops the process with an assertion.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComPacket.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/COleDateTime.h"
#include "platform/base/check.h"

class HXComEncodePacket : public HXComPacket {
 public:
  // A request: the next message id, and |verb| (not null, not empty) as the
  // first field, never scrambled.
  explicit HXComEncodePacket(const char* verb);
  // A reply, with the id of the request it answers.
  HXComEncodePacket(const char* verb, uint32_t messageId);
  ~HXComEncodePacket() override;

  // Each appends a field when |index| is -1, or replaces (and deletes) the
  // field at |index|, e.g. one kept by MarkField.
  void EncodeInteger8(int8_t value, bool scrambled = false, int32_t index = -1);
  void EncodeUInteger8(uint8_t value, bool scrambled = false, int32_t index = -1);
  void EncodeInteger32(int32_t value, bool scrambled = false, int32_t index = -1);
  void EncodeUInteger32(uint32_t value, bool scrambled = false, int32_t index = -1);
  // |text| must not be null: send an absent text with EncodeNull.
  void EncodeString(const char* text, bool scrambled = false, int32_t index = -1);
  // The field shares the blob's bytes.
  void EncodeBinary(const HXBlob& blob, bool scrambled = false, int32_t index = -1);
  // The date's local calendar fields.
  void EncodeDateTime(const COleDateTime& date, bool scrambled = false, int32_t index = -1);
  // A null field of |typeCode| (0 to 63).
  void EncodeNull(uint32_t typeCode, int32_t index = -1);
  // The head of a table field (HXComTable writes the rest).
  void EncodeTable(uint32_t columns);
  // Appends a placeholder (a null field of code 0) and returns its index.
  int32_t MarkField();

  void SetComplete() { m_Complete = true; }

  // The wire form. With |encrypt|, |sessionKey| (kHXComSessionKeySize bytes)
  // keys the body's encryption. The same packet always gives the same bytes.
  // Raises HXComException when the packet would not fit a 32-bit length.
  HXBlob GetPacketData(bool encrypt, const uint8_t* sessionKey) const;

  int32_t GetFieldCount() const { return static_cast<int32_t>(m_FieldOffsets.size()); }
  // The field at |index| (0 is the verb), read back from the body in clear,
  // with its type byte's scrambled flag.
  std::unique_ptr<HXComValue> GetField(int32_t index) const;

 private:
  // Room for a field of |type| with |payloadLength| bytes after the type
  // byte, as the last field or in place of the field at |index| (-1
  // appends); writes the type byte and returns where the payload goes. A
  // misuse is reported as the caller's, the public operation.
  uint8_t* PlaceField(uint8_t type,
                      size_t payloadLength,
                      int32_t index,
                      platform::SourceLocation caller = platform::SourceLocation::current());
  // Writes |value| as PlaceField places a field.
  void AddValue(const HXComValue& value,
                int32_t index,
                platform::SourceLocation caller = platform::SourceLocation::current());
  // Room for |length| more bytes at the end of the body; returns where they
  // go, the body's size already counting them.
  uint8_t* Append(size_t length);

  // The fields' wire forms, back to back, in clear.
  std::unique_ptr<uint8_t[]> m_Body;
  size_t m_BodySize = 0;
  size_t m_BodyCapacity = 0;
  // Where each field starts in m_Body.
  std::vector<uint32_t> m_FieldOffsets;
  // Whether any field is scrambled: a packet without one skips the
  // scrambling pass.
  bool m_AnyScrambled = false;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_
