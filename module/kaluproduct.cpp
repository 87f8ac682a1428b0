#include "kaluproduct.h"

#include "coresys.h"

#include <new>

namespace
{
constexpr unsigned short BACKSLASH = '\\';
constexpr unsigned short SLASH = '/';
constexpr unsigned short DOT = '.';
} // namespace

CString kaluGetLongPathName(const CString& sPath)
{
    return sPath;
}

CString kaluGetProductFileName()
{
    unsigned short szFileName[MAX_PATH + 1] = {};
    if (GetModuleFileNameW(nullptr, szFileName, MAX_PATH) == 0)
        return CString();
    try
    {
        return kaluGetLongPathName(CString(szFileName));
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
}

CString kaluGetProductName()
{
    try
    {
        const CString sFileName = kaluGetProductFileName();
        int nSeparator = sFileName.ReverseFind(BACKSLASH);
        if (nSeparator < 0)
            nSeparator = sFileName.ReverseFind(SLASH);
        const int nDot = sFileName.ReverseFind(DOT);
        if (nSeparator < 0 || nDot < 0)
            return CString();
        // A dot at or before the separator gives a count of 0 or less, so an empty name.
        return sFileName.Mid(nSeparator + 1, nDot - nSeparator - 1);
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
}

CString kaluGetProductDir()
{
    try
    {
        const CString sFileName = kaluGetProductFileName();
        if (sFileName.IsEmpty())
            return CString();
        const int nSeparator = sFileName.ReverseFind(BACKSLASH);
        if (nSeparator < 0)
            return CString();
        return sFileName.Left(nSeparator + 1);
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
}

CString kaluGetProductIniFileName()
{
    try
    {
        return kaluGetProductDir() + u"Orlix"_w + u".ini"_w;
    }
    catch (const std::bad_alloc&)
    {
        return CString();
    }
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
