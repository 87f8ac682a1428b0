#pragma once

// The objects behind file and search handles. Internal to the platform.

#include "handles.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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

// A search by a name with wildcards keeps the folder as the caller wrote it (with its separator)
// and the matching names still to report, in the order of their units; a search of one exact
// name keeps none, it found its one entry when it was made. One lock, as a handle may be shared.
class CSearch : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = Search;
    CSearch() : CObject(Search)
    {
    }
    CSearch(std::vector<unsigned short> vFolder, std::vector<std::vector<unsigned short>> vNames)
        : CObject(Search), m_vFolder(std::move(vFolder)), m_vNames(std::move(vNames))
    {
    }
    // The device path of the next name to report, false when none is left.
    bool Next(std::vector<unsigned short>& vPath)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nNext >= m_vNames.size())
            return false;
        vPath = m_vFolder;
        vPath.insert(vPath.end(), m_vNames[m_nNext].begin(), m_vNames[m_nNext].end());
        vPath.push_back(0);
        ++m_nNext;
        return true;
    }

  private:
    std::mutex m_mutex;
    const std::vector<unsigned short> m_vFolder;
    const std::vector<std::vector<unsigned short>> m_vNames;
    std::size_t m_nNext = 0;
};
} // namespace nmsFiles
