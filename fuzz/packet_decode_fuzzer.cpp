// Arbitrary bytes from a peer, read as a protocol packet: in clear, as an
// encrypted packet to decrypt, and as a clear packet sent through the
// encryption and back. Every field is read, tables included, and every value
// converted. A finding is a crash, a sanitizer report, a hang, or a clear
// packet that does not survive encryption unchanged.
//
// The first input byte picks the mode; the rest is the packet.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "library/hx/Blob.h"
#include "library/hx/Crypt.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"

namespace {

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

void Use(const HXComValue* value) {
  value->AsInteger32();
  value->AsInteger16();
  value->AsString();
  value->AsDateTime();
}

// Reads the next field with the reader of its own type.
void ReadTyped(HXComDecodePacket& packet, uint8_t type) {
  switch (type & kHXComTypeMask) {
    case kHXComTypeInteger8: {
      int8_t v;
      packet.DecodeInteger8(&v);
      break;
    }
    case kHXComTypeUInteger8: {
      uint8_t v;
      packet.DecodeUInteger8(&v);
      break;
    }
    case kHXComTypeInteger16: {
      int16_t v;
      packet.DecodeInteger16(&v);
      break;
    }
    case kHXComTypeUInteger16: {
      uint16_t v;
      packet.DecodeUInteger16(&v);
      break;
    }
    case kHXComTypeInteger32: {
      int32_t v;
      packet.DecodeInteger32(&v);
      break;
    }
    case kHXComTypeUInteger32: {
      uint32_t v;
      packet.DecodeUInteger32(&v);
      break;
    }
    case kHXComTypeFloat: {
      float v;
      packet.DecodeFloat(&v);
      break;
    }
    case kHXComTypeDouble: {
      double v;
      packet.DecodeDouble(&v);
      break;
    }
    case kHXComTypeDateTime: {
      COleDateTime v;
      packet.DecodeDateTime(&v);
      break;
    }
    case kHXComTypeString: {
      CString v;
      packet.DecodeString(&v);
      break;
    }
    case kHXComTypeBinary: {
      HXBlob v;
      packet.DecodeBinary(&v);
      break;
    }
    default: {
      // Any other type asked for as an Int32: a mismatch or a refusal.
      int32_t v;
      packet.DecodeInteger32(&v);
      break;
    }
  }
}

void ReadPacket(const HXBlob& bytes) {
  HXComDecodePacket packet(bytes);
  packet.GetVerbName();
  uint8_t type = 0;
  if (packet.PeekField(&type) && (type & kHXComTypeMask) == kHXComTypeInteger8) {
    packet.DecodeResponseStatus();
    if (packet.IsErrorResponse()) {
      packet.GetErrorReason();
    }
  }
  uint32_t n = 0;
  while (packet.PeekField(&type)) {
    if ((type & kHXComTypeMask) == kHXComTypeTableStart) {
      std::unique_ptr<HXComTable> table = packet.DecodeTable();
      // Rows without columns carry no bytes, so their count is not bounded
      // by the packet; there is nothing in them to read.
      if (table->GetNumColumns() == 0) {
        continue;
      }
      const CString first = table->GetColumnName(0);
      while (table->GetRow()) {
        for (uint32_t c = 0; c < table->GetNumColumns(); ++c) {
          Use(table->ColumnByIndex(static_cast<int32_t>(c)));
        }
        Use(table->ColumnByName(first));
      }
    } else if (++n % 2 == 0) {
      ReadTyped(packet, type);
    } else {
      std::unique_ptr<HXComValue> value = packet.DecodeValue();
      Use(value.get());
    }
  }
}

// |clear| as the sender would encrypt it: length field set, padded, body
// encrypted under the packet key.
HXBlob Encrypt(const uint8_t* clear, uint32_t size) {
  const uint32_t padding = static_cast<uint32_t>(CalcPaddingLength(static_cast<int>(size % 16)));
  const uint32_t total = 13 + size + padding;
  HXBlob blob(total);
  uint8_t* out = blob.GetBuffer(total);
  memcpy(out, "HXCOM", 5);
  for (int i = 0; i < 4; ++i) {
    out[5 + i] = static_cast<uint8_t>(total >> (8 * i));
  }
  memcpy(out + 9, clear + 9, 4);
  memcpy(out + 13, clear + 13, size);
  FillPadding(out + 13 + size, static_cast<int>(padding));
  Crypt crypt(kSessionKey, out + 5);
  crypt.Encrypt(out + 13, out + 13, total - 13);
  blob.SetSize(total);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) {
    return 0;
  }
  const uint8_t mode = data[0] % 3;
  const uint8_t* packet = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  try {
    if (mode == 0) {
      ReadPacket(HXBlob(packet, length));
    } else if (mode == 1) {
      HXBlob bytes(packet, length);
      HXComDecodePacket::DecryptPacket(&bytes, kSessionKey);
      ReadPacket(bytes);
    } else if (length >= 13) {
      const uint32_t body = length - 13;
      HXBlob bytes = Encrypt(packet, body);
      HXComDecodePacket::DecryptPacket(&bytes, kSessionKey);
      // What comes out is the clear packet with its own length.
      const uint8_t* out = bytes.GetData();
      const uint32_t header = static_cast<uint32_t>(out[5]) | (static_cast<uint32_t>(out[6]) << 8) |
                              (static_cast<uint32_t>(out[7]) << 16) |
                              (static_cast<uint32_t>(out[8]) << 24);
      if (bytes.GetSize() != length || header != length ||
          memcmp(out + 9, packet + 9, length - 9) != 0) {
        fprintf(stderr, "encryption round trip changed the packet\n");
        abort();
      }
      ReadPacket(bytes);
    }
  } catch (const HXComException&) {
    // A refused packet: what the sockets see and handle.
  }
  return 0;
}
