// HXComPacket: one message of the system's TCP protocol (towards the
// management server, from it, and towards the database server): a 13-byte
// header ("HXCOM", the total length and the message id, little-endian) and a
// body of typed fields whose first is the verb. HXComEncodePacket builds one
// for sending; HXComDecodePacket reads a received one.
//
// A packet belongs to the thread that made it. The only shared state is the
// process-wide message-id counter, which any thread may advance.

#ifndef RAVELO_LIBRARY_HXCOM_HXCOMPACKET_H_
#define RAVELO_LIBRARY_HXCOM_HXCOMPACKET_H_

#include <cstdint>

#include "library/mfc/CString.h"

// The wire header.
constexpr uint32_t kHXComHeaderSize = 13;
constexpr char kHXComMagic[] = "HXCOM";  // 5 bytes on the wire, no zero
constexpr uint32_t kHXComMagicSize = 5;
constexpr uint32_t kHXComLengthOffset = 5;
constexpr uint32_t kHXComMessageIdOffset = 9;
// The session key of an encrypted connection.
constexpr uint32_t kHXComSessionKeySize = 16;

// The status of a reply (an Int8 after the verb).
constexpr int8_t kHXComStatusSuccess = 'S';
constexpr int8_t kHXComStatusError = 'E';

class HXComPacket {
 public:
  virtual ~HXComPacket();
  HXComPacket(const HXComPacket&) = delete;
  HXComPacket& operator=(const HXComPacket&) = delete;

  // The verb, the packet's first field, borrowed while the packet lives.
  virtual const CString& GetVerbName() const = 0;
  uint32_t GetMessageId() const { return m_MessageId; }
  bool IsComplete() const { return m_Complete; }
  bool IsEncoding() const { return m_Encoding; }

  // The next value of the process-wide message-id counter: 1 first, then on
  // by one (wrapping at 2^32). Any thread.
  static uint32_t NextMessageId();

 protected:
  HXComPacket(bool encoding, uint32_t messageId);

  bool m_Encoding;
  bool m_Complete;
  uint32_t m_MessageId;
};

#endif  // RAVELO_LIBRARY_HXCOM_HXCOMPACKET_H_
