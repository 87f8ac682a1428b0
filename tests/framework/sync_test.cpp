#include "fwsync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Long enough for a thread that could take the section to have done so.
constexpr auto kWhileHeld = 100ms;
// What a user would notice; only reached when the lock is wrong.
constexpr auto kGenerous = 10s;

// Another thread that takes the section and lets it go again; Taken() is ready once it had it.
class CContender
{
  public:
    explicit CContender(CCriticalSection& cs)
        : m_taken(m_promise.get_future()), m_thread([this, &cs] {
              CSingleLock lock(&cs);
              m_promise.set_value();
          })
    {
    }
    ~CContender()
    {
        m_thread.join();
    }
    bool TakenWithin(std::chrono::milliseconds d) const
    {
        return m_taken.wait_for(d) == std::future_status::ready;
    }

  private:
    std::promise<void> m_promise;
    std::future<void> m_taken;
    std::thread m_thread;
};
} // namespace

TEST(SingleLockTest, ScopedLockHoldsTheSectionToTheEndOfItsBlock)
{
    CCriticalSection cs;
    std::optional<CContender> contender;
    {
        CSingleLock lock(&cs);
        EXPECT_TRUE(lock.IsLocked());
        contender.emplace(cs);
        EXPECT_FALSE(contender->TakenWithin(kWhileHeld));
    }
    EXPECT_TRUE(contender->TakenWithin(kGenerous));
}

TEST(SingleLockTest, HoldingThreadMayLockAgainAndHoldsUntilTheLastRelease)
{
    CCriticalSection cs;
    std::optional<CContender> contender;
    {
        CSingleLock outer(&cs);
        {
            CSingleLock inner(&cs); // would never return if the section were not recursive
            EXPECT_TRUE(inner.IsLocked());
            contender.emplace(cs);
        }
        EXPECT_FALSE(contender->TakenWithin(kWhileHeld));
    }
    EXPECT_TRUE(contender->TakenWithin(kGenerous));
}

TEST(SingleLockTest, LockMadeWithoutInitialLockTakesNothingUntilAsked)
{
    CCriticalSection cs;
    CSingleLock lock(&cs, FALSE);
    EXPECT_FALSE(lock.IsLocked());
    {
        CContender contender(cs);
        EXPECT_TRUE(contender.TakenWithin(kGenerous));
    }
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    CContender contender(cs);
    EXPECT_TRUE(contender.TakenWithin(kGenerous));
}

TEST(SingleLockTest, SecondLockOfOneScopedLockIsReleasedByItsEnd)
{
    CCriticalSection cs;
    {
        CSingleLock lock(&cs);
        EXPECT_TRUE(lock.Lock());
    }
    CContender contender(cs);
    EXPECT_TRUE(contender.TakenWithin(kGenerous));
}

TEST(SingleLockTest, ScopedLockWithoutASectionTakesNothing)
{
    CSingleLock lock(nullptr);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
}

// A spin count changes how long a waiter spins before it sleeps, nothing else: the section still
// nests and excludes. The top bit, a flag on the device, is taken as a count's high bits are.
TEST(CriticalSectionSpinCountTest, SectionWithASpinCountNestsAndExcludesAsTheDefault)
{
    for (DWORD dwSpinCount : {DWORD{0}, DWORD{40}, DWORD{4000}, DWORD{0x80000FA0}})
    {
        SCOPED_TRACE(dwSpinCount);
        CCriticalSection cs(dwSpinCount);
        std::optional<CContender> contender;
        {
            CSingleLock outer(&cs);
            {
                CSingleLock inner(&cs);
                contender.emplace(cs);
            }
            EXPECT_FALSE(contender->TakenWithin(kWhileHeld));
        }
        EXPECT_TRUE(contender->TakenWithin(kGenerous));
    }
}
