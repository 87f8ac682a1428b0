// Host side, calls the OS: Linux only (O_PATH).
#include "devroot.h"
#include "fileobject.h"
#include "nomemory.h"
#include "services.h"
#include "wildcards.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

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

// What the entry that path names is, under the name it was asked by; false with the reason set.
static bool Describe(const nmsDevRoot::CHostPath& path, WIN32_FIND_DATAW* pFindData)
{
    struct stat st;
    if (!StatBelowRoot(path, st))
        return false;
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
    const std::vector<unsigned short>& vLeaf = path.LeafUnits();
    std::copy(vLeaf.begin(), vLeaf.end(), pFindData->cFileName);
    return true;
}

static bool HasWildcards(const std::vector<unsigned short>& vName)
{
    return std::any_of(vName.begin(), vName.end(),
                       [](unsigned short u) { return u == '*' || u == '?'; });
}

// The names in the folder of path that match its last component, in the order of their units;
// false with the reason set. A host name that is no device name (not UTF-8, holding a backslash,
// too long) cannot be opened by one, so it is left out.
static bool MatchingNames(nmsDevRoot::CHostPath& path,
                          std::vector<std::vector<unsigned short>>& vNames)
{
    const int fdDir = path.Dir();
    if (fdDir < 0)
        return Fail(nmsFiles::ErrorOf(errno, true)); // a missing folder, not a missing file
    const int fd = ::openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(nmsFiles::ErrorOf(errno));
    DIR* pDir = ::fdopendir(fd);
    if (!pDir)
    {
        const int nErr = errno;
        ::close(fd);
        return Fail(nmsFiles::ErrorOf(nErr));
    }
    std::vector<unsigned short> vName;
    // The stream is this call's own, and readdir is safe on a stream that no other thread reads.
    while (const dirent* pEntry = ::readdir(pDir)) // NOLINT(concurrency-mt-unsafe)
    {
        const std::string_view strName(pEntry->d_name);
        if (strName == "." || strName == ".." || strName.find('\\') != std::string_view::npos)
            continue;
        vName.clear();
        if (nmsWide::FromUtf8(strName, vName) && vName.size() < MAX_PATH &&
            nmsFiles::MatchesWildcards(path.LeafUnits(), vName))
            vNames.push_back(vName);
    }
    ::closedir(pDir);
    std::sort(vNames.begin(), vNames.end());
    return true;
}

// The next of the search's names that is still there; false with ERROR_NO_MORE_FILES at the end.
static bool ReportNext(nmsFiles::CSearch& search, WIN32_FIND_DATAW* pFindData)
{
    std::vector<unsigned short> vPath;
    while (search.Next(vPath))
    {
        const nmsDevRoot::CHostPath path(vPath.data());
        if (Describe(path, pFindData))
            return true;
    }
    return Fail(ERROR_NO_MORE_FILES);
}

static HANDLE Insert(std::shared_ptr<nmsFiles::CSearch> pSearch)
{
    HANDLE h = nmsHandles::Insert(std::move(pSearch));
    return h ? h : Fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
}

// A search by wildcards in the last component: its folder's matching names, the first reported
// at once; ERROR_FILE_NOT_FOUND when none matches.
static HANDLE FindMatching(LPCWSTR szFileName, nmsDevRoot::CHostPath& path,
                           WIN32_FIND_DATAW* pFindData)
{
    std::vector<std::vector<unsigned short>> vNames;
    if (!MatchingNames(path, vNames))
        return INVALID_HANDLE_VALUE;
    std::vector<unsigned short> vFolder;
    for (const unsigned short* p = szFileName; *p; ++p)
        vFolder.push_back(*p);
    while (!vFolder.empty() && vFolder.back() != '\\' && vFolder.back() != '/')
        vFolder.pop_back();
    auto pSearch = std::make_shared<nmsFiles::CSearch>(std::move(vFolder), std::move(vNames));
    WIN32_FIND_DATAW data;
    if (!ReportNext(*pSearch, &data))
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    HANDLE h = Insert(std::move(pSearch));
    if (h != INVALID_HANDLE_VALUE)
        *pFindData = data;
    return h;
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
    if (path.IsValid() && HasWildcards(vLeaf))
        return FindMatching(szFileName, path, pFindData);
    WIN32_FIND_DATAW data;
    if (!Describe(path, &data))
        return INVALID_HANDLE_VALUE;
    HANDLE h = Insert(std::make_shared<nmsFiles::CSearch>());
    if (h != INVALID_HANDLE_VALUE)
        *pFindData = data;
    return h;
}

HANDLE nmsDefault::FindFirstFileW(LPCWSTR szFileName, WIN32_FIND_DATAW* pFindData)
{
    return nmsNoMemory::CallOrFail(INVALID_HANDLE_VALUE,
                                   [&] { return FindFirst(szFileName, pFindData); });
}

BOOL nmsDefault::FindNextFileW(HANDLE hFind, WIN32_FIND_DATAW* pFindData)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        const std::shared_ptr<nmsFiles::CSearch> pSearch =
            nmsHandles::FindAs<nmsFiles::CSearch>(hFind);
        if (!pSearch)
            return Fail(ERROR_INVALID_HANDLE, BOOL{FALSE});
        if (!pFindData)
            return Fail(ERROR_INVALID_PARAMETER, BOOL{FALSE});
        return ReportNext(*pSearch, pFindData) ? BOOL{TRUE} : BOOL{FALSE};
    });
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
