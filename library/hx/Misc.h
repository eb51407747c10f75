// Small utilities of the hx library used all over the system: a scope tracer,
// texts by numeric id through a replaceable loader, typed formatting into a
// CString, running a fixed shell command for its output, and the facts about
// the computer that the daemon sends to the server.
//
// All functions may be called from any thread. The string loader is installed
// once at start-up, before other threads run, and is never destroyed; the
// loader itself must tolerate calls from several threads.

#ifndef RAVELO_LIBRARY_HX_MISC_H_
#define RAVELO_LIBRARY_HX_MISC_H_

#include <cstddef>
#include <cstdint>

#include "library/hx/Log.h"
#include "library/hx/TypedFormat.h"
#include "library/mfc/CString.h"

// Reports "-> name" on entry and "<- name" when the scope ends, also when an
// exception leaves it, as debug reports of |category| at |level|. Always a
// local object, declared first in the operation it traces.
class HXTraceScope {
 public:
  HXTraceScope(const char* name, uint32_t level, uint32_t category);
  HXTraceScope(const HXTraceScope&) = delete;
  HXTraceScope& operator=(const HXTraceScope&) = delete;
  ~HXTraceScope();

 private:
  CString mName;
  uint32_t mCategory;
  uint32_t mLevel;
};

// Gives the text of an id. The daemon's loader reads the plug-in's localised
// strings table.
class HXStringLoader {
 public:
  virtual CString LoadString(uint32_t id) = 0;
  virtual ~HXStringLoader() = default;
};

// Installs |loader| (not owned) in place of any earlier one.
void SetStringLoader(HXStringLoader* loader);
// The installed loader's text for |id|. Loading before a loader is installed
// is a programming error and stops the process.
CString LoadString(uint32_t id);

// The text of |id| used as a format for |args| through the typed formatter
// (library/hx/TypedFormat.h). A text that does not match its arguments is
// shown unformatted with the arguments appended, and a warning naming the id
// is logged the first time.
CString FormatResourceWithArgs(uint32_t id, const hx::TypedFormatArg* args, size_t count);
// As above for a format given directly; the warning is logged once per text.
CString FormatStringWithArgs(const CString& format, const hx::TypedFormatArg* args, size_t count);

template <class... Args>
CString FormatResource(uint32_t id, const Args&... args) {
  const hx::TypedFormatArg list[] = {hx::MakeTypedFormatArg(args)..., hx::TypedFormatArg()};
  return FormatResourceWithArgs(id, list, sizeof...(Args));
}

template <class... Args>
CString FormatString(const CString& format, const Args&... args) {
  const hx::TypedFormatArg list[] = {hx::MakeTypedFormatArg(args)..., hx::TypedFormatArg()};
  return FormatStringWithArgs(format, list, sizeof...(Args));
}

template <class... Args>
CString FormatString(const char* format, const Args&... args) {
  return FormatString(CString(format), args...);
}

// Runs |command| through the shell and returns the first 1024 characters of
// its standard output (ISO Latin-1, line breaks kept); empty when it cannot be
// started or prints nothing. Blocks until the command ends. Only for the
// system's fixed commands: never build |command| from outside text.
CString RunCommand(const char* command);

// The host name up to its first "."; empty when it cannot be had.
CString GetShortHostName();
// "name version (build)" of the operating system, at most 64 characters.
CString GetOSVersionString();
// The client type the server knows this system by.
int32_t GetClientTypeCode();

#endif  // RAVELO_LIBRARY_HX_MISC_H_
