#pragma once

// A pool of blocks of one fixed size, carved from larger chunks.

#include "orlixapi.h"

#include <cstddef>
#include <vector>

namespace nmsAlloc
{
// One chunk of the pool's storage: adjacent blocks of nBlockSize bytes from pBase upward.
struct CChunk
{
    unsigned char* pBase;    // null until the storage is obtained, and for good if that failed
    unsigned char* pNext;    // first byte not yet handed out
    unsigned char* pEnd;     // one past the storage
    unsigned int nBlockSize; // copied from the pool when the storage is obtained
};

// Hands out blocks of nBlockSize bytes, without a header, from chunks of nChunkBlocks blocks that
// it takes from the framework's allocation one at a time, when the newest is full. Blocks given
// back are handed out again first, the last one given back first. Memory goes back only when the
// pool is destroyed; blocks still out are invalid from then on. No locks: one thread at a time.
// Not copied. Never throws: when memory runs out, alloc gives null and free keeps the block out
// of circulation (it is neither handed out again nor lost to the pool's state, and its storage
// goes back with its chunk).
//
// alloc and free are defined here, inline, for their common paths (a block given back, a block
// carved from the newest chunk, a block given back while the free list has room); the rare paths
// stay inside the library. PERFORMANCE.md: pool steps inline.
class ORLIX_API CAlloc
{
  public:
    // Obtains nothing yet. Sizes whose product does not fit in 32 bits are refused: every alloc
    // then gives null.
    CAlloc(unsigned int nBlockSize, unsigned int nChunkBlocks);
    ~CAlloc();
    CAlloc(const CAlloc&) = delete;
    CAlloc& operator=(const CAlloc&) = delete;

    // A block, or null when no storage can be had; the pool stays usable and a later call tries
    // a new chunk. With nChunkBlocks 0 every call without a block given back gives null and
    // keeps one more empty chunk record until the pool is destroyed.
    void* alloc() noexcept
    {
        if (!m_vFree.empty())
        {
            void* pBlock = m_vFree.back();
            m_vFree.pop_back();
            return pBlock;
        }
        if (!m_vChunks.empty())
        {
            CChunk& chunk = m_vChunks.back();
            if (chunk.pNext != chunk.pEnd)
                return Carve(chunk);
        }
        return AllocFromNewChunk();
    }
    // Takes back a block that this pool's alloc gave and that is not already free; not tested.
    void free(void* pBlock) noexcept
    {
        if (m_vFree.size() == m_vFree.capacity() && !GrowFreeList())
            return;
        m_vFree.push_back(pBlock);
    }

  private:
    static void* Carve(CChunk& chunk) noexcept
    {
        // Compared as counts: a pointer past the end of the storage may not even be formed.
        if (static_cast<std::size_t>(chunk.pEnd - chunk.pNext) < chunk.nBlockSize)
            return nullptr;
        void* pBlock = chunk.pNext;
        chunk.pNext += chunk.nBlockSize;
        return pBlock;
    }
    // Appends a chunk and carves its first block.
    void* AllocFromNewChunk() noexcept;
    // Gives the full free list the room a push would have grown it by; false, and the list as it
    // was, without memory.
    bool GrowFreeList() noexcept;

    unsigned int m_nBlockSize;
    unsigned int m_nChunkBlocks;
    std::vector<void*> m_vFree;    // used as a stack
    std::vector<CChunk> m_vChunks; // in the order they were made; only the last is carved
};
} // namespace nmsAlloc
