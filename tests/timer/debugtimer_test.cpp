/*
 * Checks how CDebugTimer nests timers per thread, counts elapsed and child time, keeps statistics
 * per title address, and reports them as records, text lines and log lines. A timer is measured
 * when its destructor runs, so the braces and the order of declarations in a test decide what is
 * measured and when. Tests move a fixed tick by hand between start and end to get exact times;
 * those with many threads timing at once use real ticks. RunTimer produces one finished timer, and
 * Items, Lines and Text read the results back. Statistics and log belong to the process, so set-up
 * clears the former, and logging runs in a forked child whose file the parent then reads.
 */
#include "debugtimer.h"
#include "logfile.h"
#include "logwriter.h"

#include "allocfaults.h"
#include "coresys.h"
#include "nmssystest.h"
#include "testsupport.h"
#include "widestr.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using CItm = CDebugTimer::CItm;

const char kMarker[] = "\\Halvoren_Log";
const char kLog[] = "\\Halvoren.log";
constexpr DWORD kWait = 10000; // bounded waits between threads, far above what any step takes

// A title of its own address, for texts that must not share one.
struct CTitle
{
    // The loop condition itself copies each unit and stops after copying the zero, so the body is
    // empty. The text may have at most 31 units, since the terminator takes the last of the 32
    // places.
    explicit CTitle(const char16_t* sz)
    {
        for (int i = 0; (m_sz[i] = static_cast<unsigned short>(sz[i])) != 0; ++i)
        {
        }
    }
    // Gives the address inside this object, not a copy. The registry keeps title addresses, so a
    // CTitle must live as long as its entry may still be read.
    operator const unsigned short*() const
    {
        return m_sz;
    }
    unsigned short m_sz[32] = {};
};

// A manual-reset event of the platform, closed at the end of the scope.
struct CEvent
{
    // Manual reset keeps the event signalled after one Set, so a single go.Set() releases every
    // thread that waits, including one that reaches its Wait late.
    CEvent() : m_h(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~CEvent()
    {
        (void)CloseHandle(m_h);
    }
    void Set()
    {
        (void)SetEvent(m_h);
    }
    // False on a timeout, so that a thread whose partner never signals can return and be joined
    // instead of hanging the test.
    bool Wait()
    {
        return WaitForSingleObject(m_h, kWait) == WAIT_OBJECT_0;
    }
    HANDLE m_h;
};

// Ends one timer of szTitle that ran dwTime milliseconds, dwChildTime of them in a nested timer
// that keeps no statistics. The tick is left at its end.
void RunTimer(const unsigned short* szTitle, DWORD dwTime, DWORD dwChildTime, bool bStat = true,
              bool bLog = false)
{
    // A call with 20 and 10 starts the timer at 5000, ends its child at 5010 and the timer at
    // 5020: time 20, child time 10, own time 10. A child time above the total works too, since the
    // tick is then simply set back before the timer ends.
    constexpr DWORD dwStart = 5000;
    // Must be declared before the timer: locals are destroyed in reverse order, so the timer reads
    // its end tick while the fixed one is still in force.
    nmsSysTest::CFixedTick tick(dwStart); // the one of the caller, if any, is left at the end
    CDebugTimer timer(szTitle, false, bStat, bLog);
    // The child ends at the closing brace, just after the tick was moved, so it hands exactly
    // dwChildTime to the timer. With 0 no child is made at all.
    if (dwChildTime)
    {
        CDebugTimer child(u"child"_w, false, false, false);
        tick.Set(dwStart + dwChildTime);
    }
    tick.Set(dwStart + dwTime);
}

// GetInfo appends to the list it is given, so starting from an empty one yields the registry's
// entries alone, in the registry's order.
std::vector<CItm> Items()
{
    std::vector<CItm> items;
    CDebugTimer::GetInfo(items);
    return items;
}

std::vector<std::string> Lines()
{
    std::vector<CString> lines;
    CDebugTimer::GetText(lines);
    std::vector<std::string> v;
    for (const CString& line : lines)
        v.push_back(Utf8(line));
    return v;
}

// Formats the given record itself and looks nothing up, so it also serves for records that no
// timer has made.
std::string Text(const CItm& item)
{
    CString line;
    CDebugTimer::GetText(item, line);
    return Utf8(line);
}

// The statistics are the process's: every test starts from none, on a fixed tick.
struct DebugTimerTest : ::testing::Test
{
    // Entries of an earlier test would otherwise add to counts and show up in reports. Tests that
    // do not set the tick before their first timer rely on its start at 1000.
    void SetUp() override
    {
        CDebugTimer::Reset();
        m_tick.emplace(1000);
    }
    void TearDown() override
    {
        m_tick.reset();
    }
    // Optional so that a test can drop it and run on real ticks, which it must do before it starts
    // its threads.
    std::optional<nmsSysTest::CFixedTick> m_tick;
};

// The log is the process's too, and on only when its marker is there at the first use: every
// test that logs does it in a child process, below a root with the marker.
struct DebugTimerLogTest : DeviceRootTest
{
    // The root has to exist before the marker can be written below it, and the marker has to be
    // there before a child process first uses the log.
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        WriteFile(kMarker, "");
        CDebugTimer::Reset();
        m_tick.emplace(1000);
    }
    void TearDown() override
    {
        m_tick.reset();
        DeviceRootTest::TearDown();
    }
    std::optional<nmsSysTest::CFixedTick> m_tick;
    // The texts of the log's lines, without their time stamps.
    std::vector<std::string> LogTexts() const
    {
        // Only text that ends in CR LF counts as a line, so a tail without one is dropped and
        // shows as a missing line. The cut is made at the first tab only: a tab that belongs to
        // the text stays, as in "\tnested". A line without a tab gets a prefix that no expected
        // text has.
        std::vector<std::string> v;
        const std::string str = ReadFile(kLog);
        for (std::size_t nStart = 0, nEnd; (nEnd = str.find("\r\n", nStart)) != std::string::npos;
             nStart = nEnd + 2)
        {
            const std::string strLine = str.substr(nStart, nEnd - nStart);
            const std::size_t nTab = strLine.find('\t');
            v.push_back(nTab == std::string::npos ? "(no stamp) " + strLine
                                                  : strLine.substr(nTab + 1));
        }
        return v;
    }
};

