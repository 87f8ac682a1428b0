// The demo program, run as a user runs it: a full run and what it leaves, and its answers to bad
// roots and bad settings. Each test runs it in a fresh folder and checks that nothing appears there
// but the device root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The outcome of one demo run. The status stays -1 if the pipe or the fork fails or a signal ends
// the child, so it cannot be mistaken for an exit status, which is 0 to 255.
struct CRun
{
    int nStatus = -1;
    std::string strOutput; // standard output and error, as they came
};

// Runs the demo with vArgs; with strDir in that folder, and with the environment changed by
// vEnv ("NAME=VALUE" sets, "NAME" unsets).
CRun RunDemo(const std::vector<std::string>& vArgs, const std::string& strDir = std::string(),
             const std::vector<std::string>& vEnv = {})
{
    CRun run;
    int aFds[2];
    if (::pipe(aFds) != 0)
        return run;
    // The folder and the environment are changed in the child only, so the test program and runs
    // started from other threads keep their own.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(aFds[1], 1);
        ::dup2(aFds[1], 2);
        ::close(aFds[0]);
        ::close(aFds[1]);
        // Like 127 further down, this status reports a failure before the demo started; the
        // statuses the tests expect from the demo itself are 0, 1 and 2.
        if (!strDir.empty() && ::chdir(strDir.c_str()) != 0)
            std::_Exit(126);
        for (const std::string& str : vEnv)
        {
            // Splits at the first equals sign, so a value may hold others: "ORLIX_DEVICE_ROOT=/"
            // sets the value "/", and a name without any sign is removed from the environment.
            const std::size_t nEquals = str.find('=');
            if (nEquals == std::string::npos)
                ::unsetenv(str.c_str());
            else
                ::setenv(str.substr(0, nEquals).c_str(), str.c_str() + nEquals + 1, 1);
        }
        // By convention the first argument is the program itself. The pointers lead into vArgs,
        // which outlives the call, and execv needs the null pointer added below to find the end.
        std::vector<char*> vArgv{const_cast<char*>(ORLIX_DEMO)};
        for (const std::string& str : vArgs)
            vArgv.push_back(const_cast<char*>(str.c_str()));
        vArgv.push_back(nullptr);
        ::execv(ORLIX_DEMO, vArgv.data());
        // Reached only when execv fails. _Exit leaves at once, without running the exit handlers
        // or flushing the buffers the child copied from the test program.
        std::_Exit(127);
    }
    ::close(aFds[1]);
    // Reading goes on until the child's write ends are closed. The parent had to close its own
    // write end first, or the end would never come; and it reads before it waits, since a child
    // that fills the pipe would block and never exit.
    char aBuffer[4096];
    for (ssize_t n; (n = ::read(aFds[0], aBuffer, sizeof(aBuffer))) > 0;)
        run.strOutput.append(aBuffer, static_cast<std::size_t>(n));
    ::close(aFds[0]);
    int nWait = 0;
    // Only a normal exit sets the status; waitpid also collects the child, so no finished process
    // is left behind.
    if (pid > 0 && ::waitpid(pid, &nWait, 0) == pid && WIFEXITED(nWait))
        run.nStatus = WEXITSTATUS(nWait);
    return run;
}

// Binary mode keeps the \r\n of the device files, which the expectations spell out. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before a demo is started. It replaces a file of that name but makes no folders.
void Write(const fs::path& path, const std::string& strBytes)
{
    std::ofstream(path, std::ios::binary) << strBytes;
}

// Names only, without the content of subfolders; as a set they compare regardless of the order in
// which the system lists them.
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir))
        entries.insert(entry.path().filename().string());
    return entries;
}

