// Outside text made safe for a line of a log: the one escaper of every log
// of the system (the platform layer's lines, the system log's, and the
// logging library's EscapeForLog).
//
// Text that came from outside (a client's exception, a host name from the
// server, a resolver's message) goes into log lines through PrintableForLog,
// so it can neither end a line early nor pass for a line of the system's
// own. The result reads back one way only: a backslash is escaped too, so
// "\n" in a line is always a line feed that was written out, never the two
// characters a peer sent.
//
// Any thread.

#ifndef RAVELO_PLATFORM_BASE_LOG_TEXT_H_
#define RAVELO_PLATFORM_BASE_LOG_TEXT_H_

#include <string>
#include <string_view>

namespace platform {

// |text| with a line feed, carriage return and tab written as "\n", "\r" and
// "\t", a backslash as "\\", and every other control character (NUL
// included) and DEL as "\xHH". Everything else, UTF-8 included, is kept.
std::string PrintableForLog(std::string_view text);

}  // namespace platform

#endif  // RAVELO_PLATFORM_BASE_LOG_TEXT_H_
