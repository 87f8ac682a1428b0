#include "sharemode_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace nmsShare
{
namespace
{
// Four ranges of reserved bytes, at the top of the offsets a lock may name: a handle that may read
// is seen in the first, one that may write in the second, one denying reads in the third, one
// denying writes in the fourth. A descriptor that may read announces with a shared lock on a
// range's first byte, so any number of such handles coexist. A write-only descriptor may only take
// exclusive locks: it takes one of the following bytes that no other holds.
constexpr off_t kSlots = 256;
constexpr off_t kBase = INT64_MAX - 4 * kSlots;

enum ERange
{
    HasRead,
    HasWrite,
    DeniesRead,
    DeniesWrite,
};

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

// 0 announced, else an errno (EAGAIN when every byte is held).
int Announce(int fd, ERange eRange, bool bCanRead)
{
    const off_t nStart = kBase + eRange * kSlots;
    if (bCanRead)
        return SetLock(fd, F_RDLCK, nStart, 1) == 0 ? 0 : errno;
    for (off_t n = 1; n < kSlots; ++n)
    {
        if (SetLock(fd, F_WRLCK, nStart + n, 1) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES)
            return errno;
    }
    return EAGAIN;
}

// 0 when no other open file description has announced in the range, EAGAIN when one has.
int Check(int fd, ERange eRange)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kBase + eRange * kSlots;
    lock.l_len = kSlots;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return errno;
    return lock.l_type == F_UNLCK ? 0 : EAGAIN;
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
    std::mutex mtx;
    std::map<std::uint64_t, CEntry> mapEntries; // guarded by mtx, by ticket
    std::uint64_t nNextTicket = 1;              // guarded by mtx
};

CRegistry& Registry()
{
    static CRegistry* pRegistry = new CRegistry;
    return *pRegistry;
}
} // namespace

bool Compatible(DWORD dwAccess1, DWORD dwShare1, DWORD dwAccess2, DWORD dwShare2)
{
    auto allows = [](DWORD dwAccess, DWORD dwShare) {
        return (!(dwAccess & GENERIC_READ) || (dwShare & FILE_SHARE_READ)) &&
               (!(dwAccess & GENERIC_WRITE) || (dwShare & FILE_SHARE_WRITE));
    };
    return allows(dwAccess1, dwShare2) && allows(dwAccess2, dwShare1);
}

EResult Lock(int fd, DWORD dwAccess, DWORD dwShareMode)
{
    const bool bRead = (dwAccess & GENERIC_READ) != 0;
    const bool bWrite = (dwAccess & GENERIC_WRITE) != 0;
    const bool bDenyRead = (dwShareMode & FILE_SHARE_READ) == 0;
    const bool bDenyWrite = (dwShareMode & FILE_SHARE_WRITE) == 0;
    const struct
    {
        bool bApplies;
        ERange eAnnounce;
        ERange eCheck; // the others' announcements that would conflict
    } steps[] = {
        {bRead, HasRead, DeniesRead},
        {bWrite, HasWrite, DeniesWrite},
        {bDenyRead, DeniesRead, HasRead},
        {bDenyWrite, DeniesWrite, HasWrite},
    };
    // Every announcement first, then the checks: see the header.
    for (const auto& step : steps)
        if (step.bApplies)
        {
            int nErr = Announce(fd, step.eAnnounce, bRead);
            if (nErr == EAGAIN)
                return EResult::Conflict;
            if (nErr != 0)
                return Unsupported(nErr) ? EResult::Unsupported : EResult::Conflict;
        }
    for (const auto& step : steps)
        if (step.bApplies)
        {
            int nErr = Check(fd, step.eCheck);
            if (nErr == EAGAIN)
                return EResult::Conflict;
            if (nErr != 0)
                return Unsupported(nErr) ? EResult::Unsupported : EResult::Conflict;
        }
    return EResult::Granted;
}

std::uint64_t Reserve(std::uint64_t nDevice, std::uint64_t nInode, DWORD dwAccess,
                      DWORD dwShareMode)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mtx);
    for (const auto& [nTicket, entry] : registry.mapEntries)
        if (entry.nDevice == nDevice && entry.nInode == nInode &&
            !Compatible(dwAccess, dwShareMode, entry.dwAccess, entry.dwShareMode))
            return 0;
    std::uint64_t nTicket = registry.nNextTicket++;
    registry.mapEntries.emplace(nTicket, CEntry{nDevice, nInode, dwAccess, dwShareMode});
    return nTicket;
}

void Release(std::uint64_t nTicket)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mtx);
    registry.mapEntries.erase(nTicket);
}
} // namespace nmsShare
