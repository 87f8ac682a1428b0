#pragma once

// The framework's afx.h: windows.h and tchar.h, the framework classes (CString, CFile,
// CStdioFile, CFileException, CTime, CTimeSpan, CStringArray, CStringList, CPtrList) and the debug
// macros. With _DEBUG, a failed ASSERT names its file and line on standard error and aborts, and
// TRACE writes on standard error; without it both do nothing, and VERIFY still evaluates its
// expression.

#include "tchar.h"
#include "windows.h"

#include "orlix/framework.h"
#include "orlix/fwstrcoll.h"

#include <cstdlib>

namespace nmsDeviceDebug
{
[[noreturn]] inline void AssertFailed(const char* szFile, int nLine) noexcept
{
    std::fprintf(stderr, "assertion failed: %s, line %d\n", szFile, nLine);
    std::fflush(stderr);
    std::abort();
}

template <class... TArgs> void Trace(const wchar_t* szFormat, const TArgs&... args)
{
    (void)nmsDeviceText::PutConsole(stderr, nmsDeviceText::Formatted(szFormat, args...));
    std::fflush(stderr);
}
} // namespace nmsDeviceDebug

#ifdef _DEBUG
#define ASSERT(f) ((f) ? (void)0 : nmsDeviceDebug::AssertFailed(__FILE__, __LINE__))
#define VERIFY(f) ASSERT(f)
#define TRACE(...) nmsDeviceDebug::Trace(__VA_ARGS__)
#else
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define TRACE(...) ((void)0)
#endif
#define TRACE0(sz) TRACE(sz)
#define TRACE1(sz, a1) TRACE(sz, a1)
#define TRACE2(sz, a1, a2) TRACE(sz, a1, a2)
#define TRACE3(sz, a1, a2, a3) TRACE(sz, a1, a2, a3)
#define ASSERT_VALID(p) ASSERT((p) != nullptr)
#define DEBUG_NEW new
