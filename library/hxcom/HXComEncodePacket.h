// HXComEncodePacket: a packet being built for sending. The fields are kept as
// values (the verb first) and written in one pass into one exactly sized
// buffer by GetPacketData, which the sockets call with their encryption
// switch and session key.
//
// Scrambled fields pass through RC4 under the protocol's scrambling key
// (ProtocolKeys), the stream running on from one scrambled field to the
// next; an encrypted packet's body is padded and AES-128-CBC encrypted under
// a key made from the session key and the header (Crypt).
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
#include "platform/check.h"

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

  int32_t GetFieldCount() const { return static_cast<int32_t>(m_Values.size()); }
  // The field at |index| (0 is the verb), owned by the packet.
  const HXComValue* GetField(int32_t index) const;

 private:
  // Appends |value|, or replaces the field at |index| (-1 appends). A
  // misuse is reported as the caller's, the public operation.
  void AddValue(HXComValue&& value,
                int32_t index,
                platform::SourceLocation caller = platform::SourceLocation::current());

  // A copy of |length| bytes of |text| and a zero after them, in m_Texts.
  const char* StoreText(const char* text, size_t length);

  // The fields in order, the verb first. Kept as plain values (see
  // HXComValue): one allocation for all of them rather than one each.
  std::vector<HXComValue> m_Values;
  // The texts of the String fields, which refer into these blocks
  // (HXComValue::StringInStore). A block never moves once made; the last one
  // takes texts until it is full. One block holds the texts of a typical
  // packet, so a packet's texts cost one allocation, not one each.
  std::vector<std::unique_ptr<char[]>> m_Texts;
  size_t m_TextsUsed = 0;
  size_t m_TextsCapacity = 0;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_
