// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "devroot.h"
#include "fileobject.h"
#include "nomemory.h"
#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace
{
// The entry a device path names, its links followed below the root.
bool StatBelowRoot(LPCWSTR szName, struct stat& st)
{
    nmsDevRoot::CHostPath path(szName);
    int fd = path.Open(O_PATH);
    if (fd < 0)
        return false;
    bool bOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    return bOk;
}

// Mode bits, not access(2): the answer is the same when running as root.
DWORD Attributes(const struct stat& st)
{
    DWORD dw = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!(st.st_mode & S_IWUSR))
        dw |= FILE_ATTRIBUTE_READONLY;
    return dw;
}

FILETIME FileTime(const struct timespec& ts)
{
    // 100-nanosecond steps since 1601-01-01, the device's epoch.
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    std::int64_t n =
        (static_cast<std::int64_t>(ts.tv_sec) + kSecondsFrom1601) * 10000000 + ts.tv_nsec / 100;
    if (n < 0)
        n = 0;
    const auto u = static_cast<std::uint64_t>(n);
    return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}
} // namespace

DWORD nmsDefault::GetFileAttributesW(LPCWSTR szFileName)
{
    return nmsNoMemory::CallOrFail(INVALID_FILE_ATTRIBUTES, [&] {
        struct stat st;
        return StatBelowRoot(szFileName, st) ? Attributes(st) : INVALID_FILE_ATTRIBUTES;
    });
}

static HANDLE FindFirst(LPCWSTR szFileName, WIN32_FIND_DATAW* pFindData)
{
    if (!pFindData)
        return INVALID_HANDLE_VALUE;
    nmsDevRoot::CHostPath path(szFileName);
    // The root itself, or a name ending in "..", has no entry name to report.
    const std::vector<unsigned short>& vLeaf = path.LeafUnits();
    if (!path.IsValid() || vLeaf.empty() || vLeaf.size() >= MAX_PATH)
        return INVALID_HANDLE_VALUE;
    int fd = path.Open(O_PATH);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    struct stat st;
    bool bOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!bOk)
        return INVALID_HANDLE_VALUE;
    HANDLE h = nullptr;
    try
    {
        h = nmsHandles::Insert(std::make_shared<nmsFiles::CSearch>());
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!h)
        return INVALID_HANDLE_VALUE;
    *pFindData = WIN32_FIND_DATAW{};
    pFindData->dwFileAttributes = Attributes(st);
    pFindData->ftCreationTime = FileTime(st.st_ctim);
    pFindData->ftLastAccessTime = FileTime(st.st_atim);
    pFindData->ftLastWriteTime = FileTime(st.st_mtim);
    if (!S_ISDIR(st.st_mode))
    {
        const auto nSize = static_cast<std::uint64_t>(st.st_size);
        pFindData->nFileSizeHigh = static_cast<DWORD>(nSize >> 32);
        pFindData->nFileSizeLow = static_cast<DWORD>(nSize);
    }
    std::copy(vLeaf.begin(), vLeaf.end(), pFindData->cFileName);
    return h;
}

HANDLE nmsDefault::FindFirstFileW(LPCWSTR szFileName, WIN32_FIND_DATAW* pFindData)
{
    return nmsNoMemory::CallOrFail(INVALID_HANDLE_VALUE,
                                   [&] { return FindFirst(szFileName, pFindData); });
}

BOOL nmsDefault::FindClose(HANDLE hFind)
{
    return nmsHandles::Remove(hFind, nmsHandles::CObject::Search) ? TRUE : FALSE;
}

BOOL nmsDefault::CreateDirectoryW(LPCWSTR szPathName, void*)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        nmsDevRoot::CHostPath path(szPathName); // resolved below the device root; never above it
        return path.IsValid() && ::mkdirat(path.Dir(), path.Leaf(), 0777) == 0 ? TRUE : FALSE;
    });
}
