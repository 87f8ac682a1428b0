// orlix-profile, run as a user runs it, on logs that the library wrote for timers with the log
// flag, and on logs that are damaged or not logs at all.

#include "debugtimer.h"
#include "logwriter.h"
#include "toolrun.h"

#include "fwtime.h"
#include "nmssystest.h"
#include "orlix/orlixversion.h"
#include "testsupport.h"
#include "widestr.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The titles hold what must be escaped in SVG and CSV, and bytes 0x80 to 0x9F of the code page
// (the euro sign is 0x80, U+0081 has no character and stays 0x81, U+0178 is 0x9F).
const auto& LOAD = u"Load"_w;
const auto& READ = u"Read <settings> & 100%"_w;
// The leading = is what the CSV output must disarm, and the comma and the quotes force it to quote
// the field and double the quotes inside.
const auto& SPECIAL = u"=\u20AC\u0081\u0178, \"x\""_w;
// The title itself reads like the figures of a statistics line. A reader that split the line at
// the first " count " would take the title for "a", so the split has to be at the real figures
// behind it.
const auto& COUNTED = u"a count 1, time 2"_w;

struct OrlixProfileTest : DeviceRootTest
{
    // The library's own log of a run of nested timers with the log flag, at fixed ticks and times:
    // Load three times (100 ms each, 30 of them in Read), then SPECIAL and COUNTED once each.
    std::string MakeLog()
    {
        // The tests expect Load to end at count 3 whenever this is called, so the counters must
        // start from zero each time. Running the timers in a child process gives that and leaves
        // the test process's own state alone.
        EXPECT_EQ(0, RunInChild([this] {
                      WriteFile("\\Halvoren_Log", "");
                      // The clock moves 60 seconds after each round, so the rounds of Load are
                      // stamped 9:05:07, 9:06:07 and 9:07:07, and the two single timers 9:08:07.
                      // The --since tests depend on these times.
                      nmsSysTest::CFixedLocalTime time(2026, 12, 24, 9, 5, 7);
                      DWORD dwTick = 1000;
                      nmsSysTest::CFixedTick tick(dwTick);
                      for (int i = 0; i < 3; ++i)
                      {
                          // The writer encloses the timers, so what it logs stands between the
                          // statistics lines. The table test expects an empty error output, so the
                          // tool must pass over such lines without counting them as damaged.
                          CLogWriter writer(W(u"step"), nullptr);
                          tick.Set(dwTick);
                          {
                              // Load runs from dwTick to dwTick + 100 and Read inside it from + 10
                              // to + 40. A round therefore gives Load 100 ms in total, 30 in the
                              // child and 70 of its own; three rounds make 300, 90 and 210.
                              CDebugTimer load(LOAD, false, true, true);
                              tick.Set(dwTick + 10);
                              {
                                  CDebugTimer read(READ, false, true, true);
                                  tick.Set(dwTick + 40);
                              }
                              // The tick must move before the closing brace, because the timer
                              // measures its end when it is destroyed there.
                              tick.Set(dwTick + 100);
                          }
                          writer.setOK();
                          dwTick += 1000;
                          time.Advance(60);
                      }
                      tick.Set(dwTick);
                      {
                          CDebugTimer special(SPECIAL, false, true, true);
                          tick.Set(dwTick + 7);
                      }
                      {
                          // The tick stands still in this scope, so the timer ends with 0 ms. Its
                          // row must still appear, with count 1 and an average of 0.
                          CDebugTimer counted(COUNTED, false, true, true);
                      }
                      // No timer ran under this title, and the expected tables have no row for it.
                      CDebugTimer::Log(u"never"_w);
                      return 0;
                  }));
        return ReadFile("\\Halvoren.log");
    }
    // Writes the bytes to \\strName below the root and returns the host path the tool takes.
    std::string Log(const std::string& strBytes, const std::string& strName = "t.log")
    {
        // A second call with the same name replaces the file, which the loops over cases rely on.
        // A test that needs two logs side by side must give one of them another name.
        WriteFile("\\" + strName, strBytes);
        return Host("\\" + strName).string();
    }
};

