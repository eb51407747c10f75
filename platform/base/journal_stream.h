// The lines a program writes to its standard error output, with the
// priority the service manager's journal reads from each.
//
// Under systemd, a service's standard error is usually a stream into the
// journal, and the journal takes a leading "<N>" on a line as that line's
// priority (sd-daemon.h), so that `journalctl -p info` shows what an
// administrator should read and hides the traces. systemd says which stream
// is its own through the variable JOURNAL_STREAM ("device:inode" of the
// stream, systemd.exec(5)): only when standard error is that very stream does
// a line get the prefix. A terminal, a pipe a test or a person reads, or a
// file the output was sent to get the plain line, as they always have; so
// does a child that inherited JOURNAL_STREAM but whose standard error was
// redirected since.
//
// Any thread may write; each line is one write(), so lines of several
// threads or processes never mix. The decision is made again for every line
// (a variable and an fstat), so a redirected standard error is followed at
// once; these lines are few.

#ifndef RAVELO_PLATFORM_BASE_JOURNAL_STREAM_H_
#define RAVELO_PLATFORM_BASE_JOURNAL_STREAM_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/system_log.h"

namespace platform {

// What decides whether standard error is the journal's stream.
struct StandardErrorFacts {
  bool is_terminal = false;
  // JOURNAL_STREAM's value; nullopt when the variable is not set.
  std::optional<std::string> journal_stream;
  // Standard error's device and inode; false when it could not be read
  // (standard error closed).
  bool identified = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// True when lines on standard error carry the priority prefix: not a
// terminal, and JOURNAL_STREAM is exactly "<device>:<inode>" (decimal) of
// standard error. A malformed variable counts as another stream's.
bool IsJournalStream(const StandardErrorFacts& facts);

// This process's standard error, now.
StandardErrorFacts ReadStandardErrorFacts();

// The journal's prefix for |priority| ("<3>" to "<7>").
std::string_view JournalPrefix(LogPriority priority);

// The bytes WriteStandardErrorLine writes: the prefix when |journal|, the
// text, a line feed. A text holding a control character is escaped whole
// by PrintableForLog (platform/base/log_text.h), so that it stays one line
// and cannot pass for a line of another priority; a text without one is
// kept byte for byte.
std::string StandardErrorLine(LogPriority priority, std::string_view text, bool journal);

// Writes StandardErrorLine(priority, text, IsJournalStream(now)) to
// standard error in one write. A failed write loses the line.
void WriteStandardErrorLine(LogPriority priority, std::string_view text);

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_JOURNAL_STREAM_H_
