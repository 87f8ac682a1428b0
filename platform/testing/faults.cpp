/*
 * Makes chosen calls of single platform services fail by putting shims into the service table. A
 * CFault resets the slot of its service, saves the table entry and replaces it with the shim. The
 * shim asks Hit what to do with the call: fail it, cut it short or pass it on to the saved entry.
 * Slots and saved entries are shared by the whole process, which is why a service takes one fault
 * at a time. The destructor puts the entry back and then frees the slot.
 */
#include "nmssystest.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace nmsSysTest
{
namespace
{
enum class EHit
{
    Pass,
    Fail,
    Short,
};

// The state of one service's fault. Shims on several threads may use the atomic fields at once;
// relaxed order is enough because nothing but the count itself has to be exact.
struct CSlot
{
    std::atomic<unsigned int> nCalls{0};
    std::atomic<unsigned int> nNth{0};
    std::atomic<EFault> eFault{EFault::Once};
    bool bActive = false; // changed only by CFault, while no other thread calls the service
};

// Sizes g_slots by the last enumerator, so AfxAlloc must stay last in EService; one added after it
// would index past the array.
constexpr int kServices = static_cast<int>(EService::AfxAlloc) + 1;
CSlot g_slots[kServices];
// The entries that were in the table when each fault was put in; a shim passes calls on to them.
CServices g_saved{};

CSlot& Slot(EService eService)
{
    return g_slots[static_cast<int>(eService)];
}

// Counts this call and decides its fate. With nNth 3, Once fails call 3 alone, FromThenOn fails
// calls 3, 4, 5 and so on, and ShortCount shortens call 3 alone.
EHit Hit(EService eService)
{
    CSlot& slot = Slot(eService);
    // fetch_add gives the count before this call, so the first call is number 1. Two threads get
    // different numbers, so one nth call is hit by one thread only.
    const unsigned int nCall = slot.nCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned int nNth = slot.nNth.load(std::memory_order_relaxed);
    // Tested after the count has gone up: a fault with nNth 0 fails nothing but still counts
    // calls.
    if (nNth == 0)
        return EHit::Pass;
    switch (slot.eFault.load(std::memory_order_relaxed))
    {
    case EFault::Once:
        return nCall == nNth ? EHit::Fail : EHit::Pass;
    case EFault::FromThenOn:
        return nCall >= nNth ? EHit::Fail : EHit::Pass;
    case EFault::ShortCount:
        return nCall == nNth ? EHit::Short : EHit::Pass;
    }
    return EHit::Pass;
}

// A hit call never reaches the real service, so nothing is opened. Any result but Pass counts as
// failure, so ShortCount acts like Once here and in the other shims that transfer no data.
HANDLE OpenShim(LPCWSTR szName, DWORD dwAccess, DWORD dwShare, void* pSecurity, DWORD dwDisposition,
                DWORD dwFlags, HANDLE hTemplate)
{
    if (Hit(EService::Open) != EHit::Pass)
        return INVALID_HANDLE_VALUE;
    return g_saved.pfnCreateFile(szName, dwAccess, dwShare, pSecurity, dwDisposition, dwFlags,
                                 hTemplate);
}

// Half of what was asked, which is at least one byte fewer whenever anything was asked.
DWORD Shortened(DWORD dwCount)
{
    return dwCount / 2;
}

BOOL ReadShim(HANDLE hFile, void* pBuffer, DWORD dwToRead, DWORD* pdwRead, void* pOverlapped)
{
    switch (Hit(EService::Read))
    {
    case EHit::Pass:
        break;
    case EHit::Fail:
        if (pdwRead)
            *pdwRead = 0;
        return FALSE;
    case EHit::Short:
        // The service itself does the shorter read, so the buffer, the count and the file position
        // agree: asked for 5 bytes, it is given 2.
        return g_saved.pfnReadFile(hFile, pBuffer, Shortened(dwToRead), pdwRead, pOverlapped);
    }
    return g_saved.pfnReadFile(hFile, pBuffer, dwToRead, pdwRead, pOverlapped);
}

BOOL WriteShim(HANDLE hFile, const void* pBuffer, DWORD dwToWrite, DWORD* pdwWritten,
               void* pOverlapped)
{
    switch (Hit(EService::Write))
    {
    case EHit::Pass:
        break;
    case EHit::Fail:
        // A failed call still reports a count, so the caller does not read a stale one; the
        // pointer may be null.
        if (pdwWritten)
            *pdwWritten = 0;
        return FALSE;
    case EHit::Short:
        // Written as far as it went; the write still fails, as every short write does.
        (void)g_saved.pfnWriteFile(hFile, pBuffer, Shortened(dwToWrite), pdwWritten, pOverlapped);
        return FALSE;
    }
    return g_saved.pfnWriteFile(hFile, pBuffer, dwToWrite, pdwWritten, pOverlapped);
}

BOOL FlushShim(HANDLE hFile)
{
    return Hit(EService::Flush) != EHit::Pass ? FALSE : g_saved.pfnFlushFileBuffers(hFile);
}

// On a hit *pdwHigh is left as it was; only the return value tells of the failure.
DWORD SizeShim(HANDLE hFile, DWORD* pdwHigh)
{
    return Hit(EService::Size) != EHit::Pass ? INVALID_FILE_SIZE
                                             : g_saved.pfnGetFileSize(hFile, pdwHigh);
}

BOOL CreateDirectoryShim(LPCWSTR szPath, void* pSecurity)
{
    return Hit(EService::CreateDirectory) != EHit::Pass
               ? FALSE
               : g_saved.pfnCreateDirectory(szPath, pSecurity);
}

HANDLE FindFirstShim(LPCWSTR szName, WIN32_FIND_DATAW* pFindData)
{
    return Hit(EService::FindFirst) != EHit::Pass ? INVALID_HANDLE_VALUE
                                                  : g_saved.pfnFindFirstFile(szName, pFindData);
}

HLOCAL LocalAllocShim(UINT uFlags, SIZE_T uBytes)
{
    return Hit(EService::LocalAlloc) != EHit::Pass ? nullptr
                                                   : g_saved.pfnLocalAlloc(uFlags, uBytes);
}

void* AfxAllocShim(std::size_t nBytes) noexcept
{
    return Hit(EService::AfxAlloc) != EHit::Pass ? nullptr : g_saved.pfnAfxAlloc(nBytes);
}

// Calls fn with the service's table entry and its shim.
template <class TFn> void WithEntry(EService eService, TFn fn)
{
    // The one place that pairs a service with its table entry and shim, used both to put a fault
    // in and to take it out. An enumerator without a case here would leave the table unchanged.
    switch (eService)
    {
    case EService::Open:
        return fn(&CServices::pfnCreateFile, &OpenShim);
    case EService::Read:
        return fn(&CServices::pfnReadFile, &ReadShim);
    case EService::Write:
        return fn(&CServices::pfnWriteFile, &WriteShim);
    case EService::Flush:
        return fn(&CServices::pfnFlushFileBuffers, &FlushShim);
    case EService::Size:
        return fn(&CServices::pfnGetFileSize, &SizeShim);
    case EService::CreateDirectory:
        return fn(&CServices::pfnCreateDirectory, &CreateDirectoryShim);
    case EService::FindFirst:
        return fn(&CServices::pfnFindFirstFile, &FindFirstShim);
    case EService::LocalAlloc:
        return fn(&CServices::pfnLocalAlloc, &LocalAllocShim);
    case EService::AfxAlloc:
        return fn(&CServices::pfnAfxAlloc, &AfxAllocShim);
    }
}
} // namespace

CFault::CFault(EService eService, unsigned int nNth, EFault eFault) : m_eService(eService)
{
    CSlot& slot = Slot(eService);
    if (slot.bActive)
    {
        // A second shim would pass its calls on to the first one's and never end.
        std::fputs("nmsSysTest::CFault: one fault per service at a time\n", stderr);
        std::abort();
    }
    // The slot is made ready before the shim enters the table, so the first call through the shim
    // is number 1 and meets the new settings.
    slot.bActive = true;
    slot.nCalls.store(0, std::memory_order_relaxed);
    slot.nNth.store(nNth, std::memory_order_relaxed);
    slot.eFault.store(eFault, std::memory_order_relaxed);
    // Generic because the entries differ in their function pointer types. The old entry is saved
    // before it is replaced, since the shim passes calls on through g_saved.
    WithEntry(eService, [](auto pEntry, auto pfnShim) {
        g_saved.*pEntry = g_services.*pEntry;
        g_services.*pEntry = pfnShim;
    });
}

CFault::~CFault()
{
    // Writes back the entry found at construction, so any override laid over the same entry later
    // must have ended before this one.
    WithEntry(m_eService, [](auto pEntry, auto) { g_services.*pEntry = g_saved.*pEntry; });
    Slot(m_eService).bActive = false;
}

unsigned int CFault::Calls() const
{
    return Slot(m_eService).nCalls.load(std::memory_order_relaxed);
}

CAllocationFault::CAllocationFault(unsigned int nNth, bool bFromThenOn)
    : m_fault(EService::AfxAlloc, nNth, bFromThenOn ? EFault::FromThenOn : EFault::Once)
{
}
} // namespace nmsSysTest
