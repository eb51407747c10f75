/*
 * Answers each of the assistant's database questions with one or two hxcomdb queries over the
 * client that ConnectToDatabase made, reading named columns from the rows of the reply table.
 * Texts go out through Wire and come back through Column, so the change of encoding happens in
 * those two helpers alone. Every query gets its client from Connected, which throws when
 * ConnectToDatabase has left no client, so ConnectToDatabase must run before any query. The
 * per-computer queries key on HostName, which is read on each call. UnreadableKeysFileMessage only
 * inspects the keys file and never reads it.
 */
#include "client/SetupAssistant/Classes/RVDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "client/SetupAssistant/Classes/HXComDBClient.h"
#include "library/hx/HXException.h"
#include "library/hx/Misc.h"
#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComException.h"
#include "library/hxcom/HXComTable.h"
#include "library/hxcom/HXComValue.h"
#include "library/mfc/CString.h"
#include "platform/base/path_root.h"
#include "platform/base/system_log.h"

namespace {

CString Wire(const std::string& utf8) {
  return CString::FromUtf8(utf8);
}

// Reads |name| from the current row, so it is only called after GetRow has returned true; the text
// comes back as UTF-8.
std::string Column(HXComTable& table, const char* name) {
  return table.ColumnByName(name)->AsString().ToUtf8();
}

// A server address made of nothing but blanks is no address.
std::optional<std::string> ServerAddress(std::string address) {
  // find_first_not_of also gives npos on an empty string, so "" and "  \t" both give none. " host
  // " comes back with its blanks still on it.
  if (address.find_first_not_of(" \t\r\n") == std::string::npos)
    return std::nullopt;
  return address;
}

}  // namespace

RVDatabase::RVDatabase() = default;
RVDatabase::~RVDatabase() = default;

bool RVDatabase::ConnectToDatabase(const std::string& address,
                                   int32_t port,
                                   std::chrono::milliseconds timeout) {
  // The keys-file check runs before every connect and only writes a warning; the connection is
  // tried whatever it finds.
  std::string keys_problem = UnreadableKeysFileMessage();
  if (!keys_problem.empty())
    platform::GetSystemLog().Write(platform::LogPriority::kWarning, keys_problem);
  // The old client is dropped before the port is checked, so a port of 0 or 70000 returns false
  // and leaves no client behind; later queries then meet Connected's throw.
  client_.reset();
  if (port < 1 || port > 65535)
    return false;
  try {
    client_ = std::make_unique<HXComDBClient>(kApplicationName, Wire(address).c_str(),
                                              static_cast<uint32_t>(port), 0);
    // The count is in milliseconds: the 30 seconds of "Database Timeout" arrive here as 30000.
    client_->SetTimeoutMillis(timeout.count());
    return client_->Connect(1);
  } catch (...) {
    return false;
  }
}

namespace {

// The client of the last ConnectToDatabase; without one every query fails
// as an unreachable server does.
HXComDBClient* Connected(const std::unique_ptr<HXComDBClient>& client) {
  if (!client)
    throw HXComException("Not connected to the database.");
  return client.get();
}

hxcomdb::Text HostName() {
  return GetShortHostName();
}

}  // namespace

RVDatabase::Registration RVDatabase::IsComputerRegistered() {
  try {
    std::unique_ptr<HXComTable> table = hxcomdb::ComputerGet(Connected(client_), HostName());
    // The row count alone picks the answer: 0, 1, or 2 and more.
    switch (table->GetNumRows()) {
      case 0:
        return Registration::kNotRegistered;
      case 1:
        return Registration::kRegistered;
      default:
        return Registration::kSeveralRecords;
    }
  } catch (...) {
    // Catching everything turns even a non-HX error into kNoAnswer.
    return Registration::kNoAnswer;
  }
}

