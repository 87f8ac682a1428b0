#pragma once

// The objects behind file and search handles. Internal to the platform.

#include "handles.h"

#include <cstdint>

namespace nmsFiles
{
// The reason (an ERROR_ value) for a host error; ENOENT is a missing directory where the call
// would have created the file.
DWORD ErrorOf(int nErr, bool bCreating = false);

// How an existing file is opened, so that it opens only when it is regular.
enum class ERegularOpen
{
    Auto,      // in one open where the kernel refuses other kinds, else as LookFirst
    LookFirst, // through an O_PATH descriptor looked at first, as on kernels without that refusal
};

// CreateFileW with every existing file looked at first (ERegularOpen::LookFirst); the service
// itself opens with Auto. For tests of that way on any kernel.
HANDLE CreateFileLookingFirst(LPCWSTR szFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              void* pSecurity, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplate);

// Owns one descriptor of a regular file; closes it (and with it the file's share announcement)
// when the last user lets go.
class CFileObject : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = File;
    // nShareTicket: the in-process share reservation to give back, 0 when none.
    CFileObject(int fd, DWORD dwAccess, std::uint64_t nShareTicket)
        : CObject(File), m_fd(fd), m_dwAccess(dwAccess), m_nShareTicket(nShareTicket)
    {
    }
    ~CFileObject() override;
    int Fd() const
    {
        return m_fd;
    }
    DWORD Access() const
    {
        return m_dwAccess;
    }

  private:
    const int m_fd;
    const DWORD m_dwAccess;
    const std::uint64_t m_nShareTicket;
};

// A search holds nothing: it found its one exact name when it was made.
class CSearch : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = Search;
    CSearch() : CObject(Search)
    {
    }
};
} // namespace nmsFiles
