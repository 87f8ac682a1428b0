// Host side, calls the OS: Linux only (openat2, file-system magic numbers).
#include "devroot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

namespace nmsDevRoot
{
namespace
{
std::atomic<bool> g_bKernelLacksOpenat2{false};

// Whether openat2 takes kRegularOnly: unknown until an open asks, then known for the process.
enum ERegularOnly
{
    Untried,
    Offered,
    Lacking,
};
std::atomic<int> g_nRegularOnly{Untried};

// openat2's flag that opens regular files only and refuses anything else before it is opened.
// Above the 32 bits of openat's flags; a kernel without it refuses the open with EINVAL.
constexpr std::uint64_t kRegularOnly = std::uint64_t{1} << 32;

int OpenKernel(int fdRoot, const std::string& strRelative, int nFlags, mode_t mode,
               std::uint64_t nExtraFlags = 0, std::uint64_t nExtraResolve = 0)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(nFlags | O_CLOEXEC) | nExtraFlags;
    how.mode = (nFlags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | nExtraResolve;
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

// Closes fd and leaves errno as it was: what a walk reports is the failure before the close.
void CloseKeepingErrno(int fd)
{
    const int nErr = errno;
    ::close(fd);
    errno = nErr;
}

// One descriptor of a walk, closed when it goes unless handed on; errno is kept.
class CDescriptor
{
  public:
    explicit CDescriptor(int fd) : m_fd(fd)
    {
    }
    ~CDescriptor()
    {
        Close();
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Fd() const
    {
        return m_fd;
    }
    void Close()
    {
        if (m_fd >= 0)
            CloseKeepingErrno(m_fd);
        m_fd = -1;
    }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

// The directories a walk has entered, the root first (a descriptor of its own); all closed when
// the walk ends, errno kept, so every way out of the walk returns its answer as it is.
class CDirStack
{
  public:
    // Empty when the root's descriptor could not be duplicated (errno says why).
    explicit CDirStack(int fdRoot)
    {
        CDescriptor root(::fcntl(fdRoot, F_DUPFD_CLOEXEC, 0));
        if (root.Fd() >= 0)
            Enter(root);
    }
    ~CDirStack()
    {
        for (int fd : m_vFds)
            CloseKeepingErrno(fd);
    }
    CDirStack(const CDirStack&) = delete;
    CDirStack& operator=(const CDirStack&) = delete;
    bool IsEmpty() const
    {
        return m_vFds.empty();
    }
    // The directory entered last.
    int Top() const
    {
        return m_vFds.back();
    }
    // Takes dir over as the directory entered last.
    void Enter(CDescriptor& dir)
    {
        m_vFds.push_back(dir.Fd());
        (void)dir.Release();
    }
    // Back to the directory entered before, never above the root.
    void Leave()
    {
        if (m_vFds.size() > 1)
        {
            CloseKeepingErrno(m_vFds.back());
            m_vFds.pop_back();
        }
    }
    void BackToRoot()
    {
        while (m_vFds.size() > 1)
            Leave();
    }

  private:
    std::vector<int> m_vFds;
};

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
    const bool bExclusive = (nFlags & O_CREAT) && (nFlags & O_EXCL);
    std::deque<std::string> dqLeft;
    Split(strRelative, dqLeft, false);
    CDirStack stack(fdRoot);
    if (stack.IsEmpty())
        return -1;
    int nLinks = 0;
    while (!dqLeft.empty())
    {
        std::string strName = std::move(dqLeft.front());
        dqLeft.pop_front();
        if (strName == ".")
            continue;
        if (strName == "..")
        {
            stack.Leave();
            continue;
        }
        const bool bLast = dqLeft.empty();
        CDescriptor looked(::openat(stack.Top(), strName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (looked.Fd() < 0)
        {
            // O_NOFOLLOW: a link made meanwhile fails the open instead of being followed.
            if (bLast && errno == ENOENT && (nFlags & O_CREAT))
                return ::openat(stack.Top(), strName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC,
                                mode);
            return -1;
        }
        struct stat st;
        if (::fstat(looked.Fd(), &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode))
        {
            char szTarget[PATH_MAX];
            const ssize_t nLength = ::readlinkat(looked.Fd(), "", szTarget, sizeof szTarget);
            looked.Close();
            if (bLast && bExclusive)
            {
                errno = EEXIST;
                return -1;
            }
            if (nLength < 0 || nLength >= static_cast<ssize_t>(sizeof szTarget) ||
                ++nLinks > kMaxLinks)
            {
                if (nLength >= 0)
                    errno = nLinks > kMaxLinks ? ELOOP : ENAMETOOLONG;
                return -1;
            }
            std::string strTarget(szTarget, static_cast<std::size_t>(nLength));
            if (!strTarget.empty() && strTarget.front() == '/')
                stack.BackToRoot();
            Split(strTarget, dqLeft, true);
            continue;
        }
        if (!bLast)
        {
            if (!S_ISDIR(st.st_mode))
            {
                errno = ENOTDIR;
                return -1;
            }
            stack.Enter(looked);
            continue;
        }
        looked.Close();
        if (bExclusive)
        {
            errno = EEXIST;
            return -1;
        }
        return ::openat(stack.Top(), strName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    // The path ended on a directory already entered (the root, or after ".."): open it itself.
    return ::openat(stack.Top(), ".", (nFlags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC, mode);
}
} // namespace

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

int OpenBelowOnRootMount(int fdRoot, const std::string& strRelative, int nFlags)
{
    if (g_bKernelLacksOpenat2.load(std::memory_order_relaxed))
    {
        errno = ENOSYS;
        return -1;
    }
    return OpenKernel(fdRoot, strRelative, nFlags, 0, 0, RESOLVE_NO_XDEV);
}

int OpenRegularBelow(int fdRoot, const std::string& strRelative, int nAccess, bool bOnRootMount)
{
    if (g_nRegularOnly.load(std::memory_order_relaxed) == Lacking ||
        g_bKernelLacksOpenat2.load(std::memory_order_relaxed))
    {
        errno = ENOSYS;
        return -1;
    }
    const int fd = OpenKernel(fdRoot, strRelative, nAccess | O_NOCTTY, 0, kRegularOnly,
                              bOnRootMount ? RESOLVE_NO_XDEV : 0);
    if (fd < 0 && errno == ENOSYS)
        g_nRegularOnly.store(Lacking, std::memory_order_relaxed);
    if (fd >= 0 || errno != EINVAL || g_nRegularOnly.load(std::memory_order_relaxed) == Offered)
        return fd;
    // EINVAL is either the kernel's refusal of the flag or the file's own answer. The root is
    // a directory, so a kernel that takes the flag refuses it for another reason.
    const int fdProbe = OpenKernel(fdRoot, ".", O_RDONLY, 0, kRegularOnly);
    const bool bLacking = fdProbe < 0 && errno == EINVAL;
    if (fdProbe >= 0)
        ::close(fdProbe);
    g_nRegularOnly.store(bLacking ? Lacking : Offered, std::memory_order_relaxed);
    errno = bLacking ? ENOSYS : EINVAL;
    return -1;
}
} // namespace nmsDevRoot
