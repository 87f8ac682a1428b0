#pragma once

// The library as a device program includes it. On the device the library's headers are built on
// the framework's, so OrlixService.h brings afx.h and afxmt.h along (CString with its collections,
// CFile, CTime, the locks) to a program that includes only windows.h before it; so it does here.

#include "afx.h"
#include "afxmt.h"

// The library's own OrlixService.h, the next one on the include path; include_next would draw a
// warning from a program built with -pedantic unless this header counts as the system's.
#pragma GCC system_header
#include_next "OrlixService.h"
