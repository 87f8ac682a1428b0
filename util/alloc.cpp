#include "alloc.h"

#include "fwalloc.h"

#include <algorithm>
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

void* CAlloc::AllocFromNewChunk() noexcept
{
    const std::uint64_t nBytes = std::uint64_t{m_nBlockSize} * m_nChunkBlocks;
    // A wrapped byte count would give a chunk that is not a whole number of blocks.
    if (nBytes > std::numeric_limits<std::uint32_t>::max())
        return nullptr;
    try
    {
        m_vChunks.emplace_back(CChunk{});
    }
    catch (...) // no room for the record: nothing has changed
    {
        return nullptr;
    }
    CChunk& chunk = m_vChunks.back();
    chunk.pBase = static_cast<unsigned char*>(AfxAlloc(static_cast<std::size_t>(nBytes)));
    chunk.pNext = chunk.pBase;
    if (!chunk.pBase)
        return nullptr;
    chunk.nBlockSize = m_nBlockSize;
    chunk.pEnd = chunk.pBase + nBytes;
    return Carve(chunk);
}

bool CAlloc::GrowFreeList() noexcept
{
    // The capacity that push_back chooses when it finds no room.
    const std::size_t nSize = m_vFree.size();
    const std::size_t nCapacity =
        std::min(nSize + std::max<std::size_t>(nSize, 1), m_vFree.max_size());
    try
    {
        m_vFree.reserve(nCapacity);
    }
    catch (...) // the list stays as it was; the block is kept, unused, inside its chunk
    {
        return false;
    }
    return m_vFree.size() != m_vFree.capacity();
}
} // namespace nmsAlloc
