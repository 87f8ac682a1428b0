// Host side, calls the OS: Linux only (renameat2). Removing, renaming and copying files, removing
// directories, and moving a file handle's position.
#include "devroot.h"
#include "fileobject.h"
#include "nomemory.h"
#include "services.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

namespace
{
BOOL Fail(DWORD dwError)
{
    SetLastError(dwError);
    return FALSE;
}

// The entry that a file's path names for removing or renaming it: its directory and its status
// (links not followed), or false with the reason set. The root and names ending in a separator
// name no file.
bool LookAtFile(nmsDevRoot::CHostPath& path, const unsigned short* szName, struct stat& st)
{
    if (!path.IsValid())
        return Fail(path.Refusal());
    if (path.LeafUnits().empty())
        return Fail(ERROR_ACCESS_DENIED);
    if (nmsDevRoot::EndsInSeparator(szName))
        return Fail(ERROR_INVALID_NAME);
    const int fdDir = path.Dir();
    if (fdDir < 0)
        return Fail(nmsFiles::ErrorOf(errno, true));
    if (::fstatat(fdDir, path.Leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(nmsFiles::ErrorOf(errno));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    return true;
}

// A handle that no other may share, opened on the regular file at path while nobody holds one:
// while it is held no other handle can open the file, so the file can be removed or renamed
// without one being open on it. Null when the entry is no regular file (a link, a FIFO: nothing
// holds those open here) or with the reason set when it cannot be had.
struct CExclusive
{
    HANDLE h = nullptr;
    bool bFailed = false;
    ~CExclusive()
    {
        if (h)
            (void)nmsDefault::CloseHandle(h);
    }
};

void HoldExclusive(const unsigned short* szName, const struct stat& stEntry, CExclusive& hold)
{
    if (!S_ISREG(stEntry.st_mode))
        return;
    // the device refuses to remove a read-only file; the mode bits tell it, as the attributes do
    if (!(stEntry.st_mode & S_IWUSR))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        hold.bFailed = true;
        return;
    }
    HANDLE h = nmsDefault::CreateFileW(szName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        hold.bFailed = true; // CreateFileW set the reason: ERROR_SHARING_VIOLATION when held
        return;
    }
    hold.h = h;
}

// Whether the entry still is the file that the exclusive handle holds: a name swapped meanwhile
// is left alone.
bool IsHeldFile(const CExclusive& hold, int fdDir, const char* szLeaf)
{
    if (!hold.h)
        return true;
    nmsHandles::CUse use;
    const auto* pFile = nmsHandles::UseAs<nmsFiles::CFileObject>(use, hold.h);
    struct stat stHeld;
    struct stat stNow;
    return pFile && ::fstat(pFile->Fd(), &stHeld) == 0 &&
           ::fstatat(fdDir, szLeaf, &stNow, AT_SYMLINK_NOFOLLOW) == 0 &&
           stHeld.st_dev == stNow.st_dev && stHeld.st_ino == stNow.st_ino;
}

nmsFiles::CFileObject* UseFile(nmsHandles::CUse& use, HANDLE h)
{
    return nmsHandles::UseAs<nmsFiles::CFileObject>(use, h);
}
} // namespace

BOOL nmsDefault::DeleteFileW(LPCWSTR szFileName)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        nmsDevRoot::CHostPath path(szFileName);
        struct stat st;
        if (!LookAtFile(path, szFileName, st))
            return BOOL{FALSE};
        CExclusive hold;
        HoldExclusive(szFileName, st, hold);
        if (hold.bFailed)
            return BOOL{FALSE};
        if (!IsHeldFile(hold, path.Dir(), path.Leaf()))
            return Fail(ERROR_SHARING_VIOLATION);
        if (::unlinkat(path.Dir(), path.Leaf(), 0) != 0)
            return Fail(nmsFiles::ErrorOf(errno));
        return BOOL{TRUE};
    });
}

