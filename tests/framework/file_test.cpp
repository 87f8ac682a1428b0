/*
 * Checks CFile from the flag word given to Open through to the report of a failed write. Some
 * tests replace or fail single services in this process, while others use real files under the
 * fixture's device root. Tests that change limits, mounts or standard error for good do so in a
 * child process, whose exit code carries the result back. Failures are judged by the cause and
 * file name in CFileException and by the single line that ReportError puts on standard error.
 */
#include "fwfile.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace
{
using nmsSysTest::CFault;
using nmsSysTest::EFault;
using nmsSysTest::EService;

constexpr unsigned int kRead = 0;           // read, exclusive, the file must exist
constexpr unsigned int kCreateLog = 0x1021; // create, deny-write sharing, write

struct FileTest : DeviceRootTest
{
};

// What the last CreateFileW was asked, recorded by a stand-in that refuses every open.
struct CCreateArgs
{
    int nCalls;
    DWORD dwAccess;
    DWORD dwShareMode;
    DWORD dwDisposition;
};
// Global because RecordCreate is a plain function pointer with nowhere else to keep its results.
// Each case clears it before opening, since nCalls only ever grows.
CCreateArgs g_createArgs;

// Refusing the open lets the tests look at the arguments without a file being created or a handle
// needing to be closed.
HANDLE RecordCreate(LPCWSTR, DWORD dwAccess, DWORD dwShareMode, void*, DWORD dwDisposition, DWORD,
                    HANDLE)
{
    ++g_createArgs.nCalls;
    g_createArgs.dwAccess = dwAccess;
    g_createArgs.dwShareMode = dwShareMode;
    g_createArgs.dwDisposition = dwDisposition;
    return INVALID_HANDLE_VALUE;
}

int LineCount(const std::string& str)
{
    int n = 0;
    for (char ch : str)
        n += ch == '\n';
    return n;
}
} // namespace

TEST_F(FileTest, FlagWordsMapOntoAccessShareModeAndDisposition)
{
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // modeNoTruncate matters only together with modeCreate: the pair gives OPEN_ALWAYS, modeCreate
    // alone CREATE_ALWAYS, and modeNoTruncate alone still OPEN_EXISTING. A share mode names what
    // is denied, so shareDenyRead leaves FILE_SHARE_WRITE.
    const struct
    {
        unsigned int nFlags;
        DWORD dwAccess;
        DWORD dwShareMode;
        DWORD dwDisposition;
    } cases[] = {
        {kRead, R, 0, OPEN_EXISTING},
        {kCreateLog, W, SR, CREATE_ALWAYS},
        {CFile::modeReadWrite | CFile::shareDenyNone | CFile::modeCreate | CFile::modeNoTruncate,
         R | W, SR | SW, OPEN_ALWAYS},
        {CFile::modeRead | CFile::shareDenyRead, R, SW, OPEN_EXISTING},
        {CFile::modeWrite | CFile::shareExclusive, W, 0, OPEN_EXISTING},
        {CFile::modeWrite | CFile::modeNoTruncate, W, 0, OPEN_EXISTING},
    };
    nmsSysTest::CServiceOverride refuse(&CServices::pfnCreateFile, &RecordCreate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nFlags);
        g_createArgs = {};
        CFile file;
        EXPECT_FALSE(file.Open(u"\\a.log"_w, c.nFlags));
        EXPECT_EQ(1, g_createArgs.nCalls);
        EXPECT_EQ(c.dwAccess, g_createArgs.dwAccess);
        EXPECT_EQ(c.dwShareMode, g_createArgs.dwShareMode);
        EXPECT_EQ(c.dwDisposition, g_createArgs.dwDisposition);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(FileTest, FlagWordWithoutAValidAccessOrShareModeIsRefusedUntried)
{
    nmsSysTest::CServiceOverride refuse(&CServices::pfnCreateFile, &RecordCreate);
    // The lowest hex digit holds the access and the next one the share mode. 0x0003 fails on its
    // access value 3; the others have valid access values 0, 1 and 2 but share values 5, 6 and 7.
    for (unsigned int nFlags : {0x0003u, 0x0050u, 0x0061u, 0x1072u})
    {
        SCOPED_TRACE(nFlags);
        g_createArgs = {};
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(u"\\a.log"_w, nFlags, &error));
        // The flag word is judged before the service is called, so a bad one cannot touch a file.
        EXPECT_EQ(0, g_createArgs.nCalls);
        EXPECT_EQ(CFileException::genericException, error.m_cause);
    }
}

