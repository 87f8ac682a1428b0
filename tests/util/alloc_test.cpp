#include "alloc.h"

#include "fwalloc.h"
#include "nmssystest.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using nmsAlloc::CAlloc;

// While it lives, every allocation of the framework fails, so any block that still comes was
// carved or given back.
struct CNoNewChunk
{
    nmsSysTest::CAllocationFault m_fault{1, true};
};

std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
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
