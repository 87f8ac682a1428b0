// The critical section alone beside a default pthread_mutex_t: rounds per second of take, hold,
// leave, then as long again outside the lock, on 1, 2, 4, 8 and 16 threads sharing one lock. Holds
// of about 50 ns (the timers' registry) and about 1 us (a short system call, as the log's write).
// The hold is a counted loop, calibrated once, so that both sides do the same work. The section
// is measured as InitializeCriticalSection makes it (Section) and with a spin count of 0, as the
// timers' registry has it (SectionSleepingAtOnce).

#include "coresys.h"

#include "ratios.h"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>

namespace
{
// Rounds of the hold loop per nanosecond, measured once at the first call.
double LoopsPerNanosecond()
{
    static const double s_dLoops = [] {
        constexpr std::uint64_t kLoops = 20'000'000;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < kLoops; ++i)
            benchmark::DoNotOptimize(i);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return static_cast<double>(kLoops) /
               static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }();
    return s_dLoops;
}

void Hold(std::uint64_t nLoops)
{
    for (std::uint64_t i = 0; i < nLoops; ++i)
        benchmark::DoNotOptimize(i);
}

std::uint64_t LoopsOf(const benchmark::State& state)
{
    return static_cast<std::uint64_t>(static_cast<double>(state.range(0)) * LoopsPerNanosecond());
}

CRITICAL_SECTION g_cs;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
std::uint64_t g_nShared = 0; // written by the holder alone

// nSpinCount: the section's, or -1 for InitializeCriticalSection's rules.
void RunSection(benchmark::State& state, int nSpinCount)
{
    const std::uint64_t nLoops = LoopsOf(state);
    if (state.thread_index() == 0)
    {
        if (nSpinCount < 0)
            InitializeCriticalSection(&g_cs);
        else
            (void)InitializeCriticalSectionAndSpinCount(&g_cs, static_cast<DWORD>(nSpinCount));
    }
    for (auto _ : state)
    {
        EnterCriticalSection(&g_cs);
        ++g_nShared;
        Hold(nLoops);
        LeaveCriticalSection(&g_cs);
        Hold(nLoops);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        DeleteCriticalSection(&g_cs);
}

void BM_Section_CriticalSection(benchmark::State& state)
{
    RunSection(state, -1);
}

void BM_SectionSleepingAtOnce_CriticalSection(benchmark::State& state)
{
    RunSection(state, 0);
}

void BM_Section_pthread(benchmark::State& state)
{
    const std::uint64_t nLoops = LoopsOf(state);
    for (auto _ : state)
    {
        pthread_mutex_lock(&g_mutex);
        ++g_nShared;
        Hold(nLoops);
        pthread_mutex_unlock(&g_mutex);
        Hold(nLoops);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SectionSleepingAtOnce_pthread(benchmark::State& state)
{
    BM_Section_pthread(state);
}

// Holds in nanoseconds, on 1 to 16 threads, timed by the wall clock.
void HoldsAndThreads(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->ArgName("hold_ns")->Arg(50)->Arg(1000);
    for (int nThreads : {1, 2, 4, 8, 16})
        pBenchmark->Threads(nThreads);
    pBenchmark->UseRealTime();
}
} // namespace

BENCHMARK(BM_Section_CriticalSection)->Apply(HoldsAndThreads);
BENCHMARK(BM_Section_pthread)->Apply(HoldsAndThreads);
BENCHMARK(BM_SectionSleepingAtOnce_CriticalSection)->Apply(HoldsAndThreads);
BENCHMARK(BM_SectionSleepingAtOnce_pthread)->Apply(HoldsAndThreads);

int main(int argc, char** argv)
{
    return nmsBench::RunWithRatios(argc, argv, "CriticalSection");
}