TEST_F(DebugTimerTest, NestedTimersTakeTheLevelOfTheirParentPlusOne)
{
    CDebugTimer outer(u"outer"_w, false, false, false);
    EXPECT_EQ(0, outer.GetLevel());
    EXPECT_EQ(u"outer"_w, outer.GetTittle());
    EXPECT_EQ(GetCurrentThreadId(), outer.GetThread());
    {
        CDebugTimer middle(u"middle"_w, false, false, false);
        EXPECT_EQ(1, middle.GetLevel());
        {
            CDebugTimer inner(u"inner"_w, false, false, false);
            EXPECT_EQ(2, inner.GetLevel());
            // All three timers started at 1000. The inner one ends at 1010 and gives the middle
            // one 10; the middle one ends at 1030 and gives the outer one 30. If the inner end
            // reached the outer timer as well, it would show 40.
            m_tick->Set(1010);
        }
        EXPECT_EQ(10u, middle.GetChildTime());
        m_tick->Set(1030);
    }
    // Only the middle timer's own end reaches the outer one; the inner one is inside it.
    EXPECT_EQ(30u, outer.GetChildTime());
}

TEST_F(DebugTimerTest, OuterChildTimeIsTheSumOfItsDirectChildrenSoFar)
{
    // The outer timer starts at 100. The first child runs from 110 to 130 and the second from 140
    // to 170, so the outer child time goes from 20 to 50. The grandchild's 5, from 150 to 155,
    // shows in the second child only.
    m_tick->Set(100);
    CDebugTimer outer(u"outer"_w, false, false, false);
    EXPECT_EQ(100u, outer.GetTime()); // the start tick while it runs
    EXPECT_EQ(0u, outer.GetChildTime());
    m_tick->Set(110);
    {
        CDebugTimer first(u"first"_w, false, false, false);
        m_tick->Set(130);
    }
    EXPECT_EQ(20u, outer.GetChildTime());
    m_tick->Set(140);
    {
        CDebugTimer second(u"second"_w, false, false, false);
        EXPECT_EQ(140u, second.GetTime());
        m_tick->Set(150);
        {
            CDebugTimer grandchild(u"grandchild"_w, false, false, false);
            m_tick->Set(155);
        }
        EXPECT_EQ(5u, second.GetChildTime());
        m_tick->Set(170);
    }
    EXPECT_EQ(50u, outer.GetChildTime());
    EXPECT_EQ(100u, outer.GetTime());
}

TEST_F(DebugTimerTest, ElapsedTimeIsTheTickDifferenceModulo2To32)
{
    const struct
    {
        DWORD dwStart, dwEnd, dwElapsed;
    } cases[] = {{0xFFFFFF00u, 256, 512},
                 {0, 0, 0},
                 {0xFFFFFFFFu, 0, 1},
                 {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}};
    // Each row has a fresh outer timer, so its child time starts at 0 and then equals the inner
    // timer's elapsed time. In the first row 256 minus 0xFFFFFF00 wraps to 512: the tick passed
    // zero while the timer ran.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dwStart) + " to " + std::to_string(c.dwEnd));
        CDebugTimer outer(u"outer"_w, false, false, false);
        m_tick->Set(c.dwStart);
        {
            CDebugTimer inner(u"inner"_w, false, false, false);
            m_tick->Set(c.dwEnd);
        }
        EXPECT_EQ(c.dwElapsed, outer.GetChildTime());
    }
}

TEST_F(DebugTimerTest, ChildTimesAddModulo2To32)
{
    CDebugTimer outer(u"outer"_w, false, false, false);
    for (int i = 0; i < 2; ++i)
    {
        // Each round adds 0x80000001 when the inner timer ends at the closing brace. Two of them
        // make 0x100000002, of which 32 bits keep 2.
        m_tick->Set(0);
        CDebugTimer inner(u"inner"_w, false, false, false);
        m_tick->Set(0x80000001u);
    }
    EXPECT_EQ(2u, outer.GetChildTime());
}

TEST_F(DebugTimerTest, TimerAfterTheOutermostEndedIsOutermostAgain)
{
    // On the heap, so that a registry entry left pointing at an ended timer reads freed memory.
    auto pFirst = std::make_unique<CDebugTimer>(u"first"_w, false, false, false);
    auto pNested = std::make_unique<CDebugTimer>(u"nested"_w, false, false, false);
    pNested.reset();
    pFirst.reset();
    // Starts at 1000, but its nested timer runs only from 1004 to 1007, hence the 3 below. Level 0
    // shows that neither of the ended timers is still taken for a parent.
    CDebugTimer next(u"next"_w, false, false, false);
    EXPECT_EQ(0, next.GetLevel());
    m_tick->Set(1004);
    {
        CDebugTimer inner(u"inner"_w, false, false, false);
        EXPECT_EQ(1, inner.GetLevel());
        m_tick->Set(1007);
    }
    EXPECT_EQ(3u, next.GetChildTime());
}

TEST_F(DebugTimerTest, TimersOfTwoThreadsDoNotSeeEachOther)
{
    // The events fix the order: started says that both timers of the other thread run, go lets
    // them end once this thread has checked its own nesting, and ended says that their results are
    // stored.
    CEvent started, ended, go;
    std::atomic<int> nOtherOuterLevel{-1}, nOtherInnerLevel{-1};
    std::atomic<unsigned long> dwOtherThread{0}, dwOtherChildTime{0};

    CDebugTimer mine(u"mine"_w, false, false, false);
    std::thread other([&] {
        {
            CDebugTimer outer(u"other"_w, false, false, false);
            nOtherOuterLevel = outer.GetLevel();
            dwOtherThread = outer.GetThread();
            {
                CDebugTimer inner(u"other inner"_w, false, false, false);
                nOtherInnerLevel = inner.GetLevel();
                started.Set();
                if (!go.Wait())
                    return;
            }
            dwOtherChildTime = outer.GetChildTime();
        }
        ended.Set();
    });
    ASSERT_TRUE(started.Wait());
    {
        // Started while the other thread's timers run: still one level below this thread's own.
        CDebugTimer nested(u"nested"_w, false, false, false);
        EXPECT_EQ(1, nested.GetLevel());
    }
    // Moved while the other thread waits for go, so its inner timer, begun at 1000, ends at 1050
    // and gives 50 to its own outer timer.
    m_tick->Set(1050);
    go.Set();
    EXPECT_TRUE(ended.Wait());
    other.join();

    EXPECT_EQ(0, nOtherOuterLevel);
    EXPECT_EQ(1, nOtherInnerLevel);
    EXPECT_NE(mine.GetThread(), dwOtherThread);
    EXPECT_EQ(50u, dwOtherChildTime);
    EXPECT_EQ(0u, mine.GetChildTime()); // the other thread's ends went to its own timers
    CDebugTimer nested(u"nested"_w, false, false, false);
    EXPECT_EQ(1, nested.GetLevel());
}

