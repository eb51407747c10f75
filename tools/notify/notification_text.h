// How ravelo-notify makes outside text fit for the notification service:
// D-Bus strings must be UTF-8, and a service that reads the body as markup
// would otherwise take "<", ">" and "&" in a server's message as tags.
//
// Thread-safe: pure functions.

#ifndef RAVELO_TOOLS_NOTIFY_NOTIFICATION_TEXT_H_
#define RAVELO_TOOLS_NOTIFY_NOTIFICATION_TEXT_H_

#include <string>
#include <string_view>

namespace notify_tool {

// |text| with every byte that does not belong to a well-formed UTF-8
// sequence (stray continuation bytes, cut sequences, overlong forms,
// surrogates, code points past U+10FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// |text| with "&", "<" and ">" written as entities, for a body the service
// reads as markup.
std::string EscapeMarkup(std::string_view text);

// The D-Bus address of the Unix socket at |path| ("unix:path=..."), with the
// bytes an address cannot hold as they are written as %XX.
std::string UnixSocketAddress(std::string_view path);

}  // namespace notify_tool

#endif  // RAVELO_TOOLS_NOTIFY_NOTIFICATION_TEXT_H_
