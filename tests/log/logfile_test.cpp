#include "logfile.h"

#include "allocfaults.h"
#include "module/moduletest.h"

#include "fwfile.h"
#include "fwtime.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const char kMarker[] = "\\Halvoren_Log";
const char kLog[] = "\\Halvoren.log";
// Day and hour without a leading zero; month, minute and second with two digits.
const char kStampPattern[] = R"((?:[1-9]|[12][0-9]|3[01])\.(?:0[1-9]|1[0-2])\.[0-9]{4} )"
                             R"((?:[0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9])";
// Given to a fault that should fail nothing, so that its Calls can still be asked.
constexpr unsigned int kNever = UINT_MAX; // a fault's nth call that never comes: it only counts

// Builds the exact bytes expected for one log line, its two-byte line end included.
std::string Line(const std::string& strStamp, const std::string& strText)
{
    return strStamp + "\t" + strText + "\r\n";
}

// Builds the expected stamp without the code under test. The month in tm counts from 0 and the
// year from 1900, so 8 April 2005 is held as 8, 3 and 105 and gives "8.04.2005".
std::string LocalStamp(std::time_t t)
{
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char sz[64];
    std::snprintf(sz, sizeof sz, "%d.%02d.%d %d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return sz;
}

// Reads what a pipe holds, waiting at most ten seconds for each part; ends at end of file.
std::string Drain(int fd)
{
    std::string str;
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    // A time-out makes poll return 0 and ends the loop, so a writer that never closes its end
    // cannot hang the test.
    while (::poll(&pfd, 1, 10000) > 0)
    {
        // Read gives 0 once all write ends are closed. A caller that keeps its own write end open
        // waits out the whole time-out instead.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        str.append(buf, static_cast<std::size_t>(n));
    }
    return str;
}

// Waits at most ten seconds for one byte from fd; 0 on time-out or end of file.
char WaitByte(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    char ch = 0;
    // Zero stands for failure, so the senders have to use other bytes, as 'y', 'n' and 'g' here.
    if (::poll(&pfd, 1, 10000) != 1 || ::read(fd, &ch, 1) != 1)
        return 0;
    return ch;
}

// While it lives, standard error goes into a file of the test's root.
class CStderrCapture
{
  public:
    explicit CStderrCapture(const std::filesystem::path& path) : m_path(path)
    {
        // Sends text still buffered to the old place before the descriptor changes under it.
        std::fflush(stderr);
        // Keeps the old target of descriptor 2 alive, so that Restore can put it back.
        m_fdSaved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts standard error back also when a test leaves before it has called Text.
    ~CStderrCapture()
    {
        Restore();
    }
    // A copy would restore and close the same saved descriptor a second time.
    CStderrCapture(const CStderrCapture&) = delete;
    CStderrCapture& operator=(const CStderrCapture&) = delete;
    // Ends the capture and gives what was written meanwhile.
    std::string Text()
    {
        Restore();
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    // Runs twice when Text was called before the destructor; the -1 makes the second run do
    // nothing, so a descriptor number reused meanwhile is not closed.
    void Restore()
    {
        if (m_fdSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_fdSaved, 2);
        ::close(m_fdSaved);
        m_fdSaved = -1;
    }
    std::filesystem::path m_path;
    // The duplicate of the old standard error, owned by this object; -1 once it has been put back.
    int m_fdSaved;
};

struct LogFileTest : DeviceRootTest
{
    void MakeMarker() const
    {
        WriteFile(kMarker, "");
    }
    // Names in the root, for checking that nothing was created.
    std::set<std::string> RootEntries() const
    {
        // Holds the names directly below the root; what lies inside a directory is not looked at.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_root))
            names.insert(entry.path().filename().string());
        return names;
    }
    void ClearRoot() const
    {
        // Takes directories with all they hold, but leaves the root itself in place.
        for (const auto& entry : std::filesystem::directory_iterator(m_root))
            std::filesystem::remove_all(entry.path());
    }
};

TEST_F(LogFileTest, WithoutAMarkerInTheRootNothingIsWrittenOrCreated)
{
    const struct
    {
        const char* szCase;
        const char* szDir;  // made first, when given
        const char* szFile; // written then, when given
    } cases[] = {
        {"no marker", nullptr, nullptr},
        {"marker is a directory", kMarker, nullptr},
        {"other letter case", nullptr, "\\halvoren_log"},
        {"with an extension", nullptr, "\\Halvoren_Log.txt"},
        {"below the root", "\\Logs", "\\Logs\\Halvoren_Log"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        // A marker left over from an earlier case would switch logging on in this one.
        ClearRoot();
        if (c.szDir)
            MakeDir(c.szDir);
        if (c.szFile)
            WriteFile(c.szFile, "");
        // Taken after the case has made its own files, so that only what the log adds can make a
        // difference.
        const std::set<std::string> before = RootEntries();
        {
            CLogFile log;
            // True is also the answer while logging is off, so a caller cannot tell from it that a
            // line was written.
            EXPECT_TRUE(log.Record(W(u"Start")));
            EXPECT_TRUE(log.Record(W(u"")));
        }
        EXPECT_EQ(before, RootEntries());
    }
}

TEST_F(LogFileTest, WithAMarkerALineIsTheLocalTimeATabTheTextAndCrLf)
{
    WriteFile(kMarker, "its content is never read");
    CLogFile log;
    // The second may turn between reading the clock here and inside Record, so the stamp may match
    // the time before or the time after.
    const std::time_t tBefore = std::time(nullptr);
    ASSERT_TRUE(log.Record(W(u"Start")));
    const std::time_t tAfter = std::time(nullptr);

    const std::string strLog = ReadFile(kLog);
    std::smatch match;
    // The stamp pattern has no capturing groups of its own, so the parentheses added here are
    // group 1.
    ASSERT_TRUE(std::regex_match(strLog, match,
                                 std::regex(std::string("(") + kStampPattern + ")\tStart\r\n")))
        << strLog;
    const std::string strStamp = match[1].str();
    EXPECT_TRUE(strStamp == LocalStamp(tBefore) || strStamp == LocalStamp(tAfter)) << strStamp;
}

TEST_F(LogFileTest, StampHasDayAndHourWithoutLeadingZeroAndTheFullYear)
{
    MakeMarker();
    const struct
    {
        int nYear, nMonth, nDay, nHour, nMinute, nSecond;
        const char* szStamp;
    } cases[] = {
        {2005, 1, 1, 0, 0, 0, "1.01.2005 0:00:00"},
        {2005, 4, 8, 9, 5, 7, "8.04.2005 9:05:07"},
        {1999, 12, 31, 23, 59, 59, "31.12.1999 23:59:59"},
        {2024, 2, 29, 12, 10, 9, "29.02.2024 12:10:09"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szStamp);
        nmsSysTest::CFixedLocalTime fixed(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond);
        // A new object in each round empties the log at its first line, so the file holds one line
        // at a time.
        CLogFile log;
        ASSERT_TRUE(log.Record(W(u"Start")));
        EXPECT_EQ(Line(c.szStamp, "Start"), ReadFile(kLog));
    }
}

TEST_F(LogFileTest, EachLineCarriesTheTimeOfItsOwnRecord)
{
    MakeMarker();
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    CLogFile log;
    std::string strExpected;
    // The advances add up: 9:05:08 and 52 seconds give 9:06:00, and 15 hours more give 0:06:00 on
    // the next day, so the date has to move too.
    const struct
    {
        int nAdvance;
        const char* szStamp;
    } steps[] = {
        {0, "8.04.2005 9:05:07"},  {0, "8.04.2005 9:05:07"},         {1, "8.04.2005 9:05:08"},
        {52, "8.04.2005 9:06:00"}, {15 * 3600, "9.04.2005 0:06:00"},
    };
    int nStep = 0;
    for (const auto& step : steps)
    {
        fixed.Advance(step.nAdvance);
        // The number makes equal stamps tell apart, so a lost or swapped line shows up.
        const std::string strText = "step " + std::to_string(nStep++);
        ASSERT_TRUE(log.Record(CString(strText.c_str())));
        strExpected += Line(step.szStamp, strText);
    }
    EXPECT_EQ(strExpected, ReadFile(kLog));
}

TEST_F(LogFileTest, TextIsWrittenUnchangedOneBytePerCharacter)
{
    MakeMarker();
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    const std::string strLong(5000, 'L');
    const struct
    {
        CString sText;
        std::string strBytes;
    } cases[] = {
        {W(u""), ""},
        {W(u"tab\there cr\rhere lf\nhere crlf\r\nend"), "tab\there cr\rhere lf\nhere crlf\r\nend"},
        {W(u"caf\u00e9 \u20ac \u00ff"), "caf\xe9 \x80 \xff"},
        {W(u"\u0416\u4e2d!"), "?"
                              "?!"},
        {CString(strLong.c_str()), strLong},
        // after a long line, a short one carries nothing of it
        {W(u"x"), "x"},
        {CString(u"a\0b"_w, 3), std::string("a\0b", 3)},
    };
    CLogFile log;
    // One object writes all the texts, so the file grows and is compared once as a whole.
    std::string strExpected;
    for (const auto& c : cases)
    {
        ASSERT_TRUE(log.Record(c.sText));
        strExpected += Line("8.04.2005 9:05:07", c.strBytes);
    }
    EXPECT_EQ(strExpected, ReadFile(kLog));
}

TEST_F(LogFileTest, FirstLineEmptiesAnOldLogAndLaterLinesFollow)
{
    MakeMarker();
    WriteFile(kLog, "8.04.2004 1:00:00\tfrom an earlier process\r\n");
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    {
        CLogFile log;
        // Building the object does not touch the old log; only its first line empties it.
        EXPECT_EQ("8.04.2004 1:00:00\tfrom an earlier process\r\n", ReadFile(kLog));
        ASSERT_TRUE(log.Record(W(u"first")));
        // written through: on disk before Record returns, with the object still holding the file
        EXPECT_EQ(Line("8.04.2005 9:05:07", "first"), ReadFile(kLog));
        ASSERT_TRUE(log.Record(W(u"second")));
        EXPECT_EQ(Line("8.04.2005 9:05:07", "first") + Line("8.04.2005 9:05:07", "second"),
                  ReadFile(kLog));
    }
    CLogFile next;
    // A new object starts the log afresh even within the same process, so "first" and "second" are
    // gone.
    ASSERT_TRUE(next.Record(W(u"third")));
    EXPECT_EQ(Line("8.04.2005 9:05:07", "third"), ReadFile(kLog));
}

TEST_F(LogFileTest, SecondObjectIsRefusedWhileTheFirstHoldsTheLogAndTriesAgain)
{
    MakeMarker();
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    // Held by pointer so that it can be destroyed, and the file let go, while the second object
    // lives on.
    auto pFirst = std::make_unique<CLogFile>();
    CLogFile second;
    ASSERT_TRUE(pFirst->Record(W(u"a1")));
    // Here the result is false, unlike after a failed write. The refusal is not final: a later
    // call tries to take the file again.
    EXPECT_FALSE(second.Record(W(u"b1")));
    EXPECT_FALSE(second.Record(W(u"b2")));
    ASSERT_TRUE(pFirst->Record(W(u"a2")));
    // The refused calls must neither empty the file nor add to it.
    EXPECT_EQ(Line("8.04.2005 9:05:07", "a1") + Line("8.04.2005 9:05:07", "a2"), ReadFile(kLog));

    // Others may read the held log, not write it.
    CFile reader;
    // The reader has to allow others to write, because the log already has the file open for
    // writing.
    EXPECT_TRUE(reader.Open(u"\\Halvoren.log"_w, CFile::modeRead | CFile::shareDenyNone));
    CFile writer;
    EXPECT_FALSE(writer.Open(u"\\Halvoren.log"_w, CFile::modeWrite | CFile::shareDenyNone));
    // Closed first, so that the log object is the last holder when it is destroyed below.
    reader.Close();

    pFirst.reset();
    EXPECT_TRUE(second.Record(W(u"b3")));
    // The refused lines b1 and b2 are lost; they are not kept back for a later write.
    EXPECT_EQ(Line("8.04.2005 9:05:07", "b3"), ReadFile(kLog));
}

TEST_F(LogFileTest, MarkerIsLookedForOnlyAtTheFirstCallOfGetLogFile)
{
    for (bool bMarkerFirst : {false, true})
    {
        SCOPED_TRACE(bMarkerFirst ? "marker removed after the first call"
                                  : "marker made after the first call");
        ClearRoot();
        if (bMarkerFirst)
            MakeMarker();
        // The first call counts once per process, so each direction needs a child of its own.
        const int nCode = RunInChild([&] {
            // This call settles whether there is logging; what is done to the marker afterwards
            // must not change it.
            CLogFile& log = GetLogFile();
            if (bMarkerFirst)
                std::filesystem::remove(Host(kMarker));
            else
                MakeMarker();
            CHILD_CHECK(&GetLogFile() == &log);
            // True in both directions, since Record also succeeds with logging off; the file shows
            // the difference.
            CHILD_CHECK(GetLogFile().Record(W(u"after")));
            return 0;
        });
        ASSERT_EQ(0, nCode);
        EXPECT_EQ(bMarkerFirst, Exists(kLog));
        if (bMarkerFirst)
        {
            EXPECT_TRUE(std::regex_match(ReadFile(kLog),
                                         std::regex(std::string(kStampPattern) + "\tafter\r\n")));
        }
    }
}

TEST_F(LogFileTest, FirstUseWithoutMemoryIsDecidedAgainAtTheNextRecord)
{
    MakeMarker();
    for (bool bFromThenOn : {false, true})
    {
        // Moves the failing allocation on by one in each round, until a child answers 2 because
        // the first use needed fewer.
        for (unsigned int nNth = 1;; ++nNth)
        {
            SCOPED_TRACE(testing::Message()
                         << "allocation " << nNth << (bFromThenOn ? " and every later one" : ""));
            ClearRoot();
            MakeMarker();
            // 2: the fault did not reach the first use.
            const int nCode = RunInChild([&] {
                // Built before the fault is armed, so that only allocations of the first use are
                // counted.
                const CString sFirst = W(u"first");
                bool bFirst = false;
                {
                    CAllocationFaults fault(nNth, bFromThenOn);
                    bFirst = GetLogFile().Record(sFirst);
                    // Asked while the fault still lives. Without a hit the first line must have
                    // been written, so false there gives 1, which fails the test.
                    if (!fault.Hit())
                        return bFirst ? 2 : 1;
                }
                // Memory is back, so this line must be logged: a first use spoiled by lack of
                // memory must not leave logging off.
                CHILD_CHECK(GetLogFile().Record(W(u"second")));
                // 3 means that the first line was reported as written despite the fault, 4 that it
                // was refused; the parent derives the expected lines from this.
                return bFirst ? 3 : 4;
            });
            ASSERT_TRUE(nCode >= 2 && nCode <= 4) << nCode;
            if (nCode == 2)
                break;
            const std::vector<std::string> vLines = SplitCrLf(ReadFile(kLog));
            std::vector<std::string> vTexts;
            // The clock is not fixed here, so the stamp is cut off up to and including the tab.
            for (const std::string& strLine : vLines)
                vTexts.push_back(strLine.substr(strLine.find('\t') + 1));
            const std::vector<std::string> vExpected =
                nCode == 3 ? std::vector<std::string>{"first", "second"}
                           : std::vector<std::string>{"second"};
            EXPECT_EQ(vExpected, vTexts);
        }
    }
}

// The function put in for CreateFileW captures nothing, so it counts in a global. It runs in a
// child, whose count the parent does not see.
std::atomic<int> g_nMarkerOpens{0};

TEST_F(LogFileTest, ThreadsRacingForTheFirstCallShareOneObjectBuiltOnce)
{
    MakeMarker();
    const int nCode = RunInChild([] {
        nmsSysTest::CServiceOverride countMarkerOpens(
            &CServices::pfnCreateFile, [](LPCWSTR sz, DWORD dwAccess, DWORD dwShare, void* p,
                                          DWORD dwDisposition, DWORD dwFlags, HANDLE h) {
                // The log's own name ends otherwise, so opening that file is not counted.
                if (Utf8(sz).ends_with("Halvoren_Log"))
                    ++g_nMarkerOpens;
                // Passes the call on, so that the marker is really opened and logging is on.
                return nmsDefault::CreateFileW(sz, dwAccess, dwShare, p, dwDisposition, dwFlags, h);
            });
        // A manual-reset event, not yet set: one SetEvent lets all the waiting threads go
        // together.
        HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CHILD_CHECK(hGo != nullptr);
        constexpr int kThreads = 8;
        std::atomic<CLogFile*> apLog[kThreads] = {};
        std::vector<std::thread> vThreads;
        for (int i = 0; i < kThreads; ++i)
            vThreads.emplace_back([&, i] {
                // A thread that waits in vain leaves its pointer null, which the check after the
                // joins reports.
                if (WaitForSingleObject(hGo, 10000) == WAIT_OBJECT_0)
                    apLog[i] = &GetLogFile();
            });
        SetEvent(hGo);
        for (auto& thread : vThreads)
            thread.join();
        CloseHandle(hGo);
        for (int i = 0; i < kThreads; ++i)
            CHILD_CHECK(apLog[i] != nullptr && apLog[i] == apLog[0]);
        // A second object built in the race would have looked for the marker too and raised the
        // count to 2.
        CHILD_CHECK(g_nMarkerOpens == 1);
        CHILD_CHECK(GetLogFile().Record(W(u"once")));
        return 0;
    });
    EXPECT_EQ(0, nCode);
    EXPECT_TRUE(
        std::regex_match(ReadFile(kLog), std::regex(std::string(kStampPattern) + "\tonce\r\n")));
}

// The observer is a plain function, so it finds the pipe's write end here; the child sets it
// before installing the observer.
int g_fdTeardowns = -1;

// Tells the pipe of each teardown, and whether the log file is free again when it comes.
void ObserveTeardown(const char* szEvent, int nEntry, const char* szObject)
{
    if (std::string(szEvent) != "teardown")
        return;
    // Opening for writing is refused as long as the log holds the file, so success means it was
    // let go.
    CFile probe;
    const bool bFree = probe.Open(u"\\Halvoren.log"_w, CFile::modeWrite | CFile::shareDenyNone);
    // One line for each event, such as "6 (other) held"; an entry without an object name is shown
    // as "(other)".
    const std::string str = std::to_string(nEntry) + " " + (szObject ? szObject : "(other)") +
                            (bFree ? " free\n" : " held\n");
    (void)!::write(g_fdTeardowns, str.data(), str.size());
}

TEST_F(LogFileTest, LogIsTornDownFirstAtUnloadAndLetsTheFileGo)
{
#if defined(__SANITIZE_THREAD__)
    // The sanitizer's own thread still runs at exit, so the objects are left in place there.
    GTEST_SKIP() << "ThreadSanitizer keeps a thread of its own running at exit";
#endif
    MakeMarker();
    int fdTeardowns[2];
    ASSERT_EQ(0, ::pipe(fdTeardowns));
    const int nCode = RunInChild([&] {
        ::close(fdTeardowns[0]);
        g_fdTeardowns = fdTeardowns[1];
        // Installed before the first use of the log, whose own entry is added after those of load.
        nmsModuleTest::SetObserver(&ObserveTeardown);
        CHILD_CHECK(GetLogFile().Record(W(u"before unload")));
        std::exit(0); // unloads the library's objects, as at the end of a program
    });
    ::close(fdTeardowns[1]);
    // The parent has closed its write end before this; with it open, Drain would see no end of
    // file and would wait out its ten seconds.
    const std::vector<std::string> vTeardowns = [&] {
        std::vector<std::string> v;
        std::istringstream in(Drain(fdTeardowns[0]));
        for (std::string str; std::getline(in, str);)
            v.push_back(str);
        return v;
    }();
    ::close(fdTeardowns[0]);
    EXPECT_EQ(0, nCode);
    ASSERT_EQ(6u, vTeardowns.size());
    // The log's entry comes after the five of load, so it goes first; the file is free after it.
    EXPECT_EQ("6 (other) held", vTeardowns[0]);
    // The event comes before the teardown itself, so the log's own event still finds the file held
    // and the next one finds it free.
    EXPECT_EQ("5 application object free", vTeardowns[1]);
}

TEST_F(LogFileTest, SecondProcessIsRefusedWhileTheFirstHoldsTheLog)
{
    MakeMarker();
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    // Through fdHeld the first process tells that it has the log; through fdGo it is told to go
    // on.
    int fdHeld[2], fdGo[2];
    ASSERT_EQ(0, ::pipe(fdHeld));
    ASSERT_EQ(0, ::pipe(fdGo));
    // Empties the output buffers before the fork, or both processes would write out what they
    // hold.
    std::fflush(nullptr);
    // Forked by hand because the parent has to run a second process while this one is still
    // holding the log.
    const pid_t pidFirst = ::fork();
    ASSERT_LE(0, pidFirst);
    if (pidFirst == 0)
    {
        // The child reports by a byte and its exit code, as a failed expectation in it would not
        // reach the parent's results.
        const bool bFirst = GetLogFile().Record(W(u"first process"));
        const char ch = bFirst ? 'y' : 'n';
        (void)!::write(fdHeld[1], &ch, 1);
        // holds the log until told to end, then records once more
        const bool bAgain = WaitByte(fdGo[0]) == 'g' && GetLogFile().Record(W(u"first again"));
        ::_exit(bAgain ? 0 : 1);
    }
    // Nothing goes on before the first process has the log, so the second is sure to come later.
    EXPECT_EQ('y', WaitByte(fdHeld[0]));

    const int nSecond = RunInChild([] {
        CHILD_CHECK(!GetLogFile().Record(W(u"second process")));
        CHILD_CHECK(!GetLogFile().Record(W(u"second process again")));
        return 0;
    });
    EXPECT_EQ(0, nSecond);

    (void)!::write(fdGo[1], "g", 1);
    int nStatus = 0;
    // The first process has to be gone before the file is compared, and before the third can take
    // it.
    ASSERT_EQ(pidFirst, ::waitpid(pidFirst, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    for (int fd : {fdHeld[0], fdHeld[1], fdGo[0], fdGo[1]})
        ::close(fd);
    // The refused process left both lines alone: it neither emptied the file nor wrote to it.
    EXPECT_EQ(Line("8.04.2005 9:05:07", "first process") + Line("8.04.2005 9:05:07", "first again"),
              ReadFile(kLog));

    // Once the first has gone, a new process takes the log and starts it afresh.
    EXPECT_EQ(0, RunInChild([] {
                  CHILD_CHECK(GetLogFile().Record(W(u"third process")));
                  return 0;
              }));
    EXPECT_EQ(Line("8.04.2005 9:05:07", "third process"), ReadFile(kLog));
}

// The marker is opened without sharing, so of two processes whose first calls meet one may find
// it taken and log nothing; never both.
TEST_F(LogFileTest, OfTwoProcessesWhoseFirstCallsMeetAtMostOneGoesWithoutTheLog)
{
    // Each round is a race that may go either way, so the test repeats it many times.
    constexpr int kRounds = 300;
    MakeMarker();
    struct CState
    {
        // Shared by both processes, since a variable copied at the fork would not show one what
        // the other did.
        std::atomic<int> nArrived;
    };
    int nWithoutLog = 0;
    for (int i = 0; i < kRounds; ++i)
    {
        // Without this, a line from the round before would hide a round in which nobody logged. In
        // the first round there is no file, and remove accepts that.
        std::filesystem::remove(Host(kLog));
        CSharedObject<CState> state;
        ASSERT_TRUE(state.IsValid());
        auto process = [&state] {
            int nMine = 0;
            Meet(state->nArrived, nMine, 2);
            CLogFile& log = GetLogFile();
            // Without this second meeting one process might finish before the other had looked for
            // the marker.
            Meet(state->nArrived, nMine, 2); // both have looked for the marker
            // one takes the log and writes; the other is refused, or has logging off
            (void)log.Record(W(u"started"));
            return 0;
        };
        ASSERT_EQ(0, RunInChildren({process, process}));
        // Adds 1 for a round that left no text in the log, as the comparison counts as 0 or 1.
        nWithoutLog += ReadFile(kLog).empty();
    }
    EXPECT_EQ(0, nWithoutLog) << "rounds in which neither process logged";
}

TEST_F(LogFileTest, FailedWriteOrFlushLatchesReportsOnceAndKeepsTheEarlierLines)
{
    const std::string strStamp = "8.04.2005 9:05:07";
    const struct
    {
        const char* szCase;
        nmsSysTest::EService eService;
        nmsSysTest::EFault eFault;
        // what the third line, the one that fails, leaves in the file
        std::size_t nThirdLineBytes;
        // After a failed write the line is not flushed, so 2 calls are seen; when the flush itself
        // fails it is the third.
        unsigned int nFlushes;
    } cases[] = {
        {"write fails", nmsSysTest::EService::Write, nmsSysTest::EFault::Once, 0, 2},
        {"write comes short", nmsSysTest::EService::Write, nmsSysTest::EFault::ShortCount,
         Line(strStamp, "line 3").size() / 2, 2},
        {"flush fails", nmsSysTest::EService::Flush, nmsSysTest::EFault::Once,
         Line(strStamp, "line 3").size(), 3},
    };
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        ClearRoot();
        MakeMarker();
        const bool bWrite = c.eService == nmsSysTest::EService::Write;
        std::string strStderr;
        {
            CLogFile log;
            // Both faults are always set up, as their counts are checked in each case; the one not
            // under test gets kNever and fails nothing.
            nmsSysTest::CFault writes(nmsSysTest::EService::Write, bWrite ? 3 : kNever,
                                      bWrite ? c.eFault : nmsSysTest::EFault::Once);
            nmsSysTest::CFault flushes(nmsSysTest::EService::Flush, bWrite ? kNever : 3,
                                       bWrite ? nmsSysTest::EFault::Once : c.eFault);
            CStderrCapture capture(m_root / "stderr.txt");
            for (int i = 1; i <= 5; ++i)
                EXPECT_TRUE(log.Record(CString(("line " + std::to_string(i)).c_str()))) << i;
            strStderr = capture.Text();
            EXPECT_EQ(3u, writes.Calls()); // nothing is tried after the failure
            EXPECT_EQ(c.nFlushes, flushes.Calls());

            // The failed object let the file go: another may take it now.
            const std::string strKept = Line(strStamp, "line 1") + Line(strStamp, "line 2") +
                                        Line(strStamp, "line 3").substr(0, c.nThirdLineBytes);
            // Compared while the failed object still lives, so the file's state does not depend on
            // its destructor.
            EXPECT_EQ(strKept, ReadFile(kLog));
            CLogFile other;
            // The fault was for a single call and is spent, so this object writes normally, and it
            // empties the log as a first line does.
            EXPECT_TRUE(other.Record(W(u"taken over")));
            EXPECT_EQ(Line(strStamp, "taken over"), ReadFile(kLog));
        }
        EXPECT_FALSE(strStderr.empty());
        // One line end in all: a single report, and none for the two lines dropped later.
        EXPECT_EQ(1, std::count(strStderr.begin(), strStderr.end(), '\n')) << strStderr;
    }
}

TEST_F(LogFileTest, FullDeviceLatchesReportsOnceAndKeepsTheEarlierLines)
{
    const std::string strStamp = "8.04.2005 9:05:07";
    const std::string strTwoLines = Line(strStamp, "line 1") + Line(strStamp, "line 2");
    const struct
    {
        const char* szCase;
        // Two lines take 52 bytes, 26 each, so the limits are 52 and 57; the second leaves room
        // for five bytes of the third line.
        rlim_t nLimit; // bytes the file may hold
    } cases[] = {
        {"full at a line end", strTwoLines.size()},
        {"full inside the third line", strTwoLines.size() + 5},
    };
    nmsSysTest::CFixedLocalTime fixed(2005, 4, 8, 9, 5, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        ClearRoot();
        MakeMarker();
        // Standard error goes to a pipe because the size limit set in the child applies to files
        // and not to pipes.
        int fdErr[2];
        ASSERT_EQ(0, ::pipe(fdErr));
        const int nCode = RunInChild([&] {
            ::close(fdErr[0]);
            ::dup2(fdErr[1], 2);
            ::close(fdErr[1]);
            // By default this signal ends a process that writes beyond its limit; ignored, it lets
            // the write fail with an error instead.
            CHILD_CHECK(::signal(SIGXFSZ, SIG_IGN) != SIG_ERR);
            // Lowers the hard limit as well, which an ordinary process cannot raise again, so it
            // is done in the child.
            const rlimit limit{c.nLimit, c.nLimit};
            CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
            // Fails nothing and just counts the writes: two that fit, the third that does not, and
            // none for the last two lines.
            nmsSysTest::CFault writes(nmsSysTest::EService::Write, kNever);
            for (int i = 1; i <= 5; ++i)
                CHILD_CHECK(GetLogFile().Record(CString(("line " + std::to_string(i)).c_str())));
            CHILD_CHECK(writes.Calls() == 3);
            return 0;
        });
        ::close(fdErr[1]);
        const std::string strStderr = Drain(fdErr[0]);
        ::close(fdErr[0]);
        EXPECT_EQ(0, nCode) << strStderr;
        EXPECT_EQ(1, std::count(strStderr.begin(), strStderr.end(), '\n')) << strStderr;
        const std::string strLog = ReadFile(kLog);
        EXPECT_EQ(strTwoLines, strLog.substr(0, strTwoLines.size()));
        // The file is filled exactly up to its limit, so the part of the third line that found
        // room stays in it.
        EXPECT_EQ(c.nLimit, strLog.size());
    }
}

TEST_F(LogFileTest, LinesOfThreadsRecordingAtOnceNeverMix)
{
    MakeMarker();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    CLogFile log;
    HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hGo);
    std::atomic<int> nFailed{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t)
        vThreads.emplace_back([&, t] {
            if (WaitForSingleObject(hGo, 10000) != WAIT_OBJECT_0)
            {
                ++nFailed;
                return;
            }
            for (int i = 0; i < kLines; ++i)
            {
                const std::string strText = "T" + std::to_string(t) + " " + std::to_string(i) +
                                            " " + std::string(300, static_cast<char>('a' + t));
                if (!log.Record(CString(strText.c_str())))
                    ++nFailed;
            }
        });
    SetEvent(hGo);
    for (auto& thread : vThreads)
        thread.join();
    CloseHandle(hGo);
    ASSERT_EQ(0, nFailed);

    const std::regex line(std::string(kStampPattern) + "\tT([0-9]) ([0-9]+) ([a-z]{300})");
    int anNext[kThreads] = {};
    const std::vector<std::string> vLines = SplitCrLf(ReadFile(kLog));
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), vLines.size());
    for (const std::string& str : vLines)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(str, match, line)) << str;
        const int t = std::stoi(match[1].str());
        ASSERT_TRUE(t >= 0 && t < kThreads) << str;
        EXPECT_EQ(std::to_string(anNext[t]++), match[2].str()) << str;
        EXPECT_EQ(std::string(300, static_cast<char>('a' + t)), match[3].str()) << str;
    }
}
TEST_F(LogFileTest, WhileAFailedWriteIsReportedOtherThreadsRecordsWaitForIt)
{
    MakeMarker();
    CLogFile log;
    ASSERT_TRUE(log.Record(W(u"before")));
    // The report goes into a pipe that is full, so it stays on screen until the test reads it.
    int afd[2];
    ASSERT_EQ(0, ::pipe2(afd, O_CLOEXEC));
    ASSERT_EQ(0, ::fcntl(afd[1], F_SETFL, O_NONBLOCK));
    const std::string strFill(4096, 'f');
    while (::write(afd[1], strFill.data(), strFill.size()) > 0)
    {
    }
    while (::write(afd[1], "f", 1) == 1)
    {
    }
    ASSERT_EQ(0, ::fcntl(afd[1], F_SETFL, 0));
    std::fflush(stderr);
    const int fdSaved = ::dup(2);
    ASSERT_EQ(2, ::dup2(afd[1], 2));
    ::close(afd[1]);

    std::atomic<bool> bFailedReturned{false};
    std::atomic<bool> bOtherReturned{false};
    std::string strReport;
    {
        nmsSysTest::CFault write(nmsSysTest::EService::Write, 1);
        std::thread failing([&] {
            EXPECT_TRUE(log.Record(W(u"fails")));
            bFailedReturned = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (write.Calls() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(1u, write.Calls());
        std::thread other([&] {
            EXPECT_TRUE(log.Record(W(u"other")));
            bOtherReturned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(bFailedReturned) << "the report did not wait for the screen";
        EXPECT_FALSE(bOtherReturned) << "a Record went by while the failure was reported";
        // Reading the screen lets the report go, and the other Record after it.
        char buf[4096];
        pollfd pfd{afd[0], POLLIN, 0};
        while (!(bFailedReturned && bOtherReturned) && std::chrono::steady_clock::now() < deadline)
        {
            if (::poll(&pfd, 1, 100) == 1)
            {
                const ssize_t n = ::read(afd[0], buf, sizeof buf);
                if (n > 0)
                    strReport.append(buf, static_cast<std::size_t>(n));
            }
        }
        failing.join();
        other.join();
    }
    ::dup2(fdSaved, 2);
    ::close(fdSaved);
    strReport += Drain(afd[0]);
    ::close(afd[0]);
    strReport.erase(0, strReport.find_first_not_of('f'));
    EXPECT_EQ(0u, strReport.find("OrlixService: ")) << strReport;
    EXPECT_EQ(1, std::count(strReport.begin(), strReport.end(), '\n')) << strReport;
    // Logging stopped at the failure: the other line is not written.
    const std::vector<std::string> vLines = SplitCrLf(ReadFile(kLog));
    ASSERT_EQ(1u, vLines.size());
    EXPECT_NE(std::string::npos, vLines[0].find("\tbefore"));
}
} // namespace