TEST_F(DebugTimerTest, TimerEndingBeforeItsNestedTimerHandsItToItsOwnParent)
{
    // The middle timer runs from 10 to 50 and gives the outer one 40. The inner one runs from 20
    // to 70 and, its parent gone, gives its 50 to the outer one too. The sum is 90 although only
    // 60 passed, because the stretch from 20 to 50 is counted in both.
    m_tick->Set(0);
    CDebugTimer outer(u"outer"_w, false, false, false);
    m_tick->Set(10);
    auto pMiddle = std::make_unique<CDebugTimer>(u"middle"_w, false, false, false);
    m_tick->Set(20);
    auto pInner = std::make_unique<CDebugTimer>(u"inner"_w, false, false, false);
    m_tick->Set(50);
    pMiddle.reset(); // out of order: the inner timer still runs
    EXPECT_EQ(40u, outer.GetChildTime());
    {
        CDebugTimer nested(u"nested"_w, false, false, false);
        // The inner timer keeps the level 2 it got at its start, although its parent has ended, so
        // a timer nested in it gets 3.
        EXPECT_EQ(3, nested.GetLevel()); // the inner timer is still the innermost
    }
    m_tick->Set(70);
    pInner.reset();
    EXPECT_EQ(90u, outer.GetChildTime());
    CDebugTimer next(u"next"_w, false, false, false);
    EXPECT_EQ(1, next.GetLevel());
}

TEST_F(DebugTimerTest, TimerWithoutStatisticsOrLogFlagLeavesTheStatisticsAlone)
{
    RunTimer(u"title"_w, 8, 3);
    const std::vector<std::string> vBefore = Lines();
    ASSERT_EQ(1u, vBefore.size());
    for (bool bTrace : {false, true})
    {
        SCOPED_TRACE(bTrace);
        {
            // One timer shares its title with the existing entry and the other has a new title, so
            // a wrongly counted end would show either as a changed line or as an added one. In the
            // second round the tick already stands at 2000 and the elapsed time is 0, but the
            // count would still give it away.
            CDebugTimer same(u"title"_w, bTrace, false, false);
            CDebugTimer other(u"other"_w, bTrace, false, false);
            m_tick->Set(2000);
        }
        EXPECT_EQ(vBefore, Lines());
        CItm item;
        EXPECT_FALSE(CDebugTimer::GetInfo(u"other"_w, item));
    }
}

TEST_F(DebugTimerTest, NullTitleNestsAndMeasuresButKeepsNoStatistics)
{
    CDebugTimer outer(u"outer"_w, false, false, false);
    {
        CDebugTimer untitled(nullptr, true, true, false);
        // Asks for statistics and still gets none, because there is no title to keep them under.
        // It nests as usual: the inner timer's 2 reaches it and its own 6 reaches the outer one.
        EXPECT_EQ(nullptr, untitled.GetTittle());
        EXPECT_EQ(1, untitled.GetLevel());
        {
            CDebugTimer inner(u"inner"_w, false, true, false);
            EXPECT_EQ(2, inner.GetLevel());
            m_tick->Set(1002);
        }
        EXPECT_EQ(2u, untitled.GetChildTime());
        m_tick->Set(1006);
    }
    EXPECT_EQ(6u, outer.GetChildTime());
    const std::vector<CItm> items = Items();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(u"inner"_w, items[0].m_szTitle);
    // Filled with sevens so that a failed lookup that wrote to the record would be noticed.
    CItm item{7, 7, 7, 7, 7, nullptr};
    EXPECT_FALSE(CDebugTimer::GetInfo(nullptr, item));
    EXPECT_EQ(7u, item.m_dwCount);
}

TEST_F(DebugTimerTest, AssignmentCopiesEveryFieldAndLeavesTheNestingAlone)
{
    m_tick->Set(100);
    CDebugTimer source(u"source"_w, false, false, false);
    {
        CDebugTimer child(u"child"_w, false, false, false);
        m_tick->Set(104);
    }
    m_tick->Set(200);
    {
        CDebugTimer target(u"target"_w, false, false, false);
        EXPECT_EQ(1, target.GetLevel());
        // The target, started at 200 on level 1, takes over the start tick 100, the child time 4
        // and the level 0. The copies are separate from then on: the nested timer below adds its 1
        // to the target, which goes to 5, while the source stays at 4.
        target = source;
        EXPECT_EQ(u"source"_w, target.GetTittle());
        EXPECT_EQ(source.GetThread(), target.GetThread());
        EXPECT_EQ(100u, target.GetTime());
        EXPECT_EQ(4u, target.GetChildTime());
        EXPECT_EQ(0, target.GetLevel());
        {
            // The registry still has the target as the innermost timer.
            CDebugTimer nested(u"nested"_w, false, false, false);
            EXPECT_EQ(1, nested.GetLevel());
            m_tick->Set(201);
        }
        EXPECT_EQ(5u, target.GetChildTime());
        EXPECT_EQ(4u, source.GetChildTime());
    }
    EXPECT_TRUE(Items().empty());
}

