// The log on a disk that fills up: a child process whose files may not grow past a limit (the
// kernel's file-size limit, with SIGXFSZ ignored so that the write fails instead of the process)
// logs lines of several lengths until the log meets the limit, and goes on recording many more.
// The log must keep every earlier line whole, hold at most one partial line at its end, report the
// failure once, and write nothing after it.

#include "OrlixService.h"

#include "nmssystest.h"
#include "testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
const char kStamp[] = "8.04.2005 9:05:07";

// The text of the nth line: its number and a tail whose length varies from line to line.
std::string LineText(int n)
{
    return "line " + std::to_string(n) + " " +
           std::string(static_cast<std::size_t>(n * 7 % 53), '=');
}

struct FullDeviceTest : DeviceRootTest
{
};
} // namespace

TEST_F(FullDeviceTest, LogKeepsItsWholeLinesReportsOnceAndWritesNothingMore)
{
    constexpr int kLinesToFill = 2000;  // far more than the limit holds
    constexpr int kMoreRecords = 10000; // recorded after the device is full
    const struct
    {
        const char* szCase;
        rlim_t nLimit;
    } cases[] = {{"64 KiB", 64 * 1024}, {"a limit that is no power of two", 40000 + 17}};
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        std::filesystem::remove(Host("\\Halvoren.log"));
        WriteFile("\\Halvoren_Log", "");
        const std::string strReport = Host("\\report.txt").string();
        const std::string strCalls = Host("\\calls.txt").string();
        const int nCode = RunInChild([&] {
            const int fdReport = ::open(strReport.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            CHILD_CHECK(fdReport >= 0 && ::dup2(fdReport, 2) == 2);
            ::close(fdReport);
            CHILD_CHECK(::signal(SIGXFSZ, SIG_IGN) != SIG_ERR);
            const rlimit limit{c.nLimit, c.nLimit};
            CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
            std::vector<CString> vTexts;
            for (int n = 1; n <= kLinesToFill; ++n)
                vTexts.push_back(CString(LineText(n).c_str()));
            const CString sMore = W(u"after the device is full");
            // Counts the writes without failing any.
            nmsSysTest::CFault writes(nmsSysTest::EService::Write, UINT_MAX);
            for (const CString& sText : vTexts)
                CHILD_CHECK(GetLogFile().Record(sText));
            const unsigned int nWritesWhenFull = writes.Calls();
            for (int i = 0; i < kMoreRecords; ++i)
                CHILD_CHECK(GetLogFile().Record(sMore));
            CHILD_CHECK(writes.Calls() == nWritesWhenFull);
            std::ofstream(strCalls) << nWritesWhenFull;
            return 0;
        });
        ASSERT_EQ(0, nCode) << ReadFile("\\report.txt");

        const std::string strLog = ReadFile("\\Halvoren.log");
        EXPECT_EQ(c.nLimit, strLog.size());
        // Whole lines, in order, then at most one partial line: the beginning of the next one.
        std::size_t nAt = 0;
        int nWhole = 0;
        for (;;)
        {
            const std::string strLine = std::string(kStamp) + "\t" + LineText(nWhole + 1) + "\r\n";
            if (strLog.compare(nAt, strLine.size(), strLine) != 0)
            {
                const std::string strRest = strLog.substr(nAt);
                EXPECT_EQ(strLine.substr(0, strRest.size()), strRest) << "after line " << nWhole;
                break;
            }
            nAt += strLine.size();
            ++nWhole;
        }
        EXPECT_GT(nWhole, 100);
        EXPECT_LT(nWhole, kLinesToFill);
        // The failed write was the one after the last whole line, and the last one made.
        unsigned int nWrites = 0;
        std::ifstream(Host("\\calls.txt")) >> nWrites;
        EXPECT_EQ(static_cast<unsigned int>(nWhole + 1), nWrites);
        const std::string strReportText = ReadFile("\\report.txt");
        EXPECT_EQ(1, std::count(strReportText.begin(), strReportText.end(), '\n')) << strReportText;
        EXPECT_NE(std::string::npos, strReportText.find("disk full")) << strReportText;
    }
}
