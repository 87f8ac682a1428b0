// What a file service adds to its system call, mostly the lookup of its handle: ReadFile at the end
// of a file (the lookup, then a read(2) that returns 0) beside one bare read(2) at the end of the
// same file. On 1 and 4 threads, each thread with a handle of its own.

#include "coresys.h"

#include "benchroot.h"
#include "ratios.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
std::filesystem::path g_root; // the device root of the run

void BM_ReadAtEnd_ReadFile(benchmark::State& state)
{
    HANDLE h = CreateFileW(u"\\empty.bin"_w, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        state.SkipWithError("empty.bin cannot be opened");
        return;
    }
    char ach[16];
    DWORD dwRead = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFile(h, ach, sizeof ach, &dwRead, nullptr));
    state.SetItemsProcessed(state.iterations());
    (void)CloseHandle(h);
}

void BM_ReadAtEnd_read(benchmark::State& state)
{
    const int fd = ::open((g_root / "empty.bin").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        state.SkipWithError("empty.bin cannot be opened");
        return;
    }
    char ach[16];
    for (auto _ : state)
        benchmark::DoNotOptimize(::read(fd, ach, sizeof ach));
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

BENCHMARK(BM_ReadAtEnd_ReadFile)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadAtEnd_read)->Threads(1)->Threads(4)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    const nmsBench::CBenchRoot root("orlix-file-bench");
    if (root.Path().empty())
    {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = root.Path();
    std::ofstream(g_root / "empty.bin").flush();
    return nmsBench::RunWithRatios(argc, argv, "ReadFile");
}