BOOL nmsDefault::MoveFileW(LPCWSTR szExistingFileName, LPCWSTR szNewFileName)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        nmsDevRoot::CHostPath from(szExistingFileName);
        struct stat st;
        if (!LookAtFile(from, szExistingFileName, st))
            return BOOL{FALSE};
        nmsDevRoot::CHostPath to(szNewFileName);
        if (!to.IsValid())
            return Fail(to.Refusal());
        if (to.LeafUnits().empty())
            return Fail(ERROR_ALREADY_EXISTS); // the root is there
        if (nmsDevRoot::EndsInSeparator(szNewFileName))
            return Fail(ERROR_INVALID_NAME);
        const int fdToDir = to.Dir();
        if (fdToDir < 0)
            return Fail(nmsFiles::ErrorOf(errno, true));
        CExclusive hold;
        HoldExclusive(szExistingFileName, st, hold);
        if (hold.bFailed)
            return BOOL{FALSE};
        if (!IsHeldFile(hold, from.Dir(), from.Leaf()))
            return Fail(ERROR_SHARING_VIOLATION);
        // Never over an existing name, also when one appears meanwhile.
        if (::renameat2(from.Dir(), from.Leaf(), fdToDir, to.Leaf(), RENAME_NOREPLACE) == 0)
            return BOOL{TRUE};
        int nErr = errno;
        if (nErr == EINVAL || nErr == ENOSYS)
        {
            // A file system without the flag: a second name, then the first one goes.
            if (::linkat(from.Dir(), from.Leaf(), fdToDir, to.Leaf(), 0) == 0)
            {
                if (::unlinkat(from.Dir(), from.Leaf(), 0) == 0)
                    return BOOL{TRUE};
                nErr = errno;
                (void)::unlinkat(fdToDir, to.Leaf(), 0);
            }
            else
                nErr = errno;
        }
        if (nErr == EEXIST || nErr == ENOTEMPTY)
            return Fail(ERROR_ALREADY_EXISTS);
        if (nErr == EXDEV)
            return Fail(ERROR_NOT_SAME_DEVICE);
        return Fail(nmsFiles::ErrorOf(nErr, true));
    });
}

BOOL nmsDefault::CopyFileW(LPCWSTR szExistingFileName, LPCWSTR szNewFileName, BOOL bFailIfExists)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        HANDLE hFrom =
            nmsDefault::CreateFileW(szExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFrom == INVALID_HANDLE_VALUE)
            return BOOL{FALSE};
        // The same file under two names is refused here by the share modes, before anything
        // of it is emptied.
        HANDLE hTo = nmsDefault::CreateFileW(szNewFileName, GENERIC_WRITE, 0, nullptr,
                                             bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hTo == INVALID_HANDLE_VALUE)
        {
            const DWORD dwError = GetLastError();
            (void)nmsDefault::CloseHandle(hFrom);
            return Fail(dwError == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : dwError);
        }
        bool bOk = true;
        // On the heap: a thread may have been made with a small stack.
        static constexpr DWORD kPiece = 64 * 1024;
        std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kPiece]);
        if (!pBuffer)
        {
            (void)nmsDefault::CloseHandle(hFrom);
            (void)nmsDefault::CloseHandle(hTo);
            (void)nmsDefault::DeleteFileW(szNewFileName);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        unsigned char* aBuffer = pBuffer.get();
        for (;;)
        {
            DWORD dwRead = 0;
            // through the table, so that a test's faults of reads and writes reach the copy
            if (!::ReadFile(hFrom, aBuffer, kPiece, &dwRead, nullptr))
            {
                bOk = false;
                break;
            }
            if (dwRead == 0)
                break;
            DWORD dwWritten = 0;
            if (!::WriteFile(hTo, aBuffer, dwRead, &dwWritten, nullptr))
            {
                bOk = false;
                break;
            }
        }
        const DWORD dwError = GetLastError();
        (void)nmsDefault::CloseHandle(hFrom);
        (void)nmsDefault::CloseHandle(hTo);
        if (bOk)
            return BOOL{TRUE};
        // A half-written copy is never left behind.
        (void)nmsDefault::DeleteFileW(szNewFileName);
        return Fail(dwError);
    });
}

