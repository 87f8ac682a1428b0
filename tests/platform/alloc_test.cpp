#include "coresys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(LocalAllocTest, ZeroInitGivesZeroedBytesAlsoFromABlockFreedBefore)
{
    // A freed block refilled with a pattern is likely handed out again for the same size.
    for (SIZE_T nBytes : {SIZE_T{200}, SIZE_T{4097}, SIZE_T{65536}, SIZE_T{70000}, SIZE_T{300000},
                          SIZE_T{2} << 20, (SIZE_T{5} << 20) + 3})
    {
        SCOPED_TRACE(nBytes);
        void* pDirty = LocalAlloc(LMEM_FIXED, nBytes);
        ASSERT_NE(nullptr, pDirty);
        std::memset(pDirty, 0xAB, nBytes);
        EXPECT_EQ(nullptr, LocalFree(pDirty));
        auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, nBytes));
        ASSERT_NE(nullptr, p);
        for (SIZE_T i = 0; i < nBytes; ++i)
            ASSERT_EQ(0, p[i]) << i;
        // A smaller block taken meanwhile is another.
        void* pSmall = LocalAlloc(LMEM_FIXED, nBytes / 4 + 1);
        ASSERT_NE(nullptr, pSmall);
        EXPECT_NE(p, pSmall);
        EXPECT_EQ(nullptr, LocalFree(pSmall));
        EXPECT_EQ(nullptr, LocalFree(p));
    }
}

TEST(LocalAllocTest, ZeroBytesStillGiveABlockAndTooManyGiveNull)
{
    HLOCAL p = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(nullptr, LocalFree(p));
    EXPECT_EQ(nullptr, LocalAlloc(LPTR, SIZE_MAX));
    EXPECT_EQ(nullptr, LocalAlloc(LMEM_FIXED, SIZE_T{PTRDIFF_MAX} + 1));
    EXPECT_EQ(nullptr, LocalFree(nullptr));
}

TEST(LocalAllocTest, LargeBlocksAreWholeAndFreedHoweverManyAreOut)
{
    // Many large blocks at once: each is whole, zeroed, and freed by LocalFree.
    constexpr int kBlocks = 80;
    constexpr SIZE_T kBytes = SIZE_T{256} * 1024 + 3;
    unsigned char* ap[kBlocks] = {};
    for (int i = 0; i < kBlocks; ++i)
    {
        ap[i] = static_cast<unsigned char*>(LocalAlloc(LPTR, kBytes));
        ASSERT_NE(nullptr, ap[i]) << i;
        EXPECT_EQ(0, ap[i][0]);
        EXPECT_EQ(0, ap[i][kBytes - 1]);
        ap[i][0] = ap[i][kBytes - 1] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < kBlocks; ++i)
    {
        EXPECT_EQ(i, ap[i][0]);
        EXPECT_EQ(i, ap[i][kBytes - 1]);
        EXPECT_EQ(nullptr, LocalFree(ap[i]));
    }
}
