/*
 * Resolves the path once, so later preference changes never move it.
 */
#include "client/Utilities/RVCachePath.h"

#include "client/Utilities/GetCachePath.h"

RVCachePath::RVCachePath(const CString& fileName) : mPath(GetCachePath(fileName)) {}
