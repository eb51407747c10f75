// RVDatabase: the setup assistant's questions to the database server, one
// operation per question a page of the assistant asks: connect, is this
// computer registered, the branches and a branch's computer groups and
// types, the Ravelo server of the computer or of a group and the server's
// port, whether a display name is taken, the computer's record, and
// registering the computer.
//
// Every operation blocks until the reply comes or the exchange fails, each
// exchange (connecting included) bounded by the time-out given to
// ConnectToDatabase ("Database Timeout"): a silent server fails within it.
// Every operation answers with its failure result (none, false or 0, as each
// says) rather than raising, and logs nothing itself: the pages turn
// failures into their alerts. A table without rows is an answer, not a
// failure: an empty list, not registered, not taken.
//
// The computer is named by its short host name (up to the first "."), read
// afresh for each query. Texts are UTF-8 here and the protocol's ISO
// Latin-1 on the wire; a character outside Latin-1 travels as "?".
//
// The assistant's controller owns one RVDatabase and uses it from the main
// thread only; it holds the client of the last ConnectToDatabase.

#ifndef RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVDATABASE_H_
#define RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVDATABASE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HXComDBClient;

class RVDatabase {
 public:
  // The application name the client gives in its CONNECT.
  static constexpr char kApplicationName[] = "RaveloClient";
  // The service type whose port is the Ravelo server's.
  static constexpr char kRaveloServiceType[] = "HXRaveloSvr";

  // Columns read from the replies.
  static constexpr char kBranchColumn[] = "branch";
  static constexpr char kBranchIdColumn[] = "branch_id";
  static constexpr char kComputerGroupColumn[] = "computer_group";
  static constexpr char kComputerTypeColumn[] = "computer_type";
  static constexpr char kDisplayNameColumn[] = "display_name";
  static constexpr char kRaveloServerColumn[] = "ravelo_server";
  static constexpr char kPortColumn[] = "port";
  static constexpr char kExistsColumn[] = "exists";

  // What "ComputerGet" says about this computer.
  enum class Registration {
    kNotRegistered,   // no record
    kRegistered,      // exactly one record
    kSeveralRecords,  // two or more records for this host name: the computer
                      // is in the database already (the assistant says so,
                      // registers nothing, and is not to treat it as fatal)
    kNoAnswer,        // the query failed; the assistant goes on as for
                      // kNotRegistered
  };

  // The computer's record, from the first row of "ComputerGet"; every text
  // empty when there is no row.
  struct ComputerSummary {
    std::string display_name;
    std::string computer_type;
    std::string branch;
    std::string group;
    std::string ravelo_server;
    bool operator==(const ComputerSummary&) const = default;
  };

  RVDatabase();
  ~RVDatabase();
  RVDatabase(const RVDatabase&) = delete;
  RVDatabase& operator=(const RVDatabase&) = delete;

  // Makes a new client of |address|:|port| with |timeout| for each exchange
  // (0 or less: the protocol's default of 30 seconds), which replaces the
  // client of any earlier call whatever happens next, and connects. False
  // when the port is outside 1 to 65535 or the connection or its handshake
  // fails.
  bool ConnectToDatabase(const std::string& address,
                         int32_t port,
                         std::chrono::milliseconds timeout);

  Registration IsComputerRegistered();

  // The computer's Ravelo server (the first record's). None when the query
  // fails, when there is no record, and when the server is empty: an empty
  // address is never to be stored.
  std::optional<std::string> GetComputerServer();

  // Every branch, in the server's order; none when the query fails.
  std::optional<std::vector<std::string>> GetBranchList();
  // The computer groups / types whose branch equals |branch| ignoring case,
  // in the server's order; none when the query fails.
  std::optional<std::vector<std::string>> GetBranchGroupList(const std::string& branch);
  std::optional<std::vector<std::string>> GetBranchTypeList(const std::string& branch);

  // None when the query fails.
  std::optional<ComputerSummary> GetComputerSummary();

  // The Ravelo server of |group| in |branch| (a branch the database does not
  // know counts as branch id 0). None when a query fails, or when there is
  // no such group or its server is empty.
  std::optional<std::string> GetGroupServer(const std::string& group, const std::string& branch);

  // The Ravelo server's port from the service type; 0 when the query fails
  // or there is no such service type.
  int32_t GetServerPort();

  // True when the first row's "exists" is not 0. False when there is no row
  // and when the query fails.
  bool IsDisplayNameTaken(const std::string& display_name,
                          const std::string& branch,
                          const std::string& group);

  // Inserts the computer's record. False, without inserting, when the
  // computer has a record already; false when a query fails.
  bool RegisterComputer(const std::string& branch,
                        const std::string& group,
                        const std::string& type,
                        const std::string& description,
                        const std::string& display_name);

  // The protocol's keys file overrides the built-in protocol settings and is
  // readable by root alone: a user who cannot read it talks to the servers
  // with the wrong settings. Empty when the file is absent or readable;
  // otherwise what to tell the administrator (run the assistant as root).
  // ConnectToDatabase also writes it to the system log.
  static std::string UnreadableKeysFileMessage();

 private:
  // The group (|groups|) or type names of every row whose branch equals
  // |branch| ignoring case.
  std::optional<std::vector<std::string>> ListForBranch(bool groups, const std::string& branch);

  std::unique_ptr<HXComDBClient> client_;
};

#endif  // RAVELO_CLIENT_SETUPASSISTANT_CLASSES_RVDATABASE_H_
