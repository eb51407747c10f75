// HXComRVClient::CRaveloData: the base of the server's reply records. A
// record holds the reply's status and, when the status is not 0, the
// server's message in place of its fields. Derived records read and write
// their own fields in DoDecode and DoEncode, in the order they travel.
//
// A null field inside a record refuses the whole record: decoding stops with
// an HXComException and the caller does not use the record. A status other
// than 0 is not a failure: the record keeps the status and the message and
// its fields keep their defaults.
//
// A plain value owned by its caller (a local object); one thread at a time.

#ifndef RAVELO_LIBRARY_RAVELOCOM_CRAVELODATA_H_
#define RAVELO_LIBRARY_RAVELOCOM_CRAVELODATA_H_

#include <cstdint>

#include "library/RaveloCom/RVClient.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

class HXComDecodePacket;
class HXComEncodePacket;

class HXComRVClient::CRaveloData {
 public:
  CRaveloData();
  CRaveloData(const CRaveloData& other) = default;
  CRaveloData& operator=(const CRaveloData& other) = default;
  virtual ~CRaveloData();

  // The status (a null one leaves 0), then on 0 the record's fields, else
  // the message (a null one gives the empty text).
  void Decode(HXComDecodePacket& packet);
  // The writing counterpart: the status, then the fields or the message.
  void Encode(HXComEncodePacket& packet) const;

  virtual void DoEncode(HXComEncodePacket& packet) const;
  virtual void DoDecode(HXComDecodePacket& packet);

  // 0: the fields follow; otherwise a server status code.
  int32_t mResult;
  // The server's message when mResult is not 0.
  CString mMessage;

 protected:
  // Field readers of DoDecode. Each raises HXComException naming |field|
  // when the field is null, and the packet's own exceptions when it is of
  // another type or missing.
  static int32_t ReadInteger32(HXComDecodePacket& packet, const char* field);
  static uint32_t ReadUInteger32(HXComDecodePacket& packet, const char* field);
  // True exactly when the UInt8 holds 1.
  static bool ReadFlag(HXComDecodePacket& packet, const char* field);
  static CString ReadString(HXComDecodePacket& packet, const char* field);
  static COleDateTime ReadDateTime(HXComDecodePacket& packet, const char* field);
};

#endif  // RAVELO_LIBRARY_RAVELOCOM_CRAVELODATA_H_
