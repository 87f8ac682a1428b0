#include "fwalloc.h"

#include "services.h"

#include <cstdint>
#include <cstdlib>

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
// Blocks grow from the first size by doubling and stay at the last size for a while; an owner of
// many records then takes whole mapped buffers, which the host gives as fresh pages of their own,
// whatever the allocator has left behind. A record that would take more than a share of a block
// gets a block of its own.
constexpr std::size_t kFirstBlockBytes = std::size_t{4} * 1024;
constexpr std::size_t kLastHeapBlockBytes = std::size_t{16} * 1024;
constexpr int kHeapBlocks = 128;
constexpr std::size_t kMappedBlockBytes = std::size_t{2} * 1024 * 1024;
constexpr std::size_t kLargestCarvedBytes = std::size_t{4} * 1024;
constexpr std::size_t kAlign = alignof(std::max_align_t);
} // namespace

struct CRecordArena::CBlock
{
    CBlock* pNext;
    bool bMapped; // from LocalAlloc, else from AfxAlloc
};

CRecordArena::~CRecordArena()
{
    while (m_pBlocks)
    {
        CBlock* pBlock = m_pBlocks;
        m_pBlocks = pBlock->pNext;
        if (pBlock->bMapped)
            (void)LocalFree(pBlock);
        else
            AfxFree(pBlock);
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
        const bool bOwn = nBytes > kLargestCarvedBytes;
        const bool bMapped = !bOwn && m_nBlocksMade >= kHeapBlocks;
        std::size_t nBlockBytes = kHeader + nBytes;
        if (bMapped)
            nBlockBytes = kMappedBlockBytes;
        else if (!bOwn)
        {
            nBlockBytes = kFirstBlockBytes;
            for (int i = 0; i < m_nBlocksMade && nBlockBytes < kLastHeapBlockBytes; ++i)
                nBlockBytes *= 2;
        }
        void* pMemory = bMapped ? LocalAlloc(LMEM_FIXED, nBlockBytes) : AfxAlloc(nBlockBytes);
        if (!pMemory)
            return nullptr;
        auto* pBlock = ::new (pMemory) CBlock{nullptr, bMapped};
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