TEST_F(DebugTimerTest, AssignmentBetweenRunningTimersLeavesNothingPointingAtAnEndedOne)
{
    {
        SCOPED_TRACE("outer given the fields of its child: its parent is itself");
        {
            CDebugTimer outer(u"outer"_w, false, false, false);
            CDebugTimer inner(u"inner"_w, false, false, false);
            // The inner timer's parent is the outer one, so after the copy the outer timer names
            // itself as its parent. Its end must still take it off the chain, or the next timer
            // would not be on level 0.
            outer = inner;
            m_tick->Set(1010);
        }
        CDebugTimer next(u"next"_w, false, false, false);
        EXPECT_EQ(0, next.GetLevel());
        {
            CDebugTimer nested(u"nested"_w, false, false, false);
            EXPECT_EQ(1, nested.GetLevel());
            m_tick->Set(1013);
        }
        EXPECT_EQ(3u, next.GetChildTime());
    }
    {
        SCOPED_TRACE("outermost given the fields of a grandchild, whose parent ends first");
        {
            CDebugTimer outermost(u"outermost"_w, false, false, false);
            CDebugTimer middle(u"middle"_w, false, false, false);
            CDebugTimer inner(u"inner"_w, false, false, false);
            // The outermost timer now has the middle one as parent. Timers end in reverse order of
            // declaration, so the middle one is already gone when the outermost ends and must not
            // be reached through the copied field.
            outermost = inner;
            m_tick->Set(1020);
        }
        CDebugTimer next(u"next"_w, false, false, false);
        EXPECT_EQ(0, next.GetLevel());
    }
}

TEST_F(DebugTimerTest, ParentNoLongerOnItsThreadsChainGetsNoChildTime)
{
    m_tick->Set(0);
    CDebugTimer t0(u"t0"_w, false, false, false);
    {
        CDebugTimer t1(u"t1"_w, false, false, false);
        CDebugTimer t2(u"t2"_w, false, false, false);
        // t2 takes t0's place as the outermost timer: its end empties the chain, so t0 and t1 are
        // no longer on it when t1 ends.
        t2 = t0;
        // Both inner timers end at 30. The timer t1 started at 0, so if its end still reached t0,
        // the child time there would be 30 and not 0.
        m_tick->Set(30);
    }
    EXPECT_EQ(0u, t0.GetChildTime());
}

TEST_F(DebugTimerTest, AssignmentFromAnotherThreadsTimerKeepsTheTargetOnItsOwnThread)
{
    CEvent started, assigned, ended;
    std::atomic<const CDebugTimer*> pOther{nullptr};
    std::atomic<unsigned long> dwOtherChildTime{0};
    std::atomic<int> nOtherNextLevel{-1};

    CDebugTimer mine(u"mine"_w, false, false, false);
    // Declared outside the block because the target has to end while the other thread still runs
    // its timers, and the thread is joined only after that.
    std::thread other;
    {
        CDebugTimer target(u"target"_w, false, false, false);
        m_tick->Set(1100);
        other = std::thread([&] {
            {
                CDebugTimer outer(u"other outer"_w, false, false, false);
                {
                    CDebugTimer inner(u"other"_w, false, false, false);
                    pOther = &inner;
                    started.Set();
                    if (!assigned.Wait())
                        return;
                }
                dwOtherChildTime = outer.GetChildTime();
                CDebugTimer next(u"other next"_w, false, false, false);
                nOtherNextLevel = next.GetLevel();
            }
            ended.Set();
        });
        ASSERT_TRUE(started.Wait());
        // The source stays alive during the copy because its thread waits for assigned. Title and
        // start tick come over, while the thread and the place in the nesting stay the target's
        // own.
        target = *pOther.load();
        EXPECT_EQ(u"other"_w, target.GetTittle());
        EXPECT_EQ(1100u, target.GetTime());
        EXPECT_EQ(mine.GetThread(), target.GetThread());
        EXPECT_EQ(1, target.GetLevel());
        {
            CDebugTimer nested(u"nested"_w, false, false, false);
            EXPECT_EQ(2, nested.GetLevel());
        }
        // The target now counts from the copied start 1100, so it gives mine 50 when it ends. With
        // its own start at 1000 it would have given 150.
        m_tick->Set(1150);
    }
    // This thread's chain holds its own timers only: the next one nests in mine, not in the
    // target that has ended.
    CDebugTimer next(u"next"_w, false, false, false);
    EXPECT_EQ(1, next.GetLevel());
    EXPECT_EQ(50u, mine.GetChildTime());
    // Set only after this thread's nesting has been checked. The other inner timer, started at
    // 1100, then ends at 1150 and gives its own outer timer 50, which shows that the copy left the
    // source registered on its own thread.
    assigned.Set();
    EXPECT_TRUE(ended.Wait());
    other.join();
    EXPECT_EQ(50u, dwOtherChildTime);
    EXPECT_EQ(1, nOtherNextLevel);
}

TEST_F(DebugTimerTest, AnyAssignmentsAmongThreeNestedTimersLeaveTheThreadsNestingSound)
{
    // Every pair of assignments (or one) among three nested timers, made while all three run.
    std::vector<std::pair<int, int>> vAssignments;
    for (int nTo = 0; nTo < 3; ++nTo)
        for (int nFrom = 0; nFrom < 3; ++nFrom)
            if (nTo != nFrom)
                vAssignments.emplace_back(nTo, nFrom);
    for (std::size_t nFirst = 0; nFirst < vAssignments.size(); ++nFirst)
    {
        // Six pairs are possible as the first assignment. The second runs over the same six and
        // one more round, with nSecond equal to the size, that makes none: 42 combinations in all.
        for (std::size_t nSecond = 0; nSecond <= vAssignments.size(); ++nSecond)
        {
            SCOPED_TRACE(testing::Message() << "first " << nFirst << ", second " << nSecond);
            {
                CDebugTimer t0(u"t0"_w, false, false, false);
                CDebugTimer t1(u"t1"_w, false, false, false);
                CDebugTimer t2(u"t2"_w, false, false, false);
                CDebugTimer* apTimers[] = {&t0, &t1, &t2};
                auto assign = [&](std::pair<int, int> a) {
                    *apTimers[a.first] = *apTimers[a.second];
                };
                assign(vAssignments[nFirst]);
                if (nSecond < vAssignments.size())
                    assign(vAssignments[nSecond]);
                {
                    // A timer started now nests in whatever the registry holds; it must still run.
                    CDebugTimer inner(u"inner"_w, false, false, false);
                    m_tick->Set(1001);
                }
            }
            // With all timers of the round ended the chain must be empty again. A leftover entry
            // would give this timer a level above 0 or a parent that no longer exists.
            CDebugTimer next(u"next"_w, false, false, false);
            EXPECT_EQ(0, next.GetLevel());
            {
                CDebugTimer nested(u"nested"_w, false, false, false);
                EXPECT_EQ(1, nested.GetLevel());
            }
        }
    }
}

