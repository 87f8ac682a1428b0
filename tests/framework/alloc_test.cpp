/*
 * Exercises the raw allocation calls, the typed AfxNew and AfxDelete, and the record arena, both
 * with memory available and with chosen allocations made to fail. A CAllocationFault object acts
 * while it is in scope, so the blocks around it decide which calls can fail. Pattern turns a run
 * of allocations into text that a test can compare, and CCounted shows through its live count
 * whether an object was built or destroyed.
 */
#include "fwalloc.h"
#include "nmssystest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using nmsSysTest::CAllocationFault;

// Which of the next nCalls allocations gave null, as a string of 'x' (null) and '.'.
std::string Pattern(int nCalls)
{
    std::string str;
    for (int i = 0; i < nCalls; ++i)
    {
        void* p = AfxAlloc(8);
        str += p ? '.' : 'x';
        AfxFree(p);
    }
    return str;
}

// The constructor throws before it counts, and C++ runs no destructor for an object whose
// constructor threw, so a refused object leaves s_nLive as it was.
struct CCounted
{
    static int s_nLive;
    explicit CCounted(bool bThrow)
    {
        if (bThrow)
            throw std::runtime_error("refused");
        ++s_nLive;
    }
    ~CCounted()
    {
        --s_nLive;
    }
    double d = 0;
};
int CCounted::s_nLive = 0;
} // namespace

TEST(AfxAllocTest, StorageIsUsableAlignedAndFreed)
{
    for (std::size_t nBytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}})
    {
        SCOPED_TRACE(nBytes);
        void* p = AfxAlloc(nBytes);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t));
        std::memset(p, 0xA5, nBytes);
        AfxFree(p);
    }
    AfxFree(nullptr);
}

TEST(AfxAllocTest, AllocationFaultFailsTheNthAndOptionallyEveryLaterOne)
{
    // Calls count from 1: {3, true} lets two through and fails the rest, giving "..xxx". An nNth
    // of 0 matches no call, even with bFromThenOn set.
    const struct
    {
        unsigned int nNth;
        bool bFromThenOn;
        const char* szPattern;
    } cases[] = {
        {1, false, "x...."},
        {3, false, "..x.."},
        {3, true, "..xxx"},
        {0, true, "....."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPattern);
        CAllocationFault fault(c.nNth, c.bFromThenOn);
        EXPECT_EQ(c.szPattern, Pattern(5));
    }
    // The last fault ended with its loop pass, so five further calls must all succeed.
    EXPECT_EQ(".....", Pattern(5));
}

TEST(AfxAllocTest, AllocationFaultCountsAcrossThreads)
{
    constexpr int kThreads = 4, kEach = 1000;
    std::atomic<int> nNull{0};
    {
        // The 2000th of 4000 calls fails, whichever thread makes it. With a count per thread no
        // thread would get past 1000, and nNull would stay 0.
        CAllocationFault fault(kThreads * kEach / 2, false);
        std::vector<std::thread> vThreads;
        for (int i = 0; i < kThreads; ++i)
            vThreads.emplace_back([&] {
                for (int n = 0; n < kEach; ++n)
                {
                    void* p = AfxAlloc(16);
                    nNull += p == nullptr;
                    AfxFree(p);
                }
            });
        // The joins must come before the block ends, because destroying a joinable std::thread
        // terminates the process.
        for (auto& t : vThreads)
            t.join();
    }
    EXPECT_EQ(1, nNull.load());
}

TEST(AfxAllocTest, AfxNewGivesNullWithoutStorageAndBuildsNothing)
{
    CAllocationFault fault(1, false);
    EXPECT_EQ(nullptr, AfxNew<CCounted>(false));
    EXPECT_EQ(0, CCounted::s_nLive);
    CCounted* p = AfxNew<CCounted>(false);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, CCounted::s_nLive);
    AfxDelete(p);
    EXPECT_EQ(0, CCounted::s_nLive);
    AfxDelete<CCounted>(nullptr);
}

TEST(AfxAllocTest, AfxNewPassesAConstructorsExceptionOnAndFreesTheStorage)
{
    // the sanitizer build reports the storage if it leaks
    EXPECT_THROW(AfxNew<CCounted>(true), std::runtime_error);
    EXPECT_EQ(0, CCounted::s_nLive);
}

TEST(RecordArenaTest, RecordsAreAlignedApartAndKeptUntilTheArenaEnds)
{
    // Small records over many blocks, large ones that get blocks of their own between them, and
    // enough bytes for many blocks of the last size; each is filled with its own byte and read
    // back once all are made.
    struct CRecord
    {
        unsigned char* p;
        std::size_t nBytes;
    };
    std::vector<CRecord> vRecords;
    {
        CRecordArena arena;
        for (int i = 0; i < 12000; ++i)
        {
            // Multiples of 97 ask for 5000 to 16931 bytes, the others for 0 to 299.
            const std::size_t nBytes = i % 97 == 0 ? 5000 + static_cast<std::size_t>(i) : i % 300;
            auto* p = static_cast<unsigned char*>(arena.Alloc(nBytes));
            ASSERT_NE(nullptr, p) << i;
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t));
            std::memset(p, i & 0xFF, nBytes);
            vRecords.push_back({p, nBytes});
        }
        // Reading back only after the last Alloc catches a later record that overwrote an earlier
        // one.
        for (std::size_t i = 0; i < vRecords.size(); ++i)
            for (std::size_t j = 0; j < vRecords[i].nBytes; ++j)
                ASSERT_EQ(i & 0xFF, vRecords[i].p[j]) << i << " " << j;
    }
    // Without memory: null, and the arena goes on once memory is back.
    CRecordArena arena;
    {
        CAllocationFault fault(1, true);
        EXPECT_EQ(nullptr, arena.Alloc(16));
        EXPECT_EQ(nullptr, arena.Alloc(100000));
    }
    EXPECT_NE(nullptr, arena.Alloc(16));
    // Where the alignment is 16, rounding this size up would wrap to 0, so the arena must refuse
    // it instead of handing out a tiny block.
    EXPECT_EQ(nullptr, arena.Alloc(SIZE_MAX - 8));
}
