// RVCachePath: the path of one cache file, built once from the file name by
// GetCachePath and handed to RVArchive: RVArchive::LoadFromFile(
// RVCachePath(kClientPromptsFileName), record).
//
// A plain value; any thread may make one.

#ifndef RAVELO_CLIENT_UTILITIES_RVCACHEPATH_H_
#define RAVELO_CLIENT_UTILITIES_RVCACHEPATH_H_

#include "library/mfc/CString.h"

class RVCachePath {
 public:
  explicit RVCachePath(const CString& fileName);

  const CString& GetPath() const { return mPath; }
  operator const CString&() const { return mPath; }

 private:
  CString mPath;
};

#endif  // RAVELO_CLIENT_UTILITIES_RVCACHEPATH_H_
