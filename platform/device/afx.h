#pragma once

// The framework's afx.h: windows.h and tchar.h, the framework classes (CString, CFile,
// CStdioFile, CFileException, CTime, CTimeSpan, CStringArray, CStringList, CPtrList) and the debug
// macros, AfxMessageBox. With _DEBUG, a failed ASSERT names its file and line on standard error and
// aborts, and TRACE writes on standard error; without it both do nothing, and VERIFY still
// evaluates its expression.

#include "tchar.h"
#include "windows.h"

#include "orlix/framework.h"
#include "orlix/fwapp.h"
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
    OutputDebugStringW(
        static_cast<const unsigned short*>(nmsDeviceText::Formatted(szFormat, args...)));
}
} // namespace nmsDeviceDebug

// A message box captioned with the application's name, as MessageBox shows it: a line on
// standard error, answered at once.
inline int AfxMessageBox(LPCTSTR szText, UINT nType = MB_OK, UINT nIDHelp = 0)
{
    (void)nIDHelp;
    const CWinApp* pApp = AfxGetApp();
    return MessageBoxW(nullptr, nmsWide::Units(szText),
                       pApp && pApp->m_pszAppName ? nmsWide::Units(pApp->m_pszAppName) : nullptr,
                       nType);
}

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
