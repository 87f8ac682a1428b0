// Timer starts and ends per second: a nested pair without statistics, the same pair adding to the
// statistics of its titles, and the floor: two bare tick reads, one thread id; on 1 and 4 threads,
// which share the registry lock. Then the cost of the report lines of 100 entries.

#include "debugtimer.h"

#include "coresys.h"
#include "widestr.h"

#include <benchmark/benchmark.h>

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

void BM_NestedPair(benchmark::State& state)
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
} // namespace

BENCHMARK(BM_TickPair)->Threads(1)->Threads(4);
BENCHMARK(BM_ThreadId);
BENCHMARK(BM_NestedPair)->ArgName("stat")->Arg(0)->Arg(1)->Threads(1)->Threads(4);
BENCHMARK(BM_ReportLines);

BENCHMARK_MAIN();
