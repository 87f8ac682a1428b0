/*
 * Makes a host directory ready as a device root and keeps it locked while the resulting object
 * lives. Prepare creates the directory, locks its descriptor, and only then makes the product
 * folder and fills it, so a second preparation stops before it writes there. The helpers get the
 * folder's descriptor and name files relative to it. The locked descriptor moves from a local
 * holder into the returned object; an early return closes it instead.
 */
#include "deviceroot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace
{
namespace fs = std::filesystem;

constexpr const char* kProductFolder = "Orlix";
constexpr const char* kIniName = "Orlix.ini";
constexpr const char* kMarkerName = "Halvoren_Log";

std::string Errno()
{
    return std::generic_category().message(errno);
}

// Closes a descriptor when it goes.
class CFd
{
  public:
    explicit CFd(int fd) : m_fd(fd)
    {
    }
    ~CFd()
    {
        if (m_fd >= 0)
            (void)::close(m_fd); // read-only or already written out
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const
    {
        return m_fd;
    }
    // Hands the descriptor to the caller and leaves -1, which the destructor skips, so it is not
    // closed twice.
    int Release()
    {
        return std::exchange(m_fd, -1);
    }

  private:
    int m_fd;
};

// write may take fewer bytes than asked: with n = 100 and 60 taken, the next round offers the 40
// bytes from p + 60. An empty buffer succeeds without a write.
bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0)
    {
        const ssize_t nWritten = ::write(fd, p, n);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        p += nWritten;
        n -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Writes what fnFill gives into a new file beside strName, then puts it in the name's place: a
// link standing there is replaced, never followed, and a program running from the old file keeps
// running.
template <class TFill>
bool Replace(int fdDir, const std::string& strName, mode_t mode, const TFill& fnFill,
             std::string& strWhy)
{
    // The part file lies in the same folder, so the rename stays within it and swaps the name in
    // one step: Orlix.ini is first written as .Orlix.ini.part.
    const std::string strPart = "." + strName + ".part";
    (void)::unlinkat(fdDir, strPart.c_str(), 0); // a leftover of a run that was stopped
    CFd fd(::openat(fdDir, strPart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode));
    if (fd.Get() < 0)
        return strWhy = Errno(), false;
    bool bDone = fnFill(fd.Get(), strWhy);
    // close can report a write error that came late, so the rename waits for its result. Release
    // runs first, so the destructor does not close the same number again.
    if (bDone && ::close(fd.Release()) != 0)
        bDone = (strWhy = Errno(), false);
    if (bDone && ::renameat(fdDir, strPart.c_str(), fdDir, strName.c_str()) != 0)
        bDone = (strWhy = Errno(), false);
    if (!bDone)
        (void)::unlinkat(fdDir, strPart.c_str(), 0);
    return bDone;
}

bool CopyProgram(int fdDir, const nmsDeviceRoot::CLayout& layout, std::string& strWhy)
{
    CFd fdFrom(::open(layout.strProgram.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat from
    {
    };
    if (fdFrom.Get() < 0 || ::fstat(fdFrom.Get(), &from) != 0)
        return strWhy = "cannot read the program " + layout.strProgram + ": " + Errno(), false;
    if (!S_ISREG(from.st_mode))
        return strWhy = "the program " + layout.strProgram + " is not a regular file", false;
    struct stat to
    {
    };
    // A link is examined itself, not its target, so a symbolic link to the program is replaced by
    // a real copy. With no copy there yet, fstatat fails and the copying goes on.
    if (::fstatat(fdDir, layout.strProgramName.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0 &&
        to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return true; // the program is its own copy
    auto fill = [&](int fd, std::string& strFillWhy) {
        char aBuffer[64 * 1024];
        for (;;)
        {
            // A program of 150000 bytes comes as 65536, 65536 and 18928 bytes, then 0, which ends
            // the copy.
            const ssize_t nRead = ::read(fdFrom.Get(), aBuffer, sizeof aBuffer);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead < 0)
                return strFillWhy = Errno(), false;
            if (nRead == 0)
                return true;
            if (!WriteAll(fd, aBuffer, static_cast<std::size_t>(nRead)))
                return strFillWhy = Errno(), false;
        }
    };
    if (!Replace(fdDir, layout.strProgramName, 0755, fill, strWhy))
        return strWhy = "cannot copy the program: " + strWhy, false;
    return true;
}

bool WriteIni(int fdDir, const nmsDeviceRoot::CLayout& layout, std::string& strWhy)
{
    const std::string& strBytes = *layout.strIni;
    auto fill = [&](int fd, std::string& strFillWhy) {
        return WriteAll(fd, strBytes.data(), strBytes.size()) || (strFillWhy = Errno(), false);
    };
    if (layout.bIniOnlyWhenMissing)
    {
        // O_EXCL makes the test for an existing file and its creation one step, and it fails on a
        // link too.
        CFd fd(
            ::openat(fdDir, kIniName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.Get() < 0 && errno == EEXIST)
            return true; // a file, or whatever stands there, is the user's
        if (fd.Get() >= 0 && fill(fd.Get(), strWhy) && ::close(fd.Release()) == 0)
            return true;
        strWhy = Errno();
    }
    else if (Replace(fdDir, kIniName, 0644, fill, strWhy))
        return true;
    return strWhy = "cannot write \\Orlix\\Orlix.ini: " + strWhy, false;
}
} // namespace

std::optional<nmsDeviceRoot::CRoot> nmsDeviceRoot::CRoot::Prepare(const std::string& strRoot,
                                                                  const CLayout& layout,
                                                                  std::string& strWhy, bool& bInUse)
{
    bInUse = false;
    std::error_code ec;
    // The path is cleaned as text alone: out/x/../root/ under /w becomes /w/out/root/, and the
    // slash at its end goes below. A lone / keeps its slash, so the test after that can refuse it.
    const fs::path root = fs::absolute(strRoot, ec).lexically_normal();
    if (ec)
        return strWhy = ec.message(), std::nullopt;
    std::string strPath = root.string();
    if (strPath.size() > 1 && strPath.back() == '/')
        strPath.pop_back();
    if (strPath == "/")
        return strWhy = "the host's / is no device root", std::nullopt;
    if (!fs::create_directories(root, ec) && ec)
        return strWhy = ec.message(), std::nullopt;
    CFd fdRoot(::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fdRoot.Get() < 0)
        return strWhy = Errno(), std::nullopt;
    // LOCK_NB returns at once instead of waiting. The lock belongs to the open descriptor, so
    // fdRoot must stay open until CRoot takes it over.
    if (::flock(fdRoot.Get(), LOCK_EX | LOCK_NB) != 0)
    {
        bInUse = errno == EWOULDBLOCK;
        return strWhy = bInUse ? "it is in use by another run" : Errno(), std::nullopt;
    }
    // EEXIST tells nothing about what stands there; the open below takes only a real directory,
    // not a link or a file.
    if (::mkdirat(fdRoot.Get(), kProductFolder, 0777) != 0 && errno != EEXIST)
        return strWhy = "cannot make \\Orlix: " + Errno(), std::nullopt;
    CFd fdDir(
        ::openat(fdRoot.Get(), kProductFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fdDir.Get() < 0)
        return strWhy = "\\Orlix is not a folder of its own", std::nullopt;
    if (!CopyProgram(fdDir.Get(), layout, strWhy) ||
        (layout.strIni && !WriteIni(fdDir.Get(), layout, strWhy)))
        return std::nullopt;
    if (layout.bLogMarker)
    {
        CFd fdMarker(::openat(fdRoot.Get(), kMarkerName,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fdMarker.Get() < 0 && errno != EEXIST)
            return strWhy = "cannot write the marker file \\Halvoren_Log: " + Errno(), std::nullopt;
    }
    return CRoot(std::move(strPath), layout.strProgramName, fdRoot.Release());
}

nmsDeviceRoot::CRoot::CRoot(std::string strPath, std::string strProgramName, int fdLock)
    : m_strPath(std::move(strPath)), m_strProgramName(std::move(strProgramName)), m_fdLock(fdLock)
{
}

// The source is left with -1, so its destructor does not close the descriptor and free the lock.
nmsDeviceRoot::CRoot::CRoot(CRoot&& other) noexcept
    : m_strPath(std::move(other.m_strPath)), m_strProgramName(std::move(other.m_strProgramName)),
      m_fdLock(std::exchange(other.m_fdLock, -1))
{
}

nmsDeviceRoot::CRoot::~CRoot()
{
    if (m_fdLock >= 0)
        (void)::close(m_fdLock); // the lock goes with it
}

std::string nmsDeviceRoot::CRoot::Program() const
{
    return (fs::path(m_strPath) / kProductFolder / m_strProgramName).string();
}

// Prepare opened the descriptor with O_CLOEXEC, so exec would close it. Only that flag is cleared,
// the others stay; false when either fcntl call fails.
bool nmsDeviceRoot::CRoot::KeepLockAcrossExec() const
{
    const int nFlags = ::fcntl(m_fdLock, F_GETFD);
    return nFlags >= 0 && ::fcntl(m_fdLock, F_SETFD, nFlags & ~FD_CLOEXEC) == 0;
}
