#include "fwalloc.h"

#include "chunks.h"
#include "mutex.h"
#include "services.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>

void* AfxAlloc(std::size_t nBytes) noexcept
{
    return g_services.pfnAfxAlloc(nBytes);
}

void* nmsDefault::AfxAlloc(std::size_t nBytes) noexcept
{
    // malloc(0) may give null, which callers would take for a failure
    return std::malloc(nBytes ? nBytes : 1);
}

void AfxFree(void* p) noexcept
{
    g_services.pfnAfxFree(p);
}

void nmsDefault::AfxFree(void* p) noexcept
{
    std::free(p);
}

namespace
{
constexpr std::size_t kAlign = alignof(std::max_align_t);

// The chunks of one owner kind that came back and wait to be taken again, all of its last size.
class CKeptChunks
{
  public:
    constexpr CKeptChunks() noexcept = default;
    // At unload the kept chunks go back to the allocator, and so does every chunk given back
    // after it (a string that outlives the platform's statics).
    ~CKeptChunks()
    {
        nmsSync::CMutexLock lock(m_mtx);
        m_bOpen = false;
        while (CLink* pLink = m_pFirst)
        {
            m_pFirst = pLink->pNext;
            AfxFree(pLink);
        }
    }
    CKeptChunks(const CKeptChunks&) = delete;
    CKeptChunks& operator=(const CKeptChunks&) = delete;

    void* Take(std::size_t nBytes) noexcept
    {
        nmsSync::CMutexLock lock(m_mtx);
        CLink* pLink = m_pFirst;
        if (pLink)
        {
            m_pFirst = pLink->pNext;
            m_nBytes -= nBytes;
        }
        return pLink;
    }
    // False when nLimit bytes are kept already.
    bool Keep(void* pChunk, std::size_t nBytes, std::size_t nLimit) noexcept
    {
        nmsSync::CMutexLock lock(m_mtx);
        if (!m_bOpen || m_nBytes + nBytes > nLimit)
            return false;
        m_pFirst = ::new (pChunk) CLink{m_pFirst};
        m_nBytes += nBytes;
        return true;
    }

  private:
    struct CLink
    {
        CLink* pNext;
    };
    nmsSync::CMutex m_mtx;
    CLink* m_pFirst ORLIX_GUARDED_BY(m_mtx) = nullptr;
    std::size_t m_nBytes ORLIX_GUARDED_BY(m_mtx) = 0;
    bool m_bOpen ORLIX_GUARDED_BY(m_mtx) = true;
};

constinit CKeptChunks s_aKept[std::size(nmsChunks::kPolicies)];

CKeptChunks* KeptFor(nmsChunks::EOwner eOwner, std::size_t nBytes) noexcept
{
    const nmsChunks::CPolicy& policy = nmsChunks::PolicyOf(eOwner);
    return policy.nKeptBytes != 0 && nBytes == policy.nLastBytes
               ? &s_aKept[static_cast<int>(eOwner)]
               : nullptr;
}
} // namespace

void* nmsChunks::Take(EOwner eOwner, std::size_t nBytes) noexcept
{
    if (CKeptChunks* pKept = KeptFor(eOwner, nBytes))
        if (void* pChunk = pKept->Take(nBytes))
            return pChunk;
    return AfxAlloc(nBytes);
}

void nmsChunks::Give(EOwner eOwner, void* pChunk, std::size_t nBytes) noexcept
{
    CKeptChunks* pKept = KeptFor(eOwner, nBytes);
    if (!pKept || !pKept->Keep(pChunk, nBytes, PolicyOf(eOwner).nKeptBytes))
        AfxFree(pChunk);
}

struct CRecordArena::CBlock
{
    CBlock* pNext;
    std::size_t nBytes; // the whole block's, this header included
};

CRecordArena::~CRecordArena()
{
    while (m_pBlocks)
    {
        CBlock* pBlock = m_pBlocks;
        m_pBlocks = pBlock->pNext;
        nmsChunks::Give(nmsChunks::EOwner::Records, pBlock, pBlock->nBytes);
    }
}

void* CRecordArena::Alloc(std::size_t nBytes) noexcept
{
    constexpr std::size_t kHeader = (sizeof(CBlock) + kAlign - 1) & ~(kAlign - 1);
    if (nBytes > SIZE_MAX - kHeader - kAlign) // no block can be that large
        return nullptr;
    nBytes = nBytes ? (nBytes + kAlign - 1) & ~(kAlign - 1) : kAlign;
    if (nBytes > static_cast<std::size_t>(m_pEnd - m_pFree))
    {
        // A large record's block goes behind the newest, which stays the one carved from.
        constexpr nmsChunks::EOwner kOwner = nmsChunks::EOwner::Records;
        const bool bOwn = nBytes > nmsChunks::PolicyOf(kOwner).nLargestCarvedBytes;
        const std::size_t nBlockBytes =
            bOwn ? kHeader + nBytes : nmsChunks::ChunkBytes(kOwner, m_nBlocksMade);
        void* pMemory = nmsChunks::Take(kOwner, nBlockBytes);
        if (!pMemory)
            return nullptr;
        auto* pBlock = ::new (pMemory) CBlock{nullptr, nBlockBytes};
        char* pStart = static_cast<char*>(pMemory) + kHeader;
        if (bOwn && m_pBlocks)
        {
            pBlock->pNext = m_pBlocks->pNext;
            m_pBlocks->pNext = pBlock;
            return pStart;
        }
        pBlock->pNext = m_pBlocks;
        m_pBlocks = pBlock;
        m_pFree = pStart;
        m_pEnd = static_cast<char*>(pMemory) + nBlockBytes;
        if (!bOwn)
            ++m_nBlocksMade;
    }
    void* p = m_pFree;
    m_pFree += nBytes;
    return p;
}
