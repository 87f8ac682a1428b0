// Host side, calls the OS: Linux only (O_PATH).
#include "devroot.h"
#include "fileobject.h"
#include "nomemory.h"
#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace
{
// false, TRUE's opposite or the invalid handle, with the reason set for GetLastError.
template <class TResult = bool> TResult Fail(DWORD dwError, TResult failure = TResult{})
{
    SetLastError(dwError);
    return failure;
}

// The entry a path names, its links followed below the root; false with the reason set.
bool StatBelowRoot(const nmsDevRoot::CHostPath& path, struct stat& st)
{
    if (!path.IsValid())
        return Fail(path.Refusal());
    int fd = path.Open(O_PATH);
    if (fd < 0)
        return Fail(nmsFiles::ErrorOf(errno));
    const bool bOk = ::fstat(fd, &st) == 0;
    const int nErr = errno;
    ::close(fd);
    return bOk || Fail(nmsFiles::ErrorOf(nErr));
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
        const nmsDevRoot::CHostPath path(szFileName);
        return StatBelowRoot(path, st) ? Attributes(st) : INVALID_FILE_ATTRIBUTES;
    });
}

static HANDLE FindFirst(LPCWSTR szFileName, WIN32_FIND_DATAW* pFindData)
{
    if (!pFindData)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    nmsDevRoot::CHostPath path(szFileName);
    // The root itself, or a name ending in "..", has no entry name to report.
    const std::vector<unsigned short>& vLeaf = path.LeafUnits();
    if (path.IsValid() && vLeaf.empty())
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    if (vLeaf.size() >= MAX_PATH)
        return Fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    struct stat st;
    if (!StatBelowRoot(path, st))
        return INVALID_HANDLE_VALUE;
    HANDLE h = nullptr;
    try
    {
        h = nmsHandles::Insert(std::make_shared<nmsFiles::CSearch>());
    }
    catch (const std::bad_alloc&)
    {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
    if (!h)
        return Fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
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
    if (!nmsHandles::Remove(hFind, nmsHandles::CObject::Search))
        return Fail(ERROR_INVALID_HANDLE, BOOL{FALSE});
    return TRUE;
}

BOOL nmsDefault::CreateDirectoryW(LPCWSTR szPathName, void*)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        nmsDevRoot::CHostPath path(szPathName); // resolved below the device root; never above it
        if (!path.IsValid())
            return Fail(path.Refusal(), BOOL{FALSE});
        // The root itself, or a name ending in "..", names a directory that is there already.
        struct stat st;
        if (path.LeafUnits().empty())
            return StatBelowRoot(path, st) ? Fail(ERROR_ALREADY_EXISTS, BOOL{FALSE}) : BOOL{FALSE};
        const int fdDir = path.Dir();
        if (fdDir < 0)
            return Fail(nmsFiles::ErrorOf(errno, true), BOOL{FALSE});
        if (::mkdirat(fdDir, path.Leaf(), 0777) != 0)
            return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : nmsFiles::ErrorOf(errno, true),
                        BOOL{FALSE});
        return BOOL{TRUE};
    });
}
