#pragma once

// A pool of blocks of one fixed size, carved from larger chunks.

#include "orlixapi.h"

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
// Not copied.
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
    void* alloc();
    // Takes back a block that this pool's alloc gave and that is not already free; not tested.
    void free(void* pBlock);

  private:
    unsigned int m_nBlockSize;
    unsigned int m_nChunkBlocks;
    std::vector<void*> m_vFree;    // used as a stack
    std::vector<CChunk> m_vChunks; // in the order they were made; only the last is carved
};
} // namespace nmsAlloc
