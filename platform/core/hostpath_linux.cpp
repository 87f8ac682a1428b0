// Host side, calls the OS: Linux only (O_PATH, /proc/self/fd).
#include "devroot.h"
#include "widestr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace nmsDevRoot
{
namespace
{
std::string FdPath(int fd)
{
    std::error_code ec;
    std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : path.string();
}
} // namespace

CHostPath::CHostPath(const unsigned short* szDevicePath)
{
    if (!szDevicePath || !*szDevicePath)
        return;
    const std::size_t nLength = nmsWide::Length(szDevicePath);
    if (nLength > MAX_PATH)
        return;
    std::size_t nStart = 0;
    while (nStart <= nLength)
    {
        std::size_t nEnd = nStart;
        while (nEnd < nLength && szDevicePath[nEnd] != '\\' && szDevicePath[nEnd] != '/')
            ++nEnd;
        if (nEnd > nStart)
        {
            std::string strName;
            if (!nmsWide::ToUtf8(szDevicePath + nStart, nEnd - nStart, strName))
            {
                m_vComponents.clear();
                return;
            }
            if (strName != ".")
            {
                m_vComponents.push_back(std::move(strName));
                m_vLeafUnits.assign(szDevicePath + nStart, szDevicePath + nEnd);
            }
        }
        nStart = nEnd + 1;
    }
    m_bHasLeaf = !m_vComponents.empty() && m_vComponents.back() != "..";
    if (!m_bHasLeaf)
        m_vLeafUnits.clear();
    m_pRoot = OpenRoot();
    if (m_pRoot)
        m_fdRoot = m_pRoot->fd;
    m_bRootMissing = !m_pRoot;
}

CHostPath::~CHostPath()
{
    if (m_fdDir >= 0)
        ::close(m_fdDir);
}

std::string CHostPath::Joined(std::size_t nCount) const
{
    std::string str;
    for (std::size_t i = 0; i < nCount; ++i)
    {
        if (i)
            str += '/';
        str += m_vComponents[i];
    }
    return str.empty() ? std::string(".") : str;
}

int CHostPath::Open(int nFlags, unsigned int nMode) const
{
    if (!IsValid())
    {
        errno = EINVAL;
        return -1;
    }
    return OpenBelow(m_fdRoot, Joined(m_vComponents.size()), nFlags, nMode);
}

bool CHostPath::KeepsToRootMount() const
{
    return m_pRoot->eFileSystem != nmsShare::EFileSystem::Unknown &&
           !m_pRoot->bMountsBelow.load(std::memory_order_relaxed);
}

bool CHostPath::StartOpen(nmsShare::EFileSystem& reFileSystem, std::string& rstrRelative) const
{
    reFileSystem = nmsShare::EFileSystem::Unknown;
    if (!IsValid())
    {
        errno = EINVAL;
        return false;
    }
    rstrRelative = Joined(m_vComponents.size());
    return true;
}

int CHostPath::KeptToRootMount(int fd, nmsShare::EFileSystem& reFileSystem) const
{
    if (fd >= 0)
        reFileSystem = m_pRoot->eFileSystem;
    else if (errno == EXDEV)
        m_pRoot->bMountsBelow.store(true, std::memory_order_relaxed);
    return fd;
}

int CHostPath::OpenRegular(int nAccess, nmsShare::EFileSystem& reFileSystem) const
{
    std::string strRelative;
    if (!StartOpen(reFileSystem, strRelative))
        return -1;
    if (KeepsToRootMount())
    {
        const int fd =
            KeptToRootMount(OpenRegularBelow(m_fdRoot, strRelative, nAccess, true), reFileSystem);
        if (fd >= 0 || errno != EXDEV)
            return fd;
    }
    return OpenRegularBelow(m_fdRoot, strRelative, nAccess);
}

int CHostPath::OpenTellingFileSystem(int nFlags, nmsShare::EFileSystem& reFileSystem) const
{
    std::string strRelative;
    if (!StartOpen(reFileSystem, strRelative))
        return -1;
    if (KeepsToRootMount())
    {
        const int fd =
            KeptToRootMount(OpenBelowOnRootMount(m_fdRoot, strRelative, nFlags), reFileSystem);
        if (fd >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EPERM))
            return fd;
        // EPERM: a filter of system calls, as OpenBelow finds it too
        if (errno == EPERM)
            return OpenBelow(m_fdRoot, strRelative, nFlags, 0, EResolve::Walk);
    }
    return OpenBelow(m_fdRoot, strRelative, nFlags, 0);
}

int CHostPath::Dir()
{
    if (!m_bDirTried && IsValid() && m_bHasLeaf)
        m_fdDir = OpenBelow(m_fdRoot, Joined(m_vComponents.size() - 1), O_PATH | O_DIRECTORY, 0);
    m_bDirTried = true;
    return m_fdDir;
}

std::string CHostPath::Describe() const
{
    if (!IsValid())
        return std::string();
    int fd = Open(O_PATH);
    if (fd >= 0)
    {
        std::string str = FdPath(fd);
        ::close(fd);
        return str;
    }
    // Not there (yet): the deepest directory that exists, then the rest as written.
    for (std::size_t nCount = m_vComponents.size(); nCount-- > 0;)
    {
        int fdDir = OpenBelow(m_fdRoot, Joined(nCount), O_PATH | O_DIRECTORY, 0);
        if (fdDir < 0)
            continue;
        std::string str = FdPath(fdDir);
        ::close(fdDir);
        for (std::size_t i = nCount; i < m_vComponents.size(); ++i)
            str += (str.empty() || str.back() != '/' ? "/" : "") + m_vComponents[i];
        return str;
    }
    return std::string();
}

bool EndsInSeparator(const unsigned short* szDevicePath)
{
    const std::size_t n = nmsWide::Length(szDevicePath);
    return n > 0 && (szDevicePath[n - 1] == '\\' || szDevicePath[n - 1] == '/');
}
} // namespace nmsDevRoot