TEST_F(FileTest, ReadingAMissingFileFailsAndCreatesNothing)
{
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(u"\\Halvoren_Log"_w, kRead, &error));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CFileException::fileNotFound, error.m_cause);
    EXPECT_EQ(W(u"\\Halvoren_Log"), error.m_strFileName);
    EXPECT_FALSE(Exists("\\Halvoren_Log"));
}

TEST_F(FileTest, FailedOpensNameTheirCause)
{
    MakeDir("\\dir");
    CFile holder;
    // Stays open during the whole loop so that the held.log cases meet a conflict. The holder
    // itself shares reading, but kRead asks for exclusive use and so collides with the holder's
    // write access.
    ASSERT_TRUE(holder.Open(u"\\held.log"_w, kCreateLog));
    // A missing last component gives fileNotFound, while a missing directory on the way to it
    // gives badPath, as does an empty name.
    const struct
    {
        const char16_t* szName;
        unsigned int nFlags;
        int nCause;
    } cases[] = {
        {u"\\missing", kRead, CFileException::fileNotFound},
        {u"\\no\\Halvoren.log", kCreateLog, CFileException::badPath},
        {u"", kRead, CFileException::badPath},
        {u"\\dir", kRead, CFileException::accessDenied},
        {u"\\dir", kCreateLog, CFileException::accessDenied},
        {u"\\held.log", kCreateLog, CFileException::sharingViolation},
        {u"\\held.log", kRead, CFileException::sharingViolation},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szName)) + " " + std::to_string(c.nFlags));
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(W(c.szName), c.nFlags, &error));
        EXPECT_EQ(c.nCause, error.m_cause);
    }
}

TEST_F(FileTest, ReadingAnExistingFileSucceedsAndKeepsIt)
{
    WriteFile("\\Halvoren_Log", "x");
    CFile file;
    EXPECT_TRUE(file.Open(u"\\Halvoren_Log"_w, kRead));
    file.Close();
    EXPECT_EQ("x", ReadFile("\\Halvoren_Log"));
}

TEST_F(FileTest, CreateEmptiesAnExistingFileAndWritesFromItsStart)
{
    WriteFile("\\Halvoren.log", "an earlier process's lines\r\n");
    CFile file;
    ASSERT_TRUE(file.Open(u"\\Halvoren.log"_w, kCreateLog));
    // Opening alone has already emptied the file, before anything is written.
    EXPECT_EQ("", ReadFile("\\Halvoren.log"));
    file.Write("new\r\n", 5);
    // A write of no bytes must neither throw nor add anything.
    file.Write("", 0);
    file.Flush();
    // straight through: the bytes are in the file before it is closed
    EXPECT_EQ("new\r\n", ReadFile("\\Halvoren.log"));
}

TEST_F(FileTest, SecondOpenForWritingFailsWhileTheFirstIsOpenAndLosesNothing)
{
    CFile first;
    ASSERT_TRUE(first.Open(u"\\Halvoren.log"_w, kCreateLog));
    first.Write("kept\r\n", 6);

    CFile second;
    EXPECT_FALSE(second.Open(u"\\Halvoren.log"_w, kCreateLog));
    // The same conflict has to be seen between processes. The child returns 1 when its open is
    // refused and 2 when it succeeds, so neither answer looks like an ordinary exit with 0.
    EXPECT_EQ(1, RunInChild([] {
                  CFile other;
                  return other.Open(u"\\Halvoren.log"_w, kCreateLog) ? 2 : 1;
              }));
    // kCreateLog empties the file it opens, so the refusal has to come before the truncation or
    // this line would be lost.
    EXPECT_EQ("kept\r\n", ReadFile("\\Halvoren.log"));

    first.Close();
    // The object whose open was refused can be used again once the first holder has closed.
    EXPECT_TRUE(second.Open(u"\\Halvoren.log"_w, kCreateLog));
}

