#pragma once

// Where the running product lives, and fresh temporary files. Any thread may call these at any
// time: they take no lock and keep no state. Failure is an empty result.

#include "orlixapi.h"

#include "fwstring.h"

// sPath as it stands; the file system is not looked at.
ORLIX_API CString kaluGetLongPathName(const CString& sPath);
// The full device path of the process's executable; empty when the platform cannot tell it (an
// executable outside the device root, for one).
ORLIX_API CString kaluGetProductFileName();
// The executable's base name: what stands between its path's last separator (the last backslash,
// or the last slash when there is no backslash) and the last "."; empty when either is missing or
// the dot comes first ("\my.dir\prog" has none).
ORLIX_API CString kaluGetProductName();
// The executable's path up to and including its last backslash (a slash does not count here);
// empty without one.
ORLIX_API CString kaluGetProductDir();
// kaluGetProductDir() followed by "Orlix.ini", whatever the executable is called: "Orlix.ini"
// alone when the product directory is empty, but the empty string when memory runs out.
ORLIX_API CString kaluGetProductIniFileName();
// Creates a new, empty file in the platform's temporary directory, named "avc", four hex digits
// and ".TMP", and returns its full path; no two calls, in any processes, get the same name while
// the file stays. Empty on failure. Removing the file is the caller's business.
ORLIX_API CString GetTmpFileName();
