// Host side, calls the OS: Linux only (OFD locks, statfs).
#include "kept.h"
#include "mutex.h"
#include "sharemode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

namespace nmsShare
{
namespace
{
// Four ranges of reserved bytes at the top of the offsets a lock may name. A handle denying writes
// is seen in the first, one that may read in the second, one denying reads in the third, one that
// may write in the fourth. A descriptor that may read announces with a shared lock on a range's
// reader byte, so any number of such handles coexist. A write-only descriptor may only take
// exclusive locks: it takes one of the range's other bytes that no other holds (it never announces
// reading, so that range is its reader byte alone). The first three reader bytes lie side by side,
// so a handle that reads announces them with one lock; and the ranges lie side by side, so one
// look over the span from the first range an open must check to the last finds every conflict.
// A range has room for far more write-only handles than a process can hold descriptors.
constexpr off_t kSlots = off_t{1} << 40;
constexpr off_t kBase = INT64_MAX - (3 * kSlots + 1);

enum ERange
{
    DeniesWrite,
    HasRead,
    DeniesRead,
    HasWrite,
    kRangeCount,
};

struct CRange
{
    off_t nStart;
    off_t nLength;
    off_t nReader;
};

// Held by an opener from before its announcement to the end of its check, where that check may
// meet another opener's announcement that goes again (see Lock). Below the four, so that no check
// of announcements takes it in.
constexpr CRange kOpening = {kBase - kSlots, kSlots, kBase - kSlots};

constexpr CRange kRanges[kRangeCount] = {
    {kBase, kSlots, kBase + kSlots - 1},                      // reader byte last
    {kBase + kSlots, 1, kBase + kSlots},                      // the reader byte alone
    {kBase + kSlots + 1, kSlots, kBase + kSlots + 1},         // reader byte first
    {kBase + 2 * kSlots + 1, kSlots, kBase + 2 * kSlots + 1}, // reader byte first
};
static_assert(kRanges[HasWrite].nStart + kRanges[HasWrite].nLength == INT64_MAX);

// The guard that makes the check and the announcement one step for every opener of the file: an
// exclusive flock of the open file description, held for those two steps only. It is a flock and
// not a byte lock because a description open only for reading may take shared byte locks only.
// Network file systems emulate flock with a byte lock over the whole file, which would wait for
// every other handle's announcement, so there the guard is left out. It is never waited for
// without a bound: its holder may be a process that was stopped inside its open. It is tried again
// after pauses of 0.1 ms doubling up to kGuardPauses of them, some 6 ms in all; past that the
// opener goes without it.
constexpr int kGuardPauses = 6;
constexpr long kFirstPauseNs = 100'000;
// Tries of an open that met an announcement that may go again (see Lock), with pauses as above.
constexpr int kTries = 6;

enum class EGuard
{
    Taken,
    Busy, // held by another opener all the while
    None, // not taken on this file system
};

void Pause(long nNs)
{
    const struct timespec pause = {0, nNs};
    (void)::nanosleep(&pause, nullptr); // a signal only cuts the pause short
}

EGuard TakeGuard(int fd, EFileSystem eFileSystem)
{
    if (eFileSystem != EFileSystem::Local)
        return EGuard::None;
    long nPauseNs = kFirstPauseNs;
    for (int nPauses = 0;; ++nPauses)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return EGuard::Taken;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return EGuard::None;
        if (nPauses == kGuardPauses)
            return EGuard::Busy;
        Pause(nPauseNs);
        nPauseNs *= 2;
    }
}

bool Unsupported(int nErr)
{
    return nErr == EINVAL || nErr == ENOLCK || nErr == EOPNOTSUPP || nErr == ENOTSUP ||
           nErr == EOVERFLOW || nErr == ENOSYS;
}

int SetLock(int fd, short nType, off_t nStart, off_t nLength)
{
    struct flock lock
    {
    };
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = nStart;
    lock.l_len = nLength;
    return ::fcntl(fd, F_OFD_SETLK, &lock);
}

// 0 when no other open file description holds a lock in [nStart, nStart + nLength), EAGAIN when
// one does (rlock then tells which bytes it holds), else an errno.
int Look(int fd, off_t nStart, off_t nLength, struct flock& rlock)
{
    rlock = {};
    rlock.l_type = F_WRLCK;
    rlock.l_whence = SEEK_SET;
    rlock.l_start = nStart;
    rlock.l_len = nLength;
    if (::fcntl(fd, F_OFD_GETLK, &rlock) != 0)
        return errno;
    return rlock.l_type == F_UNLCK ? 0 : EAGAIN;
}

// Takes one byte of the range, not its reader byte, that no other open file description holds.
// Held bytes are stepped over one holder at a time, so the cost grows with the handles open rather
// than with the room in the range. 0, EAGAIN when every byte is held, else an errno.
int TakeSlot(int fd, const CRange& range)
{
    const off_t nEnd = range.nStart + range.nLength;
    for (off_t n = range.nStart; n < nEnd;)
    {
        if (n == range.nReader)
        {
            ++n;
            continue;
        }
        if (SetLock(fd, F_WRLCK, n, 1) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES)
            return errno;
        struct flock held;
        const int nErr = Look(fd, n, 1, held);
        if (nErr == EAGAIN)
            n = held.l_len == 0 ? nEnd : held.l_start + held.l_len;
        else if (nErr != 0)
            return nErr;
        // else let go meanwhile: the same byte once more
    }
    return EAGAIN;
}

// 0 announced in every range of abRanges, else an errno (EAGAIN when every byte of one is held).
int Announce(int fd, const bool (&abRanges)[kRangeCount], bool bCanRead)
{
    for (int i = 0; i < kRangeCount;)
    {
        if (!abRanges[i])
        {
            ++i;
            continue;
        }
        const CRange& range = kRanges[i++];
        if (bCanRead)
        {
            // neighbouring reader bytes go in one lock
            off_t nEnd = range.nReader + 1;
            for (; i < kRangeCount && abRanges[i] && kRanges[i].nReader == nEnd; ++i)
                ++nEnd;
            if (SetLock(fd, F_RDLCK, range.nReader, nEnd - range.nReader) != 0)
                return errno;
            continue;
        }
        const int nErr = TakeSlot(fd, range);
        if (nErr != 0)
            return nErr;
    }
    return 0;
}

// 0 when no other open file description has announced in any range of abRanges, EAGAIN when one
// has, else an errno.
int Check(int fd, const bool (&abRanges)[kRangeCount])
{
    int nFirst = -1;
    int nLast = -1;
    for (int i = 0; i < kRangeCount; ++i)
        if (abRanges[i])
        {
            nFirst = nFirst < 0 ? i : nFirst;
            nLast = i;
        }
    if (nFirst < 0)
        return 0;
    const off_t nStart = kRanges[nFirst].nStart;
    struct flock lock;
    int nErr = Look(fd, nStart, kRanges[nLast].nStart + kRanges[nLast].nLength - nStart, lock);
    if (nErr != EAGAIN)
        return nErr;
    // The span may take in ranges this open does not check: the lock found counts only if it
    // lies in one that it does, and otherwise each of those is looked at on its own.
    const off_t nHeldEnd = lock.l_len == 0 ? INT64_MAX : lock.l_start + lock.l_len;
    bool bOthersInSpan = false;
    for (int i = nFirst; i <= nLast; ++i)
    {
        const CRange& range = kRanges[i];
        const bool bOverlaps =
            lock.l_start < range.nStart + range.nLength && range.nStart < nHeldEnd;
        if (abRanges[i] && bOverlaps)
            return EAGAIN;
        bOthersInSpan = bOthersInSpan || !abRanges[i];
    }
    if (!bOthersInSpan)
        return EAGAIN;
    for (int i = nFirst; i <= nLast; ++i)
        if (abRanges[i] && (nErr = Look(fd, kRanges[i].nStart, kRanges[i].nLength, lock)) != 0)
            return nErr;
    return 0;
}

struct CEntry
{
    std::uint64_t nDevice;
    std::uint64_t nInode;
    DWORD dwAccess;
    DWORD dwShareMode;
};

struct CRegistry
{
    nmsSync::CMutex mtx;
    std::map<std::uint64_t, CEntry> mapEntries ORLIX_GUARDED_BY(mtx); // by ticket
    std::uint64_t nNextTicket ORLIX_GUARDED_BY(mtx) = 1;
};

CRegistry* g_pRegistry = nullptr; // once built; given back at the platform's unload (kept.h)

CRegistry* MakeRegistry()
{
    nmsKept::WatchForExit();
    return g_pRegistry = new CRegistry;
}

CRegistry& Registry()
{
    static CRegistry* pRegistry = MakeRegistry();
    return *pRegistry;
}
} // namespace

