// Outside text made safe for a line of the platform layer's logs.
//
// The platform layer sits below the logging library, so its facilities hand
// finished lines to a sink of the program's. Text that came from outside (a
// client's exception, a host name from the server, a resolver's message)
// goes into those lines through PrintableForLog, so it can neither end a
// line early nor pass for a line of the system's own.
//
// Any thread.

#ifndef RAVELO_PLATFORM_LOG_TEXT_H_
#define RAVELO_PLATFORM_LOG_TEXT_H_

#include <string>
#include <string_view>

namespace platform {

// |text| with every control character and DEL written as "\xHH".
std::string PrintableForLog(std::string_view text);

}  // namespace platform

#endif  // RAVELO_PLATFORM_LOG_TEXT_H_
