/*
 * Decides for each line whether standard error is the journal's own stream, then writes the line
 * with or without the journal's priority prefix. WriteStandardErrorLine reads fresh facts: the
 * terminal test, JOURNAL_STREAM, and an fstat of descriptor 2. IsJournalStream matches the
 * variable's device and inode against those facts, and StandardErrorLine builds the bytes,
 * escaping any text that holds a control character. Nothing is kept between calls.
 */
#include "platform/base/journal_stream.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/base/log_text.h"

namespace platform {
namespace {

// One decimal number filling [begin, end) exactly.
template <typename Number>
bool ParseWhole(const char* begin, const char* end, Number* value) {
  // Every character must be a digit: from_chars stopping early ("12a") or failing ("-1") rejects
  // the field.
  if (begin == end)
    return false;
  unsigned long long parsed = 0;
  const std::from_chars_result result = std::from_chars(begin, end, parsed);
  if (result.ec != std::errc() || result.ptr != end)
    return false;
  *value = static_cast<Number>(parsed);
  // The round trip through Number rejects values too large for it; were Number 32 bits, 4294967296
  // would cast to 0 and fail this comparison.
  return static_cast<unsigned long long>(*value) == parsed;
}

}  // namespace

bool IsJournalStream(const StandardErrorFacts& facts) {
  // A terminal wins even when the variable matches, and a standard error that fstat could not
  // identify never matches.
  if (facts.is_terminal || !facts.journal_stream || !facts.identified)
    return false;
  const std::string& value = *facts.journal_stream;
  const size_t colon = value.find(':');
  if (colon == std::string::npos)
    return false;
  dev_t device = 0;
  ino_t inode = 0;
  const char* text = value.data();
  return ParseWhole(text, text + colon, &device) &&
         ParseWhole(text + colon + 1, text + value.size(), &inode) && device == facts.device &&
         inode == facts.inode;
}

StandardErrorFacts ReadStandardErrorFacts() {
  StandardErrorFacts facts;
  facts.is_terminal = isatty(STDERR_FILENO) == 1;
  if (const char* value = getenv("JOURNAL_STREAM"))
    facts.journal_stream = value;
  struct stat info;
  if (fstat(STDERR_FILENO, &info) == 0) {
    facts.identified = true;
    facts.device = info.st_dev;
    facts.inode = info.st_ino;
  }
  return facts;
}

std::string_view JournalPrefix(LogPriority priority) {
  static constexpr struct {
    LogPriority priority;
    const char* prefix;
  } kPrefixes[] = {
      {LogPriority::kError, SD_ERR},     {LogPriority::kWarning, SD_WARNING},
      {LogPriority::kNotice, SD_NOTICE}, {LogPriority::kInfo, SD_INFO},
      {LogPriority::kDebug, SD_DEBUG},
  };
  for (const auto& entry : kPrefixes) {
    if (entry.priority == priority)
      return entry.prefix;
  }
  // Not a priority of the enumeration: the loudest, rather than a line the
  // journal would read as text.
  return SD_ERR;
}

std::string StandardErrorLine(LogPriority priority, std::string_view text, bool journal) {
  // One byte below 0x20 or a DEL anywhere sends the whole text through PrintableForLog; bytes 0x80
  // and above pass as they are.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  std::string line;
  if (journal)
    line = JournalPrefix(priority);
  line += plain ? std::string(text) : PrintableForLog(text);
  line += '\n';
  return line;
}

void WriteStandardErrorLine(LogPriority priority, std::string_view text) {
  const std::string line =
      StandardErrorLine(priority, text, IsJournalStream(ReadStandardErrorFacts()));
  // The whole line goes in one call; a short or failed write is not retried.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace platform