void (*g_pfnGuardTaken)() = nullptr;
bool g_bLocksUnsupported = false;

void ReleaseRegistry()
{
    delete g_pRegistry;
    g_pRegistry = nullptr;
}

EFileSystem FileSystemOf(int fd)
{
    struct statfs fsInfo;
    if (::fstatfs(fd, &fsInfo) != 0)
        return EFileSystem::Unknown;
    // The magic numbers are 32-bit; f_type is a signed word as wide as long.
    constexpr std::uint32_t kNoGuard[] = {0x6969 /* NFS */, 0x517B /* SMB */, 0xFF534D42 /* CIFS */,
                                          0xFE534D42 /* SMB2 */};
    for (std::uint32_t nType : kNoGuard)
        if (static_cast<std::uint32_t>(fsInfo.f_type) == nType)
            return EFileSystem::Network;
    return EFileSystem::Local;
}

bool Compatible(DWORD dwAccess1, DWORD dwShare1, DWORD dwAccess2, DWORD dwShare2)
{
    auto allows = [](DWORD dwAccess, DWORD dwShare) {
        return (!(dwAccess & GENERIC_READ) || (dwShare & FILE_SHARE_READ)) &&
               (!(dwAccess & GENERIC_WRITE) || (dwShare & FILE_SHARE_WRITE));
    };
    return allows(dwAccess1, dwShare2) && allows(dwAccess2, dwShare1);
}

