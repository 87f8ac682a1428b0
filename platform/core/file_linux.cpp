// Host side, calls the OS: Linux only (O_PATH, O_TMPFILE, /proc/self/fd).
#include "fileobject.h"

#include "devroot.h"
#include "nomemory.h"
#include "services.h"
#include "sharemode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace
{
using nmsFiles::ErrorOf;

// Reads and writes go to the kernel in pieces no larger than this, below its own limit per call.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

bool DurableFlush()
{
    static const bool bDurable = [] {
        // The platform never sets its environment, so the read races with nothing of its own.
        const char* sz = std::getenv("ORLIX_DURABLE_FLUSH"); // NOLINT(concurrency-mt-unsafe)
        return sz && std::strcmp(sz, "1") == 0;
    }();
    return bDurable;
}

// The name under /proc/self/fd by which the descriptor fd is reached.
std::array<char, 32> FdLink(int fd)
{
    std::array<char, 32> aszLink{};
    std::snprintf(aszLink.data(), aszLink.size(), "/proc/self/fd/%d", fd);
    return aszLink;
}

// A descriptor of its own for the file that the O_PATH descriptor fdPath names, opened through
// /proc/self/fd, which follows no path again; -1 with errno on failure.
int Reopen(int fdPath, int nAccess)
{
    return ::open(FdLink(fdPath).data(), nAccess | O_NOCTTY | O_CLOEXEC);
}

// The failure of Reopen where /proc is not mounted.
bool IsProcMissing(int nErr)
{
    return nErr == ENOENT || nErr == ENOTDIR;
}

// A failure of the open of a regular file that the look through an O_PATH descriptor would meet
// the same way: the name's lookup, its permissions, or the process's resources. Any other answer
// (a file that is not regular among them) is left to that look, which gives the reason.
bool IsLookupFailure(int nErr)
{
    switch (nErr)
    {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// The reason for a failed transfer: dwFault for an I/O error of the device, else as ErrorOf.
DWORD TransferErrorOf(int nErr, DWORD dwFault)
{
    return nErr == EIO ? dwFault : ErrorOf(nErr);
}

HANDLE FailOpen(DWORD dwError)
{
    SetLastError(dwError);
    return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD dwError)
{
    SetLastError(dwError);
    return FALSE;
}

// Shares the descriptor of a file under the handle's modes. Where the file system keeps no locks,
// share modes hold between this process's handles only, through rnTicket; pst is the file's
// status and eFileSystem the kind of its file system when known already (else they are asked for
// when needed). False on a conflict, or without memory for the ticket; SetLastError says which.
bool Share(int fd, const struct stat* pst, nmsShare::EFileSystem eFileSystem, DWORD dwAccess,
           DWORD dwShareMode, std::uint64_t& rnTicket)
{
    switch (nmsShare::Lock(fd, dwAccess, dwShareMode, eFileSystem))
    {
    case nmsShare::EResult::Granted:
        return true;
    case nmsShare::EResult::Unsupported: {
        struct stat st;
        if (!pst && ::fstat(fd, &st) != 0)
        {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        if (!pst)
            pst = &st;
        rnTicket =
            nmsShare::Reserve(static_cast<std::uint64_t>(pst->st_dev),
                              static_cast<std::uint64_t>(pst->st_ino), dwAccess, dwShareMode);
        return rnTicket != 0; // Reserve gave the reason
    }
    case nmsShare::EResult::Conflict:
        break;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

enum class ENew
{
    Made,        // rfd and rnTicket hold the new file, shared
    Exists,      // the name is taken
    Unsupported, // no unnamed files here: the caller makes the file by its name
    Failed,      // rdwError says why
};

// The file of the leaf szLeaf in fdDir, opened with nAccess only if it is the file that fd holds;
// -1 otherwise. Where the kernel lacks its regular-only open (before openat2, or under an
// emulator), the leaf is looked at through an O_PATH descriptor and opened through that very
// descriptor, so no device node or FIFO put in its place is ever opened.
int OpenSameFile(int fdDir, const char* szLeaf, int fd, int nAccess)
{
    struct stat stMade;
    if (::fstat(fd, &stMade) != 0)
        return -1;
    const auto isMade = [&stMade](int fdOther) {
        struct stat st;
        return ::fstat(fdOther, &st) == 0 && st.st_dev == stMade.st_dev &&
               st.st_ino == stMade.st_ino;
    };
    int fdNamed = nmsDevRoot::OpenRegularBelow(fdDir, szLeaf, nAccess);
    if (fdNamed < 0 && errno == ENOSYS)
    {
        const int fdPath = ::openat(fdDir, szLeaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fdPath < 0)
            return -1;
        if (isMade(fdPath))
            fdNamed = Reopen(fdPath, nAccess);
        ::close(fdPath);
    }
    if (fdNamed >= 0 && !isMade(fdNamed))
    {
        ::close(fdNamed);
        return -1;
    }
    return fdNamed;
}

// fd, a file just made unnamed and linked to the name szLeaf in fdDir, opened again by that name
// with its claims made on the new descriptor before fd goes: the handle then shows the file's
// name (in /proc/PID/fd, to lsof) instead of the unnamed file's "#inode (deleted)". fd itself when
// the name is no longer that file's, or the new descriptor cannot take the claims.
int OpenedByItsName(int fdDir, const char* szLeaf, int fd, int nAccess, DWORD dwAccess,
                    DWORD dwShareMode, bool bClaimsByLocks)
{
    const int fdNamed = OpenSameFile(fdDir, szLeaf, fd, nAccess);
    if (fdNamed < 0)
        return fd;
    if (bClaimsByLocks && !nmsShare::Claim(fdNamed, dwAccess, dwShareMode))
    {
        ::close(fdNamed);
        return fd;
    }
    ::close(fd);
    return fdNamed;
}

// Makes the file of path new: unnamed at first (O_TMPFILE), shared under the handle's modes, and
// only then linked to its name, so that no other opener ever finds it unshared. nAccess is the
// handle's O_ACCMODE; an unnamed file needs write access, so a read-only handle's descriptor may
// write too (WriteFile refuses it by the handle's access).
ENew MakeShared(nmsDevRoot::CHostPath& path, int nAccess, DWORD dwAccess, DWORD dwShareMode,
                int& rfd, std::uint64_t& rnTicket, DWORD& rdwError)
{
    const int fdDir = path.Dir();
    if (fdDir < 0)
    {
        // The root itself, or a name ending in "..", names a directory that may exist already.
        const int fdPath = path.LeafUnits().empty() ? path.Open(O_PATH) : -1;
        if (fdPath >= 0)
        {
            ::close(fdPath);
            return ENew::Exists;
        }
        rdwError = ErrorOf(errno, true);
        return ENew::Failed;
    }
    const int fd =
        ::openat(fdDir, ".",
                 O_TMPFILE | (nAccess == O_RDONLY ? O_RDWR : nAccess) | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        // EISDIR and ENOENT are a kernel without O_TMPFILE, EOPNOTSUPP a file system without it.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == ENOENT || errno == EINVAL)
            return ENew::Unsupported;
        rdwError = ErrorOf(errno, true);
        return ENew::Failed;
    }
    std::uint64_t nTicket = 0;
    if (!Share(fd, nullptr, nmsShare::EFileSystem::Unknown, dwAccess, dwShareMode, nTicket))
    {
        ::close(fd);
        rdwError =
            GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE;
        return ENew::Failed;
    }
    int nResult = ::linkat(AT_FDCWD, FdLink(fd).data(), fdDir, path.Leaf(), AT_SYMLINK_FOLLOW);
    if (nResult != 0 && IsProcMissing(errno))
        nResult = ::linkat(fd, "", fdDir, path.Leaf(), AT_EMPTY_PATH);
    if (nResult == 0)
    {
        // A ticket stands for the file by its inode, the same by either descriptor.
        rfd = OpenedByItsName(fdDir, path.Leaf(), fd, nAccess, dwAccess, dwShareMode, nTicket == 0);
        rnTicket = nTicket;
        return ENew::Made;
    }
    const int nErr = errno;
    ::close(fd);
    if (nTicket)
        nmsShare::Release(nTicket);
    // EPERM, ENOENT: no /proc, and linking by descriptor is not allowed.
    if (nErr == EPERM || IsProcMissing(nErr))
        return ENew::Unsupported;
    if (nErr == EEXIST)
        return ENew::Exists;
    rdwError = ErrorOf(nErr, true);
    return ENew::Failed;
}

// The file object of h for the call's use, or null.
nmsFiles::CFileObject* UseFile(nmsHandles::CUse& use, HANDLE h)
{
    return nmsHandles::UseAs<nmsFiles::CFileObject>(use, h);
}
} // namespace

DWORD nmsFiles::ErrorOf(int nErr, bool bCreating)
{
    switch (nErr)
    {
    case ENOENT:
        return bCreating ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBADF: // a descriptor not open for the transfer asked
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

nmsFiles::CFileObject::~CFileObject()
{
    ::close(m_fd);
    if (m_nShareTicket)
        nmsShare::Release(m_nShareTicket);
}

namespace
{
// One open of CreateFileW as its steps go: the request, then what they found and hold. What it
// still holds when it goes (a descriptor, a share ticket) is given back, so a step that fails
// leaves nothing behind.
struct COpening
{
    // The request, checked and mapped.
    DWORD dwAccess = 0;
    DWORD dwShareMode = 0;
    DWORD dwDisposition = 0;
    nmsFiles::ERegularOpen eOpen = nmsFiles::ERegularOpen::Auto;
    int nFlags = 0;      // open(2)'s access mode, O_CREAT and O_EXCL
    bool bEmpty = false; // emptied once the handle is made (CREATE_ALWAYS, TRUNCATE_EXISTING)

    int fd = -1;
    std::uint64_t nTicket = 0;
    bool bShared = false; // fd is shared under the handle's modes already: a file made new
    bool bProbed = false; // the name was looked at, and a file opened by name must be that one
    bool bStat = false;   // st holds the status of the file looked at, or of the one fd opens
    struct stat st = {};
    nmsShare::EFileSystem eFileSystem = nmsShare::EFileSystem::Unknown; // of the file fd opens

    COpening() = default;
    COpening(const COpening&) = delete;
    COpening& operator=(const COpening&) = delete;
    ~COpening()
    {
        if (fd >= 0)
            ::close(fd);
        if (nTicket)
            nmsShare::Release(nTicket);
    }
};

// The request checked and mapped onto open(2)'s flags; ERROR_INVALID_PARAMETER for what no handle
// of this platform does.
DWORD MapRequest(COpening& opening, DWORD dwDesiredAccess, DWORD dwShareMode,
                 DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes)
{
    const DWORD dwReadWrite = GENERIC_READ | GENERIC_WRITE;
    if (dwDesiredAccess == 0 || (dwDesiredAccess & ~dwReadWrite) ||
        (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE)) ||
        (dwFlagsAndAttributes != 0 && dwFlagsAndAttributes != FILE_ATTRIBUTE_NORMAL))
        return ERROR_INVALID_PARAMETER;
    opening.bEmpty =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    // Emptying needs a descriptor that may write.
    if (opening.bEmpty && !(dwDesiredAccess & GENERIC_WRITE))
        return ERROR_INVALID_PARAMETER;
    opening.nFlags = dwDesiredAccess == dwReadWrite           ? O_RDWR
                     : (dwDesiredAccess & GENERIC_WRITE) != 0 ? O_WRONLY
                                                              : O_RDONLY;
    switch (dwCreationDisposition)
    {
    case CREATE_NEW:
        // O_EXCL never opens what exists.
        opening.nFlags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Never O_TRUNC: the file is emptied only once the share check has passed.
        opening.nFlags |= O_CREAT;
        break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    opening.dwAccess = dwDesiredAccess;
    opening.dwShareMode = dwShareMode;
    opening.dwDisposition = dwCreationDisposition;
    return ERROR_SUCCESS;
}

// The name as the root refuses it; a name that ends in a separator names a directory, never a
// file.
DWORD CheckName(const nmsDevRoot::CHostPath& path, LPCWSTR szFileName)
{
    if (!path.IsValid())
        return path.Refusal();
    if (nmsDevRoot::EndsInSeparator(szFileName) && !path.LeafUnits().empty())
        return ERROR_INVALID_NAME;
    return ERROR_SUCCESS;
}

// Whether a name that is not there may be made.
bool MayCreate(const COpening& opening)
{
    return (opening.nFlags & O_CREAT) != 0;
}

// Looks at the name through an O_PATH descriptor and opens a regular file through that very
// descriptor; anything else is refused. Without /proc, the file is only looked at (st), and the
// open by name must then meet that file.
DWORD LookThenReopen(COpening& opening, nmsDevRoot::CHostPath& path)
{
    const int fdPath = path.OpenTellingFileSystem(O_PATH | O_CLOEXEC, opening.eFileSystem);
    if (fdPath < 0)
        return errno == ENOENT && MayCreate(opening) ? ERROR_SUCCESS : ErrorOf(errno);
    const bool bRegular = ::fstat(fdPath, &opening.st) == 0 && S_ISREG(opening.st.st_mode);
    int nErr = 0;
    if (bRegular)
    {
        opening.fd = Reopen(fdPath, opening.nFlags & O_ACCMODE);
        nErr = errno;
    }
    ::close(fdPath);
    if (!bRegular)
        return ERROR_ACCESS_DENIED;
    if (opening.fd < 0 && !IsProcMissing(nErr))
        return ErrorOf(nErr);
    opening.bStat = true;
    opening.bProbed = true;
    return ERROR_SUCCESS;
}

// Opens the file of that name if there is one (not for CREATE_NEW). Opening a FIFO or a device
// node acts on it already (it releases a waiting writer, rewinds a tape), so a name that exists
// opens only as a regular file: where the kernel refuses anything else itself, in one open;
// elsewhere through LookThenReopen. A name that is not there is no failure when the open may make
// it (bProbed stays false).
DWORD OpenExisting(COpening& opening, nmsDevRoot::CHostPath& path)
{
    opening.bProbed = false;
    if (opening.dwDisposition == CREATE_NEW)
        return ERROR_SUCCESS;
    const bool bInOneOpen = opening.eOpen == nmsFiles::ERegularOpen::Auto;
    opening.fd =
        bInOneOpen ? path.OpenRegular(opening.nFlags & O_ACCMODE, opening.eFileSystem) : -1;
    const int nRegularErr = bInOneOpen ? errno : ENOSYS;
    if (opening.fd >= 0)
    {
        opening.bProbed = true;
        return ERROR_SUCCESS;
    }
    // Any other refusal (a file that is not regular among them) is left to the look.
    if (IsLookupFailure(nRegularErr))
        return nRegularErr == ENOENT && MayCreate(opening) ? ERROR_SUCCESS : ErrorOf(nRegularErr);
    return LookThenReopen(opening, path);
}

// Makes the file new with its share claims made before anyone can open it (MakeShared). rbTaken:
// the name was taken meanwhile (by another opener, or by a link to a missing file, whose target
// the open makes). Without unnamed files here, nothing is opened, and the open goes by name.
DWORD CreateClaimed(COpening& opening, nmsDevRoot::CHostPath& path, bool& rbTaken)
{
    DWORD dwError = ERROR_SUCCESS;
    switch (MakeShared(path, opening.nFlags & O_ACCMODE, opening.dwAccess, opening.dwShareMode,
                       opening.fd, opening.nTicket, dwError))
    {
    case ENew::Made:
        opening.bShared = true;
        return ERROR_SUCCESS;
    case ENew::Exists:
        if (opening.dwDisposition == CREATE_NEW)
            return ERROR_FILE_EXISTS;
        rbTaken = true;
        return ERROR_SUCCESS;
    case ENew::Failed:
        return dwError;
    case ENew::Unsupported:
        break;
    }
    return ERROR_SUCCESS;
}

// Opens the name again, as open(2) does, creating it when asked: no unnamed files here, no /proc,
// or a link to a missing file. A new file is then visible before its share check. O_NONBLOCK: a
// FIFO put in the file's place meanwhile must not hold the open either; only a regular file is
// kept, and after a look only the file looked at.
DWORD OpenByName(COpening& opening, nmsDevRoot::CHostPath& path)
{
    opening.fd = path.Open(opening.nFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (opening.fd < 0)
        return ErrorOf(errno, MayCreate(opening));
    struct stat stOpened;
    const auto IsProbedFile = [&] {
        return !opening.bProbed ||
               (stOpened.st_dev == opening.st.st_dev && stOpened.st_ino == opening.st.st_ino);
    };
    // Of the flags that F_SETFL changes the open asked for O_NONBLOCK alone, so 0 clears it.
    if (::fstat(opening.fd, &stOpened) != 0 || !S_ISREG(stOpened.st_mode) || !IsProbedFile() ||
        ::fcntl(opening.fd, F_SETFL, 0) != 0)
        return ERROR_ACCESS_DENIED; // the descriptor goes with the opening
    opening.st = stOpened;
    opening.bStat = true;
    opening.eFileSystem = nmsShare::EFileSystem::Unknown;
    return ERROR_SUCCESS;
}

// The file opened as the disposition asks: the one there, else one made new with its claims,
// else by its name.
DWORD OpenOrCreate(COpening& opening, nmsDevRoot::CHostPath& path)
{
    if (const DWORD dwError = OpenExisting(opening, path))
        return dwError;
    if (!opening.bProbed)
    {
        bool bTaken = false;
        if (const DWORD dwError = CreateClaimed(opening, path, bTaken))
            return dwError;
        // Looked at once more, and opened by its name if still not found.
        if (bTaken)
            if (const DWORD dwError = OpenExisting(opening, path))
                return dwError;
    }
    return opening.fd < 0 ? OpenByName(opening, path) : ERROR_SUCCESS;
}

// The opened file shared under the handle's modes, unless it was made so; false on a conflict, or
// without memory for the ticket (Share set which).
bool ShareOpened(COpening& opening)
{
    return opening.bShared ||
           Share(opening.fd, opening.bStat ? &opening.st : nullptr, opening.eFileSystem,
                 opening.dwAccess, opening.dwShareMode, opening.nTicket);
}

// The handle of the opened file, which then owns its descriptor and ticket. Emptied only once
// nothing else can fail the open, so a refused open never loses data.
HANDLE Publish(COpening& opening)
{
    std::shared_ptr<nmsFiles::CFileObject> pFile;
    try
    {
        pFile =
            std::make_shared<nmsFiles::CFileObject>(opening.fd, opening.dwAccess, opening.nTicket);
    }
    catch (const std::bad_alloc&)
    {
        return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    const int fd = opening.fd;
    opening.fd = -1;
    opening.nTicket = 0;
    HANDLE h = nmsHandles::Insert(std::move(pFile));
    if (!h)
        return INVALID_HANDLE_VALUE; // the reason is set; the descriptor went with pFile
    if (opening.bEmpty && ::ftruncate(fd, 0) != 0)
    {
        const DWORD dwError = ErrorOf(errno);
        (void)nmsDefault::CloseHandle(h);
        return FailOpen(dwError);
    }
    return h;
}

HANDLE OpenFile(LPCWSTR szFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                nmsFiles::ERegularOpen eOpen)
{
    COpening opening;
    opening.eOpen = eOpen;
    if (const DWORD dwError = MapRequest(opening, dwDesiredAccess, dwShareMode,
                                         dwCreationDisposition, dwFlagsAndAttributes))
        return FailOpen(dwError);
    nmsDevRoot::CHostPath path(szFileName);
    if (const DWORD dwError = CheckName(path, szFileName))
        return FailOpen(dwError);
    if (const DWORD dwError = OpenOrCreate(opening, path))
        return FailOpen(dwError);
    if (!ShareOpened(opening))
        return INVALID_HANDLE_VALUE;
    return Publish(opening);
}
} // namespace

HANDLE nmsDefault::CreateFileW(LPCWSTR szFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void*,
                               DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    return nmsNoMemory::CallOrFail(INVALID_HANDLE_VALUE, [&] {
        return OpenFile(szFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                        dwFlagsAndAttributes, nmsFiles::ERegularOpen::Auto);
    });
}

HANDLE nmsFiles::CreateFileLookingFirst(LPCWSTR szFileName, DWORD dwDesiredAccess,
                                        DWORD dwShareMode, void*, DWORD dwCreationDisposition,
                                        DWORD dwFlagsAndAttributes, HANDLE)
{
    return nmsNoMemory::CallOrFail(INVALID_HANDLE_VALUE, [&] {
        return OpenFile(szFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                        dwFlagsAndAttributes, ERegularOpen::LookFirst);
    });
}

BOOL nmsDefault::ReadFile(HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead,
                          void* pOverlapped)
{
    if (pdwRead)
        *pdwRead = 0;
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
        return Fail(ERROR_INVALID_HANDLE);
    // Positioned (overlapped) reads are not offered.
    if (pOverlapped || (!pBuffer && dwToRead))
        return Fail(ERROR_INVALID_PARAMETER);
    auto* pBytes = static_cast<unsigned char*>(pBuffer);
    std::size_t nDone = 0;
    BOOL bOk = TRUE;
    while (nDone < dwToRead)
    {
        ssize_t nRead = ::read(pFile->Fd(), pBytes + nDone, std::min(dwToRead - nDone, kMaxPiece));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
        {
            SetLastError(TransferErrorOf(errno, ERROR_READ_FAULT));
            bOk = FALSE;
        }
        if (nRead <= 0)
            break;
        nDone += static_cast<std::size_t>(nRead);
    }
    if (pdwRead)
        *pdwRead = static_cast<DWORD>(nDone);
    return bOk;
}

BOOL nmsDefault::WriteFile(HANDLE hFile, const void* pBuffer, DWORD dwToWrite, DWORD* pdwWritten,
                           void* pOverlapped)
{
    if (pdwWritten)
        *pdwWritten = 0;
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
        return Fail(ERROR_INVALID_HANDLE);
    if (pOverlapped || (!pBuffer && dwToWrite))
        return Fail(ERROR_INVALID_PARAMETER);
    // By the handle's access: the descriptor of a new file may write also for a read-only handle.
    if (!(pFile->Access() & GENERIC_WRITE))
        return Fail(ERROR_ACCESS_DENIED);
    const auto* pBytes = static_cast<const unsigned char*>(pBuffer);
    std::size_t nDone = 0;
    // The rest goes on after a partial write, so a failure is the host's own answer (a full disk,
    // say); anything less than the whole count fails the call.
    while (nDone < dwToWrite)
    {
        ssize_t nWritten =
            ::write(pFile->Fd(), pBytes + nDone, std::min(dwToWrite - nDone, kMaxPiece));
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
        {
            // A write that took nothing without an error is the device's fault too.
            SetLastError(nWritten < 0 ? TransferErrorOf(errno, ERROR_WRITE_FAULT)
                                      : ERROR_WRITE_FAULT);
            break;
        }
        nDone += static_cast<std::size_t>(nWritten);
    }
    if (pdwWritten)
        *pdwWritten = static_cast<DWORD>(nDone);
    return nDone == dwToWrite ? TRUE : FALSE;
}

DWORD nmsDefault::GetFileSize(HANDLE hFile, DWORD* pdwHigh)
{
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    struct stat st;
    if (::fstat(pFile->Fd(), &st) != 0)
    {
        SetLastError(ErrorOf(errno));
        return INVALID_FILE_SIZE;
    }
    const auto nSize = static_cast<std::uint64_t>(st.st_size);
    if (pdwHigh)
        *pdwHigh = static_cast<DWORD>(nSize >> 32);
    return static_cast<DWORD>(nSize);
}

BOOL nmsDefault::FlushFileBuffers(HANDLE hFile)
{
    // Writes go straight to the kernel, so a full disk or a too large file already failed the
    // write itself; without the durable setting there is nothing left to push, and only the
    // handle is checked (cheaply right after a write to it). Errors of the later write-back reach
    // a caller through the durable flush.
    if (!DurableFlush())
        return nmsHandles::Contains(hFile, nmsFiles::CFileObject::kKind)
                   ? TRUE
                   : Fail(ERROR_INVALID_HANDLE);
    nmsHandles::CUse use;
    nmsFiles::CFileObject* pFile = UseFile(use, hFile);
    if (!pFile)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(pFile->Access() & GENERIC_WRITE))
        return TRUE;
    int nResult;
    do
        nResult = ::fdatasync(pFile->Fd());
    while (nResult != 0 && errno == EINTR);
    if (nResult != 0)
        return Fail(TransferErrorOf(errno, ERROR_WRITE_FAULT));
    return TRUE;
}

BOOL nmsDefault::CloseHandle(HANDLE hObject)
{
    auto pObject = nmsHandles::Find(hObject);
    // A search is closed by FindClose.
    if (!pObject || pObject->Kind() == nmsHandles::CObject::Search ||
        !nmsHandles::Remove(hObject, pObject->Kind()))
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
