// HXComValue and its subclasses: one typed field of a protocol packet. A
// packet being built keeps its fields as values and writes them in order with
// EncodePacketData; a received table hands its cells out as values, which the
// readers of the server's records turn into numbers, texts and dates with the
// conversions (none of which raises).
//
// A value is owned by the packet or table that holds it and belongs to the
// thread that owns that packet.
//
// The type byte is kept exactly as it goes on the wire: the type code in bits
// 0 to 5, kHXComScrambledFlag, kHXComNullFlag. Values made by a decoding
// packet never carry the scrambled flag (their payload is already clear).

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMVALUE_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMVALUE_H_

#include <cstdint>
#include <new>

#include "library/hx/Blob.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComRC4;

// Field type codes.
constexpr uint32_t kHXComTypePlaceholder = 0;
constexpr uint32_t kHXComTypeInteger8 = 1;
constexpr uint32_t kHXComTypeUInteger8 = 2;
constexpr uint32_t kHXComTypeInteger16 = 3;
constexpr uint32_t kHXComTypeUInteger16 = 4;
constexpr uint32_t kHXComTypeInteger32 = 5;
constexpr uint32_t kHXComTypeUInteger32 = 6;
constexpr uint32_t kHXComTypeFloat = 7;
constexpr uint32_t kHXComTypeDouble = 8;
constexpr uint32_t kHXComTypeDateTime = 9;
constexpr uint32_t kHXComTypeString = 10;
constexpr uint32_t kHXComTypeBinary = 11;
// A 4-byte field without a value class; received ones are refused.
constexpr uint32_t kHXComTypeReserved = 12;
constexpr uint32_t kHXComTypeTableStart = 13;

// Parts of the type byte.
constexpr uint8_t kHXComTypeMask = 0x3F;
constexpr uint8_t kHXComScrambledFlag = 0x40;
constexpr uint8_t kHXComNullFlag = 0x80;

// The subclasses only construct: every value's behaviour, its release
// included, is the base's, so a value may be kept as a plain HXComValue (a
// packet keeps its fields that way, in one allocation). Moving a value leaves
// the source a null placeholder.
class HXComValue {
 public:
  // The placeholder of HXComEncodePacket::MarkField: a null field of code 0.
  HXComValue();
  // A null field of |typeCode| (0 to 63).
  explicit HXComValue(uint32_t typeCode);
  // Moving and destroying are inline: a packet being built moves every field
  // it is given into its vector and destroys the emptied original, and only
  // texts and blobs have anything to hand over or free.
  HXComValue(HXComValue&& other) noexcept
      : m_Type(other.m_Type),
        m_Length(other.m_Length),
        m_Value(other.m_Value),
        m_OwnsText(other.m_OwnsText) {
    if (HoldsBlob()) {
      TakeBlob(&other);
    }
    // What the payload held is this value's now.
    other.m_Type = kHXComNullFlag;
  }
  HXComValue& operator=(HXComValue&& other) noexcept;
  virtual ~HXComValue() {
    if (HoldsText() || HoldsBlob()) {
      Release();
    }
  }
  HXComValue(const HXComValue&) = delete;
  HXComValue& operator=(const HXComValue&) = delete;

  // A String field of the |length| bytes at |text|, which the value does not
  // own: the caller keeps them, and a zero byte after them, unchanged for the
  // value's whole life. A packet being built writes such a value into its
  // body at once, so a text costs no copy of its own. |text| must not be
  // null and must hold no zero byte within |length|.
  static HXComValue StringInStore(const char* text, uint32_t length, bool scrambled);

  uint8_t GetType() const { return m_Type; }
  uint32_t GetTypeCode() const { return m_Type & kHXComTypeMask; }
  bool IsNull() const { return (m_Type & kHXComNullFlag) != 0; }
  bool IsScrambled() const { return (m_Type & kHXComScrambledFlag) != 0; }

  // Null: 0. Integers: the value. Float, Double: truncated toward zero, held
  // to the 32-bit range (NaN gives 0). String: strtol of the text, base 10,
  // cut to 32 bits. Anything else: 0.
  int32_t AsInteger32() const;
  // The low 16 bits, read as signed, of the integer, of the truncated Float or
  // Double (as AsInteger32 truncates it) or of strtol of a String; null and
  // every other type give 0.
  int16_t AsInteger16() const;
  // Null: empty. Signed integers "%ld", unsigned "%lu", Float and Double "%f",
  // String the text, Binary the bytes up to the first zero (ISO Latin-1);
  // anything else empty.
  CString AsString() const;
  // A non-null DateTime: its fields as a local date (not checked). Anything
  // else: the base date 1899-12-30 00:00:00.
  COleDateTime AsDateTime() const;

  // The bytes EncodePacketData writes: 1 for a null value.
  uint32_t GetEncodeLength() const;
  // Writes the type byte and the payload (little-endian) at |output|, which
  // has room for GetEncodeLength() bytes. A scrambled value's payload passes
  // through |scrambler| (for String and Binary only the bytes after the
  // length word); a null |scrambler| leaves it clear, for a packet that
  // scrambles its whole body later (see ScrambledPart). Returns
  // GetEncodeLength().
  uint32_t EncodePacketData(uint8_t* output, HXComRC4* scrambler) const;

