// Host side, calls the OS: Linux only (/proc/self/stat).
#include "dllentry.h"
#include "threadend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

HMODULE GetModuleHandleOfAddress(const void* pAddress)
{
    Dl_info info{};
    if (!pAddress || ::dladdr(pAddress, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

namespace
{
// The thread count of /proc/self/stat (its 20th field, the 18th after the command's closing
// parenthesis); 0 when it cannot be read.
long ThreadCount()
{
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char szStat[1024];
    const ssize_t nRead = ::read(fd, szStat, sizeof szStat - 1);
    ::close(fd);
    if (nRead <= 0)
        return 0;
    szStat[nRead] = '\0';
    const char* p = std::strrchr(szStat, ')');
    for (int nField = 2; p && nField < 20; ++nField)
        p = std::strchr(p + 1, ' ');
    return p ? std::strtol(p + 1, nullptr, 10) : 0;
}

constinit char s_cOthersRunning = 0; // an address to hand out as the non-null word
} // namespace

void* DetachReservedWord()
{
    return ThreadCount() > 1 ? &s_cOthersRunning : nullptr;
}

namespace
{
// The thread-specific slots whose values are references to release at a thread's end. Their
// destructor is dlclose itself, so that nothing of a library released there runs after the
// release: dlclose returns into the C library, which then ends the thread. Its int result is
// dropped, as the calling convention allows. Before them, the slot of a platform thread's end
// (threadend.h): the C library runs the destructors of a thread's slots in the order in which they
// were made, so its end is told while the libraries it ran are still loaded.
class CEndReleases
{
  public:
    static constexpr int kSlots = 4;
    CEndReleases()
    {
        m_bEndMade = ::pthread_key_create(&m_endKey, &nmsThreadEnd::End) == 0;
        const auto pfnRelease =
            reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&::dlclose));
        for (int i = 0; i < kSlots; ++i)
            m_abMade[i] = ::pthread_key_create(&m_aKeys[i], pfnRelease) == 0;
    }
    // At unload: the platform's slots go with it, since the keys are few in a process.
    ~CEndReleases()
    {
        for (int i = 0; i < kSlots; ++i)
            if (m_abMade[i])
                (void)::pthread_key_delete(m_aKeys[i]);
        if (m_bEndMade)
            (void)::pthread_key_delete(m_endKey);
    }
    CEndReleases(const CEndReleases&) = delete;
    CEndReleases& operator=(const CEndReleases&) = delete;
    bool HandEnd(void* pEnd) const
    {
        return m_bEndMade && ::pthread_setspecific(m_endKey, pEnd) == 0;
    }
    bool Hand(void* pModuleRef)
    {
        for (int i = 0; i < kSlots; ++i)
            if (m_abMade[i] && !::pthread_getspecific(m_aKeys[i]))
                return ::pthread_setspecific(m_aKeys[i], pModuleRef) == 0;
        return false;
    }

  private:
    pthread_key_t m_endKey{};
    bool m_bEndMade = false;
    pthread_key_t m_aKeys[kSlots] = {};
    bool m_abMade[kSlots] = {};
};

CEndReleases s_endReleases;
} // namespace

bool nmsThreadEnd::Hand(void* pEnd)
{
    return s_endReleases.HandEnd(pEnd);
}

void* AcquireModuleOfAddress(const void* pAddress)
{
    Dl_info info{};
    if (!pAddress || ::dladdr(pAddress, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return nullptr;
    // RTLD_NOLOAD: only a library that is loaded already, whose count this raises.
    return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

void ReleaseModule(void* pModuleRef)
{
    if (pModuleRef)
        (void)::dlclose(pModuleRef);
}

void ReleaseModuleAtThreadEnd(void* pModuleRef)
{
    // Without a free slot the library stays loaded for good: safer than unmapping code that runs.
    if (pModuleRef)
        (void)s_endReleases.Hand(pModuleRef);
}
