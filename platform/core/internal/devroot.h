#pragma once

// The device file system on the host: the device root (the host folder that stands for "\"), the
// mapping of device paths below it, and host names as UTF-8 (utf8.h).
// A device path takes "\" and "/" as separators, is always taken from the root, drops "." and empty
// components, and is resolved as a chroot at the root would resolve it: ".." and symbolic links
// (absolute or relative targets) never lead above the root. Longer than MAX_PATH units, null,
// empty, or not valid UTF-16: refused.

#include "coresys.h"
#include "sharemode.h"
#include "utf8.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace nmsDevRoot
{
// The root's O_PATH descriptor, shared by every CHostPath made while it was the root in use, so
// that a change of the root never closes a descriptor that a path still resolves below.
struct CRootDir
{
    CRootDir() = default;
    CRootDir(const CRootDir&) = delete;
    CRootDir& operator=(const CRootDir&) = delete;
    ~CRootDir();
    int fd = -1;
    // The root's own file system, asked for once when the root is opened: a file reached without
    // crossing into another one lies on it too.
    nmsShare::EFileSystem eFileSystem = nmsShare::EFileSystem::Unknown;
    // Set at the first path below the root that crossed into another file system; from then on
    // each file's own is asked for.
    mutable std::atomic<bool> bMountsBelow{false};
};

// The root in use: the last SetRoot, else ORLIX_DEVICE_ROOT as read at the first use, else "/".
ORLIX_PLATFORM_PRIVATE std::string Root();
// An empty text returns to the setting. The root's folder is opened at the first path below it
// and kept until the next SetRoot (paths made before then keep resolving below the folder they
// began with); a folder put in its place meanwhile is not seen before that.
ORLIX_PLATFORM_PRIVATE void SetRoot(const std::string& strHostDir);
// The root with its links resolved, as the host names it ("/" for the host's own file system);
// empty when the root cannot be resolved.
std::string CanonicalRoot();
// The root in use, opened at its first use since the last SetRoot (a walk of its whole host path,
// so once per root setting rather than once per path); null when it cannot be opened.
std::shared_ptr<const CRootDir> OpenRoot();

enum class EResolve
{
    Auto,   // openat2 with RESOLVE_IN_ROOT, the walk where the kernel lacks it
    Kernel, // openat2 only (fails with ENOSYS where the kernel lacks it)
    Walk,   // component by component
};

// Opens strRelative ("a/../b/c": components separated by "/", no leading "/"; "." for the root
// itself) below the directory fdRoot as if fdRoot were "/". nFlags and nMode as for openat; the
// descriptor is always close-on-exec. -1 with errno on failure.
int OpenBelow(int fdRoot, const std::string& strRelative, int nFlags, unsigned int nMode,
              EResolve eResolve = EResolve::Auto);

// Opens strRelative (nFlags without O_CREAT) as OpenBelow does by the kernel, failing with EXDEV
// for a path that crosses into another mount than fdRoot's; ENOSYS where the kernel lacks openat2,
// whose walk cannot tell.
int OpenBelowOnRootMount(int fdRoot, const std::string& strRelative, int nFlags);

// Opens strRelative as OpenBelow does, for nAccess (O_RDONLY, O_WRONLY or O_RDWR, close-on-exec, no
// controlling terminal), only if it names a regular file: anything else is refused before it is
// opened, so a FIFO or a device never sees the open. With bOnRootMount, a path that crosses into
// another mount than fdRoot's fails with EXDEV. -1 with errno on failure: ENOSYS where the kernel
// offers no such refusal (the caller then looks at the file first), otherwise as openat gives, and
// for a file that is not regular an errno that the kernel chose for it (EFTYPE).
int OpenRegularBelow(int fdRoot, const std::string& strRelative, int nAccess,
                     bool bOnRootMount = false);

// One device path, mapped below the root in use when it is made.
class CHostPath
{
  public:
    ORLIX_PLATFORM_PRIVATE explicit CHostPath(const unsigned short* szDevicePath);
    ORLIX_PLATFORM_PRIVATE ~CHostPath();
    CHostPath(const CHostPath&) = delete;
    CHostPath& operator=(const CHostPath&) = delete;

    // The name was accepted (not null, empty, too long or invalid) and the root opened.
    bool IsValid() const
    {
        return m_fdRoot >= 0;
    }
    // Why a path that is not valid was refused: ERROR_PATH_NOT_FOUND when the device root itself
    // cannot be opened (a setting refused, or no such folder), else ERROR_INVALID_NAME.
    DWORD Refusal() const
    {
        return m_bRootMissing ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME;
    }
    // The whole path opened below the root (see OpenBelow); -1 with errno on failure.
    int Open(int nFlags, unsigned int nMode = 0) const;
    // The whole path opened below the root as a regular file only (see OpenRegularBelow), and
    // reFileSystem the kind of the file system it lies on when known without asking (else Unknown).
    int OpenRegular(int nAccess, nmsShare::EFileSystem& reFileSystem) const;
    // The whole path opened as Open does (nFlags without O_CREAT), and reFileSystem as there.
    int OpenTellingFileSystem(int nFlags, nmsShare::EFileSystem& reFileSystem) const;
    // The parent directory of the last component, resolved below the root; -1 when it cannot be
    // opened or the path has no last name (the root itself, or one ending in ".."). Owned here.
    int Dir();
    // The last component's host name; "" when there is none, so calls with it fail.
    const char* Leaf() const
    {
        return m_bHasLeaf ? m_vComponents.back().c_str() : "";
    }
    // The last component as the caller wrote it (16-bit units, no separator); empty when none.
    const std::vector<unsigned short>& LeafUnits() const
    {
        return m_vLeafUnits;
    }
    // The host path the device path names now, for tests: links resolved as far as the path
    // exists; empty when refused.
    ORLIX_PLATFORM_PRIVATE std::string Describe() const;

  private:
    std::string Joined(std::size_t nCount) const; // the first nCount components, or "."
    // Whether an open kept on the root's mount tells the file's file system: the root's is known
    // and no path below it has crossed into another one yet.
    bool KeepsToRootMount() const;
    // The start of every open: reFileSystem Unknown, and the whole path relative to the root in
    // rstrRelative; false with errno EINVAL for a refused path.
    bool StartOpen(nmsShare::EFileSystem& reFileSystem, std::string& rstrRelative) const;
    // What an open kept on the root's mount gave (fd, with its errno): on success the file lies
    // on the root's file system; EXDEV says a path below the root crosses into another one.
    int KeptToRootMount(int fd, nmsShare::EFileSystem& reFileSystem) const;

    std::shared_ptr<const CRootDir> m_pRoot; // the root in use when the path was made
    int m_fdRoot = -1;           // m_pRoot's O_PATH descriptor; -1 when the name was refused
    bool m_bRootMissing = false; // the name was accepted, the root could not be opened
    int m_fdDir = -1;            // opened at the first Dir(); one thread uses one CHostPath
    bool m_bDirTried = false;
    bool m_bHasLeaf = false;
    std::vector<std::string> m_vComponents; // host names, "." dropped, ".." kept
    std::vector<unsigned short> m_vLeafUnits;
};

// What GetModuleFileNameW answers for the name vName: its length, with the name and a zero in
// szFileName; 0 for a module handle or a null buffer (ERROR_INVALID_PARAMETER), an empty name
// (ERROR_PATH_NOT_FOUND) or too small a buffer (ERROR_INSUFFICIENT_BUFFER).
ORLIX_PLATFORM_PRIVATE DWORD AnswerModuleFileName(const std::vector<unsigned short>& vName,
                                                  HMODULE hModule, LPWSTR szFileName, DWORD nSize);

// Whether the device path szDevicePath ends in a separator, as a directory's name may and a
// file's never does.
bool EndsInSeparator(const unsigned short* szDevicePath);
} // namespace nmsDevRoot
