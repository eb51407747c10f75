// Outside text made safe for a log line: control characters (a newline that
// would forge a second line, an escape that would drive a terminal) become
// "\xNN". Everything else, UTF-8 included, stays as it is.
//
// Thread-safe: a pure function.

#ifndef RAVELO_PLATFORM_LOG_TEXT_H_
#define RAVELO_PLATFORM_LOG_TEXT_H_

#include <string>
#include <string_view>

namespace platform {

std::string PrintableForLog(std::string_view text);

}  // namespace platform

#endif  // RAVELO_PLATFORM_LOG_TEXT_H_
