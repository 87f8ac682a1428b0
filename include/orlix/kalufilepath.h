#pragma once

// Creation of the directories on a file's path.

#include "orlixapi.h"
#include "widestr.h"

// Makes every missing directory on path, from the root down, so that the caller can then create
// the file; the caller's text is not changed. "/" counts as "\", doubled separators as one, and a
// path without a leading separator is taken from the root. The text after the last separator is
// the file's name and is never made, so a path that ends in a separator names directories only.
// 1 when every directory is there at the end, also when there was nothing to make (a bare name,
// an empty path); 0 when one cannot be made or an entry other than a directory stands on the way,
// and 0 for null. What was made before a failure stays. No state and no lock: a directory that
// another caller makes between this call's look-up and its creation gives 0.
// Exported under its plain name.
extern "C" ORLIX_API int kaluCreateFilePath(const unsigned short* path);
#if ORLIX_SHORT_WCHAR
template <nmsWide::CDeviceChar T> int kaluCreateFilePath(const T* path)
{
    return kaluCreateFilePath(nmsWide::Units(path));
}
#endif
