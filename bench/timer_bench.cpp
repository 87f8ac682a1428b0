// Timer starts and ends per second: a nested pair without statistics and the same pair adding to
// the statistics of its titles, beside the timer's shape (at each start and end: a recursive lock,
// one ordered-map lookup, a tick read, the unlock; with statistics one more lookup at the end), on
// 1, 2, 4, 8 and 16 threads, which share the registry lock. Then the floor: two bare tick reads,
// one thread id; and the cost of the report lines of 100 entries.

#include "debugtimer.h"

#include "coresys.h"
#include "widestr.h"

#include "ratios.h"

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace
{
void BM_TickPair(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(GetTickCount());
        benchmark::DoNotOptimize(GetTickCount());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ThreadId(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetCurrentThreadId());
    state.SetItemsProcessed(state.iterations());
}

// The least a timer of this design does, with the standard library's parts.
class CShapeTimer
{
  public:
    CShapeTimer(const unsigned short* szTitle, bool bStat) : m_szTitle(szTitle), m_bStat(bStat)
    {
        std::lock_guard lock(s_mutex);
        CShapeTimer*& pInnermost = s_threads[ThreadId()];
        m_pParent = pInnermost;
        pInnermost = this;
        m_dwTime = Tick();
    }
    ~CShapeTimer()
    {
        m_dwTime = Tick() - m_dwTime;
        std::lock_guard lock(s_mutex);
        s_threads.find(ThreadId())->second = m_pParent;
        if (m_bStat)
        {
            CStat& stat = s_stats[m_szTitle];
            stat.dwTime += m_dwTime;
            ++stat.dwCount;
        }
    }

  private:
    struct CStat
    {
        DWORD dwCount = 0;
        DWORD dwTime = 0;
    };
    static DWORD Tick()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<DWORD>(static_cast<unsigned long long>(ts.tv_sec) * 1000u +
                                  static_cast<unsigned long long>(ts.tv_nsec) / 1000000u);
    }
    static DWORD ThreadId()
    {
        thread_local const DWORD t_dwId = static_cast<DWORD>(::gettid());
        return t_dwId;
    }

    static inline std::recursive_mutex s_mutex;
    static inline std::map<DWORD, CShapeTimer*> s_threads;
    static inline std::map<const unsigned short*, CStat> s_stats;
    const unsigned short* m_szTitle;
    CShapeTimer* m_pParent = nullptr;
    DWORD m_dwTime = 0;
    bool m_bStat;
};

void BM_NestedPair_Shape(benchmark::State& state)
{
    const bool bStat = state.range(0) != 0;
    for (auto _ : state)
    {
        CShapeTimer outer(u"outer"_w, bStat);
        CShapeTimer inner(u"inner"_w, bStat);
        benchmark::DoNotOptimize(&inner);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_NestedPair_CDebugTimer(benchmark::State& state)
{
    const bool bStat = state.range(0) != 0;
    for (auto _ : state)
    {
        CDebugTimer outer(u"outer"_w, false, bStat, false);
        CDebugTimer inner(u"inner"_w, false, bStat, false);
        benchmark::DoNotOptimize(inner.GetLevel());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

unsigned short g_aTitles[100][8];

void BM_ReportLines(benchmark::State& state)
{
    CDebugTimer::Reset();
    for (int i = 0; i < 100; ++i)
    {
        g_aTitles[i][0] = static_cast<unsigned short>('A' + i / 10);
        g_aTitles[i][1] = static_cast<unsigned short>('0' + i % 10);
        CDebugTimer timer(g_aTitles[i], false, true, false);
    }
    for (auto _ : state)
    {
        std::vector<CString> lines;
        CDebugTimer::GetText(lines);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
    CDebugTimer::Reset();
}
// The timer and its shape are measured alike: without and with statistics, on 1 to 16 threads.
void WithAndWithoutStatistics(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->ArgName("stat")
        ->Arg(0)
        ->Arg(1)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->Threads(16);
    pBenchmark->UseRealTime();
}
} // namespace

BENCHMARK(BM_TickPair)->Threads(1)->Threads(4);
BENCHMARK(BM_ThreadId);
BENCHMARK(BM_NestedPair_CDebugTimer)->Apply(WithAndWithoutStatistics);
BENCHMARK(BM_NestedPair_Shape)->Apply(WithAndWithoutStatistics);
BENCHMARK(BM_ReportLines);

int main(int argc, char** argv)
{
    return nmsBench::RunWithRatios(argc, argv, "CDebugTimer");
}
