#include "kaluproduct.h"

#include "coresys.h"

#include <new>

namespace
{
constexpr unsigned short kBackslash = '\\';
constexpr unsigned short kSlash = '/';
constexpr unsigned short DOT = '.';
} // namespace

CString kaluGetLongPathName(const CString& sPath)
{
    return sPath;
}

namespace
{
// The steps of the product location functions, which throw std::bad_alloc when memory runs out, so
// that a failure is not taken for an empty part.
CString ProductFileName()
{
    unsigned short szFileName[MAX_PATH + 1] = {};
    SetLastError(ERROR_SUCCESS);
    if (GetModuleFileNameW(nullptr, szFileName, MAX_PATH) == 0)
    {
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            throw std::bad_alloc();
        return CString();
    }
    return kaluGetLongPathName(CString(szFileName));
}

CString ProductDir()
{
    const CString sFileName = ProductFileName();
    const int nSeparator = sFileName.ReverseFind(kBackslash);
    if (nSeparator < 0)
        return CString();
    return sFileName.Left(nSeparator + 1);
}

// The result of step, or the empty string when memory runs out.
template <class TStep> CString OrEmpty(TStep step)
{
    try
    {
        return step();
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
}
} // namespace

CString kaluGetProductFileName()
{
    return OrEmpty(ProductFileName);
}

CString kaluGetProductName()
{
    return OrEmpty([] {
        const CString sFileName = ProductFileName();
        int nSeparator = sFileName.ReverseFind(kBackslash);
        if (nSeparator < 0)
            nSeparator = sFileName.ReverseFind(kSlash);
        const int nDot = sFileName.ReverseFind(DOT);
        if (nSeparator < 0 || nDot < 0)
            return CString();
        // A dot at or before the separator gives a count of 0 or less, so an empty name.
        return sFileName.Mid(nSeparator + 1, nDot - nSeparator - 1);
    });
}

CString kaluGetProductDir()
{
    return OrEmpty(ProductDir);
}

CString kaluGetProductIniFileName()
{
    // Empty when memory runs out, never "Orlix.ini" alone for a directory that could not be had.
    return OrEmpty([] { return ProductDir() + u"Orlix"_w + u".ini"_w; });
}

CString GetTmpFileName()
{
    unsigned short szDir[MAX_PATH] = {};
    const DWORD nDir = GetTempPathW(MAX_PATH, szDir);
    // A count of MAX_PATH or more is the size the path would need: szDir holds nothing then.
    if (nDir == 0 || nDir >= MAX_PATH)
        return CString();
    // The result's storage is had before the file exists, so no file is left behind for a name
    // that could not be returned.
    CString sFileName;
    unsigned short* szFileName = nullptr;
    try
    {
        szFileName = sFileName.GetBuffer(MAX_PATH);
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
    if (GetTempFileNameW(szDir, u"avc"_w, 0, szFileName) == 0)
        return CString();
    sFileName.ReleaseBuffer();
    return sFileName;
}
