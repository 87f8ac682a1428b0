#include "handles.h"
#include "kept.h"
#include "mutex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace nmsHandles
{
namespace
{
// A handle value names a slot of the table and the generation of that slot's use: the slot's index
// in bits 2 and up, its generation above. Each close moves the slot to its next generation, so a
// value is handed out once and never again: a handle closed twice or a stale copy of one is never
// mistaken for a newer object. The low two bits stay clear (the device's handles step by 4) and
// the generation starts at 1, so no value is small, and none is INVALID_HANDLE_VALUE.
constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kMaxEntries = std::uint32_t{1} << kIndexBits;
constexpr unsigned kGenerationShift = kIndexBits + 2;
constexpr unsigned kChunkBits = 10; // slots are made 1024 at a time, and never given back
constexpr std::uint32_t kChunkSlots = std::uint32_t{1} << kChunkBits;
constexpr std::uint32_t kChunks = kMaxEntries / kChunkSlots;

// A slot's state word: the count of calls using its object (kOneUse each), kOpen while a handle
// names it, kClosing once its handle is closed while calls still use it, and its generation.
// PERFORMANCE.md: handle slots.
constexpr std::uint64_t kOneUse = 1;
constexpr std::uint64_t kUses = (std::uint64_t{1} << 24) - 1;
constexpr std::uint64_t kOpen = std::uint64_t{1} << 24;
constexpr std::uint64_t kClosing = std::uint64_t{1} << 25;
constexpr unsigned kWordGenerationShift = 26;
// Generations that both the state word and a handle value can hold; a slot that has used them all
// is never used again.
constexpr std::uint64_t kLastGeneration =
    std::min<std::uint64_t>(std::numeric_limits<std::uint64_t>::max() >> kWordGenerationShift,
                            std::numeric_limits<std::uintptr_t>::max() >> kGenerationShift);

// A cache line each, so that calls on different handles do not contend for one line.
struct alignas(64) CSlot
{
    std::atomic<std::uint64_t> nState{0};
    // Set before kOpen and kept until the last call using it is done: a call that counted itself
    // in while kOpen and the generation matched uses them without the table's lock.
    std::shared_ptr<CObject> pObject;
    std::atomic<CObject::EKind> eKind{CObject::File}; // read without the lock by Contains
    std::uint32_t nNextFree = 0; // the next free slot's index + 1, 0 for none; under the lock
};

struct CTable
{
    nmsSync::CMutex mtx;
    // Made on demand and never freed, so a slot found from any value stays memory to look at.
    std::atomic<CSlot*> apChunks[kChunks]{};
    std::uint32_t nMade ORLIX_GUARDED_BY(mtx) = 0;      // slots handed out at least once
    std::uint32_t nFirstFree ORLIX_GUARDED_BY(mtx) = 0; // index + 1 of a free slot, 0 for none
    std::uint32_t nOpen ORLIX_GUARDED_BY(mtx) = 0;
};

CTable* g_pTable = nullptr; // once built; given back at the platform's unload (kept.h)

[[gnu::noinline]] CTable* MakeTable()
{
    nmsKept::WatchForExit();
    return g_pTable = new CTable;
}

[[gnu::always_inline]] inline CTable& Table()
{
    static CTable* pTable = MakeTable();
    return *pTable;
}

std::uint64_t Generation(std::uint64_t nState)
{
    return nState >> kWordGenerationShift;
}

// The slot that the value names, if it was ever made; with the generation that the value asks for.
CSlot* SlotOf(CTable& table, std::uintptr_t nValue, std::uint64_t& rnGeneration)
{
    if (nValue % 4 != 0 || (nValue >> kGenerationShift) == 0)
        return nullptr;
    const auto nIndex = static_cast<std::uint32_t>((nValue >> 2) & (kMaxEntries - 1));
    CSlot* pChunk = table.apChunks[nIndex >> kChunkBits].load(std::memory_order_acquire);
    if (!pChunk)
        return nullptr;
    rnGeneration = nValue >> kGenerationShift;
    return &pChunk[nIndex & (kChunkSlots - 1)];
}

bool IsOpenAs(std::uint64_t nState, std::uint64_t nGeneration)
{
    return (nState & kOpen) != 0 && Generation(nState) == nGeneration;
}

// Gives the slot back after its last use: the object goes (after the lock, so that its destructor
// may use the table) and the slot's next generation may be handed out.
void FreeSlot(CTable& table, CSlot& slot, std::uint32_t nIndex)
{
    std::shared_ptr<CObject> pGone;
    {
        nmsSync::CMutexLock lock(table.mtx);
        pGone = std::move(slot.pObject);
        std::uint64_t nState = slot.nState.load(std::memory_order_relaxed);
        std::uint64_t nNew = 0;
        do
        {
            const std::uint64_t nGeneration = Generation(nState) + 1;
            nNew = (nState & kUses) | (nGeneration << kWordGenerationShift);
        } while (!slot.nState.compare_exchange_weak(nState, nNew, std::memory_order_release,
                                                    std::memory_order_relaxed));
        --table.nOpen;
        if (Generation(nNew) < kLastGeneration)
        {
            slot.nNextFree = table.nFirstFree;
            table.nFirstFree = nIndex + 1;
        }
    }
}

std::uint32_t IndexOf(std::uintptr_t nValue)
{
    return static_cast<std::uint32_t>((nValue >> 2) & (kMaxEntries - 1));
}
} // namespace

HANDLE Insert(std::shared_ptr<CObject> pObject)
{
    if (!pObject)
        return nullptr;
    CTable& table = Table();
    nmsSync::CMutexLock lock(table.mtx);
    std::uint32_t nIndex = 0;
    if (table.nFirstFree != 0)
        nIndex = table.nFirstFree - 1;
    else if (table.nMade < kMaxEntries)
    {
        nIndex = table.nMade;
        std::atomic<CSlot*>& rpChunk = table.apChunks[nIndex >> kChunkBits];
        if (!rpChunk.load(std::memory_order_relaxed))
        {
            CSlot* pChunk = new (std::nothrow) CSlot[kChunkSlots];
            if (!pChunk)
            {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr; // the object goes with pObject
            }
            rpChunk.store(pChunk, std::memory_order_release);
        }
    }
    else
    {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    CSlot& slot = table.apChunks[nIndex >> kChunkBits].load(
        std::memory_order_relaxed)[nIndex & (kChunkSlots - 1)];
    if (table.nFirstFree != 0)
        table.nFirstFree = slot.nNextFree;
    else
        ++table.nMade;
    ++table.nOpen;
    slot.eKind.store(pObject->Kind(), std::memory_order_relaxed);
    slot.pObject = std::move(pObject);
    // A slot never used is at generation 0; the first handle of it takes generation 1.
    std::uint64_t nState = slot.nState.load(std::memory_order_relaxed);
    std::uint64_t nNew = 0;
    do
    {
        const std::uint64_t nGeneration = Generation(nState) == 0 ? 1 : Generation(nState);
        nNew = (nState & kUses) | kOpen | (nGeneration << kWordGenerationShift);
    } while (!slot.nState.compare_exchange_weak(nState, nNew, std::memory_order_release,
                                                std::memory_order_relaxed));
    const std::uintptr_t nValue =
        (static_cast<std::uintptr_t>(Generation(nNew)) << kGenerationShift) |
        (static_cast<std::uintptr_t>(nIndex) << 2);
    return reinterpret_cast<HANDLE>(nValue);
}

CObject* CUse::Take(HANDLE h, CObject::EKind eKind)
{
    CTable& table = Table();
    std::uint64_t nGeneration = 0;
    CSlot* pSlot = SlotOf(table, reinterpret_cast<std::uintptr_t>(h), nGeneration);
    if (!pSlot)
        return nullptr;
    const std::uint64_t nState = pSlot->nState.fetch_add(kOneUse, std::memory_order_acquire);
    m_pSlot = pSlot;
    m_nValue = reinterpret_cast<std::uintptr_t>(h);
    if (!IsOpenAs(nState, nGeneration) || pSlot->eKind.load(std::memory_order_relaxed) != eKind)
    {
        Release();
        return nullptr;
    }
    return pSlot->pObject.get();
}

void CUse::Release()
{
    auto* pSlot = static_cast<CSlot*>(m_pSlot);
    m_pSlot = nullptr;
    const std::uint64_t nState = pSlot->nState.fetch_sub(kOneUse, std::memory_order_acq_rel);
    // The last use of a slot whose handle was closed meanwhile finishes the close.
    if ((nState & kUses) == kOneUse && (nState & kClosing) != 0)
    {
        std::uint64_t nNow = nState - kOneUse;
        if (pSlot->nState.compare_exchange_strong(nNow, nNow & ~kClosing, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            FreeSlot(Table(), *pSlot, IndexOf(m_nValue));
    }
}

std::shared_ptr<CObject> Find(HANDLE h)
{
    CTable& table = Table();
    std::uint64_t nGeneration = 0;
    CSlot* pSlot = SlotOf(table, reinterpret_cast<std::uintptr_t>(h), nGeneration);
    if (!pSlot)
        return nullptr;
    nmsSync::CMutexLock lock(table.mtx);
    if (!IsOpenAs(pSlot->nState.load(std::memory_order_relaxed), nGeneration))
        return nullptr;
    return pSlot->pObject;
}

bool Contains(HANDLE h, CObject::EKind eKind)
{
    CTable& table = Table();
    std::uint64_t nGeneration = 0;
    const CSlot* pSlot = SlotOf(table, reinterpret_cast<std::uintptr_t>(h), nGeneration);
    return pSlot && IsOpenAs(pSlot->nState.load(std::memory_order_acquire), nGeneration) &&
           pSlot->eKind.load(std::memory_order_relaxed) == eKind;
}

namespace
{
bool RemoveIf(HANDLE h, const CObject::EKind* pKind)
{
    CTable& table = Table();
    const auto nValue = reinterpret_cast<std::uintptr_t>(h);
    std::uint64_t nGeneration = 0;
    CSlot* pSlot = SlotOf(table, nValue, nGeneration);
    if (!pSlot)
        return false;
    std::uint64_t nState = 0;
    {
        nmsSync::CMutexLock lock(table.mtx);
        nState = pSlot->nState.load(std::memory_order_relaxed);
        if (!IsOpenAs(nState, nGeneration) ||
            (pKind && pSlot->eKind.load(std::memory_order_relaxed) != *pKind))
            return false;
        // From here no call counts itself in; one already in finishes the close at its end.
        while (!pSlot->nState.compare_exchange_weak(
            nState, (nState & ~kOpen) | ((nState & kUses) != 0 ? kClosing : 0),
            std::memory_order_acq_rel, std::memory_order_relaxed))
        {
        }
    }
    if ((nState & kUses) == 0)
        FreeSlot(table, *pSlot, IndexOf(nValue));
    return true;
}
} // namespace

bool Remove(HANDLE h)
{
    return RemoveIf(h, nullptr);
}

bool Remove(HANDLE h, CObject::EKind eKind)
{
    return RemoveIf(h, &eKind);
}
void ReleaseTable()
{
    if (!g_pTable)
        return;
    // The objects go first, while the table they may ask stays.
    for (std::atomic<CSlot*>& rpChunk : g_pTable->apChunks)
        delete[] rpChunk.exchange(nullptr);
    delete g_pTable;
    g_pTable = nullptr;
}
} // namespace nmsHandles
