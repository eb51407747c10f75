/*
 * Reads and writes single rights of the authorization property list, rereading the whole file on
 * every call and caching nothing. ReadDatabase turns read and parse failures into a RightsError
 * with a message. GetRightAt picks the named entry out of that dictionary. SetRight checks its
 * input, creates the folder, takes the lock, rereads, replaces the one entry and writes the whole
 * dictionary back.
 */
#include "platform/plist/authorization_rights.h"

#include <string.h>

#include <utility>

#include "platform/base/path_root.h"
#include "platform/base/plist_file.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// The rights of one computer fill a few kilobytes.
constexpr off_t kMaxFileSize = 4 << 20;

// Names reach libplist as C strings, so an embedded NUL would cut the key short.
bool ValidName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// dict owns the parsed root dictionary only when error is kNone; otherwise message says why.
struct Database {
  RightsError error = RightsError::kNone;
  std::string message;
  PlistPtr dict;  // when error is kNone
};

// Reads and parses the whole file at |path|.
Database ReadDatabase(const std::string& path) {
  Database db;
  // Links are not followed: a symbolic link at the path fails with ELOOP and is reported as
  // kUnreadable instead of being read.
  FileContents contents = ReadWholeFile(path, /*follow_links=*/false, kMaxFileSize);
  switch (contents.status) {
    case ReadStatus::kMissing:
      db.error = RightsError::kNoDatabase;
      db.message = path + " does not exist";
      return db;
    case ReadStatus::kUnreadable:
      db.error = RightsError::kUnreadable;
      db.message = contents.error == ELOOP
                       ? path + " is a symbolic link; it is left alone"
                       : "cannot read " + path + ": " + strerror(contents.error);
      return db;
    case ReadStatus::kTooLarge:
      db.error = RightsError::kDamaged;
      db.message = path + " is too large to be a rights database";
      return db;
    case ReadStatus::kOk:
      break;
  }
  // A null result covers both cases the message names, bytes that do not parse and a root that is
  // no dictionary; both count as kDamaged.
  db.dict = ParsePlistDictionary(contents.bytes);
  if (!db.dict) {
    db.error = RightsError::kDamaged;
    db.message = path + " is not a property list holding a dictionary";
  }
  return db;
}

RightsWriteResult WriteFailure(RightsError error, std::string message) {
  return RightsWriteResult{error, std::move(message)};
}

}  // namespace

std::string AuthorizationRights::DatabasePath() {
  return ResolvePath(kSystemPath);
}

std::string AuthorizationRights::DatabasePathUnder(const std::string& root) {
  return ResolvePathUnder(root, kSystemPath);
}

RightResult AuthorizationRights::GetRight(const std::string& name) {
  return GetRightAt(DatabasePath(), name);
}

RightResult AuthorizationRights::GetRightAt(const std::string& database_path,
                                            const std::string& name) {
  RightResult result;
  if (!ValidName(name)) {
    result.error = RightsError::kInvalidName;
    result.message = "invalid right name";
    return result;
  }
  Database db = ReadDatabase(database_path);
  if (db.error != RightsError::kNone) {
    result.error = db.error;
    result.message = std::move(db.message);
    return result;
  }
  // A missing key gives a null node, and FromNode turns that into nullopt; so a missing right and
  // a non-dictionary one both end as kNoSuchRight, told apart only by the message.
  plist_t node = plist_dict_get_item(db.dict.get(), name.c_str());
  std::optional<PlistValue> rule = PlistValue::FromNode(node);
  if (!rule || !rule->As<PlistValue::Dictionary>()) {
    result.error = RightsError::kNoSuchRight;
    result.message = node ? "the right \"" + name + "\" is not a dictionary"
                          : "the right \"" + name + "\" is not in " + database_path;
    return result;
  }
  result.rule = std::move(rule);
  return result;
}

RightsWriteResult AuthorizationRights::SetRight(const std::string& name, const PlistValue& rule) {
  if (!ValidName(name))
    return WriteFailure(RightsError::kInvalidName, "invalid right name");
  const PlistValue::Dictionary* entries = rule.As<PlistValue::Dictionary>();
  if (!entries || entries->empty())
    return WriteFailure(RightsError::kInvalidRule,
                        "refusing to store an empty definition for \"" + name + "\"");

  std::string path = DatabasePath();
  // The folder is everything before the last slash, e.g. "/r/etc/ravelo" for
  // "/r/etc/ravelo/authorization.plist"; a resolved path always holds one, since ResolvePathUnder
  // joins with a slash.
  std::string folder = path.substr(0, path.rfind('/'));
  std::string why;
  if (!MakeFolders(folder, kFolderMode, &why))
    return WriteFailure(RightsError::kCannotWrite, why);
  PlistFileLock lock;
  // The lock is taken before the read, so a writer rereads only after the previous writer under
  // the same lock has finished, and neither loses the other's change.
  if (!lock.Acquire(path + ".lock", kFileMode, &why))
    return WriteFailure(RightsError::kCannotWrite, why);

  Database db = ReadDatabase(path);
  // A missing file is no error for a write: the right goes into a fresh empty dictionary. Any
  // other failure, a damaged file included, returns before writing, so the existing rights stay as
  // they were.
  if (db.error == RightsError::kNoDatabase) {
    db.dict.reset(plist_new_dict());
  } else if (db.error != RightsError::kNone) {
    return WriteFailure(db.error, std::move(db.message));
  }
  // ToNode makes a new node that release hands to the dictionary; an entry of the same name is
  // replaced, and every other entry is left as it was.
  plist_dict_set_item(db.dict.get(), name.c_str(), rule.ToNode().release());
  if (!WritePlistDictionary(folder, path, db.dict.get(), kFileMode, &why))
    return WriteFailure(RightsError::kCannotWrite, why);
  return RightsWriteResult{};
}

}  // namespace platform
