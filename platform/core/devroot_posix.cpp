#include "devroot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

namespace nmsDevRoot
{
// The root's O_PATH descriptor, shared by every CHostPath made while it was the root in use, so
// that a change of the root never closes a descriptor that a path still resolves below.
struct CRootDir
{
    CRootDir() = default;
    CRootDir(const CRootDir&) = delete;
    CRootDir& operator=(const CRootDir&) = delete;
    ~CRootDir()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

namespace
{
struct CRootSetting
{
    std::mutex mtx;
    bool bRead = false;     // guarded by mtx
    std::string strSetting; // guarded by mtx: ORLIX_DEVICE_ROOT as read once
    std::string strSet;     // guarded by mtx: SetRoot's, empty when none
    // guarded by mtx: the root in use, opened at its first use since the last SetRoot; null until
    // then, and while it cannot be opened (a root made later is found at the next use)
    std::shared_ptr<const CRootDir> pDir;
};

// Never destroyed: files are opened by static destructors of other libraries at exit too.
CRootSetting& Setting()
{
    static CRootSetting* pSetting = new CRootSetting;
    return *pSetting;
}

std::string Absolute(const std::string& strDir)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(strDir, ec);
    return ec ? strDir : path.string();
}

// The root in use; the caller holds setting.mtx.
const std::string& RootLocked(CRootSetting& setting)
{
    if (!setting.bRead)
    {
        const char* szEnv = std::getenv("ORLIX_DEVICE_ROOT");
        setting.strSetting = szEnv && *szEnv ? Absolute(szEnv) : std::string("/");
        setting.bRead = true;
    }
    return setting.strSet.empty() ? setting.strSetting : setting.strSet;
}

// Opening the root is a walk of its whole host path, so it is done once per root setting rather
// than once per path. Null when the root cannot be opened.
std::shared_ptr<const CRootDir> OpenRoot()
{
    CRootSetting& setting = Setting();
    std::lock_guard<std::mutex> lock(setting.mtx);
    if (!setting.pDir)
    {
        auto pDir = std::make_shared<CRootDir>();
        pDir->fd = ::open(RootLocked(setting).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (pDir->fd < 0)
            return nullptr;
        setting.pDir = std::move(pDir);
    }
    return setting.pDir;
}

std::atomic<bool> g_bKernelLacksOpenat2{false};

int OpenKernel(int fdRoot, const std::string& strRelative, int nFlags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(nFlags | O_CLOEXEC);
    how.mode = (nFlags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (int nTry = 0;; ++nTry)
    {
        long nFd = ::syscall(SYS_openat2, fdRoot, strRelative.c_str(), &how, sizeof how);
        if (nFd >= 0)
            return static_cast<int>(nFd);
        // EAGAIN: a rename raced with a ".." of the lookup; the kernel asks for another try.
        if ((errno != EAGAIN && errno != EINTR) || nTry >= 16)
            return -1;
    }
}

void CloseAll(std::vector<int>& vFds)
{
    for (int fd : vFds)
        ::close(fd);
    vFds.clear();
}

void Split(const std::string& str, std::deque<std::string>& dqOut, bool bFront)
{
    std::vector<std::string> vParts;
    std::size_t nStart = 0;
    while (nStart <= str.size())
    {
        std::size_t nEnd = str.find('/', nStart);
        if (nEnd == std::string::npos)
            nEnd = str.size();
        if (nEnd > nStart)
            vParts.push_back(str.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    if (bFront)
        dqOut.insert(dqOut.begin(), vParts.begin(), vParts.end());
    else
        dqOut.insert(dqOut.end(), vParts.begin(), vParts.end());
}

// The walk: every component is looked at without following it; a link's target is put in its
// place, from the root when absolute, and ".." leaves a directory for the one it was entered
// from, never the root's parent.
int OpenWalk(int fdRoot, const std::string& strRelative, int nFlags, mode_t mode)
{
    constexpr int kMaxLinks = 40;
    std::deque<std::string> dqLeft;
    Split(strRelative, dqLeft, false);
    std::vector<int> vStack; // the directories entered, the root first
    int fdFirst = ::fcntl(fdRoot, F_DUPFD_CLOEXEC, 0);
    if (fdFirst < 0)
        return -1;
    vStack.push_back(fdFirst);
    int nLinks = 0;
    while (!dqLeft.empty())
    {
        std::string strName = std::move(dqLeft.front());
        dqLeft.pop_front();
        if (strName == ".")
            continue;
        if (strName == "..")
        {
            if (vStack.size() > 1)
            {
                ::close(vStack.back());
                vStack.pop_back();
            }
            continue;
        }
        const bool bLast = dqLeft.empty();
        int fd = ::openat(vStack.back(), strName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            if (bLast && errno == ENOENT && (nFlags & O_CREAT))
            {
                // O_NOFOLLOW: a link made meanwhile fails the open instead of being followed.
                int fdNew =
                    ::openat(vStack.back(), strName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC, mode);
                int nErr = errno;
                CloseAll(vStack);
                errno = nErr;
                return fdNew;
            }
            int nErr = errno;
            CloseAll(vStack);
            errno = nErr;
            return -1;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0)
        {
            int nErr = errno;
            ::close(fd);
            CloseAll(vStack);
            errno = nErr;
            return -1;
        }
        if (S_ISLNK(st.st_mode))
        {
            char szTarget[PATH_MAX];
            ssize_t nLength = ::readlinkat(fd, "", szTarget, sizeof szTarget);
            ::close(fd);
            if (bLast && (nFlags & O_CREAT) && (nFlags & O_EXCL))
            {
                CloseAll(vStack);
                errno = EEXIST;
                return -1;
            }
            if (nLength < 0 || nLength >= static_cast<ssize_t>(sizeof szTarget) ||
                ++nLinks > kMaxLinks)
            {
                int nErr = nLength < 0 ? errno : (nLinks > kMaxLinks ? ELOOP : ENAMETOOLONG);
                CloseAll(vStack);
                errno = nErr;
                return -1;
            }
            std::string strTarget(szTarget, static_cast<std::size_t>(nLength));
            if (!strTarget.empty() && strTarget.front() == '/')
                while (vStack.size() > 1)
                {
                    ::close(vStack.back());
                    vStack.pop_back();
                }
            Split(strTarget, dqLeft, true);
            continue;
        }
        if (!bLast)
        {
            if (!S_ISDIR(st.st_mode))
            {
                ::close(fd);
                CloseAll(vStack);
                errno = ENOTDIR;
                return -1;
            }
            vStack.push_back(fd);
            continue;
        }
        ::close(fd);
        if ((nFlags & O_CREAT) && (nFlags & O_EXCL))
        {
            CloseAll(vStack);
            errno = EEXIST;
            return -1;
        }
        int fdLast =
            ::openat(vStack.back(), strName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC, mode);
        int nErr = errno;
        CloseAll(vStack);
        errno = nErr;
        return fdLast;
    }
    // The path ended on a directory already entered (the root, or after ".."): open it itself.
    int fdDir = ::openat(vStack.back(), ".", (nFlags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC, mode);
    int nErr = errno;
    CloseAll(vStack);
    errno = nErr;
    return fdDir;
}

void AppendUtf8(std::string& str, char32_t u)
{
    if (u < 0x80)
        str += static_cast<char>(u);
    else if (u < 0x800)
    {
        str += static_cast<char>(0xC0 | (u >> 6));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
    else if (u < 0x10000)
    {
        str += static_cast<char>(0xE0 | (u >> 12));
        str += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
    else
    {
        str += static_cast<char>(0xF0 | (u >> 18));
        str += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string FdPath(int fd)
{
    std::error_code ec;
    std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : path.string();
}

struct CModuleName
{
    std::mutex mtx;
    bool bSet = false;                  // guarded by mtx
    std::vector<unsigned short> vUnits; // guarded by mtx
};

CModuleName& ModuleName()
{
    static CModuleName* pName = new CModuleName;
    return *pName;
}
} // namespace

std::string Root()
{
    CRootSetting& setting = Setting();
    std::lock_guard<std::mutex> lock(setting.mtx);
    return RootLocked(setting);
}

void SetRoot(const std::string& strHostDir)
{
    std::string strAbsolute = strHostDir.empty() ? strHostDir : Absolute(strHostDir);
    CRootSetting& setting = Setting();
    std::shared_ptr<const CRootDir> pOld; // closed after the lock, once no path holds it
    std::lock_guard<std::mutex> lock(setting.mtx);
    setting.strSet = std::move(strAbsolute);
    // Also for the same text: the folder there may be another one by now.
    pOld = std::move(setting.pDir);
}

std::string CanonicalRoot()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(Root(), ec);
    return ec ? std::string() : path.string();
}

bool ToHost(const unsigned short* sz, std::size_t nLength, std::string& strHost)
{
    strHost.clear();
    for (std::size_t i = 0; i < nLength; ++i)
    {
        char32_t u = sz[i];
        if (u >= 0xD800 && u <= 0xDBFF)
        {
            if (i + 1 >= nLength || sz[i + 1] < 0xDC00 || sz[i + 1] > 0xDFFF)
                return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (sz[i + 1] - 0xDC00u);
            ++i;
        }
        else if (u >= 0xDC00 && u <= 0xDFFF)
            return false;
        AppendUtf8(strHost, u);
    }
    return true;
}

bool FromHost(const std::string& strHost, std::vector<unsigned short>& vUnits)
{
    vUnits.clear();
    std::size_t i = 0;
    while (i < strHost.size())
    {
        unsigned char c = static_cast<unsigned char>(strHost[i]);
        int nMore = 0;
        char32_t u = 0;
        char32_t uMin = 0;
        if (c < 0x80)
            u = c;
        else if ((c & 0xE0) == 0xC0)
            nMore = 1, u = c & 0x1F, uMin = 0x80;
        else if ((c & 0xF0) == 0xE0)
            nMore = 2, u = c & 0x0F, uMin = 0x800;
        else if ((c & 0xF8) == 0xF0)
            nMore = 3, u = c & 0x07, uMin = 0x10000;
        else
            return false;
        if (i + static_cast<std::size_t>(nMore) >= strHost.size() && nMore > 0)
            return false;
        for (int n = 1; n <= nMore; ++n)
        {
            unsigned char cNext =
                static_cast<unsigned char>(strHost[i + static_cast<std::size_t>(n)]);
            if ((cNext & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (cNext & 0x3F);
        }
        if (u < uMin || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(nMore) + 1;
        if (u >= 0x10000)
        {
            vUnits.push_back(static_cast<unsigned short>(0xD800 + ((u - 0x10000) >> 10)));
            vUnits.push_back(static_cast<unsigned short>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        }
        else
            vUnits.push_back(static_cast<unsigned short>(u));
    }
    return true;
}

int OpenBelow(int fdRoot, const std::string& strRelative, int nFlags, unsigned int nMode,
              EResolve eResolve)
{
    const mode_t mode = static_cast<mode_t>(nMode);
    if (eResolve == EResolve::Walk ||
        (eResolve == EResolve::Auto && g_bKernelLacksOpenat2.load(std::memory_order_relaxed)))
        return OpenWalk(fdRoot, strRelative, nFlags, mode);
    int fd = OpenKernel(fdRoot, strRelative, nFlags, mode);
    if (fd >= 0 || eResolve == EResolve::Kernel)
        return fd;
    if (errno == ENOSYS)
    {
        g_bKernelLacksOpenat2.store(true, std::memory_order_relaxed);
        return OpenWalk(fdRoot, strRelative, nFlags, mode);
    }
    // A filter of system calls may answer EPERM for a call it does not know.
    if (errno == EPERM)
        return OpenWalk(fdRoot, strRelative, nFlags, mode);
    return -1;
}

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
            if (!ToHost(szDevicePath + nStart, nEnd - nStart, strName))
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

void SetModuleFileName(const unsigned short* szDevicePath)
{
    CModuleName& name = ModuleName();
    std::lock_guard<std::mutex> lock(name.mtx);
    name.bSet = szDevicePath != nullptr;
    name.vUnits.clear();
    if (szDevicePath)
        name.vUnits.assign(szDevicePath, szDevicePath + nmsWide::Length(szDevicePath));
}

bool GetModuleFileNameOverride(std::vector<unsigned short>& vUnits)
{
    CModuleName& name = ModuleName();
    std::lock_guard<std::mutex> lock(name.mtx);
    if (name.bSet)
        vUnits = name.vUnits;
    return name.bSet;
}
} // namespace nmsDevRoot
