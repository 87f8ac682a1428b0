// Loading and unloading the library as a program does that links neither it nor the platform:
// after the last dlclose, and once a worker it runs has ended, nothing of them stays mapped.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
// The platform keeps a few objects for the life of the process (its handle table, its settings)
// and leaves them in place at its end on purpose; once it is unmapped they count as leaks.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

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
} // namespace
