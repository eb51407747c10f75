// The authorization rights database: which mechanisms grant which right, for
// instance the console log-in "system.login.console".
//
// One property-list file, <root>/etc/ravelo/authorization.plist, owned by
// root, mode 0644, holds a dictionary from right name to the right's
// definition, itself a dictionary ("class", "mechanisms", "comment", ...).
// Anyone may read it; only root may change it. A right is read and written
// whole, as a generic property-list value, so that every key this system does
// not know about stays exactly as it was; every other right of the file is
// left untouched too.
//
// Writes take an flock on "<file>.lock", read the file afresh, replace the one
// right and put the file down atomically (see platform/base/plist_file.h). A file
// that cannot be read or parsed is never replaced: it holds the log-in rights
// of the computer, and a fresh file would drop all of them. A definition that
// is not a dictionary, or an empty one, is refused: the right would no longer
// let anybody log in.
//
// Installing the system seeds the file when it is absent; nothing on Linux
// reads it but this system's own programs and the log-in plug-in.
//
// Static functions only; any thread may call them.

#ifndef RAVELO_PLATFORM_PLIST_AUTHORIZATION_RIGHTS_H_
#define RAVELO_PLATFORM_PLIST_AUTHORIZATION_RIGHTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/plist_value.h"

namespace platform {

// Why a read or a write of a right failed. The numbers are what a status in
// a log line shows.
enum class RightsError : int32_t {
  kNone = 0,
  kInvalidName = 1,  // an empty name, or one holding a NUL character
  kInvalidRule = 2,  // the definition is not a dictionary, or is empty
  kNoDatabase = 3,   // the file does not exist
  kUnreadable = 4,   // the file cannot be opened or read (or is a link)
  kDamaged = 5,      // the file is not a property list holding a dictionary
  kNoSuchRight = 6,  // the right is missing, or its definition is no dictionary
  kCannotWrite = 7,  // the lock, the temporary file or the rename failed
};

struct RightResult {
  RightsError error = RightsError::kNone;
  // Why, for a log line; empty on success.
  std::string message;
  // The right's definition (a dictionary) when error is kNone.
  std::optional<PlistValue> rule;
};

struct RightsWriteResult {
  RightsError error = RightsError::kNone;
  std::string message;
};

class AuthorizationRights {
 public:
  AuthorizationRights() = delete;

  // Where the database lives, before the path root is applied.
  static constexpr char kSystemPath[] = "/etc/ravelo/authorization.plist";

  // The definition of the right |name|.
  static RightResult GetRight(const std::string& name);

  // Stores |rule| as the whole definition of the right |name|, adding the
  // right when it is new. Creates the file (and its folder) when there is
  // none.
  static RightsWriteResult SetRight(const std::string& name, const PlistValue& rule);

  // The database file, resolved under the path root.
  static std::string DatabasePath();
  // The database file under an explicit |root| (ResolvePathUnder).
  static std::string DatabasePathUnder(const std::string& root);
  // GetRight from the database file at |database_path|, for a reader that
  // resolves its own root.
  static RightResult GetRightAt(const std::string& database_path, const std::string& name);
};

}  // namespace platform

#endif  // RAVELO_PLATFORM_PLIST_AUTHORIZATION_RIGHTS_H_
