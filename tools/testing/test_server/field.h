// Typed protocol fields as the test server writes them into replies and
// pushed requests, and as it records them from what it receives: the type
// code, the scrambled bit and the value, with a one-line text form that is
// also the scenario file's field syntax (README.md), so that a recorded
// request can be read, compared and pasted back into a scenario.
//
// Plain values; any thread.

#ifndef RAVELO_TOOLS_TESTING_TEST_SERVER_FIELD_H_
#define RAVELO_TOOLS_TESTING_TEST_SERVER_FIELD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXComDecodePacket;
class HXComEncodePacket;

namespace test_server {

struct Table;

struct Field {
  // A wire type code (kHXComType*, 1 to 11, or 13 for a table).
  uint32_t type_code = 0;
  bool scrambled = false;
  bool null = false;
  // Int8 to UInt32.
  int64_t integer = 0;
  // Float and Double.
  double real = 0;
  // String: the text as UTF-8. Binary: the bytes.
  std::string text;
  // DateTime: the calendar fields, local time, as they travel.
  int32_t year = 1899;
  int32_t month = 12;
  int32_t day = 30;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  // DateTime written as "now": the server's local time when it is sent.
  bool now = false;
  // TableStart.
  std::shared_ptr<Table> table;

  // The scenario syntax of the field: "int32 5", "string scrambled \"x\"",
  // "null int32", "datetime 2026-01-05 09:00:00", a table on one line as
  // "table a b; row int32 1 string \"x\"; end".
  std::string ToText() const;
  // The value alone, as a scenario's conditions compare it: the text of a
  // String, the decimal number of an integer, "YYYY-MM-DD HH:MM:SS", 0x and
  // hex digits for a Binary, "null" for a null field.
  std::string ValueText() const;

  static Field Int8(int64_t value, bool scrambled = false);
  static Field UInt8(int64_t value, bool scrambled = false);
  static Field Int32(int64_t value, bool scrambled = false);
  static Field UInt32(int64_t value, bool scrambled = false);
  static Field String(const std::string& utf8, bool scrambled = false);
  static Field DateTime(int32_t year,
                        int32_t month,
                        int32_t day,
                        int32_t hour,
                        int32_t minute,
                        int32_t second,
                        bool scrambled = false);
  static Field Null(uint32_t type_code);
};

struct Table {
  std::vector<std::string> columns;
  // Each row holds one cell per column; cells are never tables.
  std::vector<std::vector<Field>> rows;
};

bool operator==(const Field& a, const Field& b);

// "int8" ... "binary", "table"; empty for a code without a name.
std::string TypeName(uint32_t type_code);
// The code of a type name, or nullopt.
std::optional<uint32_t> TypeCodeFromName(const std::string& name);
// True for the types a packet being built can carry with a value (Int16,
// UInt16, Float and Double are only ever received).
bool CanSendValueOf(uint32_t type_code);

// A text in double quotes with \" \\ \n \r \t and \xHH for other control
// bytes; other bytes (UTF-8 included) as they are.
std::string QuoteText(const std::string& text);

// Appends |field| to |packet|. The field must be sendable (as the scenario
// parser makes sure).
void EncodeField(const Field& field, HXComEncodePacket* packet);

// Reads every field left in |packet|. Raises the packet's exceptions for a
// field it cannot read; |fields| keeps those read before it.
void DecodeRemainingFields(HXComDecodePacket* packet, std::vector<Field>* fields);

}  // namespace test_server

#endif  // RAVELO_TOOLS_TESTING_TEST_SERVER_FIELD_H_
