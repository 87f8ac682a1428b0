// Lines per second of CLogFile::Record beside two peers that also have every line in the kernel
// before the call returns: spdlog with a flush after each line, and one raw write(2) per line
// formatted beforehand. 100-character messages, on 1 and 4 threads; all three write into one
// temporary folder.

#include "logfile.h"

#include "benchroot.h"
#include "ratios.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
std::filesystem::path g_root; // the device root of the run

std::string Message()
{
    std::string str =
        "Worker 3 finished step 1234 of the synchronisation run in 17 ms; queue holds "
        "42 items, next in 250 ms";
    str.resize(100, '.');
    return str;
}

// Built by the first thread before the threads start together, gone after they have all stopped.
CLogFile* g_pLog = nullptr;
CString g_sMessage;

void BM_Log_Record(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_pLog = new CLogFile;
        g_sMessage = CString(Message().c_str());
        if (!g_pLog->Record(g_sMessage))
            state.SkipWithError("the log file cannot be opened");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(g_pLog->Record(g_sMessage));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        delete g_pLog;
        g_pLog = nullptr;
    }
}

std::shared_ptr<spdlog::logger> g_pSpdlog;
std::string g_strMessage;

void BM_Log_spdlog(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        auto pSink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            (g_root / "spdlog.log").string(), true);
        g_pSpdlog = std::make_shared<spdlog::logger>("bench", std::move(pSink));
        // The same line as the log's: local time, a TAB, the text, CR LF.
        g_pSpdlog->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%d.%m.%Y %H:%M:%S\t%v", spdlog::pattern_time_type::local, "\r\n"));
        g_pSpdlog->flush_on(spdlog::level::trace);
        g_strMessage = Message();
    }
    for (auto _ : state)
        g_pSpdlog->info(g_strMessage);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        g_pSpdlog.reset();
}

int g_fdRaw = -1;
std::string g_strLine;

void BM_Log_RawWrite(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_fdRaw =
            ::open((g_root / "raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        g_strLine = "8.04.2005 9:05:07\t" + Message() + "\r\n";
        if (g_fdRaw < 0)
            state.SkipWithError("raw.log cannot be opened");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(g_fdRaw, g_strLine.data(), g_strLine.size()));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        ::close(g_fdRaw);
        g_fdRaw = -1;
    }
}

BENCHMARK(BM_Log_Record)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Log_spdlog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Log_RawWrite)->Threads(1)->Threads(4)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // The folder may be chosen (ORLIX_BENCH_DIR), to measure on the disk that matters.
    const char* szBase = std::getenv("ORLIX_BENCH_DIR");
    const nmsBench::CBenchRoot root("orlix-log-bench", szBase ? szBase : "");
    if (root.Path().empty())
    {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = root.Path();
    std::ofstream(g_root / "Halvoren_Log").flush(); // logging on
    return nmsBench::RunWithRatios(argc, argv, "Record");
}
