// The daemon's status reply as the status item reads it.
//
// The daemon answers a status request with five UTF-8 text fields, each
// followed by U+000C (form feed), the last one too:
//
//   0 time left       "01:02:03", or "Extended"
//   1 remaining       per cent of the session still to run, "0" to "100"
//   2 extended        "1" or "0"
//   3 time critical   "1" or "0"
//   4 unlimited       "1" for an administrator's or a librarian's session
//
// and with an empty reply when no session is in progress. Parts after the
// fifth are ignored. Numbers are read as leniently as the daemon's peers have
// always read them: leading blanks, a sign and the digits that follow; what
// is not a number counts as 0.
//
// Plain functions of their arguments: any thread.

#ifndef RAVELO_CLIENT_STATUSITEM_STATUSREPLY_H_
#define RAVELO_CLIENT_STATUSITEM_STATUSREPLY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace statusitem {

inline constexpr char kStatusFieldSeparator = '\x0c';
inline constexpr int kStatusFieldCount = 5;

enum class StatusReplyError {
  kNone,
  kNotUtf8,       // the bytes are not valid UTF-8
  kTooFewFields,  // fewer than five parts (the empty "no session" reply too:
                  // callers take an empty reply as idle before parsing)
};

struct StatusReply {
  std::string title;             // field 0, as it stands
  int remaining_percentage = 0;  // field 1, cut toward zero, within 0 to 100
  bool extended = false;         // field 2
  bool critical = false;         // field 3
  bool unlimited = false;        // field 4, as the drawing takes it
  // Field 4 is exactly 1: the session has no limit and the item quits.
  bool unlimited_session = false;

  bool operator==(const StatusReply&) const = default;
};

// Splits and reads |bytes|. On failure |reply| is left as it was.
StatusReplyError ParseStatusReply(std::string_view bytes, StatusReply* reply);

// The integer at the start of |text| after blanks: an optional sign and
// digits, saturating at the limits of 32 bits; 0 when there is none.
int32_t LeadingInteger(std::string_view text);

// The decimal number at the start of |text| after blanks (digits, a point,
// an exponent), independent of the process's locale; 0 when there is none.
double LeadingDecimal(std::string_view text);

// A flag field: its integer value kept as a signed 8-bit value, so "1" and
// "-1" are set, "0" and "256" are not.
bool FlagValue(std::string_view text);

bool IsValidUtf8(std::string_view bytes);

}  // namespace statusitem

#endif  // RAVELO_CLIENT_STATUSITEM_STATUSREPLY_H_
