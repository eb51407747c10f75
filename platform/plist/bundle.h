// A bundle: a folder of resources of a component that lies outside the
// system (the authorization plug-in "Ravelo.bundle"), laid out as
//     <bundle>/Contents/Resources/<tool or file>
//     <bundle>/Contents/Resources/English.lproj/<table>.strings
// This is the one place that knows that layout; callers name a bundle by its
// system path and a text by its key and table.
//
// Tables are read once, on the first lookup in them, and kept; a table that
// cannot be read (missing, or malformed: see strings_table.h) counts as empty
// and is not read again, so a lookup never fails and never blocks on the
// file system after the first.
//
// Owned by whoever opens it. Thread-safe: any thread may look texts up.

#ifndef RAVELO_PLATFORM_PLIST_BUNDLE_H_
#define RAVELO_PLATFORM_PLIST_BUNDLE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/plist/strings_table.h"

namespace platform {

class Bundle {
 public:
  // Opens the bundle at |system_path|, which is resolved under the root.
  // Null when that is not a folder.
  static std::unique_ptr<Bundle> Open(std::string_view system_path);

  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle();

  // The bundle folder's real path.
  const std::string& real_path() const { return real_path_; }

  // Real path of the file |name| in Contents/Resources.
  std::string ResourcePath(std::string_view name) const;

  // Real path of the English table |table_name|.
  std::string TablePath(std::string_view table_name) const;

  // The text of |key| in the table |table_name|; |value_if_missing| when the
  // table has no entry for it or cannot be read.
  std::string LocalizedString(std::string_view key,
                              std::string_view value_if_missing,
                              std::string_view table_name);

  // Why the table |table_name| could not be read; empty when it was read or
  // has not been looked at yet.
  std::string TableError(std::string_view table_name);

 private:
  struct Table {
    StringsTable strings;
    std::string error;
  };

  explicit Bundle(std::string real_path);

  // The table, read on first use. Called with |mutex_| held.
  const Table& GetTable(std::string_view table_name);

  const std::string real_path_;
  std::mutex mutex_;
  std::map<std::string, Table, std::less<>> tables_;
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_BUNDLE_H_