// Marks the description as between its announcement and the end of its check (kOpening). 0, or
// an errno.
int MarkOpening(int fd, bool bCanRead)
{
    if (bCanRead)
        return SetLock(fd, F_RDLCK, kOpening.nReader, 1) == 0 ? 0 : errno;
    return TakeSlot(fd, kOpening);
}

// Whether another description is between its announcement and the end of its check.
bool OthersOpening(int fd)
{
    struct flock lock;
    return Look(fd, kOpening.nStart, kOpening.nLength, lock) == EAGAIN;
}

// One try of Lock: 0 when granted, EAGAIN on a conflict, else an errno. With the guard, no other
// opener that holds it checks or announces meanwhile, so a refused open never announces and of two
// that exclude each other exactly one is let in; one that went without the guard may have
// announced since the first check, and the second one sees it. Without the guard every
// announcement comes before the check that decides, so that of two racing opens at least one sees
// the other. On a local
// file system an opener marks itself from its announcement to the end of its check, and
// rbOthersOpening tells whether a conflict was seen while another was marked: its announcement may
// be one that goes again.
int TryLock(int fd, const bool (&abAnnounce)[kRangeCount], const bool (&abCheck)[kRangeCount],
            bool bRead, EFileSystem eFileSystem, bool& rbOthersOpening)
{
    const EGuard eGuard = TakeGuard(fd, eFileSystem);
    const bool bMark = eFileSystem == EFileSystem::Local;
    // Also without the guard: an open that the held handles refuse then never announces.
    int nErr = Check(fd, abCheck);
    if (eGuard == EGuard::Taken && g_pfnGuardTaken)
        g_pfnGuardTaken();
    if (nErr == 0 && bMark)
        nErr = MarkOpening(fd, bRead);
    if (nErr == 0)
        nErr = Announce(fd, abAnnounce, bRead);
    if (nErr == 0)
        nErr = Check(fd, abCheck);
    rbOthersOpening = nErr == EAGAIN && bMark && OthersOpening(fd);
    if (nErr == 0 && bMark)
        (void)SetLock(fd, F_UNLCK, kOpening.nStart, kOpening.nLength);
    if (eGuard == EGuard::Taken)
        (void)::flock(fd, LOCK_UN);
    return nErr;
}