bool Holds(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

// Columns are padded by characters, not by UTF-8 bytes, so the row with the euro sign lines up
// with the others. The byte that has no character is shown as the four characters \x81.
const char TABLE[] = "title                        count    total ms      own ms    child ms  "
                     "average ms     last ms\n"
                     "Load                             3         300         210          90       "
                     "  100         100\n"
                     "Read <settings> & 100%           3          90          90           0       "
                     "   30          30\n"
                     "=€\\x81Ÿ, \"x\"                     1           7           7           0    "
                     "       7           7\n"
                     "a count 1, time 2                1           0           0           0       "
                     "    0           0\n";
} // namespace

TEST_F(OrlixProfileTest, TabulatesTheLatestLineOfEachTitleByTotalTime)
{
    // The counters in the log are running totals, so Load has lines with 100, 200 and 300 ms. Only
    // the last may count: adding them up would give 600 ms and a count of 6 instead of 300 and 3.
    const CToolRun run = RunTool(PROFILE_TOOL, {Log(MakeLog())});
    EXPECT_EQ(0, run.nStatus) << run.strErr;
    EXPECT_EQ(TABLE, run.strOut);
    EXPECT_EQ("", run.strErr);
}

TEST_F(OrlixProfileTest, CsvQuotesAndDisarmsTitles)
{
    const CToolRun run = RunTool(PROFILE_TOOL, {"--csv", Log(MakeLog())});
    EXPECT_EQ(0, run.nStatus);
    // The apostrophe goes in front of the = and inside the quotes. Read has neither comma nor
    // quote, so it stays bare, and the & and < are left as they are. Rows end in CRLF.
    EXPECT_EQ("title,count,total_ms,own_ms,child_ms,average_ms,last_ms\r\n"
              "Load,3,300,210,90,100,100\r\n"
              "Read <settings> & 100%,3,90,90,0,30,30\r\n"
              "\"'=€\\x81Ÿ, \"\"x\"\"\",1,7,7,0,7,7\r\n"
              "\"a count 1, time 2\",1,0,0,0,0,0\r\n",
              run.strOut);
}

TEST_F(OrlixProfileTest, SinceAndTitleNarrowTheReport)
{
    const std::string strLog = Log(MakeLog());
    // The second round of Load began at 9:06:07; only its last two rounds count.
    const CToolRun since = RunTool(PROFILE_TOOL, {"--since", "9:06:07", strLog});
    EXPECT_EQ(0, since.nStatus);
    // The last line before the given time is the base and is subtracted: count 3 - 1 = 2, total
    // 300 - 100 = 200, own 210 - 70 = 140, child 90 - 30 = 60. The line stamped exactly 9:06:07
    // belongs to the window; without it the count would be 1.
    EXPECT_TRUE(Holds(since.strOut, "\nLoad                             2         200         140  "
                                    "        60         100         100\n"))
        << since.strOut;
    const CToolRun title = RunTool(PROFILE_TOOL, {"--title", "<settings>", strLog});
    EXPECT_EQ(0, title.nStatus);
    // Two line ends are the header and one row, so a part of the title is enough to select it and
    // the other titles are gone.
    EXPECT_EQ(2u, std::count(title.strOut.begin(), title.strOut.end(), '\n')) << title.strOut;
    EXPECT_TRUE(Holds(title.strOut, "\nRead <settings> & 100%"));
    const CToolRun none = RunTool(PROFILE_TOOL, {"--title", "nothing like it", strLog});
    EXPECT_EQ(1, none.nStatus);
    EXPECT_TRUE(Holds(none.strErr, "no statistics line to report"));
    EXPECT_EQ("", none.strOut); // no header over no row
    // The log ends at 9:08:07, so nothing lies in this window. That is status 1, as for a title
    // that matches nothing, and not status 2, which stands for wrong arguments or files.
    const CToolRun later = RunTool(PROFILE_TOOL, {"--since", "23:59:59", strLog});
    EXPECT_EQ(1, later.nStatus);
}

