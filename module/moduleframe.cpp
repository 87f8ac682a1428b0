#include "moduleframe.h"

#include "kyinifile.h"
#include "moduletest.h"
#include "timer/timerregistry.h"

#include "coresys.h"
#include "dllentry.h"
#include "fwapp.h"
#include "staticobject.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace
{
// The library's application object: built at load, never used afterwards.
class COrlixServiceApp : public CWinApp
{
  public:
    COrlixServiceApp() : CWinApp(nullptr)
    {
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COrlixServiceApp, CWinApp)
END_MESSAGE_MAP()

constinit nmsModule::CStaticObject<COrlixServiceApp> s_theApp;

struct CLoadObject
{
    const char* szName;
    void (*pfnBuild)();
    nmsModule::PFN_TEARDOWN pfnTeardown;
};

// Built in this order at load, so torn down in the reverse order at unload.
constexpr CLoadObject s_aLoadObjects[] = {
    {"statistics registry", &nmsTimer::BuildStatRegistry, &nmsTimer::DestroyStatRegistry},
    {"thread registry", &nmsTimer::BuildThreadRegistry, &nmsTimer::DestroyThreadRegistry},
    {"registry lock", &nmsTimer::BuildRegistryLock, &nmsTimer::DestroyRegistryLock},
    {"CKYIniFile::m_sIniFileName", &nmsModule::BuildIniFileName, &nmsModule::DestroyIniFileName},
    {"application object", [] { s_theApp.Build(); }, [] { s_theApp.Destroy(); }},
};

// The exit-callback list: one heap block of entries from s_pStart to s_pEnd, with room for
// s_nCapacity; null until the first registration and again after unload. Changed at load, at the
// first GetLogFile and at unload, never by two threads at once.
constinit nmsModule::PFN_TEARDOWN* s_pStart = nullptr;
constinit nmsModule::PFN_TEARDOWN* s_pEnd = nullptr;
constinit std::size_t s_nCapacity = 0;
constexpr std::size_t kGrowBy = 4;

constinit nmsModuleTest::PFN_OBSERVER s_pfnObserver = nullptr;
constinit int s_nBuilt = 0; // load-time objects built since load, for an observer installed later
// Set for the unload walk at exit when other threads still run.
constinit bool s_bObjectsStay = false;
// Set by the exit handler that WatchForExit registers; exit runs it before any library's unload,
// dlclose after this library's.
constinit std::atomic<bool> s_bExiting{false};

const char* NameOf(nmsModule::PFN_TEARDOWN pfnTeardown)
{
    for (const CLoadObject& object : s_aLoadObjects)
        if (object.pfnTeardown == pfnTeardown)
            return object.szName;
    return nullptr;
}

void Notify(const char* szEvent, int nEntry, const char* szObject)
{
    if (s_pfnObserver)
        s_pfnObserver(szEvent, nEntry, szObject);
}

int EntryNumber(const nmsModule::PFN_TEARDOWN* pEntry)
{
    return static_cast<int>(pEntry - s_pStart) + 1;
}

void Load(HMODULE hModule)
{
    for (const CLoadObject& object : s_aLoadObjects)
    {
        object.pfnBuild();
        ++s_nBuilt;
        Notify("build", 0, object.szName);
        // An object whose teardown cannot be registered is simply never torn down.
        (void)nmsModule::RegisterTeardown(object.pfnTeardown);
    }
    (void)DisableThreadLibraryCalls(hModule);
}

void Unload(bool bThreadsRunning)
{
    s_bObjectsStay = bThreadsRunning;
    // One entry at a time from the end, so an entry that a teardown registers still runs, and
    // none runs twice.
    while (s_pEnd != s_pStart)
    {
        --s_pEnd;
        const nmsModule::PFN_TEARDOWN pfnTeardown = *s_pEnd;
        if (!pfnTeardown)
            continue;
        const char* szName = NameOf(pfnTeardown);
        if (bThreadsRunning && szName)
        {
            Notify("left for running threads", EntryNumber(s_pEnd), szName);
            continue;
        }
        Notify("teardown", EntryNumber(s_pEnd), szName);
        pfnTeardown();
    }
    s_bObjectsStay = false;
    if (s_pStart)
        (void)LocalFree(s_pStart); // null on success; nothing to do otherwise
    s_pStart = nullptr;
    s_pEnd = nullptr;
    s_nCapacity = 0;
    s_nBuilt = 0;
}
} // namespace

int nmsModule::RegisterTeardown(PFN_TEARDOWN pfnTeardown) noexcept
{
    const std::size_t nCount = static_cast<std::size_t>(s_pEnd - s_pStart);
    if (nCount == s_nCapacity)
    {
        const std::size_t nNewCapacity = s_nCapacity + kGrowBy;
        auto* pNew =
            static_cast<PFN_TEARDOWN*>(LocalAlloc(LMEM_FIXED, nNewCapacity * sizeof(PFN_TEARDOWN)));
        if (!pNew)
            return -1;
        for (std::size_t i = 0; i < nCount; ++i)
            pNew[i] = s_pStart[i];
        if (s_pStart)
            (void)LocalFree(s_pStart);
        s_pStart = pNew;
        s_pEnd = pNew + nCount;
        s_nCapacity = nNewCapacity;
    }
    *s_pEnd = pfnTeardown;
    ++s_pEnd;
    Notify("register", EntryNumber(s_pEnd - 1), NameOf(pfnTeardown));
    return 0;
}

void nmsModule::WatchForExit() noexcept
{
    // A static's destructor, not std::atexit: under ThreadSanitizer an atexit handler of an
    // unloaded library is still called at the process's exit, whereas a destructor is run at the
    // dlclose.
    struct CExitMark
    {
        CExitMark() = default;
        CExitMark(const CExitMark&) = delete;
        CExitMark& operator=(const CExitMark&) = delete;
        ~CExitMark()
        {
            s_bExiting.store(true);
        }
    };
    static const CExitMark s_mark;
}

bool nmsModule::ObjectsStayForRunningThreads() noexcept
{
    return s_bObjectsStay;
}

void nmsModuleTest::SetObserver(PFN_OBSERVER pfnObserver)
{
    s_pfnObserver = pfnObserver;
    for (int i = 0; i < s_nBuilt; ++i)
        Notify("build", 0, s_aLoadObjects[i].szName);
}

// Called by the platform with the library's module handle; 1 for every reason.
extern "C" BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, void* pReserved)
{
    switch (dwReason)
    {
    case DLL_PROCESS_ATTACH:
        Load(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        // The platform's reserved word tells of other threads still running. At exit Linux does
        // not end them first, so what they may use stays in place.
        Unload(pReserved != nullptr && s_bExiting.load());
        break;
    default: // thread attach and detach: nothing to do
        break;
    }
    return TRUE;
}

ORLIX_DLL_ENTRY(DllMain)