  // Of a field EncodePacketData wrote at |field|: the bytes a scrambler runs
  // over, from |*begin| (counted from the type byte) on; 0 for a null field.
  static uint32_t ScrambledPart(const uint8_t* field, uint32_t* begin);
  // The value of a field EncodePacketData wrote, in clear, at |field|, with
  // its type byte as it stands (the scrambled flag included). Only for
  // fields this process wrote: nothing is checked.
  static HXComValue FromEncoded(const uint8_t* field);

 protected:
  // A non-null value of |typeCode|, the payload set by the subclass.
  HXComValue(uint32_t typeCode, bool scrambled);

  bool HoldsText() const {
    return (m_Type & (kHXComTypeMask | kHXComNullFlag)) == kHXComTypeString;
  }
  bool HoldsBlob() const {
    return (m_Type & (kHXComTypeMask | kHXComNullFlag)) == kHXComTypeBinary;
  }
  HXBlob& Blob() { return *std::launder(reinterpret_cast<HXBlob*>(m_Value.blob)); }
  const HXBlob& Blob() const {
    return *std::launder(reinterpret_cast<const HXBlob*>(m_Value.blob));
  }
  // Frees the text or blob, leaving a null placeholder.
  void Release();
  // Makes |other|'s blob handle this value's, whose payload bytes were just
  // copied from |other|'s.
  void TakeBlob(HXComValue* other);

  struct DateFields {
    int16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t zero;
  };

  // The 8-byte payload slot. 8- and 16-bit integers are kept widened (signed
  // kinds sign-extended, unsigned kinds zero-extended).
  union Payload {
    int32_t integer;
    float single;
    double real;
    const char* text;                  // String: NUL-terminated, see m_OwnsText
    alignas(8) unsigned char blob[8];  // HXComBinary: an HXBlob handle
    DateFields date;
    uint32_t count;  // HXComTableStart
  };

  uint8_t m_Type;
  // The text's length (HXComString), so encoding never counts it again.
  uint32_t m_Length;
  Payload m_Value;
  // Whether the text (a String's payload) is this value's to free: false for
  // a text in its packet's store (StringInStore). Kept apart from m_Type: a
  // move reading the two as one word right after the constructor wrote them
  // one by one stalls.
  bool m_OwnsText;
};

class HXComInteger8 : public HXComValue {
 public:
  explicit HXComInteger8(int8_t value, bool scrambled = false);
  ~HXComInteger8() override = default;
};

class HXComUInteger8 : public HXComValue {
 public:
  explicit HXComUInteger8(uint8_t value, bool scrambled = false);
  ~HXComUInteger8() override = default;
};

class HXComInteger16 : public HXComValue {
 public:
  explicit HXComInteger16(int16_t value, bool scrambled = false);
  ~HXComInteger16() override = default;
};

class HXComUInteger16 : public HXComValue {
 public:
  explicit HXComUInteger16(uint16_t value, bool scrambled = false);
  ~HXComUInteger16() override = default;
};

class HXComInteger32 : public HXComValue {
 public:
  explicit HXComInteger32(int32_t value, bool scrambled = false);
  ~HXComInteger32() override = default;
};

class HXComUInteger32 : public HXComValue {
 public:
  explicit HXComUInteger32(uint32_t value, bool scrambled = false);
  ~HXComUInteger32() override = default;
};

class HXComFloat : public HXComValue {
 public:
  explicit HXComFloat(float value, bool scrambled = false);
  ~HXComFloat() override = default;
};

class HXComDouble : public HXComValue {
 public:
  explicit HXComDouble(double value, bool scrambled = false);
  ~HXComDouble() override = default;
};

class HXComDateTime : public HXComValue {
 public:
  // The date's local calendar fields; the year is kept in 16 bits.
  explicit HXComDateTime(const COleDateTime& date, bool scrambled = false);
  // Fields as received, kept as they are.
  HXComDateTime(int16_t year,
                uint8_t month,
                uint8_t day,
                uint8_t hour,
                uint8_t minute,
                uint8_t second,
                bool scrambled = false);
  ~HXComDateTime() override = default;
};

class HXComString : public HXComValue {
 public:
  // An own copy of |text|, which must not be null (send an absent text as a
  // null field).
  explicit HXComString(const char* text, bool scrambled = false);
  // An own copy of the |length| bytes at |text| up to the first zero among
  // them; |text| may be null when |length| is 0.
  HXComString(const char* text, uint32_t length, bool scrambled);
  ~HXComString() override = default;

  const char* GetText() const { return m_Value.text; }
};

class HXComBinary : public HXComValue {
 public:
  // Shares |blob|'s bytes.
  explicit HXComBinary(const HXBlob& blob, bool scrambled = false);
  // A copy of |length| bytes; |data| may be null when |length| is 0.
  HXComBinary(uint32_t length, const void* data, bool scrambled = false);
  ~HXComBinary() override = default;

  const HXBlob& GetBlob() const { return Blob(); }
};

// The head of a table field: its number of columns. Never scrambled.
class HXComTableStart : public HXComValue {
 public:
  explicit HXComTableStart(uint32_t columns);
  ~HXComTableStart() override = default;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMVALUE_H_