BOOL nmsDefault::RemoveDirectoryW(LPCWSTR szPathName)
{
    return nmsNoMemory::CallOrFail(BOOL{FALSE}, [&] {
        nmsDevRoot::CHostPath path(szPathName);
        if (!path.IsValid())
            return Fail(path.Refusal());
        if (path.LeafUnits().empty())
            return Fail(ERROR_ACCESS_DENIED); // the root, or a name ending in ".."
        const int fdDir = path.Dir();
        if (fdDir < 0)
            return Fail(nmsFiles::ErrorOf(errno, true));
        if (::unlinkat(fdDir, path.Leaf(), AT_REMOVEDIR) == 0)
            return BOOL{TRUE};
        switch (errno)
        {
        case ENOTEMPTY:
        case EEXIST:
            return Fail(ERROR_DIR_NOT_EMPTY);
        case ENOTDIR:
            return Fail(ERROR_DIRECTORY);
        case EBUSY:
            return Fail(ERROR_ACCESS_DENIED);
        default:
            return Fail(nmsFiles::ErrorOf(errno));
        }
    });
}

DWORD nmsDefault::SetFilePointer(HANDLE hFile, LONG lDistance, PLONG plDistanceHigh,
                                 DWORD dwMoveMethod)
{
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
        return Fail(ERROR_INVALID_HANDLE), INVALID_SET_FILE_POINTER;
    const std::int64_t nDistance =
        plDistanceHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*plDistanceHigh)) << 32) |
                  static_cast<std::uint32_t>(lDistance))
            : static_cast<std::int64_t>(lDistance);
    off_t nBase = 0;
    switch (dwMoveMethod)
    {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        nBase = ::lseek(pFile->Fd(), 0, SEEK_CUR);
        break;
    case FILE_END: {
        // the size, not lseek to the end, which would move the position before it is checked
        struct stat st;
        nBase = ::fstat(pFile->Fd(), &st) == 0 ? st.st_size : -1;
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    }
    if (nBase < 0)
        return Fail(nmsFiles::ErrorOf(errno)), INVALID_SET_FILE_POINTER;
    // The sum in unsigned arithmetic, so that a huge distance wraps instead of overflowing.
    const auto nNew = static_cast<std::int64_t>(static_cast<std::uint64_t>(nBase) +
                                                static_cast<std::uint64_t>(nDistance));
    if ((nDistance < 0 && nNew > nBase) || nNew < 0)
        return Fail(ERROR_NEGATIVE_SEEK), INVALID_SET_FILE_POINTER;
    if ((nDistance > 0 && nNew < nBase) || (!plDistanceHigh && nNew > 0xFFFFFFFFll))
        return Fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    if (::lseek(pFile->Fd(), static_cast<off_t>(nNew), SEEK_SET) < 0)
        return Fail(errno == EINVAL ? ERROR_INVALID_PARAMETER : nmsFiles::ErrorOf(errno)),
               INVALID_SET_FILE_POINTER;
    if (plDistanceHigh)
        *plDistanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(nNew) >> 32);
    return static_cast<DWORD>(static_cast<std::uint64_t>(nNew));
}

BOOL nmsDefault::SetEndOfFile(HANDLE hFile)
{
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(pFile->Access() & GENERIC_WRITE))
        return Fail(ERROR_ACCESS_DENIED);
    const off_t nPosition = ::lseek(pFile->Fd(), 0, SEEK_CUR);
    int nResult = nPosition < 0 ? -1 : 0;
    if (nResult == 0)
        do
            nResult = ::ftruncate(pFile->Fd(), nPosition);
        while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
        return Fail(nmsFiles::ErrorOf(errno));
    return TRUE;
}
