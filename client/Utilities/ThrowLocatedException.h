// The engine's way of failing a consistency check: one error line in the log
// saying where the check failed, then an HXException that carries only the
// message, for the nearest boundary that catches HXException to log and
// abandon the operation.
//
// Any thread may call it.

#ifndef RAVELO_CLIENT_UTILITIES_THROWLOCATEDEXCEPTION_H_
#define RAVELO_CLIENT_UTILITIES_THROWLOCATEDEXCEPTION_H_

// Logs "<function> - <message>\n\nFile <file>, Function <function>, Line
// <line>" as an error, then raises HXException(message). |file| is the
// caller's own source path, |function| its qualified name as a literal
// (for example "CSession::ChangeState"). A null text counts as empty.
[[noreturn]] void ThrowLocatedException(const char* file,
                                        unsigned int line,
                                        const char* function,
                                        const char* message);

#endif  // RAVELO_CLIENT_UTILITIES_THROWLOCATEDEXCEPTION_H_
