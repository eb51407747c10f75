// RVPluginPortCodec: the wire format of the plug-in's message port
// ("com.halvex.ravelo.daemon"), for both ends: the daemon decodes requests
// and encodes replies; the authorization plug-in, and any tool that stands
// in for it, encodes requests and decodes replies.
//
// A request is the function's name and then its arguments, each field
// separated from the next by a form feed (U+000C); a reply is its fields,
// each followed by a form feed, the last one too. Both are UTF-8 text
// enciphered whole with RijndaelEncrypt under the port key, so a message is
// exactly as long as its text: no padding, no length field.
//
// A form feed inside a field would shift every later field the other end
// reads, so the encoders write a blank in its place.
//
// Fields are UTF-8 text. Decoding never trusts the bytes: no data, bytes that
// are not UTF-8 once deciphered (also the sign of a wrong key) and a reply
// whose last field is not ended come back as an error, never as fields.
//
// Stateless functions: any thread.

#ifndef RAVELO_CLIENT_DAEMON_RVPLUGINPORTCODEC_H_
#define RAVELO_CLIENT_DAEMON_RVPLUGINPORTCODEC_H_

#include <string>
#include <string_view>
#include <vector>

#include "library/hx/ProtocolKeys.h"

namespace RVPluginPortCodec {

using Key = ProtocolKeys::Key;
using Fields = std::vector<std::string>;

inline constexpr char kFieldSeparator = '\f';
// What a form feed inside a field is written as.
inline constexpr char kFieldSeparatorReplacement = ' ';

enum class DecodeError {
  kNone,
  kNoData,       // the message carries no bytes
  kNotUtf8,      // the deciphered bytes are not UTF-8 (or the key is wrong)
  kUnterminated  // a reply whose text does not end with a form feed
};

struct Decoded {
  DecodeError error = DecodeError::kNone;
  Fields fields;

  bool ok() const { return error == DecodeError::kNone; }
};

// The port key of this process: the "Port Key" setting of ProtocolKeys.
const Key& PortKey();

// The whole-buffer cipher in each direction; the output is as long as the
// input.
std::string Encipher(std::string_view plain, const Key& key);
std::string Decipher(std::string_view cipher, const Key& key);

// Strict UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// The plain texts, before enciphering and after deciphering.
// JoinRequest: the fields separated by form feeds (an empty list is the
// empty text). SplitRequest: the text cut at every form feed, so a text of n
// form feeds has n + 1 fields.
std::string JoinRequest(const Fields& fields);
Fields SplitRequest(std::string_view text);
// JoinReply: each field followed by a form feed. SplitReply: the fields of a
// text that ends with a form feed (the empty text has none); false for any
// other text.
std::string JoinReply(const Fields& fields);
bool SplitReply(std::string_view text, Fields* fields);

// The enciphered messages. The decoders check, in this order: data present,
// UTF-8, and (replies) the final form feed.
std::string EncodeRequest(const Fields& fields, const Key& key = PortKey());
Decoded DecodeRequest(std::string_view data, const Key& key = PortKey());
std::string EncodeReply(const Fields& fields, const Key& key = PortKey());
Decoded DecodeReply(std::string_view data, const Key& key = PortKey());

// A short English name of |error| for log lines and tools.
const char* DecodeErrorName(DecodeError error);

}  // namespace RVPluginPortCodec

#endif  // RAVELO_CLIENT_DAEMON_RVPLUGINPORTCODEC_H_
