#pragma once

// Prints, after the usual console report, the ratio of this library's time to each peer's for the
// same work: a benchmark named BM_<Work>_<Side> (with any arguments after it) is compared with
// every other side of the same work and arguments (a side named Limit is the least the work takes,
// shown but never the best peer). Medians are taken when the run has
// repetitions (scripts/bench.sh asks for them), the single measurement otherwise.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace nmsBench
{
class CRatioReporter : public benchmark::ConsoleReporter
{
  public:
    explicit CRatioReporter(std::string strOurs)
        : benchmark::ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular),
          m_strOurs(std::move(strOurs))
    {
    }

    void ReportRuns(const std::vector<Run>& vRuns) override
    {
        benchmark::ConsoleReporter::ReportRuns(vRuns);
        for (const Run& run : vRuns)
        {
            const bool bMedian =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !bMedian))
                continue;
            benchmark::BenchmarkName name = run.run_name;
            const std::size_t nSide = name.function_name.rfind('_');
            if (nSide == std::string::npos)
                continue;
            const std::string strSide = name.function_name.substr(nSide + 1);
            name.function_name.resize(nSide);
            CTime& time = m_works[name.str()][strSide];
            if (time.bMedian && !bMedian)
                continue; // a repetition of a run whose median is already known
            time.dSeconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            time.bMedian = bMedian;
        }
    }

    // One line per work that has both sides: each peer's time and the ratio ours / peer (lower is
    // better for us); where there are several peers, also the ratio to the fastest of them.
    void PrintRatios() const
    {
        std::printf("\nRatios of %s's time to each peer's (lower is better), %s:\n",
                    m_strOurs.c_str(), AnyMedian() ? "medians" : "single runs");
        for (const auto& [strWork, sides] : m_works)
        {
            const auto itOurs = sides.find(m_strOurs);
            if (itOurs == sides.end() || sides.size() < 2)
                continue;
            const double dOurs = itOurs->second.dSeconds;
            std::printf("  %-44s %s %s", strWork.c_str(), m_strOurs.c_str(), Format(dOurs).c_str());
            double dBest = 0;
            for (const auto& [strSide, time] : sides)
            {
                if (strSide == m_strOurs)
                    continue;
                std::printf(" | %s %s %.2fx", strSide.c_str(), Format(time.dSeconds).c_str(),
                            dOurs / time.dSeconds);
                if (strSide != kLimit)
                    dBest = dBest == 0 ? time.dSeconds : std::min(dBest, time.dSeconds);
            }
            if (sides.size() - sides.count(kLimit) > 2)
                std::printf(" | best %.2fx", dOurs / dBest);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

  private:
    // The side that does the least any side must do: a bound, not a peer, so never the best.
    static constexpr const char* kLimit = "Limit";

    struct CTime
    {
        double dSeconds = 0;
        bool bMedian = false;
    };

    bool AnyMedian() const
    {
        for (const auto& work : m_works)
            for (const auto& side : work.second)
                if (side.second.bMedian)
                    return true;
        return false;
    }

    static std::string Format(double dSeconds)
    {
        static const struct
        {
            double dScale;
            const char* szUnit;
        } units[] = {{1e9, "ns"}, {1e6, "us"}, {1e3, "ms"}, {1, "s"}};
        for (const auto& unit : units)
            if (dSeconds * unit.dScale < 10000 || unit.dScale == 1)
            {
                char ach[32];
                std::snprintf(ach, sizeof(ach), "%.4g %s", dSeconds * unit.dScale, unit.szUnit);
                return ach;
            }
        return {};
    }

    std::string m_strOurs;
    std::map<std::string, std::map<std::string, CTime>> m_works; // work and arguments, then side
};

// The whole main of a benchmark program whose own side is named strOurs.
inline int RunWithRatios(int argc, char** argv, const char* szOurs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("ours", szOurs); // for scripts/bench_report.py
    CRatioReporter reporter(szOurs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
} // namespace nmsBench
