#include "handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// An object that counts its destruction.
class CProbe : public nmsHandles::CObject
{
  public:
    static constexpr EKind kKind = Event;
    explicit CProbe(std::atomic<int>& rnGone) : CObject(kKind), m_rnGone(rnGone)
    {
    }
    ~CProbe() override
    {
        ++m_rnGone;
    }

  private:
    std::atomic<int>& m_rnGone;
};

HANDLE InsertProbe(std::atomic<int>& rnGone)
{
    return nmsHandles::Insert(std::make_shared<CProbe>(rnGone));
}

bool Found(HANDLE h)
{
    nmsHandles::CUse use;
    const bool bUsed = nmsHandles::UseAs<CProbe>(use, h) != nullptr;
    EXPECT_EQ(bUsed, nmsHandles::Contains(h, CProbe::kKind));
    EXPECT_EQ(bUsed, nmsHandles::Find(h) != nullptr);
    return bUsed;
}
} // namespace

TEST(HandleTableTest, ValuesThatNeverWereOrNoLongerAreHandlesAreNotFound)
{
    std::atomic<int> nGone{0};
    HANDLE hOpen = InsertProbe(nGone);
    ASSERT_NE(nullptr, hOpen);
    HANDLE hClosed = InsertProbe(nGone);
    ASSERT_TRUE(nmsHandles::Remove(hClosed));
    const auto nOpen = reinterpret_cast<std::uintptr_t>(hOpen);
    const struct
    {
        const char* szCase;
        std::uintptr_t nValue;
    } cases[] = {
        {"null", 0},
        {"small", 4},
        {"not a multiple of 4", nOpen + 1},
        {"closed", reinterpret_cast<std::uintptr_t>(hClosed)},
        {"an open slot's later generation", nOpen + (std::uintptr_t{1} << 22)},
        {"a slot never made", (std::uintptr_t{1} << 22) | (((std::uintptr_t{1} << 20) - 4) << 2)},
        {"invalid handle value", reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        EXPECT_FALSE(Found(reinterpret_cast<HANDLE>(c.nValue)));
        EXPECT_FALSE(nmsHandles::Remove(reinterpret_cast<HANDLE>(c.nValue)));
    }
    EXPECT_TRUE(Found(hOpen));
    nmsHandles::CUse use;
    EXPECT_EQ(nullptr, use.Take(hOpen, nmsHandles::CObject::File)); // of another kind
    EXPECT_TRUE(nmsHandles::Remove(hOpen));
    EXPECT_EQ(2, nGone.load());
}

TEST(HandleTableTest, AClosedSlotIsUsedAgainUnderANewValueThatTheOldOneNeverReaches)
{
    std::atomic<int> nGone{0};
    HANDLE hFirst = InsertProbe(nGone);
    ASSERT_TRUE(nmsHandles::Remove(hFirst));
    HANDLE hSecond = InsertProbe(nGone);
    ASSERT_NE(nullptr, hSecond);
    EXPECT_NE(hFirst, hSecond);
    EXPECT_FALSE(Found(hFirst));
    EXPECT_FALSE(nmsHandles::Remove(hFirst));
    EXPECT_TRUE(Found(hSecond));
    EXPECT_TRUE(nmsHandles::Remove(hSecond));
}

TEST(HandleTableTest, AnObjectInUseOutlivesTheCloseOfItsHandleUntilTheUseEnds)
{
    std::atomic<int> nGone{0};
    HANDLE h = InsertProbe(nGone);
    {
        nmsHandles::CUse use;
        CProbe* pProbe = nmsHandles::UseAs<CProbe>(use, h);
        ASSERT_NE(nullptr, pProbe);
        EXPECT_TRUE(nmsHandles::Remove(h));
        EXPECT_FALSE(Found(h)); // closed for every new call at once
        EXPECT_FALSE(nmsHandles::Remove(h));
        EXPECT_EQ(0, nGone.load());
        EXPECT_EQ(CProbe::kKind, pProbe->Kind()); // still whole
    }
    EXPECT_EQ(1, nGone.load());
    // The slot is free again: the next handle may take it, under a value of its own.
    HANDLE hNext = InsertProbe(nGone);
    EXPECT_NE(h, hNext);
    EXPECT_TRUE(nmsHandles::Remove(hNext));
}

// Threads use handles while others close them and open new ones: every object goes exactly once,
// after its last use, and a use never gets an object that is not of its handle.
TEST(HandleTableTest, UsesRacingClosesNeverSeeAnObjectGoneOrAnother)
{
    constexpr int kHandles = 64;
    constexpr int kRounds = 2000;
    std::atomic<int> nGone{0};
    std::vector<std::atomic<HANDLE>> vHandles(kHandles);
    for (auto& h : vHandles)
        h = InsertProbe(nGone);
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vUsers;
    for (int t = 0; t < 3; ++t)
        vUsers.emplace_back([&] {
            while (!bStop.load(std::memory_order_relaxed))
                for (auto& h : vHandles)
                {
                    nmsHandles::CUse use;
                    if (CProbe* pProbe = nmsHandles::UseAs<CProbe>(use, h.load()))
                    {
                        EXPECT_EQ(CProbe::kKind, pProbe->Kind());
                    }
                }
        });
    int nMade = kHandles;
    for (int n = 0; n < kRounds; ++n)
    {
        std::atomic<HANDLE>& h = vHandles[static_cast<std::size_t>(n % kHandles)];
        EXPECT_TRUE(nmsHandles::Remove(h.load()));
        h = InsertProbe(nGone);
        ++nMade;
    }
    bStop = true;
    for (auto& thread : vUsers)
        thread.join();
    for (auto& h : vHandles)
        EXPECT_TRUE(nmsHandles::Remove(h.load()));
    EXPECT_EQ(nMade, nGone.load());
}
