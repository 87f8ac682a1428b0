// Host side, calls the OS: Linux only (the order of exit handlers and destructors of glibc).
#include "kept.h"
#include "services.h"

#include <dlfcn.h>

#include <atomic>

namespace
{
std::atomic<bool> g_bExiting{false};

// Its destructor is registered when the first kept object is built, in the program's run: at the
// process's exit such handlers run before any library's destructor functions, at a dlclose after
// the closed library's own.
struct CExitMark
{
    CExitMark() = default;
    CExitMark(const CExitMark&) = delete;
    CExitMark& operator=(const CExitMark&) = delete;
    ~CExitMark()
    {
        g_bExiting.store(true);
    }
};

// Whether the platform's symbols are found from the program, as they are where it is linked.
bool InGlobalScope()
{
    void* hProgram = ::dlopen(nullptr, RTLD_LAZY);
    if (!hProgram)
        return true; // not known: kept
    const bool bFound = ::dlsym(hProgram, "g_services") == static_cast<void*>(&g_services);
    (void)::dlclose(hProgram);
    return bFound;
}

// After the destructors of every library built on the platform, which are unloaded before it.
[[gnu::destructor]] void ReleaseKeptObjects()
{
    if (g_bExiting.load() || InGlobalScope())
        return;
    // The handles' objects give their share claims back, so the registry goes after them.
    nmsHandles::ReleaseTable();
    nmsShare::ReleaseRegistry();
    nmsDevRoot::ReleaseSetting();
}
} // namespace

void nmsKept::WatchForExit()
{
    static CExitMark s_mark;
}