TEST_F(FileTest, DestroyingTheObjectClosesTheFile)
{
    {
        CFile file;
        ASSERT_TRUE(file.Open(u"\\a.log"_w, kCreateLog));
    }
    // The first open denies other writers, so this one succeeds only if the destructor released
    // the file.
    CFile again;
    EXPECT_TRUE(again.Open(u"\\a.log"_w, kCreateLog));
}

TEST_F(FileTest, OpenWhileOpenFailsAndKeepsTheFirstFile)
{
    CFile file;
    ASSERT_TRUE(file.Open(u"\\a.log"_w, kCreateLog));
    EXPECT_FALSE(file.Open(u"\\b.log"_w, kCreateLog));
    // The refused second open must leave the first handle in place, so this still goes to a.log.
    file.Write("a", 1);
    EXPECT_EQ("a", ReadFile("\\a.log"));
    EXPECT_FALSE(Exists("\\b.log"));
}

TEST_F(FileTest, CloseWithoutAFileDoesNothingAndWriteThrows)
{
    CFile file;
    file.Close();
    // Close and Flush have nothing to do without a file and return quietly, whereas Write would
    // lose data and therefore throws.
    file.Flush();
    try
    {
        file.Write("a", 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(CFileException::invalidFile, e.m_cause);
    }
    ASSERT_TRUE(file.Open(u"\\a.log"_w, kCreateLog));
    file.Close();
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, FailedWriteOrFlushThrowsAndItsReportIsOneLineOnStandardError)
{
    // A write that is refused counts as an I/O error, but one that takes fewer bytes than asked
    // counts as a full disk.
    const struct
    {
        const char* szName;
        EService eService;
        EFault eFault;
        bool bFlush;
        int nCause;
    } cases[] = {
        {"write refused", EService::Write, EFault::Once, false, CFileException::hardIO},
        {"write cut short", EService::Write, EFault::ShortCount, false, CFileException::diskFull},
        {"flush refused", EService::Flush, EFault::Once, true, CFileException::hardIO},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFile file;
        ASSERT_TRUE(file.Open(u"\\Halvoren.log"_w, kCreateLog));
        // Written before the fault exists, so that the fault's first counted call is the one under
        // test.
        file.Write("before\r\n", 8);
        bool bThrown = false;
        testing::internal::CaptureStderr();
        try
        {
            // Lives only inside the try block: unwinding destroys it before the handler runs, so
            // ReportError works without a fault.
            CFault fault(c.eService, 1, c.eFault);
            if (c.bFlush)
                file.Flush();
            else
                file.Write("the failing line\r\n", 18);
        }
        catch (const CFileException& e)
        {
            bThrown = true;
            EXPECT_EQ(c.nCause, e.m_cause);
            EXPECT_EQ(W(u"\\Halvoren.log"), e.m_strFileName);
            e.ReportError();
        }
        const std::string strReport = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(bThrown);
        EXPECT_EQ(1, LineCount(strReport)) << strReport;
        // back() may not be called on an empty string; the 0 makes the comparison fail instead.
        EXPECT_EQ('\n', strReport.empty() ? 0 : strReport.back());
        EXPECT_NE(std::string::npos, strReport.find("\\Halvoren.log")) << strReport;
        // rfind with position 0 tests for a prefix. Only the beginning is compared, because a
        // write cut short may leave part of the failing line behind it.
        EXPECT_EQ(0, ReadFile("\\Halvoren.log").rfind("before\r\n", 0));
    }
}

TEST_F(FileTest, ReportNamesTheFileAndTheCauseOnOneLine)
{
    CFileException error(CFileException::diskFull, W(u"\\Halvoren.log"));
    EXPECT_EQ(W(u"error accessing \\Halvoren.log: disk full"), error.GetErrorMessage());

    testing::internal::CaptureStderr();
    // The carriage return and the line feed each become a question mark, so a file name cannot
    // split the report into two lines, while the accented letter is kept. The program's name is
    // put in front by ReportError and is not part of GetErrorMessage.
    CFileException(CFileException::hardIO, W(u"\\a\r\nb\u00e9.log")).ReportError();
    EXPECT_EQ("OrlixService: error accessing \\a??b\u00e9.log: I/O error\n",
              testing::internal::GetCapturedStderr());
}

namespace
{
// Differs from the codes 1 to 4 for failed steps and from 100 plus a cause, so a skip cannot be
// mistaken for a result.
constexpr int kSkip = 77;
constexpr unsigned int kBlock = 3000;

// In a child: standard error to strReportPath, then blocks written until a write throws, whose
// report is made; exits with 100 + its cause.
int WriteUntilFull(const std::string& strReportPath)
{
    // Standard error is redirected before the log is opened, so the report of a later failure ends
    // up in a file that the parent can read.
    const int fd = ::open(strReportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0)
        return 1;
    CFile file;
    if (!file.Open(u"\\Halvoren.log"_w, kCreateLog))
        return 2;
    const std::string strBlock(kBlock, 'x');
    try
    {
        // 100 blocks are 300000 bytes, far more than the callers leave room for; reaching the
        // return of 3 means that no write threw.
        for (int i = 0; i < 100; ++i)
            file.Write(strBlock.data(), kBlock);
    }
    catch (const CFileException& e)
    {
        e.ReportError();
        return 100 + e.m_cause;
    }
    return 3;
}
} // namespace

TEST_F(FileTest, WriteBeyondAFileSizeLimitThrowsDiskFullAndReportsIt)
{
    // The limit inside a block (part of it arrives) or right at its start (nothing does).
    for (rlim_t nLimit : {rlim_t{2 * kBlock + kBlock / 2}, rlim_t{2 * kBlock}})
    {
        SCOPED_TRACE(nLimit);
        const std::string strReport = (m_root / "report.txt").string();
        const int nCode = RunInChild([&] {
            // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit
            // returns an error that CFile can turn into an exception.
            std::signal(SIGXFSZ, SIG_IGN);
            // Set in the child because the limit holds for the whole process, and a lowered hard
            // limit cannot be raised again without privilege.
            const rlimit limit{nLimit, nLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 4;
            return WriteUntilFull(strReport);
        });
        EXPECT_EQ(100 + CFileException::diskFull, nCode);
        const std::string strLine = ReadFile("\\report.txt");
        EXPECT_EQ(1, LineCount(strLine)) << strLine;
        EXPECT_NE(std::string::npos, strLine.find("\\Halvoren.log: disk full")) << strLine;
        // With a limit of 7500 the third block leaves 1500 bytes behind; with 6000 it leaves none.
        // Either way the file ends exactly at the limit.
        EXPECT_EQ(std::string(nLimit, 'x'), ReadFile("\\Halvoren.log"));
    }
}

TEST_F(FileTest, WriteToAFullDeviceThrowsDiskFullAndReportsIt)
{
    MakeDir("\\small");
    const std::string strDevice = Host("\\small").string();
    // Kept outside the small file system, so that the report can still be written once that is
    // full.
    const std::string strReport = (m_root / "report.txt").string();
    // The child takes a mount namespace of its own and makes its mounts private, which keeps the
    // new mount from spreading to the parent. It also vanishes with the child, so the parent can
    // check the report but not the log.
    const int nCode = RunInChild([&] {
        // a small file system of its own, seen only by this child
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orlix", strDevice.c_str(), "tmpfs", 0, "size=16k") != 0)
            return kSkip;
        // Must follow the mount and precede the open, so that the log is created on the small file
        // system.
        nmsSysTest::SetDeviceRoot(strDevice);
        return WriteUntilFull(strReport);
    });
    if (nCode == kSkip)
        GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_EQ(100 + CFileException::diskFull, nCode);
    const std::string strLine = ReadFile("\\report.txt");
    EXPECT_EQ(1, LineCount(strLine)) << strLine;
    EXPECT_NE(std::string::npos, strLine.find("\\Halvoren.log: disk full")) << strLine;
}
