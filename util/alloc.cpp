#include "alloc.h"

#include "fwalloc.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace nmsAlloc
{
CAlloc::CAlloc(unsigned int nBlockSize, unsigned int nChunkBlocks)
    : m_nBlockSize(nBlockSize), m_nChunkBlocks(nChunkBlocks)
{
}

CAlloc::~CAlloc()
{
    for (auto it = m_vChunks.rbegin(); it != m_vChunks.rend(); ++it)
    {
        AfxFree(it->pBase);
        it->pBase = nullptr;
    }
}

void* CAlloc::alloc()
{
    if (!m_vFree.empty())
    {
        void* pBlock = m_vFree.back();
        m_vFree.pop_back();
        return pBlock;
    }

    if (m_vChunks.empty() || m_vChunks.back().pNext == m_vChunks.back().pEnd)
    {
        const std::uint64_t nBytes = std::uint64_t{m_nBlockSize} * m_nChunkBlocks;
        // A wrapped byte count would give a chunk that is not a whole number of blocks.
        if (nBytes > std::numeric_limits<std::uint32_t>::max())
            return nullptr;
        CChunk& chunk = m_vChunks.emplace_back(CChunk{});
        chunk.pBase = static_cast<unsigned char*>(AfxAlloc(static_cast<std::size_t>(nBytes)));
        chunk.pNext = chunk.pBase;
        if (!chunk.pBase)
            return nullptr;
        chunk.nBlockSize = m_nBlockSize;
        chunk.pEnd = chunk.pBase + nBytes;
    }

    CChunk& chunk = m_vChunks.back();
    // Compared as counts: a pointer past the end of the storage may not even be formed.
    if (static_cast<std::size_t>(chunk.pEnd - chunk.pNext) < chunk.nBlockSize)
        return nullptr;
    void* pBlock = chunk.pNext;
    chunk.pNext += chunk.nBlockSize;
    return pBlock;
}

void CAlloc::free(void* pBlock)
{
    m_vFree.push_back(pBlock);
}
} // namespace nmsAlloc
