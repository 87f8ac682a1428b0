// Host side, calls the OS: Linux only (O_PATH).
#include "devroot.h"
#include "kept.h"
#include "mutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace nmsDevRoot
{
CRootDir::~CRootDir()
{
    if (fd >= 0)
        ::close(fd);
}

namespace
{
struct CRootSetting
{
    nmsSync::CMutex mtx;
    bool bRead ORLIX_GUARDED_BY(mtx) = false;
    std::string strSetting ORLIX_GUARDED_BY(mtx);     // ORLIX_DEVICE_ROOT as read once
    std::string strSet ORLIX_GUARDED_BY(mtx);         // SetRoot's, empty when none
    std::string strEnvironment ORLIX_GUARDED_BY(mtx); // ORLIX_DEVICE_ROOT as it was, for the report
    bool bFromEnvironment ORLIX_GUARDED_BY(mtx) = false; // ORLIX_DEVICE_ROOT was set
    bool bReported ORLIX_GUARDED_BY(mtx) = false;        // its refusal was reported
    // guarded by mtx: the root in use, opened at its first use since the last SetRoot; null until
    // then, and while it cannot be opened (a root made later is found at the next use)
    std::shared_ptr<const CRootDir> pDir;
};

CRootSetting* g_pSetting = nullptr; // once built; given back at the platform's unload (kept.h)

CRootSetting* MakeSetting()
{
    nmsKept::WatchForExit();
    return g_pSetting = new CRootSetting;
}

CRootSetting& Setting()
{
    static CRootSetting* pSetting = MakeSetting();
    return *pSetting;
}

std::string Absolute(const std::string& strDir)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(strDir, ec);
    return ec ? strDir : path.string();
}

// The root in use.
const std::string& RootLocked(CRootSetting& setting) ORLIX_REQUIRES(setting.mtx)
{
    if (!setting.bRead)
    {
        // The platform never sets its environment, so the read races with nothing of its own.
        const char* szEnv = std::getenv("ORLIX_DEVICE_ROOT"); // NOLINT(concurrency-mt-unsafe)
        // Unset, the root is the host's own "/". Set, it must be an absolute path: an empty or a
        // relative one stands for no folder at all, so every path is refused rather than taken
        // from "/" or from wherever the program happens to run.
        setting.strEnvironment = szEnv ? szEnv : "";
        setting.bFromEnvironment = szEnv != nullptr;
        setting.strSetting = !szEnv ? std::string("/") : *szEnv == '/' ? std::string(szEnv) : "";
        setting.bRead = true;
    }
    return setting.strSet.empty() ? setting.strSetting : setting.strSet;
}
} // namespace

std::shared_ptr<const CRootDir> OpenRoot()
{
    CRootSetting& setting = Setting();
    nmsSync::CMutexLock lock(setting.mtx);
    if (!setting.pDir)
    {
        auto pDir = std::make_shared<CRootDir>();
        const std::string& strRoot = RootLocked(setting);
        pDir->fd = strRoot.empty() ? -1 : ::open(strRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (pDir->fd >= 0)
            pDir->eFileSystem = nmsShare::FileSystemOf(pDir->fd);
        if (pDir->fd < 0)
        {
            // Once per process: every file service fails from here on, each with its result.
            if (setting.strSet.empty() && setting.bFromEnvironment && !setting.bReported)
            {
                setting.bReported = true;
                std::fprintf(stderr,
                             "OrlixPlatform: ORLIX_DEVICE_ROOT=\"%s\" is not an absolute path to "
                             "a folder; every file service fails\n",
                             setting.strEnvironment.c_str());
            }
            return nullptr;
        }
        setting.pDir = std::move(pDir);
    }
    return setting.pDir;
}

std::string Root()
{
    CRootSetting& setting = Setting();
    nmsSync::CMutexLock lock(setting.mtx);
    return RootLocked(setting);
}

void SetRoot(const std::string& strHostDir)
{
    std::string strAbsolute = strHostDir.empty() ? strHostDir : Absolute(strHostDir);
    CRootSetting& setting = Setting();
    std::shared_ptr<const CRootDir> pOld; // closed after the lock, once no path holds it
    nmsSync::CMutexLock lock(setting.mtx);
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
void ReleaseSetting()
{
    delete g_pSetting;
    g_pSetting = nullptr;
}
} // namespace nmsDevRoot
