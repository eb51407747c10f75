/*
 * Converts protocol fields between the hxcom packet classes and the Field values the test server
 * records and sends, and gives each Field its one-line text form. Decoding runs
 * DecodeRemainingFields, then DecodeOneField per field, with FieldFromValue for the cells of a
 * decoded table. Encoding goes through EncodeField, which recurses into table cells. kTypeNames is
 * shared by TypeName and TypeCodeFromName, so names print and parse alike. ValueText is cut from
 * ToText, and operator== compares by ToText.
 */
#include "tools/testing/test_server/field.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "library/hx/Blob.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/COleDateTime.h"
#include "library/mfc/CString.h"

namespace test_server {

namespace {

struct TypeNameEntry {
  uint32_t code;
  const char* name;
};

// Codes absent from this table print as "code" followed by the number.
constexpr TypeNameEntry kTypeNames[] = {
    {kHXComTypeInteger8, "int8"},     {kHXComTypeUInteger8, "uint8"},
    {kHXComTypeInteger16, "int16"},   {kHXComTypeUInteger16, "uint16"},
    {kHXComTypeInteger32, "int32"},   {kHXComTypeUInteger32, "uint32"},
    {kHXComTypeFloat, "float"},       {kHXComTypeDouble, "double"},
    {kHXComTypeDateTime, "datetime"}, {kHXComTypeString, "string"},
    {kHXComTypeBinary, "binary"},     {kHXComTypeTableStart, "table"},
};

// Accepts letters, digits, '_', '.' and '-' only; an empty word is not bare, so Name quotes it.
bool IsBareWord(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// A column name with a space, such as "a b", is quoted so that it stays one token on the table's
// text line.
std::string Name(const std::string& text) {
  return IsBareWord(text) ? text : QuoteText(text);
}

// Writes two lowercase hex digits per byte, high half first: bytes 0x01 and 0xff give "0x01ff",
// and no bytes give "0x" alone.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex = "0x";
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Seventeen significant digits tell any two different doubles apart, so operator== stays exact for
// real fields.
std::string FormatReal(double value) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

void SetDate(const COleDateTime& date, Field* field) {
  field->year = date.GetYear();
  field->month = date.GetMonth();
  field->day = date.GetDay();
  field->hour = date.GetHour();
  field->minute = date.GetMinute();
  field->second = date.GetSecond();
}

// Decoded strings and column names pass through here, so they reach Field::text as UTF-8;
// EncodeField converts back with CString::FromUtf8.
std::string LatinToUtf8(const CString& text) {
  return text.ToUtf8();
}

// A table cell as the reading table hands it out (cells carry no scrambled
// bit once read).
Field FieldFromValue(const HXComValue& value) {
  Field field;
  field.type_code = value.GetTypeCode();
  field.null = value.IsNull();
  if (field.null) {
    return field;
  }
  switch (field.type_code) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
    case kHXComTypeInteger16:
    case kHXComTypeUInteger16:
    case kHXComTypeInteger32:
      field.integer = value.AsInteger32();
      break;
    case kHXComTypeUInteger32:
      // Read through the signed accessor and then cast, so a value returned as -1 becomes
      // 4294967295.
      field.integer = static_cast<uint32_t>(value.AsInteger32());
      break;
    case kHXComTypeFloat:
    case kHXComTypeDouble:
      // Reals are read back from the value's text with strtod; text with no number in front gives
      // 0.
      field.real = strtod(value.AsString().c_str(), nullptr);
      break;
    case kHXComTypeDateTime:
      SetDate(value.AsDateTime(), &field);
      break;
    case kHXComTypeString:
      field.text = LatinToUtf8(value.AsString());
      break;
    case kHXComTypeBinary:
      // Only a value that is an HXComBinary object yields bytes; any other leaves text empty.
      if (const auto* binary = dynamic_cast<const HXComBinary*>(&value)) {
        const HXBlob& blob = binary->GetBlob();
        field.text.assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
      }
      break;
    default:
      break;
  }
  return field;
}

// Splits the type byte into the code under kHXComTypeMask and two flags. The scrambled flag is
// kept even on a null field. Each integer is read at its own width and then widened, so an Int8 of
// -1 stays -1 and an all-ones UInt32 gives 4294967295.
Field DecodeOneField(HXComDecodePacket* packet, uint8_t type) {
  Field field;
  field.type_code = type & kHXComTypeMask;
  field.scrambled = (type & kHXComScrambledFlag) != 0;
  if ((type & kHXComNullFlag) != 0) {
    // Reads the type byte alone, whatever the code.
    packet->DecodeValue();
    field.null = true;
    return field;
  }
  switch (field.type_code) {
    case kHXComTypeInteger8: {
      int8_t v = 0;
      packet->DecodeInteger8(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeUInteger8: {
      uint8_t v = 0;
      packet->DecodeUInteger8(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeInteger16: {
      int16_t v = 0;
      packet->DecodeInteger16(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeUInteger16: {
      uint16_t v = 0;
      packet->DecodeUInteger16(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeInteger32: {
      int32_t v = 0;
      packet->DecodeInteger32(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeUInteger32: {
      uint32_t v = 0;
      packet->DecodeUInteger32(&v);
      field.integer = v;
      break;
    }
    case kHXComTypeFloat: {
      float v = 0;
      packet->DecodeFloat(&v);
      field.real = v;
      break;
    }
    case kHXComTypeDouble: {
      double v = 0;
      packet->DecodeDouble(&v);
      field.real = v;
      break;
    }
    case kHXComTypeDateTime: {
      COleDateTime v;
      packet->DecodeDateTime(&v);
      SetDate(v, &field);
      break;
    }
    case kHXComTypeString: {
      CString v;
      packet->DecodeString(&v);
      field.text = LatinToUtf8(v);
      break;
    }
    case kHXComTypeBinary: {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      packet->DecodeBinary(&data, &length);
      field.text.assign(reinterpret_cast<const char*>(data), length);
      break;
    }
    case kHXComTypeTableStart: {
      // Decodes the whole table first, then copies the column names and then the rows; GetRow is
      // called once before each row's cells are read by column index.
      std::unique_ptr<HXComTable> table = packet->DecodeTable();
      field.table = std::make_shared<Table>();
      for (uint32_t c = 0; c < table->GetNumColumns(); ++c) {
        field.table->columns.push_back(LatinToUtf8(table->GetColumnName(c)));
      }
      for (uint32_t r = 0; r < table->GetNumRows(); ++r) {
        table->GetRow();
        std::vector<Field> row;
        for (uint32_t c = 0; c < table->GetNumColumns(); ++c) {
          row.push_back(FieldFromValue(*table->ColumnByIndex(static_cast<int32_t>(c))));
        }
        field.table->rows.push_back(std::move(row));
      }
      break;
    }
    default:
      // Codes without a reader: the packet refuses them with its own
      // exception.
      packet->DecodeValue();
      break;
  }
  return field;
}

}  // namespace

// An unnamed code gives "code" and its decimal number, which TypeCodeFromName reads back when the
// code is at most kHXComTypeMask.
std::string TypeName(uint32_t type_code) {
  for (const TypeNameEntry& entry : kTypeNames) {
    if (entry.code == type_code) {
      return entry.name;
    }
  }
  return "code" + std::to_string(type_code);
}

std::optional<uint32_t> TypeCodeFromName(const std::string& name) {
  for (const TypeNameEntry& entry : kTypeNames) {
    if (name == entry.name) {
      return entry.code;
    }
  }
  // Only one or two digits after "code" are read.
  if (name.size() > 4 && name.size() <= 6 && name.compare(0, 4, "code") == 0) {
    uint32_t code = 0;
    for (size_t i = 4; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        return std::nullopt;
      }
      code = code * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (code <= kHXComTypeMask) {
      return code;
    }
  }
  return std::nullopt;
}

// This list matches the cases of EncodeField's switch, so the two must change together.
bool CanSendValueOf(uint32_t type_code) {
  switch (type_code) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
    case kHXComTypeInteger32:
    case kHXComTypeUInteger32:
    case kHXComTypeDateTime:
    case kHXComTypeString:
    case kHXComTypeBinary:
    case kHXComTypeTableStart:
      return true;
    default:
      return false;
  }
}

std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes and DEL become \x and two hex digits, so byte 0x1b gives "\x1b".
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole.
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          snprintf(buffer, sizeof(buffer), "\\x%02x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The scrambled mark follows the type name. A null field prints as "null" and the name, with no
// mark.
std::string Field::ToText() const {
  if (null) {
    return "null " + TypeName(type_code);
  }
  std::string out = TypeName(type_code);
  if (scrambled) {
    out += " scrambled";
  }
  out += ' ';
  switch (type_code) {
    case kHXComTypeInteger8:
    case kHXComTypeUInteger8:
    case kHXComTypeInteger16:
    case kHXComTypeUInteger16:
    case kHXComTypeInteger32:
    case kHXComTypeUInteger32:
      out += std::to_string(integer);
      break;
    case kHXComTypeFloat:
    case kHXComTypeDouble:
      out += FormatReal(real);
      break;
    case kHXComTypeDateTime:
      // Prints "now" because the time is only taken when EncodeField sends the field.
      if (now) {
        out += "now";
      } else {
        char buffer[64];
        // Each part is zero-padded, four digits for the year and two for the rest, so month 1
        // prints as 01.
        snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                 minute, second);
        out += buffer;
      }
      break;
    case kHXComTypeString:
      out += QuoteText(text);
      break;
    case kHXComTypeBinary:
      out += Hex(text);
      break;
    case kHXComTypeTableStart:
      // Drops the space after the type name, since each column name brings its own. With no table,
      // or an empty one, the text is "table; end".
      out.pop_back();
      if (table) {
        for (const std::string& column : table->columns) {
          out += ' ' + Name(column);
        }
        for (const std::vector<Field>& row : table->rows) {
          out += "; row";
          for (const Field& cell : row) {
            out += ' ' + cell.ToText();
          }
        }
      }
      out += "; end";
      break;
    default:
      // A code with no value case prints its name alone, plus the mark if set.
      out.pop_back();
      break;
  }
  return out;
}

// A string gives its raw text without quotes. A table gives its whole ToText, having no value
// apart from it.
std::string Field::ValueText() const {
  if (null) {
    return "null";
  }
  switch (type_code) {
    case kHXComTypeString:
      return text;
    case kHXComTypeTableStart:
      return ToText();
    default: {
      // The text form after the type name and the scrambled mark.
      const std::string full = ToText();
      const std::string head = TypeName(type_code) + (scrambled ? " scrambled " : " ");
      // Cuts the head off ToText: Int32(5, true) prints "int32 scrambled 5", and removing "int32
      // scrambled " leaves "5".
      return full.compare(0, head.size(), head) == 0 ? full.substr(head.size()) : full;
    }
  }
}

// The base of the integer factories: UInt8, Int32 and UInt32 copy it and change only type_code. No
// range check is made here; EncodeField narrows the value on sending.
Field Field::Int8(int64_t value, bool scrambled) {
  Field field;
  field.type_code = kHXComTypeInteger8;
  field.integer = value;
  field.scrambled = scrambled;
  return field;
}

Field Field::UInt8(int64_t value, bool scrambled) {
  Field field = Int8(value, scrambled);
  field.type_code = kHXComTypeUInteger8;
  return field;
}

Field Field::Int32(int64_t value, bool scrambled) {
  Field field = Int8(value, scrambled);
  field.type_code = kHXComTypeInteger32;
  return field;
}

Field Field::UInt32(int64_t value, bool scrambled) {
  Field field = Int8(value, scrambled);
  field.type_code = kHXComTypeUInteger32;
  return field;
}

Field Field::String(const std::string& utf8, bool scrambled) {
  Field field;
  field.type_code = kHXComTypeString;
  field.text = utf8;
  field.scrambled = scrambled;
  return field;
}

Field Field::DateTime(int32_t year,
                      int32_t month,
                      int32_t day,
                      int32_t hour,
                      int32_t minute,
                      int32_t second,
                      bool scrambled) {
  Field field;
  field.type_code = kHXComTypeDateTime;
  field.year = year;
  field.month = month;
  field.day = day;
  field.hour = hour;
  field.minute = minute;
  field.second = second;
  field.scrambled = scrambled;
  return field;
}

Field Field::Null(uint32_t type_code) {
  Field field;
  field.type_code = type_code;
  field.null = true;
  return field;
}

// Equality goes by text form, so members ToText leaves out play no part: integer on a string
// field, scrambled on a null, and the calendar fields of a "now" date.
bool operator==(const Field& a, const Field& b) {
  return a.ToText() == b.ToText();
}

void EncodeField(const Field& field, HXComEncodePacket* packet) {
  if (field.null) {
    // A null carries only its type code; the scrambled bit is not sent.
    packet->EncodeNull(field.type_code);
    return;
  }
  switch (field.type_code) {
    case kHXComTypeInteger8:
      packet->EncodeInteger8(static_cast<int8_t>(field.integer), field.scrambled);
      break;
    case kHXComTypeUInteger8:
      // The cast narrows the value, so a UInt8 field holding 300 is sent as 44.
      packet->EncodeUInteger8(static_cast<uint8_t>(field.integer), field.scrambled);
      break;
    case kHXComTypeInteger32:
      packet->EncodeInteger32(static_cast<int32_t>(field.integer), field.scrambled);
      break;
    case kHXComTypeUInteger32:
      packet->EncodeUInteger32(static_cast<uint32_t>(field.integer), field.scrambled);
      break;
    case kHXComTypeDateTime: {
      // The clock is read at each call, so one Field sent twice can carry two different times.
      const COleDateTime date = field.now ? COleDateTime::GetCurrentTime()
                                          : COleDateTime(field.year, field.month, field.day,
                                                         field.hour, field.minute, field.second);
      packet->EncodeDateTime(date, field.scrambled);
      break;
    }
    case kHXComTypeString:
      packet->EncodeString(CString::FromUtf8(field.text).c_str(), field.scrambled);
      break;
    case kHXComTypeBinary:
      packet->EncodeBinary(HXBlob(field.text.data(), static_cast<uint32_t>(field.text.size())),
                           field.scrambled);
      break;
    case kHXComTypeTableStart: {
      const Table empty;
      // A field with no table pointer is sent as a table with no columns and no rows.
      const Table& table = field.table ? *field.table : empty;
      // Sends the column count through EncodeTable, then the row count as a UInt32, then the
      // names, then the cells row by row, each cell encoded by this same function.
      packet->EncodeTable(static_cast<uint32_t>(table.columns.size()));
      packet->EncodeUInteger32(static_cast<uint32_t>(table.rows.size()));
      for (const std::string& column : table.columns) {
        packet->EncodeString(CString::FromUtf8(column).c_str());
      }
      for (const std::vector<Field>& row : table.rows) {
        for (const Field& cell : row) {
          EncodeField(cell, packet);
        }
      }
      break;
    }
    default:
      // The parser admits no other type with a value; send what the peer
      // would make of an absent value rather than nothing at all.
      packet->EncodeNull(field.type_code);
      break;
  }
}

void DecodeRemainingFields(HXComDecodePacket* packet, std::vector<Field>* fields) {
  uint8_t type = 0;
  // Reads fields for as long as PeekField yields a type byte; each byte goes to DecodeOneField,
  // which reads that field in full.
  while (packet->PeekField(&type)) {
    fields->push_back(DecodeOneField(packet, type));
  }
}

}  // namespace test_server
