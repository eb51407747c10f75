/*
 * Joins the fields with tabs and escapes backslash, tab and newline inside each field, so every
 * tab and line break in the result comes from the join.
 */
#include "tools/testing/fake_notifications/fake_notification_record.h"

namespace notify_tool {

std::string FakeNotificationRecord(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i)
      line += '\t';
    for (char c : fields[i]) {
      if (c == '\\')
        line += "\\\\";
      else if (c == '\t')
        line += "\\t";
      else if (c == '\n')
        line += "\\n";
      else
        line += c;
    }
  }
  return line;
}

}  // namespace notify_tool