TEST_F(DebugTimerTest, EndWithoutMemoryLosesOnlyItsStatisticsEntry)
{
    const CTitle title(u"Load");
    for (bool bFromThenOn : {false, true})
    {
        SCOPED_TRACE(bFromThenOn ? "every allocation fails" : "one allocation fails");
        CDebugTimer::Reset();
        {
            // Declared before the timer so that it outlives it: the timer's destructor runs while
            // allocations still fail, and only then is the fault taken away.
            std::optional<CAllocationFaults> fault;
            CDebugTimer timer(title, false, true, false); // ended after the fault is armed
            m_tick->Set(1005);
            fault.emplace(1, bFromThenOn);
        }
        CItm item;
        EXPECT_FALSE(CDebugTimer::GetInfo(title, item));
        // The same title must work again afterwards. Count 1 and time 7 show that the failed end,
        // which took 5, left nothing behind, not even half an entry.
        RunTimer(title, 7, 0);
        ASSERT_TRUE(CDebugTimer::GetInfo(title, item));
        EXPECT_EQ(1u, item.m_dwCount);
        EXPECT_EQ(7u, item.m_dwTime);
    }
}

TEST_F(DebugTimerTest, FirstTimerOfAThreadWithoutMemoryMeasuresWithoutAParent)
{
    // Needs a new thread: this one has no timers registered yet, so its first timer has to
    // allocate to get onto the registry.
    std::thread([&] {
        {
            std::optional<CAllocationFaults> fault(std::in_place, 1, true);
            CDebugTimer first(u"first"_w, false, false, false);
            // Memory is back before the nested timer starts, so its level 0 comes from the missing
            // registration of the first timer and not from a failure of its own.
            fault.reset();
            EXPECT_EQ(0, first.GetLevel());
            CDebugTimer nested(u"nested"_w, false, false, false);
            EXPECT_EQ(0, nested.GetLevel()); // nothing nests in a timer that is not registered
        }
        CDebugTimer later(u"later"_w, false, false, false);
        EXPECT_EQ(0, later.GetLevel());
        CDebugTimer nested(u"nested"_w, false, false, false);
        EXPECT_EQ(1, nested.GetLevel());
    }).join();
}

TEST_F(DebugTimerTest, ReportsWithoutMemoryLeaveTheCallersListAsItWas)
{
    // The registry keeps the titles' addresses: they must outlive the reports.
    const CTitle a(u"a"), b(u"b");
    RunTimer(a, 1, 0);
    RunTimer(b, 2, 0);
    // Fails the first allocation, then the second and so on, one per round, until a round ends
    // without reaching its nth allocation. By then every allocation that the two reports make has
    // failed once.
    for (unsigned int nNth = 1;; ++nNth)
    {
        SCOPED_TRACE(nNth);
        std::vector<CString> lines{W(u"kept")};
        std::vector<CItm> items{CItm{}};
        // Made after the two lists, so that their own allocations are not counted and only those
        // of the reports can fail.
        CAllocationFaults fault(nNth, false);
        CDebugTimer::GetText(lines);
        CDebugTimer::GetInfo(items);
        if (!fault.Hit())
            break;
        // A report adds both entries or none: with the one kept element that makes 3 or 1. A size
        // of 2 would mean a report broken off halfway.
        EXPECT_TRUE(lines.size() == 1 || lines.size() == 3) << lines.size();
        EXPECT_EQ(W(u"kept"), lines[0]);
        EXPECT_TRUE(items.size() == 1 || items.size() == 3) << items.size();
    }
}

TEST_F(DebugTimerTest, WithoutEntriesNothingIsReported)
{
    // Each field has a value of its own, so that a report that wrote to the record would be seen.
    // Its title is also the one looked up below, which must fail because no timer has ended under
    // it.
    CItm kept{1, 2, 3, 4, 5, u"kept"_w};
    std::vector<CItm> items{kept};
    CDebugTimer::GetInfo(items);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(u"kept"_w, items[0].m_szTitle);

    std::vector<CString> lines{W(u"kept")};
    CDebugTimer::GetText(lines);
    EXPECT_EQ(std::vector<CString>{W(u"kept")}, lines);

    CItm item = kept;
    EXPECT_FALSE(CDebugTimer::GetInfo(u"kept"_w, item));
    EXPECT_EQ(5u, item.m_dwLastChildTime);
    EXPECT_EQ(u"kept"_w, item.m_szTitle);
}

TEST_F(DebugTimerTest, StatisticsAddEveryEndAndKeepTheLatest)
{
    const CTitle title(u"Load");
    // The times add up to 100 and the child times to 40, so the own time is 60. Divided by the 4
    // ends that gives averages of 25 and 15, and the last end gives 30 and 20.
    RunTimer(title, 20, 10);
    RunTimer(title, 25, 10);
    RunTimer(title, 25, 10);
    RunTimer(title, 30, 10);
    const CTitle sameText(u"Load"); // the caller's pointer comes back, not the stored one
    CItm item;
    ASSERT_TRUE(CDebugTimer::GetInfo(sameText, item));
    EXPECT_EQ(4u, item.m_dwCount);
    EXPECT_EQ(100u, item.m_dwTime);
    EXPECT_EQ(40u, item.m_dwChildTime);
    EXPECT_EQ(30u, item.m_dwLastTime);
    EXPECT_EQ(10u, item.m_dwLastChildTime);
    EXPECT_EQ(static_cast<const unsigned short*>(sameText), item.m_szTitle);
    EXPECT_EQ("Load count 4, time 100 60, average 25 15, last 30 20", Text(item));
    EXPECT_EQ(std::vector<std::string>{"Load count 4, time 100 60, average 25 15, last 30 20"},
              Lines());
}

