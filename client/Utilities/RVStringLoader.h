// The daemon's string loader: turns a text id (a status code of the Ravelo
// server, an id of one of the server's messages, or one of the daemon's own
// texts) into its key and looks the key up in the "Localizable" strings
// table of the authorization plug-in's bundle.
//
// The daemon makes one at start-up, installs it with SetStringLoader before
// any other thread runs and never destroys it. After construction it is
// read-only: any thread may load texts at the same time.
//
// It never fails: without the bundle every id gives one fixed text, an entry
// the table lacks gives its key, and an id outside the key table gives the
// text of "Internal Error".

#ifndef RAVELO_CLIENT_UTILITIES_RVSTRINGLOADER_H_
#define RAVELO_CLIENT_UTILITIES_RVSTRINGLOADER_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "library/hx/Misc.h"
#include "library/mfc/CString.h"
#include "platform/plist/bundle.h"

class RVStringLoader : public HXStringLoader {
 public:
  // The key of every id that has none.
  static constexpr const char* kInternalErrorKey = "Internal Error";

  // Opens the plug-in bundle; when it cannot be opened the loader still
  // works and answers every id with the no-bundle text.
  RVStringLoader();
  RVStringLoader(const RVStringLoader&) = delete;
  RVStringLoader& operator=(const RVStringLoader&) = delete;
  ~RVStringLoader() override;

  CString LoadString(uint32_t id) override;

  // The strings-table key of |id|: a fixed table of the server's status codes
  // (0 and 513 to 572), the server's message ids (50000 to 50315) and the
  // daemon's texts (60001 to 60127); kInternalErrorKey for any other id.
  static const char* GetStringKey(int32_t id);

 private:
  std::unique_ptr<platform::Bundle> mBundle;
  std::once_flag mTableReported;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVSTRINGLOADER_H_
