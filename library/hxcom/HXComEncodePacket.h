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
// Owned by its maker; one thread at a time, GetVerbName included. Misuse (a
// null text, an index that is not there) stops the process with an
// assertion.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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
  // The same bytes, for a caller that only sends them: a body that has
  // outgrown the packet is scrambled and encrypted where it lies, behind
  // room kept for the header, and handed out without a copy; a small one is
  // copied as GetPacketData does. The packet is spent: it may then only be
  // destroyed.
  HXBlob TakePacketData(bool encrypt, const uint8_t* sessionKey) &&;

  // Made from the verb field when first asked for: most packets are sent
  // without their verb ever being read back as a text.
  const CString& GetVerbName() const override;
  // The verb as given, borrowed until the next field is encoded.
  const char* GetVerb() const { return reinterpret_cast<const char*>(m_Body.data()) + kVerbOffset; }

  int32_t GetFieldCount() const { return static_cast<int32_t>(m_FieldOffsets.size()); }
  // The field at |index| (0 is the verb), read back from the body in clear,
  // with its type byte's scrambled flag.
  std::unique_ptr<HXComValue> GetField(int32_t index) const;

 private:
  // Items kept in the packet itself until they outgrow |kInline|, then on
  // the heap: eight times the inline room at first, four times as much at
  // each later growth, so that a packet of 100 KiB (a reservation list, a
  // prompts table) moves its fields three times, not six. Packets are made
  // for every exchange, and a typical one never needs the heap.
  template <typename T, size_t kInline>
  class InlineStore {
   public:
    InlineStore() = default;
    InlineStore(const InlineStore&) = delete;
    InlineStore& operator=(const InlineStore&) = delete;

    T* data() { return mData; }
    const T* data() const { return mData; }
    size_t size() const { return mSize; }
    bool HasRoomFor(size_t count) const { return count <= mCapacity - mSize; }
    // Room for |count| more items at the end, their place returned and the
    // size already counting them.
    T* Add(size_t count) {
      if (!HasRoomFor(count)) {
        Grow(count);
      }
      T* at = mData + mSize;
      mSize += count;
      return at;
    }
    // Cuts the size back; the capacity stays.
    void Shrink(size_t count) { mSize -= count; }

   private:
    void Grow(size_t count) {
      RAVELO_CHECK(count <= SIZE_MAX / 2 / sizeof(T) - mSize);
      const size_t factor = mHeap ? 4 : 8;
      const size_t grown_capacity =
          mCapacity <= SIZE_MAX / 2 / sizeof(T) / factor ? mCapacity * factor : 0;
      const size_t capacity = std::max(grown_capacity, mSize + count);
      auto grown = std::make_unique_for_overwrite<T[]>(capacity);
      std::copy(mData, mData + mSize, grown.get());
      mHeap = std::move(grown);
      mData = mHeap.get();
      mCapacity = capacity;
    }

    T mInline[kInline];
    std::unique_ptr<T[]> mHeap;
    T* mData = mInline;
    size_t mSize = 0;
    size_t mCapacity = kInline;
  };

  // The body: kept in the packet itself until it outgrows |kInline| bytes,
  // then in a blob that keeps room for the header before it and for the
  // padding after it, so that the wire form can be made in place
  // (TakePacketData). Grows as InlineStore does.
  template <size_t kInline>
  class BodyStore {
   public:
    BodyStore() = default;
    BodyStore(const BodyStore&) = delete;
    BodyStore& operator=(const BodyStore&) = delete;

    uint8_t* data() { return mData; }
    const uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }
    bool HasRoomFor(size_t count) const { return count <= mCapacity - mSize; }
    uint8_t* Add(size_t count) {
      if (!HasRoomFor(count)) {
        Grow(count);
      }
      uint8_t* at = mData + mSize;
      mSize += count;
      return at;
    }
    void Shrink(size_t count) { mSize -= count; }
    // The blob holding the header's room, the body and the padding's room;
    // empty while the body is inline. The store is empty afterwards.
    HXBlob TakeHeap() {
      HXBlob heap = mHeap ? std::move(*mHeap) : HXBlob();
      mHeap.reset();
      mData = mInline;
      mSize = 0;
      mCapacity = kInline;
      return heap;
    }
    bool OnHeap() const { return mData != mInline; }

   private:
    void Grow(size_t count);

    uint8_t mInline[kInline];
    // Made at the first growth: a packet that stays inline never touches a
    // blob.
    std::optional<HXBlob> mHeap;
    uint8_t* mData = mInline;
    size_t mSize = 0;
    size_t mCapacity = kInline;
  };

  // Enough for a typical request or reply: replies run to some 30 fields and
  // 1 KiB.
  static constexpr size_t kInlineBodyBytes = 2048;
  static constexpr size_t kInlineFieldCount = 32;
  // Where the verb's text starts in the body: after its type byte and its
  // length word.
  static constexpr size_t kVerbOffset = 5;

  // Room for a field of |type| with |payloadLength| bytes after the type
  // byte, as the last field or in place of the field at |index| (-1
  // appends); writes the type byte and returns where the payload goes. A
  // misuse is reported as the caller's, the public operation.
  uint8_t* PlaceField(uint8_t type,
                      size_t payloadLength,
                      int32_t index,
                      platform::SourceLocation caller = platform::SourceLocation::current()) {
    // Appending a field that fits, the common case, stays inline.
    if (index == -1 && m_Body.HasRoomFor(payloadLength + 1) && m_Body.size() < UINT32_MAX &&
        m_FieldOffsets.HasRoomFor(1)) {
      m_AnyScrambled = m_AnyScrambled || (type & kHXComScrambledFlag) != 0;
      *m_FieldOffsets.Add(1) = static_cast<uint32_t>(m_Body.size());
      uint8_t* field = m_Body.Add(1 + payloadLength);
      field[0] = type;
      return field + 1;
    }
    return PlaceFieldSlowly(type, payloadLength, index, caller);
  }
  // PlaceField for a replacement, a field that needs more room, or a misuse.
  uint8_t* PlaceFieldSlowly(uint8_t type,
                            size_t payloadLength,
                            int32_t index,
                            platform::SourceLocation caller);
  // Writes |value| as PlaceField places a field.
  void AddValue(const HXComValue& value,
                int32_t index,
                platform::SourceLocation caller = platform::SourceLocation::current());

  // Scrambles the fields of the body at |body| and encrypts it, its padding
  // written behind it: |out|, the whole wire form of |length| bytes, starts
  // with its header.
  void FinishWire(uint8_t* out,
                  uint32_t length,
                  uint32_t padding,
                  bool encrypt,
                  const uint8_t* sessionKey) const;
  // The wire form's length and padding; raises when it would not fit.
  uint32_t WireLength(bool encrypt, uint32_t* padding) const;

  // The fields' wire forms, back to back, in clear.
  BodyStore<kInlineBodyBytes> m_Body;
  // Where each field starts in m_Body.
  InlineStore<uint32_t, kInlineFieldCount> m_FieldOffsets;
  // Whether any field is scrambled: a packet without one skips the
  // scrambling pass.
  bool m_AnyScrambled = false;
  // GetVerbName's text, empty until it is first asked for (a verb is never
  // empty).
  mutable CString m_VerbName;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMENCODEPACKET_H_
