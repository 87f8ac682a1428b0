#pragma once

// Share modes between open handles of a file, in this process and across processes. Each open
// file description announces its handle's access and denials with open-file-description locks on
// reserved bytes far beyond any real data. An opener checks the others' announcements and makes
// its own as one step, under a short exclusive flock of its description that every opener takes
// for those two steps: so a refused open never announces, and of two opens that exclude each other
// exactly one is let in. The flock is never waited for longer than some 6 ms, since its holder
// may be a stopped process; an opener that cannot have it in that time, and every opener on a
// network file system, whose flock would wait for every other announcement, announces first and
// checks after: of two racing opens at least one sees the other. An opener with the flock checks
// once more after its announcement, for those without it. On a local file system every opener
// marks itself from its announcement to the end of its check; one that meets a conflict while
// another is marked takes its own announcement back and tries again, a few times over some
// milliseconds, since what it met may be an announcement that goes again: so an open that the held
// handles allow is refused only where openers keep going without the flock all that time. On
// network file systems two racing opens may both be refused.

#include "coresys.h"

#include <cstdint>

namespace nmsShare
{
// Whether openers of a file on a file system take the guard: not where flock is emulated by a byte
// lock over the whole file, as on network file systems.
enum class EFileSystem
{
    Unknown, // asked of the file's descriptor at the open; no guard if it cannot be told
    Local,
    Network,
};

// The kind of the file system that fd (of any kind, O_PATH too) lies on; Unknown when it cannot be
// asked.
EFileSystem FileSystemOf(int fd);

enum class EResult
{
    Granted,
    Conflict,
    Unsupported, // the file system keeps no such locks
};

// For the descriptor fd, opened with dwAccess (GENERIC_READ and/or GENERIC_WRITE), on a file
// system of the kind eFileSystem when the caller knows it already. The announcement lasts as long
// as the open file description; on Conflict the caller closes it.
EResult Lock(int fd, DWORD dwAccess, DWORD dwShareMode,
             EFileSystem eFileSystem = EFileSystem::Unknown);

// Makes the claims of a handle on fd without looking at the others', for a description of a file
// whose claims another description of this process holds already, and goes once they are made.
// False when they cannot all be made (fd then holds some: the caller closes it).
bool Claim(int fd, DWORD dwAccess, DWORD dwShareMode);

// Where the file system keeps no locks: share modes between the handles of this process only,
// by file system (st_dev) and inode. Reserve gives a ticket that Release takes back, or 0 with
// SetLastError of the reason: ERROR_SHARING_VIOLATION on a conflict, ERROR_NOT_ENOUGH_MEMORY.
std::uint64_t Reserve(std::uint64_t nDevice, std::uint64_t nInode, DWORD dwAccess,
                      DWORD dwShareMode);
void Release(std::uint64_t nTicket);

// For tests: set, Lock answers Unsupported at once, as on a file system that keeps no such locks.
extern bool g_bLocksUnsupported;

// For tests: called, when set, by an opener that holds the flock, between its check and its
// announcement, so that a test can stop a process there.
extern void (*g_pfnGuardTaken)();

// Whether two handles of one file may be open together.
bool Compatible(DWORD dwAccess1, DWORD dwShare1, DWORD dwAccess2, DWORD dwShare2);
} // namespace nmsShare
