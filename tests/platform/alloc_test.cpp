#include "coresys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(LocalAllocTest, ZeroInitGivesZeroedBytes)
{
    // A freed block refilled with a pattern is likely handed out again for the same size.
    constexpr SIZE_T kBytes = 200;
    void* pDirty = LocalAlloc(LMEM_FIXED, kBytes);
    ASSERT_NE(nullptr, pDirty);
    std::memset(pDirty, 0xAB, kBytes);
    EXPECT_EQ(nullptr, LocalFree(pDirty));
    auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, kBytes));
    ASSERT_NE(nullptr, p);
    for (SIZE_T i = 0; i < kBytes; ++i)
        ASSERT_EQ(0, p[i]) << i;
    EXPECT_EQ(nullptr, LocalFree(p));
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