// The ranges in which a handle of dwAccess and dwShareMode announces itself.
void AnnouncedRanges(DWORD dwAccess, DWORD dwShareMode, bool (&abAnnounce)[kRangeCount])
{
    abAnnounce[HasRead] = (dwAccess & GENERIC_READ) != 0;
    abAnnounce[HasWrite] = (dwAccess & GENERIC_WRITE) != 0;
    abAnnounce[DeniesRead] = (dwShareMode & FILE_SHARE_READ) == 0;
    abAnnounce[DeniesWrite] = (dwShareMode & FILE_SHARE_WRITE) == 0;
}

EResult Lock(int fd, DWORD dwAccess, DWORD dwShareMode, EFileSystem eFileSystem)
{
    if (g_bLocksUnsupported)
        return EResult::Unsupported;
    const bool bRead = (dwAccess & GENERIC_READ) != 0;
    const bool bWrite = (dwAccess & GENERIC_WRITE) != 0;
    const bool bDenyRead = (dwShareMode & FILE_SHARE_READ) == 0;
    const bool bDenyWrite = (dwShareMode & FILE_SHARE_WRITE) == 0;
    bool abAnnounce[kRangeCount] = {};
    AnnouncedRanges(dwAccess, dwShareMode, abAnnounce);
    // the others' announcements that would conflict
    bool abCheck[kRangeCount] = {};
    abCheck[DeniesRead] = bRead;
    abCheck[DeniesWrite] = bWrite;
    abCheck[HasRead] = bDenyRead;
    abCheck[HasWrite] = bDenyWrite;
    if (eFileSystem == EFileSystem::Unknown)
        eFileSystem = FileSystemOf(fd);
    long nPauseNs = kFirstPauseNs;
    for (int nTries = 1;; ++nTries)
    {
        bool bOthersOpening = false;
        const int nErr = TryLock(fd, abAnnounce, abCheck, bRead, eFileSystem, bOthersOpening);
        if (nErr == 0)
            return EResult::Granted;
        if (nErr != EAGAIN)
            return Unsupported(nErr) ? EResult::Unsupported : EResult::Conflict;
        // What was seen may be the announcement of an opener that is refused and goes: this one's
        // go, and it tries again after a pause.
        if (!bOthersOpening || nTries == kTries)
            return EResult::Conflict;
        (void)SetLock(fd, F_UNLCK, kOpening.nStart, 0);
        Pause(nPauseNs);
        nPauseNs *= 2;
    }
}

bool Claim(int fd, DWORD dwAccess, DWORD dwShareMode)
{
    bool abAnnounce[kRangeCount] = {};
    AnnouncedRanges(dwAccess, dwShareMode, abAnnounce);
    return Announce(fd, abAnnounce, (dwAccess & GENERIC_READ) != 0) == 0;
}

std::uint64_t Reserve(std::uint64_t nDevice, std::uint64_t nInode, DWORD dwAccess,
                      DWORD dwShareMode)
{
    try
    {
        CRegistry& registry = Registry();
        nmsSync::CMutexLock lock(registry.mtx);
        for (const auto& [nTicket, entry] : registry.mapEntries)
            if (entry.nDevice == nDevice && entry.nInode == nInode &&
                !Compatible(dwAccess, dwShareMode, entry.dwAccess, entry.dwShareMode))
            {
                SetLastError(ERROR_SHARING_VIOLATION);
                return 0;
            }
        std::uint64_t nTicket = registry.nNextTicket++;
        registry.mapEntries.emplace(nTicket, CEntry{nDevice, nInode, dwAccess, dwShareMode});
        return nTicket;
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

void Release(std::uint64_t nTicket)
{
    CRegistry& registry = Registry();
    nmsSync::CMutexLock lock(registry.mtx);
    registry.mapEntries.erase(nTicket);
}
} // namespace nmsShare