TEST_F(DebugTimerTest, SumsWrapModulo2To32)
{
    // 0xFFFFFFF0 plus 0x20 is 0x100000010, which leaves 0x10. Entries are kept per address, so the
    // count of 2 also relies on both uses of the literal giving the same address.
    RunTimer(u"long"_w, 0xFFFFFFF0u, 0);
    RunTimer(u"long"_w, 0x20, 0x30);
    CItm item;
    ASSERT_TRUE(CDebugTimer::GetInfo(u"long"_w, item));
    EXPECT_EQ(2u, item.m_dwCount);
    EXPECT_EQ(0x10u, item.m_dwTime);
    EXPECT_EQ(0x30u, item.m_dwChildTime);
    EXPECT_EQ(0x20u, item.m_dwLastTime);
}

TEST_F(DebugTimerTest, TitleMatchIsExactAndCaseSensitive)
{
    RunTimer(u"Load"_w, 5, 0);
    // Each text is close to the stored one: other case, a prefix, a trailing space, or empty. None
    // may match.
    for (const char16_t* sz : {u"load", u"Loa", u"Load ", u"LOAD", u""})
    {
        SCOPED_TRACE(Utf8(W(sz)));
        const CTitle title(sz);
        CItm item;
        EXPECT_FALSE(CDebugTimer::GetInfo(title, item));
    }
}

TEST_F(DebugTimerTest, SameTextAtTwoAddressesKeepsTwoEntriesAndReportsTheLowerAddress)
{
    const CTitle aTitles[2] = {CTitle(u"Same"), CTitle(u"Same")};
    const bool bFirstLower = std::less<const unsigned short*>()(aTitles[0], aTitles[1]);
    const CTitle& lower = aTitles[bFirstLower ? 0 : 1];
    const CTitle& higher = aTitles[bFirstLower ? 1 : 0];
    // The higher address is recorded first and more often, so that neither the order of the ends
    // nor the count can explain why the lower address comes first in the reports.
    RunTimer(higher, 7, 0);
    RunTimer(higher, 7, 0);
    RunTimer(lower, 3, 1);

    EXPECT_EQ((std::vector<std::string>{"Same count 1, time 3 2, average 3 2, last 3 2",
                                        "Same count 2, time 14 14, average 7 7, last 7 7"}),
              Lines());
    const std::vector<CItm> items = Items();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(static_cast<const unsigned short*>(lower), items[0].m_szTitle);
    EXPECT_EQ(static_cast<const unsigned short*>(higher), items[1].m_szTitle);

    const CTitle third(u"Same");
    // Lookup goes by text and takes the lowest address that has it. Even the higher title's own
    // address gives the entry with count 1, not its own with count 2, and the record carries the
    // pointer that was asked with.
    for (const unsigned short* sz : {lower.m_sz, higher.m_sz, third.m_sz})
    {
        CItm item;
        ASSERT_TRUE(CDebugTimer::GetInfo(sz, item));
        EXPECT_EQ(1u, item.m_dwCount);
        EXPECT_EQ(sz, item.m_szTitle);
    }
}

TEST_F(DebugTimerTest, ResetRemovesAllAndLaterEndsStartFromZero)
{
    RunTimer(u"a"_w, 5, 1);
    RunTimer(u"b"_w, 6, 2);
    m_tick->Set(0);
    {
        // Started at 0 and still running when the statistics are cleared, so its end at 9 makes a
        // new entry. If the earlier entry had survived, the count would be 2 and the time 14.
        CDebugTimer running(u"a"_w, false, true, false);
        CDebugTimer::Reset();
        EXPECT_TRUE(Lines().empty());
        m_tick->Set(9);
    }
    EXPECT_EQ(std::vector<std::string>{"a count 1, time 9 9, average 9 9, last 9 9"}, Lines());
}

