#include "kalufilepath.h"

#include "coresys.h"

#include <cstddef>
#include <new>
#include <vector>

namespace
{
constexpr unsigned short kSlash = '/';
constexpr unsigned short kBackslash = '\\';

// 1 when szPrefix names a directory, 0 when something else stands there, -1 when nothing does.
int LookUp(const unsigned short* szPrefix)
{
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW(szPrefix, &data);
    if (hFind == INVALID_HANDLE_VALUE)
        return -1;
    (void)FindClose(hFind);
    // A file under a plain file could never be created, so only a directory lets the walk on.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}
} // namespace

extern "C" int kaluCreateFilePath(const unsigned short* path)
{
    if (!path)
        return 0;
    const std::size_t nLength = nmsWide::Length(path);
    std::vector<unsigned short> vPath;
    std::vector<unsigned short> vPrefix; // "\a", "\a\b", ...: always from the root
    // All the memory the walk needs is had before anything is made.
    try
    {
        vPath.reserve(nLength);
        vPrefix.reserve(nLength + 2);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    bool bSeparator = false;
    for (const unsigned short* p = path; *p; ++p)
    {
        const unsigned short ch = *p == kSlash ? kBackslash : *p;
        bSeparator = bSeparator || ch == kBackslash;
        vPath.push_back(ch);
    }
    if (!bSeparator)
        return 1;

    std::size_t nStart = 0;
    for (std::size_t i = 0; i < vPath.size(); ++i)
    {
        if (vPath[i] != kBackslash)
            continue;
        const std::size_t nComponent = i - nStart;
        const std::size_t nFrom = nStart;
        nStart = i + 1;
        if (nComponent == 0)
            continue;
        vPrefix.push_back(kBackslash);
        vPrefix.insert(vPrefix.end(), vPath.begin() + static_cast<std::ptrdiff_t>(nFrom),
                       vPath.begin() + static_cast<std::ptrdiff_t>(i));
        vPrefix.push_back(0);
        const int nFound = LookUp(vPrefix.data());
        if (nFound == 0 || (nFound < 0 && !CreateDirectoryW(vPrefix.data(), nullptr)))
            return 0;
        vPrefix.pop_back();
    }
    return 1;
}
