#pragma once

// Share modes between open handles of a file, in this process and across processes. Each open
// file description announces its handle's access and denials with open-file-description locks on
// reserved bytes far beyond any real data, and only then checks the others' announcements, so of
// two incompatible opens racing each other at least one sees the other and is refused.

#include "coresys.h"

#include <cstdint>

namespace nmsShare
{
enum class EResult
{
    Granted,
    Conflict,
    Unsupported, // the file system keeps no such locks
};

// For the descriptor fd, opened with dwAccess (GENERIC_READ and/or GENERIC_WRITE). The
// announcement lasts as long as the open file description; on Conflict the caller closes it.
EResult Lock(int fd, DWORD dwAccess, DWORD dwShareMode);

// Where the file system keeps no locks: share modes between the handles of this process only,
// by device and inode. Reserve gives a ticket (0 on a conflict) that Release takes back.
std::uint64_t Reserve(std::uint64_t nDevice, std::uint64_t nInode, DWORD dwAccess,
                      DWORD dwShareMode);
void Release(std::uint64_t nTicket);

// Whether two handles of one file may be open together.
bool Compatible(DWORD dwAccess1, DWORD dwShare1, DWORD dwAccess2, DWORD dwShare2);
} // namespace nmsShare
