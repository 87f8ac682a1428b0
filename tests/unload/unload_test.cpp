// Loading and unloading the library as a program does that links neither it nor the platform:
// after the last dlclose, and once a worker it runs has ended, nothing of them stays mapped.

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
std::atomic<bool> g_bThreadStartFails{false};
} // namespace

// Every thread's start, which a test can make fail as a host out of threads does.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* pThread,
                                                                     const pthread_attr_t* pAttr,
                                                                     void* (*pfnStart)(void*),
                                                                     void* pArg)
{
    using FCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto s_pfnCreate = reinterpret_cast<FCreate>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (g_bThreadStartFails.load())
        return EAGAIN;
    return s_pfnCreate(pThread, pAttr, pfnStart, pArg);
}

namespace
{
using namespace std::chrono;
constexpr auto kBound = seconds(10); // far beyond what a user would wait for
constexpr int kRounds = 10;

// Whether the process maps the file.
bool IsMapped(const std::string& strFile)
{
    const std::string strReal = std::filesystem::canonical(strFile).string();
    std::ifstream maps("/proc/self/maps");
    for (std::string strLine; std::getline(maps, strLine);)
        if (strLine.size() >= strReal.size() &&
            strLine.compare(strLine.size() - strReal.size(), strReal.size(), strReal) == 0)
            return true;
    return false;
}

template <class TPred> bool WaitFor(TPred pred)
{
    const auto deadline = steady_clock::now() + kBound;
    while (!pred() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    return pred();
}

int OpenDescriptors()
{
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
    return static_cast<int>(std::distance(it, std::filesystem::directory_iterator()));
}

// Bytes of the C library's heap in use (a sanitizer's allocator is not seen: 0).
std::size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct UnloadTest : ::testing::Test
{
    void SetUp() override
    {
        // Neither may be mapped before the test loads them, or the test shows nothing.
        ASSERT_FALSE(IsMapped(ORLIX_SERVICE_LIBRARY));
        ASSERT_FALSE(IsMapped(ORLIX_PLATFORM_LIBRARY));
    }
    static bool NothingMapped()
    {
        return !IsMapped(ORLIX_UNLOAD_PLUGIN) && !IsMapped(ORLIX_SERVICE_LIBRARY) &&
               !IsMapped(ORLIX_PLATFORM_LIBRARY);
    }
};

TEST_F(UnloadTest, LastCloseUnmapsTheLibraryAndThePlatform)
{
    for (int i = 0; i < kRounds; ++i)
    {
        SCOPED_TRACE(i);
        void* hLibrary = ::dlopen(ORLIX_SERVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, hLibrary) << ::dlerror();
        EXPECT_TRUE(IsMapped(ORLIX_PLATFORM_LIBRARY));
        EXPECT_EQ(0, ::dlclose(hLibrary));
        EXPECT_TRUE(NothingMapped());
    }
}

TEST_F(UnloadTest, CloseWhileAWorkerRunsTakesEffectAtTheWorkersEnd)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP()
        << "ThreadSanitizer does not see the loader order an unload on the worker's thread "
           "before the next load on this one, and takes the reloaded statics for races";
#endif
    // Shared with the workers of every round: the test learns of a worker's end only from the
    // unmapping, which orders nothing between the two threads.
    std::atomic<bool> bStop{false};
    std::atomic<int> nSteps{0};
    for (bool bEndFirst : {true, false})
        for (int i = 0; i < kRounds; ++i)
        {
            SCOPED_TRACE(std::string(bEndFirst ? "worker ended first, " : "worker running, ") +
                         std::to_string(i));
            bStop.store(false);
            nSteps.store(0);
            void* hPlugin = ::dlopen(ORLIX_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(nullptr, hPlugin) << ::dlerror();
            auto pfnStart = reinterpret_cast<bool (*)(std::atomic<bool>*, std::atomic<int>*)>(
                ::dlsym(hPlugin, "unload_start"));
            auto pfnRunning = reinterpret_cast<bool (*)()>(::dlsym(hPlugin, "unload_running"));
            ASSERT_TRUE(pfnStart && pfnRunning);
            ASSERT_TRUE(pfnStart(&bStop, &nSteps));
            ASSERT_TRUE(WaitFor([&] { return nSteps.load() >= 3; }));
            if (bEndFirst)
            {
                bStop.store(true);
                ASSERT_TRUE(WaitFor([&] { return !pfnRunning(); }));
            }
            EXPECT_EQ(0, ::dlclose(hPlugin));
            if (!bEndFirst)
            {
                // Still mapped, and the worker still steps through the library's code.
                ASSERT_TRUE(IsMapped(ORLIX_UNLOAD_PLUGIN));
                const int nSeen = nSteps.load();
                EXPECT_TRUE(WaitFor([&] { return nSteps.load() >= nSeen + 3; }));
                bStop.store(true);
            }
            EXPECT_TRUE(WaitFor(NothingMapped));
        }
}

TEST_F(UnloadTest, CyclesOfALibraryUsingFilesEndWithTheDescriptorsAndMemoryTheyBeganWith)
{
    const std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / ("unload-root-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::ofstream(root / "Halvoren_Log").flush();
    ASSERT_EQ(0, ::setenv("ORLIX_DEVICE_ROOT", root.c_str(), 1));
    auto cycle = [] {
        void* hPlugin = ::dlopen(ORLIX_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!hPlugin)
            return false;
        auto pfnUse = reinterpret_cast<bool (*)()>(::dlsym(hPlugin, "unload_use_files"));
        const bool bUsed = pfnUse && pfnUse();
        return ::dlclose(hPlugin) == 0 && bUsed && NothingMapped();
    };
    // What the C library and the loader make once per process is made now.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(cycle());
    const int nDescriptors = OpenDescriptors();
    const std::size_t nHeap = HeapInUse();
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i)
    {
        if (!cycle())
        {
            ADD_FAILURE() << "cycle " << i;
            break;
        }
    }
    EXPECT_EQ(nDescriptors, OpenDescriptors());
    // Far below what one object kept per cycle would add up to.
    const std::size_t nGrown = HeapInUse() > nHeap ? HeapInUse() - nHeap : 0;
    EXPECT_LT(nGrown, std::size_t{kCycles} * 16);
#if defined(__SANITIZE_ADDRESS__)
    // What an unmapped platform kept is reachable from nothing.
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
    ::unsetenv("ORLIX_DEVICE_ROOT");
    std::filesystem::remove_all(root);
}

TEST_F(UnloadTest, WorkerWhoseThreadCannotStartLeavesTheLibraryFreeToUnmap)
{
    std::atomic<bool> bStop{false};
    std::atomic<int> nSteps{0};
    void* hPlugin = ::dlopen(ORLIX_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, hPlugin) << ::dlerror();
    auto pfnStart = reinterpret_cast<bool (*)(std::atomic<bool>*, std::atomic<int>*)>(
        ::dlsym(hPlugin, "unload_start"));
    ASSERT_TRUE(pfnStart);
    g_bThreadStartFails.store(true);
    const bool bStarted = pfnStart(&bStop, &nSteps);
    g_bThreadStartFails.store(false);
    EXPECT_FALSE(bStarted);
    EXPECT_EQ(0, ::dlclose(hPlugin));
    EXPECT_TRUE(NothingMapped());
}
} // namespace