TEST_F(DebugTimerTest, TextGivesOwnTimesAndSinglePrecisionAverages)
{
    // The record's fields are count, time, child time, last time, last child time and title. For
    // the first row the own time is 10 - 4 = 6 and the averages are 10 / 3 and 6 / 3, cut to 3 and
    // 2. The value 16777217 is 2^24 + 1, which single precision cannot hold, so the average shows
    // 16777216 while the time, printed as an integer, stays exact.
    const struct
    {
        CItm item;
        const char* szLine;
    } cases[] = {
        {{3, 10, 4, 6, 1, u"avg"_w}, "avg count 3, time 10 6, average 3 2, last 6 5"},
        {{1, 16777217, 0, 16777217, 0, u"big"_w},
         "big count 1, time 16777217 16777217, average 16777216 16777216, last 16777217 16777217"},
        {{2, 16777217, 0, 1, 0, u"half"_w},
         "half count 2, time 16777217 16777217, average 8388608 8388608, last 1 1"},
        // Only a caller's record can have no ends: its averages are 0.
        {{0, 50, 20, 5, 2, u"none"_w}, "none count 0, time 50 30, average 0 0, last 5 3"},
        // Near 2^32 single precision rounds up past the largest result.
        {{1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, u"max"_w},
         "max count 1, time 4294967295 4294967295, average 4294967295 4294967295, "
         "last 4294967295 4294967295"},
        // More child time than time wraps the own time.
        {{1, 5, 10, 5, 10, u"wrap"_w},
         "wrap count 1, time 5 4294967291, average 5 4294967295, last 5 4294967291"},
        {{1, 0, 0, 0, 0, nullptr}, "(null) count 1, time 0 0, average 0 0, last 0 0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szLine);
        // Starts with text to show that the form for one record replaces the string, unlike the
        // forms for lists, which append.
        CString line = W(u"replaced");
        CDebugTimer::GetText(c.item, line);
        EXPECT_EQ(c.szLine, Utf8(line));
    }
}

TEST_F(DebugTimerTest, ReportsAppendAfterWhatTheCallerHas)
{
    RunTimer(u"x"_w, 4, 0);
    std::vector<CItm> items{CItm{2, 8, 2, 4, 1, u"caller"_w}};
    CDebugTimer::GetInfo(items);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(u"caller"_w, items[0].m_szTitle);
    EXPECT_EQ(u"x"_w, items[1].m_szTitle);

    std::vector<CString> lines{W(u"first")};
    // Formats the two records of the given list, the caller's own included. The next call adds the
    // registry's entry once more, which is why the line for x is expected twice.
    CDebugTimer::GetText(items, lines);
    CDebugTimer::GetText(lines);
    EXPECT_EQ(
        (std::vector<CString>{W(u"first"), W(u"caller count 2, time 8 6, average 4 3, last 4 3"),
                              W(u"x count 1, time 4 4, average 4 4, last 4 4"),
                              W(u"x count 1, time 4 4, average 4 4, last 4 4")}),
        lines);
}

TEST_F(DebugTimerTest, ThreadsTimingAtOnceKeepTheirOwnNestingAndEveryEnd)
{
    m_tick.reset(); // real ticks: the hook is set only while no other thread runs
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    static const CTitle aOwn[kThreads] = {CTitle(u"t0"), CTitle(u"t1"), CTitle(u"t2"),
                                          CTitle(u"t3"), CTitle(u"t4"), CTitle(u"t5")};
    CEvent go;
    std::atomic<int> nBadLevels{0};
    std::atomic<bool> bDone{false};
    std::vector<std::thread> vThreads;
    for (int i = 0; i < kThreads; ++i)
        vThreads.emplace_back([&, i] {
            if (!go.Wait())
                return;
            for (int n = 0; n < kRounds; ++n)
            {
                // All threads use one title address here, so their ends meet in a single entry, 6
                // * 300 = 1800 in all. Each inner timer has its thread's own title and gives an
                // entry of 300.
                CDebugTimer outer(u"shared"_w, false, true, false);
                CDebugTimer inner(aOwn[i], false, true, false);
                if (outer.GetLevel() != 0 || inner.GetLevel() != 1)
                    ++nBadLevels;
            }
        });
    std::thread reader([&] {
        if (!go.Wait())
            return;
        // Reads the reports for as long as timers may still end. Its results are not checked,
        // since they depend on the moment; the counts are checked after all threads have been
        // joined.
        while (!bDone)
        {
            std::vector<CString> lines;
            CDebugTimer::GetText(lines);
            CItm item;
            (void)CDebugTimer::GetInfo(u"shared"_w, item);
        }
    });
    go.Set();
    for (auto& thread : vThreads)
        thread.join();
    bDone = true;
    reader.join();

    EXPECT_EQ(0, nBadLevels);
    CItm item;
    ASSERT_TRUE(CDebugTimer::GetInfo(u"shared"_w, item));
    EXPECT_EQ(static_cast<DWORD>(kThreads * kRounds), item.m_dwCount);
    for (const CTitle& title : aOwn)
    {
        ASSERT_TRUE(CDebugTimer::GetInfo(title, item));
        EXPECT_EQ(static_cast<DWORD>(kRounds), item.m_dwCount);
    }
    CDebugTimer after(u"after"_w, false, false, false);
    EXPECT_EQ(0, after.GetLevel());
}

TEST_F(DebugTimerLogTest, LogWritesTheLineOfTheLowestAddressOrNoInformation)
{
    const CTitle aTitles[2] = {CTitle(u"Same"), CTitle(u"Same")};
    const bool bFirstLower = std::less<const unsigned short*>()(aTitles[0], aTitles[1]);
    // The lower address gets time 3 with child time 1, which gives the own time 2 in the expected
    // line. The line of the higher address would show 7.
    RunTimer(aTitles[bFirstLower ? 0 : 1], 3, 1);
    RunTimer(aTitles[bFirstLower ? 1 : 0], 7, 0);
    const CTitle third(u"Same");
    // The forked child starts with a copy of the entries made above, and the log file it writes
    // stays below the test's root for the parent to read. Three calls give two lines, because a
    // null title writes nothing.
    ASSERT_EQ(0, RunInChild([&] {
                  CDebugTimer::Log(third);
                  CDebugTimer::Log(u"Missing"_w);
                  CDebugTimer::Log(nullptr);
                  return 0;
              }));
    EXPECT_EQ((std::vector<std::string>{"Same count 1, time 3 2, average 3 2, last 3 2",
                                        "Missing : no information"}),
              LogTexts());
}

TEST_F(DebugTimerLogTest, TimerEndingWithTheLogFlagWritesItsTitlesLine)
{
    const CTitle aTitles[2] = {CTitle(u"Dup"), CTitle(u"Dup")};
    const bool bFirstLower = std::less<const unsigned short*>()(aTitles[0], aTitles[1]);
    const CTitle& lower = aTitles[bFirstLower ? 0 : 1];
    const CTitle& higher = aTitles[bFirstLower ? 1 : 0];
    // The entries made in here exist in the child only, so the parent can judge them by nothing
    // but the log. Six timers ask for or decline a line before the Dup pair ends the list with the
    // lower address's entry.
    ASSERT_EQ(0, RunInChild([&] {
                  RunTimer(u"Load"_w, 12, 2, true, true);   // its own end is in the line
                  RunTimer(u"Load"_w, 5, 0, false, true);   // the line as the other ends left it
                  RunTimer(u"Unseen"_w, 5, 0, false, true); // no entry
                  RunTimer(u"Quiet"_w, 5, 0, false, false); // nothing
                  RunTimer(nullptr, 5, 0, true, true);      // nothing
                  RunTimer(lower, 4, 0, true, false);
                  RunTimer(higher, 9, 0, true, true); // the lower address's entry is reported
                  return 0;
              }));
    EXPECT_EQ((std::vector<std::string>{"Load count 1, time 12 10, average 12 10, last 12 10",
                                        "Load count 1, time 12 10, average 12 10, last 12 10",
                                        "Unseen : no information",
                                        "Dup count 1, time 4 4, average 4 4, last 4 4"}),
              LogTexts());
}

TEST_F(DebugTimerLogTest, ThreadsLoggingAtOnceWriteEveryEndInOrder)
{
    m_tick.reset();
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    ASSERT_EQ(0, RunInChild([&] {
                  CEvent go;
                  std::vector<std::thread> vThreads;
                  for (int i = 0; i < kThreads; ++i)
                      vThreads.emplace_back([&] {
                          if (!go.Wait())
                              return;
                          for (int n = 0; n < kRounds; ++n)
                          {
                              CDebugTimer outer(u"outer"_w, false, false, false);
                              CDebugTimer timer(u"shared"_w, false, true, true);
                          }
                      });
                  go.Set();
                  for (auto& thread : vThreads)
                      thread.join();
                  return 0;
              }));
    const std::vector<std::string> v = LogTexts();
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kRounds), v.size());
    // Each line is written in the same hold of the registry lock as its end's update.
    for (std::size_t n = 0; n < v.size(); ++n)
    {
        SCOPED_TRACE(v[n]);
        // With the update and the line under one lock the nth line carries count n, from 1 to 4 *
        // 50 = 200. The text after the number keeps count 1 from matching count 10. The times
        // themselves are real ticks and are not compared.
        EXPECT_EQ(0u, v[n].find("shared count " + std::to_string(n + 1) + ", time "));
    }
}
// Threads ending nested timers with statistics and the log flag, threads logging through writers
// and Record, and a thread reading the reports, all at once: every end is counted and every line
// of the log is whole.
TEST_F(DebugTimerLogTest, TimersWritersAndReportsAtOnceCountEveryEndAndNeverMixALine)
{
    m_tick.reset();
    constexpr int kTimerThreads = 3;
    constexpr int kLogThreads = 3;
    constexpr int kRounds = 300;
    constexpr DWORD dwEnds = kTimerThreads * kRounds;
    ASSERT_EQ(0, RunInChild([&] {
                  ::alarm(120); // a hang ends the child instead of the test run
                  CEvent go;
                  std::atomic<bool> bDone{false};
                  std::vector<std::thread> vThreads;
                  for (int i = 0; i < kTimerThreads; ++i)
                      vThreads.emplace_back([&] {
                          if (!go.Wait())
                              return;
                          for (int n = 0; n < kRounds; ++n)
                          {
                              CDebugTimer outer(u"stress outer"_w, false, true, false);
                              // Of the two timers only this one has the log flag, so the log gets
                              // 3 * 300 = 900 of its lines, while both titles reach a count of
                              // 900.
                              CDebugTimer inner(u"stress inner"_w, false, true, true);
                          }
                      });
                  for (int i = 0; i < kLogThreads; ++i)
                      vThreads.emplace_back([&] {
                          if (!go.Wait())
                              return;
                          for (int n = 0; n < kRounds; ++n)
                          {
                              // Only the nested writer is set to OK. It ends first and writes its
                              // OK line indented below the step, and the step, never set, ends
                              // with Fail. With the record that makes five lines a round.
                              CLogWriter step(W(u"step"), nullptr);
                              CLogWriter nested(W(u"nested"), &step);
                              nested.setOK();
                              (void)GetLogFile().Record(W(u"record"));
                          }
                      });
                  std::thread reader([&] {
                      if (!go.Wait())
                          return;
                      while (!bDone)
                      {
                          std::vector<CString> lines;
                          CDebugTimer::GetText(lines);
                          CItm item;
                          (void)CDebugTimer::GetInfo(u"stress outer"_w, item);
                          // Takes the registry lock and then writes to the log, in competition
                          // with the timers and the writers. How many lines this gives depends on
                          // timing, and before the first outer timer has ended they say that there
                          // is no information.
                          CDebugTimer::Log(u"stress outer"_w);
                      }
                  });
                  go.Set();
                  for (auto& thread : vThreads)
                      thread.join();
                  bDone = true;
                  reader.join();
                  CItm item;
                  // Checked inside the child, where the statistics are. The codes 2 and 3 tell in
                  // the parent's failure message which title fell short.
                  if (!CDebugTimer::GetInfo(u"stress outer"_w, item) || item.m_dwCount != dwEnds)
                      return 2;
                  if (!CDebugTimer::GetInfo(u"stress inner"_w, item) || item.m_dwCount != dwEnds)
                      return 3;
                  return 0;
              }));
    std::map<std::string, int> mapCounts;
    int nInner = 0;
    for (const std::string& str : LogTexts())
    {
        // Counts up as the lines come, so a line that is missing, doubled or out of order breaks
        // the match from there on.
        if (str.rfind("stress inner count ", 0) == 0)
        {
            // written in the same hold of the registry lock as its own end
            EXPECT_EQ(0u, str.find("stress inner count " + std::to_string(++nInner) + ", time "))
                << str;
            continue;
        }
        // The reader's lines, in a number that differs from run to run, so they are left out of
        // the comparison below.
        if (str.rfind("stress outer count ", 0) == 0 || str == "stress outer : no information")
            continue;
        ++mapCounts[str];
    }
    EXPECT_EQ(static_cast<int>(dwEnds), nInner);
    const int nEach = kLogThreads * kRounds;
    // The whole map is compared, so a line mixed from two threads fails the test twice over: as a
    // key that is not expected and as a count below 900.
    EXPECT_EQ((std::map<std::string, int>{{"step", nEach},
                                          {"\tnested", nEach},
                                          {"\tOK", nEach},
                                          {"Fail", nEach},
                                          {"record", nEach}}),
              mapCounts);
}

} // namespace

// EXPECT_DEATH runs its statement in a child process, so the replaced write service and the abort
// do not touch the other tests. The log must be on for the write to be reached, which the marker
// from SetUp provides. The last argument has to match the child's error output, where a failed
// assertion prints its condition.
TEST_F(DebugTimerLogTest, ATimerStartedInsideTheLogsLockIsCaughtInDebugBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the order of the locks is checked in debug builds only";
#else
    // A write of the log's line that starts a timer would take the registry lock inside the log's.
    EXPECT_DEATH(
        {
            nmsSysTest::CServiceOverride timerInWrite(
                &CServices::pfnWriteFile,
                [](HANDLE h, const void* p, DWORD n, DWORD* pn, void* pOverlapped) -> BOOL {
                    // Timers with the log flag take the registry lock first and the log's lock
                    // inside it. This one would take them the other way round, and two threads
                    // doing both at once could each wait for the other for ever.
                    CDebugTimer timer(u"inside"_w, false, false, false);
                    return nmsDefault::WriteFile(h, p, n, pn, pOverlapped);
                });
            (void)GetLogFile().Record(W(u"line"));
        },
        "IsLogFileLockedByCurrentThread");
#endif
}
