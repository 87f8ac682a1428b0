#include "alloc.h"

#include "allocfaults.h"

#include "fwalloc.h"
#include "nmssystest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace
{
using nmsAlloc::CAlloc;

// While it lives, every allocation of the framework fails, so any block that still comes was
// carved or given back.
struct CNoNewChunk
{
    nmsSysTest::CAllocationFault m_fault{1, true};
};

// While it lives, every allocation fails, operator new included: the pool's own lists cannot
// grow either.
struct CNoMemory
{
    CAllocationFaults m_faults{1, true};
};

std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// Every storage given back through the framework while RecordingAfxFree stands in, in order.
std::vector<void*> g_vFreed;

void RecordingAfxFree(void* p) noexcept
{
    g_vFreed.push_back(p);
    nmsDefault::AfxFree(p);
}
} // namespace

TEST(BlockPoolTest, BlocksAreCarvedInOrderAndANewChunkComesOnlyWhenTheLastIsFull)
{
    CAlloc pool(24, 4);
    void* pBase = pool.alloc();
    ASSERT_NE(nullptr, pBase);
    {
        CNoNewChunk noChunk;
        for (std::uintptr_t i = 1; i < 4; ++i)
            EXPECT_EQ(Address(pBase) + 24 * i, Address(pool.alloc())) << i;
        EXPECT_EQ(nullptr, pool.alloc()); // the fifth needs a chunk
    }
    void* pSecond = pool.alloc();
    ASSERT_NE(nullptr, pSecond);
    CNoNewChunk noChunk;
    EXPECT_EQ(Address(pSecond) + 24, Address(pool.alloc()));
}

TEST(BlockPoolTest, WithOneBlockPerChunkEveryCarvedBlockNeedsAChunk)
{
    CAlloc pool(8, 1);
    void* p = pool.alloc();
    ASSERT_NE(nullptr, p);
    {
        CNoNewChunk noChunk;
        EXPECT_EQ(nullptr, pool.alloc());
    }
    EXPECT_NE(nullptr, pool.alloc());
    pool.free(p);
    CNoNewChunk noChunk;
    EXPECT_EQ(p, pool.alloc());
}

TEST(BlockPoolTest, BlocksGivenBackComeOutLastFirstBeforeAnyCarving)
{
    CAlloc pool(16, 10);
    void* pA = pool.alloc();
    void* pB = pool.alloc();
    ASSERT_NE(nullptr, pA);
    pool.free(pA);
    pool.free(pB);
    EXPECT_EQ(pB, pool.alloc());
    EXPECT_EQ(pA, pool.alloc());
    EXPECT_EQ(Address(pB) + 16, Address(pool.alloc()));
}

TEST(BlockPoolTest, AChunkThatCannotBeHadGivesNullAndTheNextCallTriesAgain)
{
    CAlloc pool(32, 8);
    void* p = nullptr;
    {
        nmsSysTest::CAllocationFault fault(1);
        EXPECT_EQ(nullptr, pool.alloc());
        p = pool.alloc();
    }
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Address(p) + 32, Address(pool.alloc()));
}

TEST(BlockPoolTest, WithNoBlocksPerChunkNothingIsHandedOut)
{
    CAlloc pool(8, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, pool.alloc()) << i;
}

TEST(BlockPoolTest, SizesWhoseProductDoesNotFitIn32BitsAreRefused)
{
    // Wrapped, each product would leave room for one block.
    const struct
    {
        unsigned int nBlockSize;
        unsigned int nChunkBlocks;
    } cases[] = {{2, 0x80000001u}, {16, 0x10000001u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.nBlockSize << " x " << c.nChunkBlocks);
        CAlloc pool(c.nBlockSize, c.nChunkBlocks);
        EXPECT_EQ(nullptr, pool.alloc());
    }
}

TEST(BlockPoolTest, AFreeListThatGrowsKeepsItsOrder)
{
    // Enough blocks given back that the free list grows several times on the way.
    CAlloc pool(8, 64);
    std::vector<void*> vBlocks;
    for (int i = 0; i < 300; ++i)
        vBlocks.push_back(pool.alloc());
    ASSERT_NE(nullptr, vBlocks.back());
    for (void* p : vBlocks)
        pool.free(p);
    CNoNewChunk noChunk;
    for (auto it = vBlocks.rbegin(); it != vBlocks.rend(); ++it)
        ASSERT_EQ(*it, pool.alloc());
    // Then carving goes on in the newest chunk: 300 blocks fill four chunks of 64 and 44 of a
    // fifth.
    EXPECT_EQ(Address(vBlocks.back()) + 8, Address(pool.alloc()));
}

TEST(BlockPoolTest, WithoutMemoryForItsRecordsAllocGivesNullAndLaterCallsCarveAsBefore)
{
    CAlloc pool(16, 4);
    void* pRefused = nullptr;
    {
        CNoMemory noMemory; // the chunk list cannot take its first record
        pRefused = pool.alloc();
    }
    EXPECT_EQ(nullptr, pRefused);
    void* pFirst = pool.alloc();
    ASSERT_NE(nullptr, pFirst);
    CNoNewChunk noChunk;
    EXPECT_EQ(Address(pFirst) + 16, Address(pool.alloc()));
}

TEST(BlockPoolTest, ABlockGivenBackWithoutMemoryForTheFreeListStaysOut)
{
    // The free list has no room yet, or is full with the one block given back before.
    for (const bool bFullList : {false, true})
    {
        SCOPED_TRACE(bFullList ? "full list" : "empty list");
        CAlloc pool(32, 16);
        void* pA = pool.alloc();
        void* pB = pool.alloc();
        void* pC = pool.alloc();
        ASSERT_NE(nullptr, pC);
        if (bFullList)
            pool.free(pA);
        {
            CNoMemory noMemory;
            pool.free(pB);
        }
        if (!bFullList)
            pool.free(pA);
        pool.free(pC);
        CNoNewChunk noChunk;
        EXPECT_EQ(pC, pool.alloc());
        EXPECT_EQ(pA, pool.alloc());
        // pB is neither handed out again nor in the way: carving goes on after pC.
        EXPECT_EQ(Address(pC) + 32, Address(pool.alloc()));
    }
}

TEST(BlockPoolTest, DestructionReleasesEachChunkOnceTheNewestFirst)
{
    std::optional<CAlloc> pool(std::in_place, 16, 2);
    // Three chunks and, second, a record whose storage could not be had: it is released too.
    std::vector<void*> vChunks{pool->alloc()};
    (void)pool->alloc();
    {
        CNoNewChunk noChunk;
        EXPECT_EQ(nullptr, pool->alloc());
    }
    vChunks.push_back(nullptr);
    vChunks.push_back(pool->alloc());
    (void)pool->alloc();
    vChunks.push_back(pool->alloc());
    ASSERT_NE(nullptr, vChunks.back());
    pool->free(vChunks[0]); // a block on the free list is no storage of its own
    g_vFreed.clear();
    g_vFreed.reserve(8); // so that the record allocates nothing while it is kept
    {
        nmsSysTest::CServiceOverride record(&CServices::pfnAfxFree, &RecordingAfxFree);
        pool.reset();
    }
    EXPECT_EQ((std::vector<void*>{vChunks[3], vChunks[2], vChunks[1], vChunks[0]}), g_vFreed);
}
