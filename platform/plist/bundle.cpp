/*
 * Finds a bundle folder under the path root and serves its localized texts from tables that are
 * read lazily and kept. The public lookups take the mutex, then call GetTable. GetTable reads a
 * table file the first time its name is asked for and stores the result, error included. Later
 * calls for that name never touch the disk.
 */
#include "platform/plist/bundle.h"

#include <sys/stat.h>

#include <utility>

#include "platform/base/path_root.h"

namespace platform {

std::unique_ptr<Bundle> Bundle::Open(std::string_view system_path) {
  std::string real_path = ResolvePath(system_path);
  // Trailing slashes are dropped so the paths joined below never hold "//".
  while (real_path.size() > 1 && real_path.back() == '/') {
    real_path.pop_back();
  }
  struct stat info;
  if (stat(real_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  return std::unique_ptr<Bundle>(new Bundle(std::move(real_path)));
}

Bundle::Bundle(std::string real_path) : real_path_(std::move(real_path)) {}

Bundle::~Bundle() = default;

std::string Bundle::ResourcePath(std::string_view name) const {
  std::string path = real_path_ + "/Contents/Resources/";
  path.append(name);
  return path;
}

std::string Bundle::TablePath(std::string_view table_name) const {
  std::string path = real_path_ + "/Contents/Resources/English.lproj/";
  path.append(table_name);
  path += ".strings";
  return path;
}

const Bundle::Table& Bundle::GetTable(std::string_view table_name) {
  // The map's std::less<> comparator lets a string_view key be looked up without building a
  // std::string.
  auto it = tables_.find(table_name);
  if (it != tables_.end()) {
    return it->second;
  }
  Table table;
  // A name that could leave the folder is no table of ours.
  if (table_name.empty() || table_name.find('/') != std::string_view::npos || table_name == "." ||
      table_name == "..") {
    table.error = "invalid table name";
  } else {
    StringsTable::ReadFile(TablePath(table_name), &table.strings, &table.error);
  }
  // A table that failed is stored as well, with empty strings and its error, so TableError can
  // report it and the file is not tried again.
  return tables_.emplace(std::string(table_name), std::move(table)).first->second;
}

std::string Bundle::LocalizedString(std::string_view key,
                                    std::string_view value_if_missing,
                                    std::string_view table_name) {
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string* value = GetTable(table_name).strings.Find(key);
  return value != nullptr ? *value : std::string(value_if_missing);
}

std::string Bundle::TableError(std::string_view table_name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = tables_.find(table_name);
  // A table never looked up has no entry, so it answers empty, just like a table that was read
  // without error.
  return it == tables_.end() ? std::string() : it->second.error;
}

}  // namespace platform