struct DemoTest : ::testing::Test // each test gets an empty folder; the root goes into it
{
    void SetUp() override
    {
        std::string strDir = (fs::temp_directory_path() / "orlix-demo-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X in place, so strDir holds the real path
        // only after this call and is copied to m_dir below.
        ASSERT_NE(nullptr, ::mkdtemp(strDir.data()));
        m_dir = strDir;
        // The root is only named here and not created, so a test sees whether the demo makes it.
        m_root = m_dir / "root";
    }
    void TearDown() override
    {
        std::error_code ec;
        // One test takes write permission from "ro"; giving it back lets remove_all clear whatever
        // is inside. The error code overloads keep a missing "ro" in the other tests from
        // throwing.
        fs::permissions(m_dir / "ro", fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    // The ini text in the product folder before the run, as a user's edit would leave it.
    void WriteSettings(const std::string& strIni)
    {
        // Makes the root and the product folder when they are missing, so it works before a first
        // run as well as after one.
        fs::create_directories(m_root / "Orlix");
        Write(m_root / "Orlix" / "Orlix.ini", strIni);
    }
    fs::path m_dir;
    fs::path m_root;
};

TEST_F(DemoTest, RunsToItsEndAndLeavesTheLogOfItsPhasesTimersAndSteps)
{
    const CRun run = RunDemo({"--root", m_root.string()});
    ASSERT_EQ(0, run.nStatus) << run.strOutput;
    // No settings were written, so the built-in ones apply: 3 workers with 4 steps each, hence 12
    // counted work steps.
    for (const char* szPrinted :
         {"device root: ", "product \\Orlix\\demo reads \\Orlix\\Orlix.ini\n",
          "settings: name \"Orlix demo\", 3 workers, 4 steps", "worker 1 paused\n",
          "worker 1 continued\n", "stopped 3 workers after 4 steps each\n",
          "timer report (each pair of figures: total time, then own time, in ms):\n",
          "\n  read settings count 1, ", "\n  run workers count 1, ", "\n  work step count 12, ",
          "log \\Halvoren.log:\n"})
    {
        SCOPED_TRACE(szPrinted);
        EXPECT_NE(std::string::npos, run.strOutput.find(szPrinted)) << run.strOutput;
    }
    const std::string strLog = ReadAll(m_root / "Halvoren.log");
    // The number of tabs shows the nesting: Read settings and Run workers stand one level inside
    // Demo, and each phase closes with OK at its own level.
    std::vector<std::string> vLogged = {"\tDemo\r\n",
                                        "\t\tRead settings\r\n",
                                        "\t\tRun workers\r\n",
                                        "\t\tOK\r\n",
                                        "\tOK\r\n",
                                        "\tread settings count 1, ",
                                        "\trun workers count 1, ",
                                        "\twork step count 12, "};
    // Builds the 12 lines the workers log. Each is searched for on its own, since the order
    // between workers that run side by side is not fixed.
    for (int nWorker = 1; nWorker <= 3; ++nWorker)
        for (int nStep = 1; nStep <= 4; ++nStep)
            vLogged.push_back("\tworker " + std::to_string(nWorker) + ": step " +
                              std::to_string(nStep) + " of 4\r\n");
    for (const std::string& str : vLogged)
    {
        SCOPED_TRACE(str);
        EXPECT_NE(std::string::npos, strLog.find(str)) << strLog;
    }
    // The log is printed last, line by line.
    EXPECT_NE(std::string::npos, run.strOutput.find("\tOK\n", run.strOutput.size() - 4));
    // Nothing may appear beside the root, so the folder above it lists just that one name.
    EXPECT_EQ(std::set<std::string>{"root"}, Entries(m_dir));
}

TEST_F(DemoTest, KeepsEditedSettingsAndReadsThemAtTheNextRun)
{
    // The first run has no settings file to read and leaves a sample in the product folder; the
    // next lines read it and then replace it as a user's edit would.
    ASSERT_EQ(0, RunDemo({"--root", m_root.string()}).nStatus);
    const std::string strSample = ReadAll(m_root / "Orlix" / "Orlix.ini");
    EXPECT_NE(std::string::npos, strSample.find("\r\nWorkers = 3\r\n"));
    // Two workers with one step each make the count of 2 checked at the end. The text says nothing
    // of the 5 ms per step, so the demo supplies that figure itself.
    WriteSettings("[Demo]\r\nName = Edited\r\nWorkers = 2\r\nSteps = 1\r\nStepPeriod = 0\r\n");
    const CRun run = RunDemo({"--root", m_root.string()});
    EXPECT_EQ(0, run.nStatus) << run.strOutput;
    EXPECT_NE(
        std::string::npos,
        run.strOutput.find("settings: name \"Edited\", 2 workers, 1 steps of 5 ms each, 0 ms"))
        << run.strOutput;
    EXPECT_NE(std::string::npos, run.strOutput.find("\n  work step count 2, ")) << run.strOutput;
}

TEST_F(DemoTest, BadRootsAndSettingsGetALineAndTheStatusTheyCall)
{
    // Each row prepares the folder, then gives the exit status and a piece of the output to look
    // for. A root that cannot be prepared ends the run with 1; bad settings give a message, and
    // the run goes on with defaults or with the nearest allowed value and ends with 0.
    const struct
    {
        const char* szSetup;
        std::function<void(DemoTest&)> fnSetup;
        int nStatus;
        const char* szLine;
    } cases[] = {
        {"a file where the root should be", [](DemoTest& t) { Write(t.m_root, "x"); }, 1,
         "demo: cannot prepare the device root "},
        {"a file where the product folder should be",
         [](DemoTest& t) {
             fs::create_directories(t.m_root);
             Write(t.m_root / "Orlix", "x");
         },
         1, "demo: cannot prepare the device root "},
        {"a link where the product folder should be",
         [](DemoTest& t) {
             // The link points to a folder beside the root. The demo has to refuse it, and the end
             // of the loop checks that nothing was written through it.
             fs::create_directories(t.m_root);
             fs::create_directory(t.m_dir / "elsewhere");
             fs::create_directory_symlink(t.m_dir / "elsewhere", t.m_root / "Orlix");
         },
         1, "\\Orlix is not a folder of its own"},
        {"a line that is no setting",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers = 2\r\n; no comments here\r\n"); }, 0,
         "Orlix.ini line 3 (\"; no comments here\") is neither [Section] nor Key = Value below a "
         "[Section]\n'"},
        {"a line that is no setting, more told",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers = 2\r\n; no comments here\r\n"); }, 0,
         " '\\Orlix\\Orlix.ini' shows each line as the library reads it; using the built-in "
         "defaults\nsettings: name \"Orlix demo\", 3 workers"},
        {"an entry before any section, after a lone carriage return",
         [](DemoTest& t) { t.WriteSettings("Name = x\rzWorkers = 2\r\n[Demo]\r\n"); }, 0,
         "Orlix.ini line 1 (\"Name = x\") is neither"},
        {"line feeds without carriage returns, from the first line",
         [](DemoTest& t) { t.WriteSettings("[Demo]\nWorkers = 2\nSteps = 1\n"); }, 0,
         "Orlix.ini line 1 (\"[Demo]\\x0AWorkers = 2\\x0ASteps = 1\\x0A\") is neither [Section] "
         "nor "
         "Key = Value below a [Section]: its lines end in line feeds without carriage returns, "
         "and a line feed alone ends no line\n"},
        {"a later line with line feeds",
         [](DemoTest& t) {
             t.WriteSettings("[Demo]\r\n\r\nSteps = 1\r\nno\nsetting\r\nWorkers = 2\r\n");
         },
         0,
         "Orlix.ini line 4 (\"no\\x0Asetting\") is neither [Section] nor Key = Value below a "
         "[Section]: its lines end in line feeds"},
        {"a name with escape sequences and 8-bit letters",
         [](DemoTest& t) {
             // The file's 8-bit letters are read by code page 1252: 0xE9 is printed as C3 A9 and
             // 0x9B as E2 80 BA in UTF-8. The control bytes 0x1B and 0x07 are shown as escapes
             // instead of being sent to the terminal.
             t.WriteSettings("[Demo]\r\nName = \x1B]0;title\x07\x1B[2J\xE9t\xE9\x9B\r\n");
         },
         0,
         "settings: name \"\\x1B]0;title\\x07\\x1B[2J\xC3\xA9t\xC3\xA9\xE2\x80\xBA\", 3 workers"},
        {"a number in range written oddly",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers = 12\x1B[2J\r\n"); }, 0,
         "Workers = 12\\x1B[2J is outside 1..8: using 8\n"},
        {"a negative worker count",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers=-5\r\n"); }, 0,
         "Workers = -5 is outside 1..8: using 1\n"},
        {"a huge worker count",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers=99999999999\r\n"); }, 0,
         "Workers = 99999999999 is outside 1..8: using 8\n"},
        {"a worker count one past the largest int",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nWorkers = 2147483648\r\n"); }, 0,
         "Workers = 2147483648 is outside 1..8: using 8\n"},
        {"no steps and a long rest",
         [](DemoTest& t) { t.WriteSettings("[Demo]\r\nSteps=0\r\nStepPeriod=5000\r\n"); }, 0,
         "Steps = 0 is outside 1..50: using 1\nStepPeriod = 5000 is outside 0..1000: using 1000\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szSetup);
        // All rows share one fixture, so what the previous row left is removed first; the root may
        // be a file or a folder by then, and remove_all takes either.
        fs::remove_all(m_root);
        std::error_code ec;
        fs::remove_all(m_dir / "elsewhere", ec);
        c.fnSetup(*this);
        // Taken after the setup, because a row may put a folder of its own beside the root; only
        // names that the run adds count against it.
        const std::set<std::string> before = Entries(m_dir);
        const CRun run = RunDemo({"--root", m_root.string()});
        EXPECT_EQ(c.nStatus, run.nStatus) << run.strOutput;
        EXPECT_NE(std::string::npos, run.strOutput.find(c.szLine)) << run.strOutput;
        // Holds for each row, also for those whose settings contain escape bytes: none may reach
        // the output raw.
        EXPECT_EQ(std::string::npos, run.strOutput.find('\x1B')) << run.strOutput;
        std::set<std::string> after = Entries(m_dir);
        after.insert("root"); // made by a run that could prepare it
        std::set<std::string> expected = before;
        expected.insert("root");
        EXPECT_EQ(expected, after);
        if (fs::exists(m_dir / "elsewhere"))
        {
            EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
        }
    }
}

TEST_F(DemoTest, RootThatCannotBeWrittenFailsWithItsReason)
{
    // The superuser may write whatever the permission bits say, so the run would succeed and the
    // test would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not hold for root";
    fs::create_directory(m_dir / "ro");
    // The folder can be listed and entered but not written, so creating "root" inside it fails.
    fs::permissions(m_dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const CRun run = RunDemo({"--root", (m_dir / "ro" / "root").string()});
    EXPECT_EQ(1, run.nStatus);
    EXPECT_NE(std::string::npos, run.strOutput.find("demo: cannot prepare the device root "))
        << run.strOutput;
    EXPECT_TRUE(fs::is_empty(m_dir / "ro"));
}

TEST_F(DemoTest, ARelativeRootIsTakenFromTheCurrentFolder)
{
    fs::create_directory(m_dir / "here");
    // The second argument is the folder the demo starts in, so "rel/root" has to resolve below
    // "here" and be reported as an absolute path.
    const CRun run = RunDemo({"--root", "rel/root"}, (m_dir / "here").string());
    EXPECT_EQ(0, run.nStatus) << run.strOutput;
    EXPECT_NE(
        std::string::npos,
        run.strOutput.find("device root: " + (m_dir / "here" / "rel" / "root").string() + "\n"))
        << run.strOutput;
    // The run leaves a regular file named demo in the product folder, below the root it resolved.
    EXPECT_TRUE(fs::is_regular_file(m_dir / "here" / "rel" / "root" / "Orlix" / "demo"));
    EXPECT_EQ(std::set<std::string>{"here"}, Entries(m_dir));
}

// The line that points at orlix-ini is a command a user can paste into a shell, also for a root
// whose name the shell would split or unquote.
TEST_F(DemoTest, TheOrlixIniLineOfAFailedLoadRunsAsItIsPasted)
{
    // The name holds an apostrophe and spaces, so the command runs only if the demo quotes the
    // path correctly for the shell.
    m_root = m_dir / "it's a root";
    WriteSettings("[Demo]\r\nWorkers = 2\r\n; no comments here\r\n");
    const CRun run = RunDemo({"--root", m_root.string()});
    ASSERT_EQ(0, run.nStatus) << run.strOutput;
    const std::string strTail =
        " shows each line as the library reads it; using the built-in defaults\n";
    const std::size_t nTail = run.strOutput.find(strTail);
    ASSERT_NE(std::string::npos, nTail) << run.strOutput;
    // The command starts after the last line feed before the tail. If it stood on the first line,
    // rfind would give npos, and adding 1 wraps to 0, the start of the output.
    const std::size_t nStart = run.strOutput.rfind('\n', nTail) + 1;
    const std::string strCommand = run.strOutput.substr(nStart, nTail - nStart);

    std::string strShown;
    // popen hands the text to the shell as pasting would; the redirection brings error messages
    // into the same pipe, which otherwise carries standard output alone.
    FILE* pipe = ::popen((strCommand + " 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char aBuffer[4096];
    for (std::size_t n; (n = std::fread(aBuffer, 1, sizeof(aBuffer), pipe)) > 0;)
        strShown.append(aBuffer, n);
    const int nWait = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(nWait)) << strCommand;
    // The shell gives 127 for a command it cannot find. Other statuses are accepted, since the
    // tool is shown a settings file that does not load.
    EXPECT_NE(127, WEXITSTATUS(nWait)) << strCommand << "\n" << strShown;
    EXPECT_NE(std::string::npos, strShown.find("; no comments here")) << strCommand << "\n"
                                                                      << strShown;
    EXPECT_NE(std::string::npos, strShown.find("the load fails")) << strCommand << "\n" << strShown;
}

// The copy holds the root locked while it runs; a second demo stops at once with one line.
TEST_F(DemoTest, ARootInUseStopsTheSecondDemoWithOneLine)
{
    const std::string strInUse =
        "demo: the device root " + m_root.string() + " is in use by another run\n";
    fs::create_directories(m_root);
    // A folder can only be opened for reading, which is enough for flock. The lock belongs to this
    // open descriptor, so closing it after the run frees the root for the demos below.
    const int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    const CRun held = RunDemo({"--root", m_root.string()});
    ::close(fd);
    EXPECT_EQ(1, held.nStatus);
    // The whole output is compared, so the refusal is the only thing printed. The empty root
    // checked next shows that nothing is written there before the lock is held.
    EXPECT_EQ(strInUse, held.strOutput);
    EXPECT_TRUE(fs::is_empty(m_root));

    // Demos started together: each runs whole, or stops with that line.
    std::vector<std::future<CRun>> vRuns;
    // The async policy gives each run a thread of its own; a deferred one would run them one after
    // another inside get and they would not compete for the root.
    for (int i = 0; i < 4; ++i)
        vRuns.push_back(std::async(std::launch::async, [&] {
            return RunDemo({"--root", m_root.string()});
        }));
    int nRan = 0;
    for (auto& future : vRuns)
    {
        const CRun run = future.get();
        if (run.nStatus == 0)
        {
            ++nRan;
            EXPECT_NE(std::string::npos, run.strOutput.find("\n  work step count 12, "));
            // The text sought is four characters long and the search starts four from the end, so
            // it matches only as the last line of the output.
            EXPECT_NE(std::string::npos, run.strOutput.find("\tOK\n", run.strOutput.size() - 4));
        }
        else
        {
            EXPECT_EQ(1, run.nStatus);
            EXPECT_EQ(strInUse, run.strOutput);
        }
    }
    // At least one demo must get the lock. More than one may, when a run ends before another asks
    // for it, so the exact number is left open.
    EXPECT_GE(nRan, 1);
}

TEST_F(DemoTest, TheProductPartRefusesToRunWithoutADeviceRoot)
{
    const std::string strRefusal =
        "demo: --in-root runs only below a device root that demo [--root DIR] prepares and starts "
        "it in\n";
    // The variable is unset in the first row; the others name the real root directory, the same
    // directory in another spelling, and a relative path. None of them counts as a prepared device
    // root.
    for (const std::vector<std::string>& vEnv :
         std::vector<std::vector<std::string>>{{"ORLIX_DEVICE_ROOT"},
                                               {"ORLIX_DEVICE_ROOT=/"},
                                               {"ORLIX_DEVICE_ROOT=//."},
                                               {"ORLIX_DEVICE_ROOT=relative"}})
    {
        SCOPED_TRACE(vEnv[0]);
        const CRun run = RunDemo({"--in-root"}, m_dir.string(), vEnv);
        EXPECT_EQ(2, run.nStatus);
        // Text before the first "demo: " is ignored; from there on the output has to be the
        // refusal and nothing more.
        EXPECT_EQ(strRefusal, run.strOutput.substr(run.strOutput.find("demo: ")));
    }
    EXPECT_EQ(std::set<std::string>{}, Entries(m_dir));
}

TEST_F(DemoTest, WrongCommandLinesGetTheUsage)
{
    // An option without its value, an empty value and an unknown option. The number of arguments
    // in the trace tells the first two apart, as both start with the same word.
    for (const std::vector<std::string>& vArgs :
         std::vector<std::vector<std::string>>{{"--root"}, {"--root", ""}, {"--roots", "x"}})
    {
        SCOPED_TRACE(vArgs[0] + " " + std::to_string(vArgs.size()));
        const CRun run = RunDemo(vArgs);
        // Status 2 marks a wrong call, as in the refusal above, while 1 stands for a root that
        // cannot be prepared or is in use.
        EXPECT_EQ(2, run.nStatus);
        EXPECT_EQ("demo: usage: demo [--root DIR]\n", run.strOutput);
    }
    EXPECT_EQ(std::set<std::string>{}, Entries(m_dir));
}
} // namespace