// Lines written by hand, as the library writes them across a CDebugTimer::Reset (the counters
// climb back from zero) and across a time in which no timer of a title ended.
TEST_F(OrlixProfileTest, SinceTakesEachRunOfTheCountersApartAndNeverShowsAWrappedFigure)
{
    // The two figures after time, average and last are the total and the own time; the child
    // column is their difference. With "time 20 5" the row shows 20, 5 and 15.
    auto line = [](const char* szTime, const char* szTitle, const char* szNumbers) {
        return std::string("24.12.2026 ") + szTime + "\t" + szTitle + " count " + szNumbers +
               "\r\n";
    };
    // B ends in the window in each case, so there is always a row and the status stays 0 even
    // where A has none to show.
    const std::string strB = line("9:10:00", "B", "1, time 1 1, average 1 1, last 1 1");
    // A line that cannot continue the one before it starts a new run and counts in full. Signs of
    // this are a count, total or own time that fell, an unchanged count with other times, or a
    // last time that does not fit. In the third case the total grows from 10 to 50, but the last
    // timer alone took 45, more than the 40 added, so the row is 2 and 50, not 1 and 40.
    const struct
    {
        const char* szCase;
        // With a reset inside the window the runs are added up. From the base of count 2 and 20
        // ms, the line with 3 and 30 adds 1 and 10, and the line after the reset adds its full 1
        // and 7. That gives count 2, total 17 and the average 17 / 2, cut to 8.
        std::string strLog;
        // Where the counters did not move, the difference is a count of zero and A gets no row. In
        // the last case plain subtraction holds: 5 - 2 = 3, 80 - 20 = 60, 60 - 20 = 40, and the
        // average is taken anew as 60 / 3 = 20.
        const char* szRows; // the CSV rows after the header, B's included
    } cases[] = {
        {"the count climbed back past its value before the time",
         line("9:00:00", "A", "3, time 100 100, average 33 33, last 40 40") +
             line("9:10:00", "A", "4, time 15 15, average 3 3, last 5 5") + strB,
         "A,4,15,15,0,3,5\r\nB,1,1,1,0,1,1\r\n"},
        {"the count went down",
         line("9:00:00", "A", "5, time 50 50, average 10 10, last 10 10") +
             line("9:10:00", "A", "2, time 20 20, average 10 10, last 10 10") + strB,
         "A,2,20,20,0,10,10\r\nB,1,1,1,0,1,1\r\n"},
        {"more was added than the last time can hold",
         line("9:00:00", "A", "1, time 10 10, average 10 10, last 10 10") +
             line("9:10:00", "A", "2, time 50 50, average 25 25, last 45 45") + strB,
         "A,2,50,50,0,25,45\r\nB,1,1,1,0,1,1\r\n"},
        {"the own time went down",
         line("9:00:00", "A", "1, time 10 8, average 10 8, last 10 8") +
             line("9:10:00", "A", "2, time 20 5, average 10 2, last 10 5") + strB,
         "A,2,20,5,15,10,10\r\nB,1,1,1,0,1,1\r\n"},
        {"the same count with other times",
         line("9:00:00", "A", "2, time 20 20, average 10 10, last 10 10") +
             line("9:10:00", "A", "2, time 30 30, average 15 15, last 15 15") + strB,
         "A,2,30,30,0,15,15\r\nB,1,1,1,0,1,1\r\n"},
        {"a reset between two lines in the window",
         line("9:00:00", "A", "2, time 20 20, average 10 10, last 10 10") +
             line("9:10:00", "A", "3, time 30 30, average 10 10, last 10 10") +
             line("9:20:00", "A", "1, time 7 7, average 7 7, last 7 7") + strB,
         "A,2,17,17,0,8,7\r\nB,1,1,1,0,1,1\r\n"},
        {"no timer ended in the window",
         line("9:00:00", "A", "2, time 20 20, average 10 10, last 10 10") +
             line("9:10:00", "A", "2, time 20 20, average 10 10, last 10 10") + strB,
         "B,1,1,1,0,1,1\r\n"},
        {"one run, as before",
         line("9:00:00", "A", "2, time 20 20, average 10 10, last 10 10") +
             line("9:10:00", "A", "5, time 80 60, average 16 12, last 30 10") + strB,
         "A,3,60,40,20,20,30\r\nB,1,1,1,0,1,1\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        // The time lies between the lines of 9:00:00 and those of 9:10:00, so the first line of A
        // is the base and is not reported itself.
        const CToolRun run = RunTool(PROFILE_TOOL, {"--csv", "--since", "9:05:00", Log(c.strLog)});
        EXPECT_EQ(0, run.nStatus) << run.strErr;
        EXPECT_EQ(std::string("title,count,total_ms,own_ms,child_ms,average_ms,last_ms\r\n") +
                      c.szRows,
                  run.strOut);
    }
}

TEST_F(OrlixProfileTest, SvgOntoTheLogItReadsIsRefusedAndTheLogKept)
{
    const std::string strBytes = MakeLog();
    const std::string strLog = Log(strBytes);
    MakeDir("\\dir");
    std::filesystem::create_symlink(strLog, Host("\\link.log"));
    std::filesystem::create_hard_link(strLog, Host("\\hard.log"));
    // Four names for one file. Comparing the path texts finds only the first, and resolving the
    // path still misses the hard link, so the tool has to compare the files' identity, and do so
    // before it opens the output and truncates it.
    const std::string cases[] = {strLog, Host("\\dir").string() + "/../t.log",
                                 Host("\\link.log").string(), Host("\\hard.log").string()};
    for (const std::string& strSvg : cases)
    {
        SCOPED_TRACE(strSvg);
        const CToolRun run = RunTool(PROFILE_TOOL, {"--svg", strSvg, strLog});
        EXPECT_EQ(2, run.nStatus);
        EXPECT_TRUE(Holds(run.strErr, ": is the log itself")) << run.strErr;
        EXPECT_EQ(strBytes, ReadFile("\\t.log"));
    }
}

TEST_F(OrlixProfileTest, SvgIsWellFormedWithABarPerTitle)
{
    const std::string strLog = Log(MakeLog());
    const std::string strSvg = Host("\\chart.svg").string();
    const CToolRun run = RunTool(PROFILE_TOOL, {"--svg", strSvg, strLog});
    ASSERT_EQ(0, run.nStatus) << run.strErr;
    EXPECT_EQ("", run.strOut);
    // A real XML parser reads it back; it prints each bar's title and its two rectangles.
    const CToolRun parsed =
        RunTool("/usr/bin/python3",
                {"-c",
                 "import sys, xml.etree.ElementTree as E\n"
                 "ns = {'s': 'http://www.w3.org/2000/svg'}\n"
                 "for g in E.parse(sys.argv[1]).getroot().findall('s:g[@class=\"bar\"]', ns):\n"
                 "    print(g.find('s:title', ns).text, len(g.findall('s:rect', ns)))\n",
                 strSvg});
    ASSERT_EQ(0, parsed.nStatus) << parsed.strErr;
    // The parser gives back the plain < and &, which shows that they were escaped in the file. The
    // timer with 0 ms still has both of its rectangles.
    EXPECT_EQ("Load 2\n"
              "Read <settings> & 100% 2\n"
              "=€\\x81Ÿ, \"x\" 2\n"
              "a count 1, time 2 2\n",
              parsed.strOut);
}

TEST_F(OrlixProfileTest, DamagedLinesAreCountedInOneLine)
{
    std::string strLog = MakeLog();
    const std::size_t nFirst = strLog.find("\r\n") + 2;
    strLog.insert(nFirst, "not a log line\r\n24.12.2026 9:05:07\tLoad count 9, time 1x\r\n");
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    // The last line is cut off in its figures and has no line end. With the two inserted lines
    // that makes four.
    strLog += std::string("\xFF\0\x01\r\n", 5) + "24.12.2026 9:09:07\tLoad count 4, time 40";
    const CToolRun run = RunTool(PROFILE_TOOL, {Log(strLog)});
    EXPECT_EQ(0, run.nStatus);
    // The table is unchanged, so neither the count 9 nor the count 4 of the damaged Load lines was
    // taken over.
    EXPECT_EQ(TABLE, run.strOut);
    EXPECT_EQ("orlix-profile: " + Host("\\t.log").string() +
                  ":2: 4 unreadable lines skipped (the first is here)\n",
              run.strErr);
}

TEST_F(OrlixProfileTest, BadInputGetsAClearMessage)
{
    MakeDir("\\dir");
    const std::string strLong(10 * 1024 * 1024, 'x');
    // Status 2 is for arguments or files the tool cannot work with, status 1 for a log that was
    // read but gave no row. The long line is well formed apart from its length, and still counts
    // as unreadable.
    const struct
    {
        const char* szName;
        // Some cases hold two errors to fix which is reported. The bad --since comes with a
        // directory as the log, and the complaint must be about the option, so options are checked
        // before the file is opened.
        std::vector<std::string> vArgs;
        int nStatus;
        const char* szError;
    } cases[] = {
        {"directory", {Host("\\dir").string()}, 2, ": is a directory"},
        {"missing", {Host("\\none.log").string()}, 2, ": no such file"},
        {"unreadable", {"/proc/self/mem"}, 2, "/proc/self/mem: could not be read"},
        {"binary",
         {Log(std::string("\x7F"
                          "ELF\x02\x01\x01\0\0\0\r\n\xFF\xFE",
                          14),
              "binary.log")},
         1,
         ":1: 2 unreadable lines skipped"},
        {"ten megabyte line",
         {Log("1.01.2026 0:00:00\t" + strLong + " count 1, time 1 1, average 1 1, last 1 1\r\n",
              "long.log")},
         1,
         ":1: 1 unreadable line skipped"},
        {"no file", {}, 2, "give one LOGFILE"},
        {"bad since",
         {"--since", "9:5", Host("\\dir").string()},
         2,
         "--since \"9:5\" is not HH:MM:SS"},
        {"csv and svg", {"--csv", "--svg", "x.svg", "x.log"}, 2, "exclude each other"},
        {"unwritable svg", {"--svg", Host("\\dir").string(), Log("")}, 2, ": cannot be written"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const CToolRun run = RunTool(PROFILE_TOOL, c.vArgs);
        EXPECT_EQ(c.nStatus, run.nStatus);
        EXPECT_TRUE(Holds(run.strErr, c.szError)) << run.strErr;
    }
}

// One pass with memory bounded by the titles: a gigabyte of zeros between two statistics lines
// is one damaged line, and never held.
TEST_F(OrlixProfileTest, AGigabyteLogIsReadInBoundedMemory)
{
    const std::string strHead =
        "24.12.2026 9:05:07\tFirst count 1, time 5 5, average 5 5, last 5 5\r\n";
    const std::string strTail =
        "\r\n24.12.2026 9:05:08\tLast count 2, time 4 4, average 2 2, last 2 2\r\n";
    const std::string strFile = Log(strHead);
    // Opened without O_TRUNC, so the first statistics line stays at the start of the file.
    const int fd = ::open(strFile.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t nTail = off_t{1} << 30;
    ASSERT_EQ(static_cast<ssize_t>(strTail.size()),
              ::pwrite(fd, strTail.data(), strTail.size(), nTail));
    ::close(fd);
    // A child's peak counts what the test process held when it started, so the peak of a small
    // log is the measure.
    const CToolRun small = RunTool(PROFILE_TOOL, {Log(strHead, "small.log")});
    const CToolRun run = RunTool(PROFILE_TOOL, {strFile});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "\nFirst ")) << run.strOut;
    EXPECT_TRUE(Holds(run.strOut, "\nLast "));
    EXPECT_TRUE(Holds(run.strErr, ":2: 1 unreadable line skipped"));
    // The figures are in KB, so the allowance is 64 MB over the small log, far below the gigabyte
    // that holding the line would take.
    EXPECT_LT(run.nMaxResidentKb, small.nMaxResidentKb + 64 * 1024);
}

TEST_F(OrlixProfileTest, HelpSaysHowToCallIt)
{
    const CToolRun run = RunTool(PROFILE_TOOL, {"--help"});
    EXPECT_EQ(0, run.nStatus);
    EXPECT_TRUE(Holds(run.strOut, "--since HH:MM:SS"));
}

TEST_F(OrlixProfileTest, VersionIsTheProjects)
{
    for (const auto& [strTool, strName] :
         {std::pair{PROFILE_TOOL, "orlix-profile"}, std::pair{INI_TOOL, "orlix-ini"},
          std::pair{RUN_TOOL, "orlix-run"}})
    {
        SCOPED_TRACE(strName);
        const CToolRun run = RunTool(strTool, {"--version"});
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ(std::string(strName) + " (OrlixService) " ORLIX_VERSION "\n", run.strOut);
    }
}
