// Helpers of the planned reservations' tests: local wall times in a zone with
// daylight-saving time, the server's "getscheduledreservations" table written
// in the test server's field syntax, and the scheduled-reservation file read
// back as it lies on disk.

#ifndef RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONSTESTSUPPORT_H_
#define RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONSTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/Reservations/CScheduledReservationList.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVArchive.h"
#include "client/Utilities/RVCachePath.h"
#include "client/Utilities/RVSerializableOrderedList.h"
#include "library/mfc/COleDateTime.h"
#include "platform/time/clock.h"
#include "tests/support/local_time.h"

namespace reservations_test {

// A wall time in the test's zone.
struct Local {
  int year = 2026, month = 1, day = 5, hour = 0, minute = 0, second = 0;
};

// 5 January 2026 (a Monday) at |hour|:|minute|:|second|.
inline Local Today(int hour, int minute, int second = 0) {
  return Local{2026, 1, 5, hour, minute, second};
}

inline COleDateTime Date(const Local& t) {
  return COleDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// "YYYY-MM-DD HH:MM:SS", as the test server's datetime fields read.
inline std::string DateText(const Local& t) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  return text;
}

// Microseconds since the epoch of |t| in the test's zone.
inline int64_t WallMicros(const Local& t) {
  return ravelo_test::LocalWallMicros(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The system zone for one test, Central European time unless named.
using ravelo_test::ScopedZone;

// One row of the server's "getscheduledreservations" table.
struct ServerRow {
  int32_t action = 1;
  int32_t id = 0;
  bool block = false;
  Local start = Today(14, 0);
  int32_t minutes = 60;
  std::string logon_id = "patron1";
  std::string alias = "";
  std::string first_name = "Pat";
  std::string last_name = "Ron";
  bool priority = false;
  bool express = false;
  std::string description = "";
  std::string owner = "";
  std::string block_password = "";
  bool use_guest_account = false;
  std::string guest_id = "";
  std::string guest_password = "";
};

// The table's columns as the server sends them, each with the cell it
// writes for a row.
struct Column {
  const char* name;
  std::function<std::string(const ServerRow&)> cell;
};

inline std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

inline const std::vector<Column>& Columns() {
  auto integer = [](int32_t value) { return "int32 " + std::to_string(value); };
  auto text = [](const std::string& value) { return "string " + Quoted(value); };
  static const std::vector<Column> columns = {
      {"action", [=](const ServerRow& r) { return integer(r.action); }},
      {"reservation_id", [=](const ServerRow& r) { return integer(r.id); }},
      {"is_block_reservation", [=](const ServerRow& r) { return integer(r.block); }},
      {"logon_id", [=](const ServerRow& r) { return text(r.logon_id); }},
      {"alias", [=](const ServerRow& r) { return text(r.alias); }},
      {"first_name", [=](const ServerRow& r) { return text(r.first_name); }},
      {"last_name", [=](const ServerRow& r) { return text(r.last_name); }},
      {"scheduled_time", [](const ServerRow& r) { return "datetime " + DateText(r.start); }},
      {"duration", [=](const ServerRow& r) { return integer(r.minutes); }},
      {"priority", [=](const ServerRow& r) { return integer(r.priority); }},
      {"is_express", [=](const ServerRow& r) { return integer(r.express); }},
      {"description", [=](const ServerRow& r) { return text(r.description); }},
      {"owner", [=](const ServerRow& r) { return text(r.owner); }},
      {"block_password", [=](const ServerRow& r) { return text(r.block_password); }},
      {"use_guest_account", [=](const ServerRow& r) { return integer(r.use_guest_account); }},
      {"guest_id", [=](const ServerRow& r) { return text(r.guest_id); }},
      {"guest_password", [=](const ServerRow& r) { return text(r.guest_password); }},
  };
  return columns;
}

// The table field of a reply, one line per row; |left_out| names a column
// the server forgets.
inline std::string ScheduledTable(const std::vector<ServerRow>& rows,
                                  const std::string& left_out = "") {
  std::string table = "table";
  for (const Column& column : Columns()) {
    if (column.name != left_out) {
      table += std::string(" ") + column.name;
    }
  }
  table += "\n";
  for (const ServerRow& row : rows) {
    table += "row";
    for (const Column& column : Columns()) {
      if (column.name != left_out) {
        table += " " + column.cell(row);
      }
    }
    table += "\n";
  }
  return table + "end\n";
}

inline std::string ListFile() {
  return RVCachePath(kClientScheduledReservationsFileName).GetPath().ToUtf8();
}

// What the file holds of one item.
struct SavedItem {
  int32_t id;
  bool pending;
  std::string start;  // "HH:MM"
  std::string logon_id;

  friend bool operator==(const SavedItem&, const SavedItem&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SavedItem& item) {
    return out << "{" << item.id << (item.pending ? " pending" : "") << " " << item.start << " "
               << item.logon_id << "}";
  }
};

// The items of the scheduled-reservation file, in file order; empty when
// there is no readable file.
inline std::vector<SavedItem> SavedItems() {
  RVSerializableOrderedList<CScheduledReservationList::CListItem> list;
  RVArchive::LoadFromFile(RVCachePath(kClientScheduledReservationsFileName), list);
  std::vector<SavedItem> items;
  for (unsigned i = 0; i < list.GetImpl()->GetCount(); ++i) {
    const auto& item =
        static_cast<const CScheduledReservationList::CListItem&>(*list.GetImpl()->GetAt(i));
    items.push_back({item.mReservation.mReservationId, item.mDeletionPending,
                     item.mReservation.mStartTime.Format("%H:%M").ToUtf8(),
                     item.mReservation.mLogonId.ToUtf8()});
  }
  return items;
}

}  // namespace reservations_test

#endif  // RAVELO_TESTS_CLIENT_RESERVATIONS_RESERVATIONSTESTSUPPORT_H_