std::optional<std::string> RVDatabase::GetComputerServer() {
  try {
    std::unique_ptr<HXComTable> table = hxcomdb::ComputerGet(Connected(client_), HostName());
    // Only the first record's server is read when there are several.
    if (!table->GetRow())
      return std::nullopt;
    return ServerAddress(Column(*table, kRaveloServerColumn));
  } catch (const HXException&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> RVDatabase::GetBranchList() {
  try {
    std::unique_ptr<HXComTable> table = hxcomdb::BranchListDetail(Connected(client_));
    std::vector<std::string> branches;
    // GetRow moves to the next row and returns false when the rows run out; zero rows gives an
    // empty list, not none.
    while (table->GetRow())
      branches.push_back(Column(*table, kBranchColumn));
    return branches;
  } catch (const HXException&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> RVDatabase::GetBranchGroupList(const std::string& branch) {
  return ListForBranch(true, branch);
}

std::optional<std::vector<std::string>> RVDatabase::GetBranchTypeList(const std::string& branch) {
  return ListForBranch(false, branch);
}

std::optional<std::vector<std::string>> RVDatabase::ListForBranch(bool groups,
                                                                  const std::string& branch) {
  try {
    // The database is asked for every branch's rows (a null branch id).
    std::unique_ptr<HXComTable> table =
        groups ? hxcomdb::ComputerGroupListDetail(Connected(client_), std::nullopt)
               : hxcomdb::ComputerTypeListDetail(Connected(client_), std::nullopt);
    const char* column = groups ? kComputerGroupColumn : kComputerTypeColumn;
    // The branch is converted once, and the comparison ignores case, so "Main" matches rows whose
    // branch is "MAIN".
    const CString wanted = Wire(branch);
    std::vector<std::string> names;
    while (table->GetRow()) {
      if (table->ColumnByName(kBranchColumn)->AsString().CompareNoCase(wanted.c_str()) == 0)
        names.push_back(Column(*table, column));
    }
    return names;
  } catch (const HXException&) {
    return std::nullopt;
  }
}

std::optional<RVDatabase::ComputerSummary> RVDatabase::GetComputerSummary() {
  try {
    std::unique_ptr<HXComTable> table = hxcomdb::ComputerGet(Connected(client_), HostName());
    ComputerSummary summary;
    if (table->GetRow()) {
      summary.display_name = Column(*table, kDisplayNameColumn);
      summary.computer_type = Column(*table, kComputerTypeColumn);
      summary.branch = Column(*table, kBranchColumn);
      summary.group = Column(*table, kComputerGroupColumn);
      summary.ravelo_server = Column(*table, kRaveloServerColumn);
    }
    return summary;
  } catch (const HXException&) {
    return std::nullopt;
  }
}

std::optional<std::string> RVDatabase::GetGroupServer(const std::string& group,
                                                      const std::string& branch) {
  try {
    HXComDBClient* client = Connected(client_);
    // branch_id stays 0 when BranchGet returns no row. The inner block frees the branch table
    // before the group query.
    int32_t branch_id = 0;
    {
      std::unique_ptr<HXComTable> branches = hxcomdb::BranchGet(client, Wire(branch));
      if (branches->GetRow())
        branch_id = branches->ColumnByName(kBranchIdColumn)->AsInteger32();
    }
    std::unique_ptr<HXComTable> groups = hxcomdb::ComputerGroupGet(client, Wire(group), branch_id);
    if (!groups->GetRow())
      return std::nullopt;
    return ServerAddress(Column(*groups, kRaveloServerColumn));
  } catch (const HXException&) {
    return std::nullopt;
  }
}

int32_t RVDatabase::GetServerPort() {
  try {
    std::unique_ptr<HXComTable> table =
        hxcomdb::ServiceTypeGet(Connected(client_), CString(kRaveloServiceType));
    // A missing service type gives 0, the same value as a failed query.
    if (!table->GetRow())
      return 0;
    return table->ColumnByName(kPortColumn)->AsInteger32();
  } catch (const HXException&) {
    return 0;
  }
}

bool RVDatabase::IsDisplayNameTaken(const std::string& display_name,
                                    const std::string& branch,
                                    const std::string& group) {
  try {
    std::unique_ptr<HXComTable> table = hxcomdb::ComputerDisplayNameCheck(
        Connected(client_), Wire(display_name), Wire(branch), Wire(group), HostName());
    // With no row, the short-circuit returns false without reading "exists".
    return table->GetRow() && table->ColumnByName(kExistsColumn)->AsInteger16() != 0;
  } catch (...) {
    return false;
  }
}

bool RVDatabase::RegisterComputer(const std::string& branch,
                                  const std::string& group,
                                  const std::string& type,
                                  const std::string& description,
                                  const std::string& display_name) {
  try {
    HXComDBClient* client = Connected(client_);
    // The existence check comes before the insert, so a second call for a computer that already
    // has a record inserts nothing.
    if (hxcomdb::ComputerGet(client, HostName())->GetNumRows() > 0)
      return false;
    hxcomdb::ComputerInsert(client, HostName(), Wire(branch), Wire(group), Wire(type),
                            Wire(description), Wire(display_name));
    return true;
  } catch (const HXException&) {
    return false;
  }
}

std::string RVDatabase::UnreadableKeysFileMessage() {
  const std::string path = platform::ResolvePath(ProtocolKeys::kKeysFilePath);
  struct stat st;
  // If lstat fails for any reason (the file absent among them), there is nothing to report.
  if (lstat(path.c_str(), &st) != 0)
    return std::string();
  // O_NOFOLLOW makes the open fail on a symbolic link, so a linked keys file is reported as
  // unreadable. O_NONBLOCK keeps the probe from waiting on a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    // The descriptor only shows that the open worked; nothing is read from it.
    close(fd);
    return std::string();
  }
  // errno is saved before the strings are built, because building them could change it.
  const int error = errno;
  return "The protocol settings file " + path + " cannot be read (" + std::strerror(error) +
         "): the database and the Ravelo server may refuse this computer. Run the Setup "
         "Assistant as root.";
}
