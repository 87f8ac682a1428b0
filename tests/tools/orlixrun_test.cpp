// orlix-run, run as a user runs it, with a program of the product: what it passes through, the log
// it shows, the roots it refuses, and that it writes nothing outside the root.

#include "toolrun.h"

#include "testsupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

const std::string RUN_PROBE = ORLIX_RUN_PROBE;
// Built from RUN_PROBE, which must stay above it: globals of one source file are initialized in
// the order they are written.
const std::string PROBE_NAME = fs::path(RUN_PROBE).filename().string();

bool Holds(const std::string& str, const std::string& strPart)
{
    return str.find(strPart) != std::string::npos;
}

// Lists the names of one level only and does not descend or follow links. As a set it compares
// equal whatever order the directory returns. It throws if the folder does not exist.
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir))
        entries.insert(entry.path().filename().string());
    return entries;
}

// The test's folder is m_root; the runs' device root is "root" in it.
struct OrlixRunTest : DeviceRootTest
{
    // The root lies one level below the test's folder, so a file that escapes from it lands in
    // m_root, where Entries can see it. The fixture does not create it; a run has to do that
    // itself.
    std::string Root() const
    {
        return (m_root / "root").string();
    }
};
} // namespace

TEST_F(OrlixRunTest, PassesTheArgumentsAndTheExitStatusThrough)
{
    // The probe takes its first argument as its exit status and prints the others in brackets. The
    // empty argument must arrive as [], and --log and --root after the program's name belong to
    // the program, not to orlix-run.
    const struct
    {
        std::vector<std::string> vArgs;
        int nStatus;
        const char* szPrinted;
    } cases[] = {
        {{"0"}, 0, ""},
        {{"3", "one", "two words", ""}, 3, "[one]\n[two words]\n[]\n"},
        {{"42", "--log", "--root", "x"}, 42, "[--log]\n[--root]\n[x]\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nStatus);
        // The cases share one root, so the second and third runs also show that a root already
        // filled by an earlier run is accepted.
        std::vector<std::string> vArgs = {"--root", Root(), RUN_PROBE};
        vArgs.insert(vArgs.end(), c.vArgs.begin(), c.vArgs.end());
        const CToolRun run = RunTool(RUN_TOOL, vArgs);
        EXPECT_EQ(c.nStatus, run.nStatus) << run.strErr;
        EXPECT_EQ("product \\Orlix\\" + PROBE_NAME + "\n" + c.szPrinted + "value none\n",
                  run.strOut);
        EXPECT_EQ("", run.strErr);
        EXPECT_TRUE(fs::is_regular_file(m_root / "root" / "made.txt"));
    }
    // A program that cannot be started, and one ended by a signal.
    const CToolRun missing = RunTool(RUN_TOOL, {"--root", Root(), "/bin/sh", "-c", "kill -9 $$"});
    // The shell sends signal 9 to itself, and the status follows the shell convention of 128 plus
    // the signal number, here 137.
    EXPECT_EQ(128 + 9, missing.nStatus);
    EXPECT_TRUE(Holds(missing.strErr, "was ended by signal 9")) << missing.strErr;
}

TEST_F(OrlixRunTest, LogShowsTheLogAndTheTimerTableAfterTheRun)
{
    // The file lies outside the device root. The run puts it into the product folder as Orlix.ini,
    // as the listing further down shows, and the program reads its value from there.
    WriteFile("\\my.ini", "[Probe]\r\nValue = from ini\r\n");
    const CToolRun run = RunTool(RUN_TOOL, {"--log", "--ini", Host("\\my.ini").string(), "--root",
                                            Root(), RUN_PROBE, "5", "a"});
    EXPECT_EQ(5, run.nStatus) << run.strErr;
    EXPECT_EQ("", run.strErr);
    const std::size_t nLog = run.strOut.find("log \\Halvoren.log:\n");
    ASSERT_NE(std::string::npos, nLog) << run.strOut;
    // The program's own output first, then the log, then the table.
    EXPECT_EQ("product \\Orlix\\" + PROBE_NAME + "\n[a]\nvalue from ini\n",
              run.strOut.substr(0, nLog));
    EXPECT_TRUE(Holds(run.strOut, "\tprobe was here\n")) << run.strOut;
    EXPECT_TRUE(Holds(run.strOut, "\tprobe timer count 1, time "));
    const std::size_t nTable = run.strOut.find("timers of the log (times in ms):\ntitle ");
    ASSERT_NE(std::string::npos, nTable) << run.strOut;
    // The search starts at the table, because the log above it also contains the timer's title.
    // Only the count is compared, since the measured time differs from run to run.
    EXPECT_TRUE(Holds(run.strOut.substr(nTable), "\nprobe timer           1 "));
    // The whole set is compared, so a leftover helper file would show up. The file above.txt is in
    // it because the program's path through \.. ends at the root.
    EXPECT_EQ(
        (std::set<std::string>{"Orlix", "Halvoren_Log", "Halvoren.log", "made.txt", "above.txt"}),
        Entries(m_root / "root"));
    EXPECT_EQ((std::set<std::string>{PROBE_NAME, "Orlix.ini"}), Entries(m_root / "root" / "Orlix"));

    // Without --log no log is written and none is shown.
    fs::remove_all(m_root / "root");
    const CToolRun quiet = RunTool(RUN_TOOL, {"--root", Root(), RUN_PROBE, "0"});
    // The word must not occur in the output at all, and the output includes the probe's file name,
    // so that name must not contain "log" either.
    EXPECT_FALSE(Holds(quiet.strOut, "log")) << quiet.strOut;
    EXPECT_FALSE(fs::exists(m_root / "root" / "Halvoren.log"));
}

TEST_F(OrlixRunTest, ARootThatCannotBePreparedGetsOneLineAndStatusOne)
{
    const struct
    {
        const char* szSetup;
        // The lambdas capture nothing and get the fixture as a parameter, so the table can be
        // constant while each case builds its own obstacle.
        std::function<void(OrlixRunTest&)> fnSetup;
        const char* szWhy;
    } cases[] = {
        {"a file where the root should be", [](OrlixRunTest& t) { t.WriteFile("\\root", "x"); },
         "Not a directory"},
        {"a file where the product folder should be",
         [](OrlixRunTest& t) {
             t.MakeDir("\\root");
             t.WriteFile("\\root\\Orlix", "x");
         },
         "\\Orlix is not a folder of its own"},
        {"a link where the product folder should be",
         [](OrlixRunTest& t) {
             t.MakeDir("\\root");
             t.MakeDir("\\elsewhere");
             fs::create_directory_symlink(t.m_root / "elsewhere", t.m_root / "root" / "Orlix");
         },
         "\\Orlix is not a folder of its own"},
        {"a folder where the program should be",
         [](OrlixRunTest& t) {
             t.MakeDir("\\root");
             t.MakeDir("\\root\\Orlix");
             t.MakeDir("\\root\\Orlix\\" + PROBE_NAME);
         },
         "cannot copy the program: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szSetup);
        std::error_code ec;
        // Removing the root deletes a link in it but not the link's target, so the other folder
        // needs its own removal. A folder that is not there is no error.
        fs::remove_all(m_root / "root", ec);
        fs::remove_all(m_root / "elsewhere", ec);
        c.fnSetup(*this);
        // Taken after the setup, so the comparison after the run shows only what the tool itself
        // added or removed beside the root.
        const std::set<std::string> before = Entries(m_root);
        const CToolRun run = RunTool(RUN_TOOL, {"--log", "--root", Root(), RUN_PROBE, "0"});
        EXPECT_EQ(1, run.nStatus);
        EXPECT_EQ("", run.strOut); // the program did not run
        EXPECT_TRUE(
            run.strErr.starts_with("orlix-run: cannot prepare the device root " + Root() + ": "))
            << run.strErr;
        EXPECT_TRUE(Holds(run.strErr, c.szWhy)) << run.strErr;
        EXPECT_EQ(1, std::count(run.strErr.begin(), run.strErr.end(), '\n')) << run.strErr;
        EXPECT_EQ(before, Entries(m_root));
        if (fs::exists(m_root / "elsewhere"))
        {
            EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
        }
    }
    // A root another run holds.
    fs::remove_all(m_root / "root");
    MakeDir("\\root");
    const int fd = ::open(Root().c_str(), O_RDONLY | O_DIRECTORY);
    // The lock belongs to this open descriptor and lasts until it is closed, so it must stay open
    // until the tool has returned. The root is still empty afterwards, so the tool takes the lock
    // before it creates anything.
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    const CToolRun held = RunTool(RUN_TOOL, {"--root", Root(), RUN_PROBE, "0"});
    ::close(fd);
    EXPECT_EQ(1, held.nStatus);
    EXPECT_EQ("orlix-run: cannot prepare the device root " + Root() +
                  ": it is in use by another run\n",
              held.strErr);
    EXPECT_TRUE(fs::is_empty(m_root / "root"));
}

TEST_F(OrlixRunTest, NothingIsWrittenOutsideTheRoot)
{
    // The program writes \made.txt and tries \..\above.txt; a link in the root that leads out is
    // never written through.
    MakeDir("\\root");
    MakeDir("\\elsewhere");
    // The link's target does not exist. Creating the log marker by simply opening this name would
    // follow the link and make the file in the other folder, which must stay empty.
    fs::create_symlink(m_root / "elsewhere" / "marker", m_root / "root" / "Halvoren_Log");
    const CToolRun run = RunTool(RUN_TOOL, {"--log", "--root", Root(), RUN_PROBE, "0"});
    EXPECT_EQ(0, run.nStatus) << run.strErr;
    EXPECT_EQ((std::set<std::string>{"root", "elsewhere"}), Entries(m_root));
    EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
    EXPECT_TRUE(fs::is_regular_file(m_root / "root" / "made.txt"));
    EXPECT_TRUE(fs::is_regular_file(m_root / "root" / "above.txt")); // \.. stays at the root

    // Without --root the root is a temporary folder, gone after the run.
    MakeDir("\\tmp");
    const char* szTmp = std::getenv("TMPDIR");
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // variable is changed. A variable that was not set is removed again afterwards, not left
    // empty.
    const std::string strTmpWas = szTmp ? szTmp : "";
    ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
    const CToolRun temporary = RunTool(RUN_TOOL, {"--log", RUN_PROBE, "7"});
    if (szTmp)
        ::setenv("TMPDIR", strTmpWas.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(7, temporary.nStatus) << temporary.strErr;
    // The log is printed although its folder is gone after the run, so it has to be read before
    // the temporary root is removed.
    EXPECT_TRUE(Holds(temporary.strOut, "\tprobe was here\n")) << temporary.strOut;
    EXPECT_TRUE(fs::is_empty(m_root / "tmp"));
}

TEST_F(OrlixRunTest, WrongCommandLinesGetStatusTwo)
{
    const struct
    {
        std::vector<std::string> vArgs;
        const char* szError;
    } cases[] = {
        {{}, "give the PROGRAM to run"},
        {{"--root"}, "--root needs a value"},
        {{"--nope", RUN_PROBE}, "unknown option"},
        {{"--ini", "/nonexistent.ini", RUN_PROBE}, "/nonexistent.ini: not a regular file"},
        {{"--root", (m_root / "root").string(), "/nonexistent.exe"},
         "/nonexistent.exe: no such program file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szError);
        const CToolRun run = RunTool(RUN_TOOL, c.vArgs);
        EXPECT_EQ(2, run.nStatus);
        EXPECT_TRUE(Holds(run.strErr, c.szError)) << run.strErr;
    }
    // The last case names a usable root but a program that does not exist. No folder may appear,
    // so the program is checked before the root is created.
    EXPECT_EQ((std::set<std::string>{}), Entries(m_root));
    const CToolRun help = RunTool(RUN_TOOL, {"--help"});
    EXPECT_EQ(0, help.nStatus);
    EXPECT_TRUE(Holds(help.strOut, "orlix-run [--root DIR] [--log] [--ini FILE] PROGRAM.exe"));
}
