/*
 * Checks the text that CLogWriter objects leave in the log: an opening line on construction and a
 * closing OK or Fail on destruction, both indented by the writer's level. Tests that expect output
 * create the marker file, run the writers in a child and then examine the log file, with Line
 * building the expected text for a fixed clock. Since closing lines come from destructors, scopes
 * and declaration order in the child bodies decide the line order. The child's return code is
 * asserted before the log is read.
 */
#include "logwriter.h"

#include "allocfaults.h"
#include "fwtime.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Every writer goes through the process's log, so each test records in a child process of its own.
namespace
{
const char kMarker[] = "\\Halvoren_Log";
const char kLog[] = "\\Halvoren.log";
// Must match the time held by m_fixed: 2005, 4, 8, 9, 5, 7 gives an unpadded day and hour, but two
// digits for month, minute and second.
const char kStamp[] = "8.04.2005 9:05:07";

std::string Line(const std::string& strText)
{
    return std::string(kStamp) + "\t" + strText + "\r\n";
}

struct LogWriterTest : DeviceRootTest
{
    nmsSysTest::CFixedLocalTime m_fixed{2005, 4, 8, 9, 5, 7};
};

TEST_F(LogWriterTest, NestedWritersIndentByOneTabPerLevelAndCloseWithTheirResult)
{
    WriteFile(kMarker, "");
    const int nCode = RunInChild([] {
        CLogWriter load(W(u"Load"), nullptr);
        {
            CLogWriter read(W(u"Read settings"), &load);
            {
                CLogWriter parse(W(u"Parse"), &read);
                parse.setOK();
                // A repeated setOK adds no line: the expected text has a single OK at this level.
                parse.setOK();
            }
        }
        load.setOK();
        return 0;
    });
    ASSERT_EQ(0, nCode);
    // The middle writer never calls setOK, so it closes with Fail, yet the outer one still closes
    // with OK: a nested failure does not spread to its parent.
    EXPECT_EQ(Line("Load") + Line("\tRead settings") + Line("\t\tParse") + Line("\t\tOK") +
                  Line("\tFail") + Line("OK"),
              ReadFile(kLog));
}

TEST_F(LogWriterTest, ClosingWithoutMemoryLosesOnlyTheClosingLine)
{
    WriteFile(kMarker, "");
    const int nCode = RunInChild([] {
        for (bool bFromThenOn : {false, true})
        {
            std::optional<CAllocationFaults> fault;
            // Declared after the fault holder, so it is destroyed first, while the fault is still
            // active. Arming the fault only after setOK leaves the opening line unharmed.
            CLogWriter step(W(u"Step"), nullptr);
            step.setOK();
            fault.emplace(1, bFromThenOn); // the writer ends while it lives
        }
        CLogWriter after(W(u"After"), nullptr);
        return 0;
    });
    ASSERT_EQ(0, nCode);
    EXPECT_EQ(Line("Step") + Line("Step") + Line("After") + Line("Fail"), ReadFile(kLog));
}

TEST_F(LogWriterTest, ParentIsReadOnceAtConstruction)
{
    WriteFile(kMarker, "");
    const int nCode = RunInChild([] {
        auto* pOuter = new CLogWriter(W(u"outer"), nullptr);
        CLogWriter inner(W(u"inner"), pOuter);
        delete pOuter; // the inner writer keeps its level without its parent
        inner.setOK();
        return 0;
    });
    ASSERT_EQ(0, nCode);
    EXPECT_EQ(Line("outer") + Line("\tinner") + Line("Fail") + Line("\tOK"), ReadFile(kLog));
}

TEST_F(LogWriterTest, WithoutLoggingWritersWriteNothing)
{
    const int nCode = RunInChild([] {
        CLogWriter outer(W(u"outer"), nullptr);
        CLogWriter inner(W(u"inner"), &outer);
        inner.setOK();
        return 0;
    });
    ASSERT_EQ(0, nCode);
    EXPECT_TRUE(std::filesystem::is_empty(m_root));
}

TEST_F(LogWriterTest, LinesOfWritersOnSeveralThreadsNeverMix)
{
    WriteFile(kMarker, "");
    constexpr int kThreads = 4;
    constexpr int kSteps = 100;
    const int nCode = RunInChild([] {
        // Manual reset, so the one SetEvent below releases all the waiting threads together and
        // their writes overlap.
        HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CHILD_CHECK(hGo != nullptr);
        std::atomic<int> nStarted{0};
        std::vector<std::thread> vThreads;
        for (int t = 0; t < kThreads; ++t)
            vThreads.emplace_back([&, t] {
                if (WaitForSingleObject(hGo, 10000) != WAIT_OBJECT_0)
                    return;
                ++nStarted;
                const std::string strFill(200, static_cast<char>('a' + t));
                for (int i = 0; i < kSteps; ++i)
                {
                    const std::string strStep = "T" + std::to_string(t) + " " + std::to_string(i);
                    CLogWriter step(CString((strStep + " " + strFill).c_str()), nullptr);
                    CLogWriter inner(CString((strStep + " inner").c_str()), &step);
                    inner.setOK();
                }
            });
        SetEvent(hGo);
        for (auto& thread : vThreads)
            thread.join();
        CloseHandle(hGo);
        // A thread whose wait timed out returns without counting itself, which would otherwise
        // show only as missing lines.
        CHILD_CHECK(nStarted == kThreads);
        return 0;
    });
    ASSERT_EQ(0, nCode);

    // Groups 1 to 4 are an outer opening line with its thread, step and fill; 5 to 7 an inner
    // opening line with thread and step; 8 is the inner OK and 9 the outer Fail.
    const std::regex line(R"(8\.04\.2005 9:05:07\t(?:(T([0-9]) ([0-9]+) ([a-z]{200}))|)"
                          R"((\tT([0-9]) ([0-9]+) inner)|(\tOK)|(Fail)))");
    std::map<std::string, int> counts;
    int anNextStep[kThreads] = {};
    int anNextInner[kThreads] = {};
    const std::vector<std::string> vLines = SplitCrLf(ReadFile(kLog));
    // Each step writes two opening and two closing lines, so 4 threads of 100 steps give 1600.
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kSteps * 4), vLines.size());
    for (const std::string& str : vLines)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(str, match, line)) << str;
        if (match[1].matched)
        {
            const int t = std::stoi(match[2].str());
            // The pattern admits any digit, so this guards the array index below.
            ASSERT_LT(t, kThreads);
            // Threads may interleave, but the steps of one thread must appear in order, without
            // gaps or repeats.
            EXPECT_EQ(std::to_string(anNextStep[t]++), match[3].str());
            EXPECT_EQ(std::string(200, static_cast<char>('a' + t)), match[4].str());
        }
        else if (match[5].matched)
        {
            const int t = std::stoi(match[6].str());
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(std::to_string(anNextInner[t]++), match[7].str());
        }
        ++counts[match[8].matched ? "OK" : match[9].matched ? "Fail" : "open"];
    }
    EXPECT_EQ(kThreads * kSteps, counts["OK"]);
    EXPECT_EQ(kThreads * kSteps, counts["Fail"]);
    EXPECT_EQ(kThreads * kSteps * 2, counts["open"]);
}
} // namespace
