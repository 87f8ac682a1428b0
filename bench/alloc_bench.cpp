// The block pool beside boost::pool, std::pmr::unsynchronized_pool_resource and malloc, for blocks
// of 16, 64 and 256 bytes: 1M blocks taken and then given back in the reverse order, by a new pool
// (cold) and by one that has done it before (warm); 10M steady pairs of a take and a give-back;
// 10M random steps over 20,000 slots, each step filling an empty slot or emptying a full one, so
// that about 10,000 blocks are out at any time.

#include "alloc.h"

#include "ratios.h"

#include <benchmark/benchmark.h>
#include <boost/pool/pool.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <optional>
#include <vector>

namespace
{
constexpr unsigned int kChunkBlocks = 1024;
constexpr std::size_t kLifoBlocks = 1 << 20;
constexpr std::int64_t kSteps = 10'000'000;
constexpr std::size_t kSlots = 20'000;

// Each side as one small object with the same three calls.
struct CPool
{
    explicit CPool(std::size_t nSize) : pool(static_cast<unsigned int>(nSize), kChunkBlocks)
    {
    }
    void* Take()
    {
        return pool.alloc();
    }
    void Give(void* p)
    {
        pool.free(p);
    }
    nmsAlloc::CAlloc pool;
};

struct CBoost
{
    explicit CBoost(std::size_t nSize) : pool(nSize, kChunkBlocks)
    {
    }
    void* Take()
    {
        return pool.malloc();
    }
    void Give(void* p)
    {
        pool.free(p);
    }
    boost::pool<> pool;
};

struct CPmr
{
    explicit CPmr(std::size_t nBlockSize) : nSize(nBlockSize)
    {
    }
    void* Take()
    {
        return resource.allocate(nSize);
    }
    void Give(void* p)
    {
        resource.deallocate(p, nSize);
    }
    std::size_t nSize;
    std::pmr::unsynchronized_pool_resource resource;
};

struct CMalloc
{
    explicit CMalloc(std::size_t nBlockSize) : nSize(nBlockSize)
    {
    }
    void* Take()
    {
        return std::malloc(nSize);
    }
    void Give(void* p)
    {
        std::free(p);
    }
    std::size_t nSize;
};

// Makes the side's object known outside the loop, as a pool that a program keeps in one of its
// objects is; otherwise the compiler may keep a pool's whole state in registers across the loop,
// which no real caller sees.
template <class TSide> TSide& Escaped(std::optional<TSide>& side)
{
    benchmark::DoNotOptimize(&*side);
    return *side;
}

template <class TSide> void Lifo(TSide& side, std::vector<void*>& v)
{
    for (void*& p : v)
        p = side.Take();
    benchmark::DoNotOptimize(v.data());
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        side.Give(*it);
}

template <class TSide> void BM_LifoCold(benchmark::State& state)
{
    const auto nSize = static_cast<std::size_t>(state.range(0));
    std::vector<void*> v(kLifoBlocks);
    for (auto _ : state)
    {
        std::optional<TSide> side(std::in_place, nSize);
        Lifo(Escaped(side), v);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLifoBlocks));
}

template <class TSide> void BM_LifoWarm(benchmark::State& state)
{
    const auto nSize = static_cast<std::size_t>(state.range(0));
    std::vector<void*> v(kLifoBlocks);
    std::optional<TSide> side(std::in_place, nSize);
    Lifo(Escaped(side), v); // every later round finds its blocks given back
    for (auto _ : state)
        Lifo(*side, v);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLifoBlocks));
}

template <class TSide> void BM_Steady(benchmark::State& state)
{
    const auto nSize = static_cast<std::size_t>(state.range(0));
    std::optional<TSide> side(std::in_place, nSize);
    Escaped(side).Give(side->Take());
    for (auto _ : state)
    {
        void* p = side->Take();
        benchmark::DoNotOptimize(p);
        side->Give(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same slots in the same order for every side.
const std::vector<std::uint32_t>& RandomSlots()
{
    static const std::vector<std::uint32_t> v = [] {
        std::vector<std::uint32_t> vSlots(1 << 20);
        std::uint64_t n = 0x9E3779B97F4A7C15u;
        for (std::uint32_t& nSlot : vSlots)
        {
            n = n * 6364136223846793005u + 1442695040888963407u;
            nSlot = static_cast<std::uint32_t>((n >> 33) % kSlots);
        }
        return vSlots;
    }();
    return v;
}

template <class TSide> void BM_Random(benchmark::State& state)
{
    const auto nSize = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint32_t>& vSlots = RandomSlots();
    std::optional<TSide> side(std::in_place, nSize);
    (void)Escaped(side);
    std::vector<void*> vLive(kSlots, nullptr);
    for (std::size_t i = 0; i < kSlots; i += 2)
        vLive[i] = side->Take();
    std::size_t nStep = 0;
    for (auto _ : state)
    {
        void*& p = vLive[vSlots[nStep++ & (vSlots.size() - 1)]];
        if (p)
        {
            side->Give(p);
            p = nullptr;
        }
        else
        {
            p = side->Take();
            benchmark::DoNotOptimize(p);
        }
    }
    for (void* p : vLive)
        if (p)
            side->Give(p);
    state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->ArgName("bytes")->Arg(16)->Arg(64)->Arg(256);
}

#define ORLIX_POOL_BENCH(PATTERN, ...)                                                             \
    BENCHMARK_TEMPLATE(BM_##PATTERN, CPool)                                                        \
        ->Name("BM_" #PATTERN "_CAlloc")                                                           \
        ->Apply(Sizes) __VA_ARGS__;                                                                \
    BENCHMARK_TEMPLATE(BM_##PATTERN, CBoost)                                                       \
        ->Name("BM_" #PATTERN "_boost")                                                            \
        ->Apply(Sizes) __VA_ARGS__;                                                                \
    BENCHMARK_TEMPLATE(BM_##PATTERN, CPmr)->Name("BM_" #PATTERN "_pmr")->Apply(Sizes) __VA_ARGS__; \
    BENCHMARK_TEMPLATE(BM_##PATTERN, CMalloc)                                                      \
        ->Name("BM_" #PATTERN "_malloc")                                                           \
        ->Apply(Sizes) __VA_ARGS__

ORLIX_POOL_BENCH(LifoCold, ->Unit(benchmark::kMillisecond));
ORLIX_POOL_BENCH(LifoWarm, ->Unit(benchmark::kMillisecond));
ORLIX_POOL_BENCH(Steady, ->Iterations(kSteps));
ORLIX_POOL_BENCH(Random, ->Iterations(kSteps));
} // namespace

int main(int argc, char** argv)
{
    return nmsBench::RunWithRatios(argc, argv, "CAlloc");
}
