// The product location functions, asked by a real program (productprobe) whose executable stands
// at a device path below the test's device root.

#include "testsupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// ExpectLocation reads mapOne with at(), so a key the probe did not print throws there and fails
// the test instead of passing as an empty value.
struct CProbeRun
{
    int nStatus = -1;                          // the exit status, -1 when it did not exit
    std::map<std::string, std::string> mapOne; // key to its last value
    std::vector<std::string> vTmp;             // every "tmp" value, in order
};

// Returns as soon as the shell is started, without waiting for the probe, so a caller can have
// many probes running before it collects the first with FinishProbe. The root and the program path
// are quoted here; strArgs goes to the shell as it is, so its caller quotes what needs it.
FILE* StartProbe(const std::filesystem::path& exe, const std::string& strRoot,
                 const std::string& strArgs)
{
    // An assignment in front of the command sets the variable for the probe alone; the environment
    // of the test process stays as it was.
    const std::string strCommand =
        "ORLIX_DEVICE_ROOT='" + strRoot + "' '" + exe.string() + "' " + strArgs;
    return ::popen(strCommand.c_str(), "r");
}

// Reads the pipe to its end before closing it, so the probe can write all its lines. A null pipe
// gives a run with status -1 and no values.
CProbeRun FinishProbe(FILE* pPipe)
{
    CProbeRun run;
    if (!pPipe)
        return run;
    char szLine[1024];
    while (std::fgets(szLine, sizeof(szLine), pPipe))
    {
        std::string strLine = szLine;
        if (!strLine.empty() && strLine.back() == '\n')
            strLine.pop_back();
        // The first '=' splits the line, so a value may hold further ones. "tmp=" still counts: it
        // adds an empty string to vTmp, which is how a failed temporary name shows up.
        const std::size_t nEquals = strLine.find('=');
        if (nEquals == std::string::npos)
            continue;
        const std::string strKey = strLine.substr(0, nEquals);
        run.mapOne[strKey] = strLine.substr(nEquals + 1);
        if (strKey == "tmp")
            run.vTmp.push_back(strLine.substr(nEquals + 1));
    }
    // pclose waits for the command to end and returns its wait status, which has to be unpacked; a
    // death by signal must not be taken for an exit code.
    const int nWait = ::pclose(pPipe);
    run.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    return run;
}

CProbeRun RunProbe(const std::filesystem::path& exe, const std::string& strRoot,
                   const std::string& strArgs = "")
{
    return FinishProbe(StartProbe(exe, strRoot, strArgs));
}

struct ProductLocationTest : DeviceRootTest
{
    // A copy of the probe at a device path below this test's root.
    std::filesystem::path Install(const std::string& strDevicePath) const
    {
        // copy_file refuses to overwrite, so a device path can be installed once in a test. It
        // carries the permissions over, which keeps the copy executable.
        const std::filesystem::path exe = Host(strDevicePath);
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file(ORLIX_PRODUCT_PROBE, exe);
        return exe;
    }

    // Starts the probe where it was built, not below the root, so a device path can only come from
    // a "--module-name" argument.
    CProbeRun Run(const std::string& strArgs) const
    {
        return RunProbe(ORLIX_PRODUCT_PROBE, m_root.string(), strArgs);
    }

    std::vector<std::filesystem::path> TempFiles() const
    {
        std::vector<std::filesystem::path> v;
        // With the error code, a \Temp that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Host("\\Temp"), ec))
            v.push_back(entry.path());
        return v;
    }
};

void ExpectLocation(const CProbeRun& run, const std::string& strFile, const std::string& strName,
                    const std::string& strDir, const std::string& strIni)
{
    EXPECT_EQ(0, run.nStatus);
    EXPECT_EQ(strFile, run.mapOne.at("file"));
    EXPECT_EQ(strName, run.mapOne.at("name"));
    EXPECT_EQ(strDir, run.mapOne.at("dir"));
    EXPECT_EQ(strIni, run.mapOne.at("ini"));
    EXPECT_EQ(strFile, run.mapOne.at("long")); // the long path name is the path as it stands
}

TEST_F(ProductLocationTest, ExecutableBelowTheRootGivesItsNameDirectoryAndIniFile)
{
    // The name runs from behind the last separator to the last dot, so app.beta.exe gives
    // "app.beta". Without a dot in the last part, or with nothing before it, the name is empty
    // rather than the whole file name.
    const struct
    {
        const char* szExe;
        const char* szName;
        const char* szDir;
    } cases[] = {
        {"\\Windows\\demo.exe", "demo", "\\Windows\\"},
        {"\\Program Files\\Tools\\app.beta.exe", "app.beta", "\\Program Files\\Tools\\"},
        {"\\my.dir\\prog", "", "\\my.dir\\"}, // a dot only in a directory
        {"\\bin\\prog", "", "\\bin\\"},       // no dot anywhere
        {"\\bin\\.probe", "", "\\bin\\"},     // the dot right after the separator
        {"\\probe.x", "probe", "\\"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExe);
        const CProbeRun run = RunProbe(Install(c.szExe), m_root.string());
        // The directory keeps its closing backslash, so the INI path is a plain joining:
        // "\Windows\" gives "\Windows\Orlix.ini".
        ExpectLocation(run, c.szExe, c.szName, c.szDir, std::string(c.szDir) + "Orlix.ini");
    }
}

TEST_F(ProductLocationTest, ExecutableOutsideTheRootGivesEmptyResults)
{
    // With no directory to put in front, the INI file name stays a bare "Orlix.ini".
    ExpectLocation(Run(""), "", "", "", "Orlix.ini");
}

TEST_F(ProductLocationTest, SlashesSeparateTheNameButNotTheDirectory)
{
    // The directory is cut at backslashes only. "/apps/tools/demo.exe" has none, so the slash
    // serves for the name and the directory is empty; in "\apps/demo.exe" the leading backslash is
    // the separator, which leaves "apps/demo" as the name.
    const struct
    {
        const char* szModuleName;
        const char* szName;
        const char* szDir;
    } cases[] = {
        {"/apps/tools/demo.exe", "demo", ""},
        // A backslash anywhere decides the separator, also before a later slash.
        {"\\apps/demo.exe", "apps/demo", "\\"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szModuleName);
        // The single quotes keep the shell from eating the backslashes.
        const CProbeRun run = Run(std::string("--module-name '") + c.szModuleName + "'");
        ExpectLocation(run, c.szModuleName, c.szName, c.szDir, std::string(c.szDir) + "Orlix.ini");
    }
}

TEST_F(ProductLocationTest, TwoTemporaryNamesAreTwoNewEmptyFiles)
{
    const CProbeRun run = Run("--tmp 2");
    EXPECT_EQ(0, run.nStatus);
    ASSERT_EQ(2u, run.vTmp.size());
    EXPECT_NE(run.vTmp[0], run.vTmp[1]);
    for (const std::string& strName : run.vTmp)
    {
        SCOPED_TRACE(strName);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(0u, strName.rfind("\\Temp\\avc", 0));
        // 9 units of "\Temp\avc", 4 that vary and 4 of ".TMP" make 17.
        EXPECT_EQ(std::string("\\Temp\\avcXXXX.TMP").size(), strName.size());
        EXPECT_TRUE(std::filesystem::is_regular_file(Host(strName)));
        std::error_code ec;
        // On an error file_size returns the largest value, not 0, so a missing file fails here
        // too.
        EXPECT_EQ(0u, std::filesystem::file_size(Host(strName), ec));
    }
    EXPECT_EQ(2u, TempFiles().size());
}

TEST_F(ProductLocationTest, ProcessesAskingAtOnceNeverShareATemporaryName)
{
    constexpr int nProcesses = 16;
    constexpr int nCalls = 50;
    std::vector<FILE*> vPipes;
    // All probes are started before any output is read, so that they overlap. Each writes 50 lines
    // of 22 bytes, 1100 in all, which fits in a pipe, so none has to wait for its reader.
    for (int i = 0; i < nProcesses; ++i)
        vPipes.push_back(
            StartProbe(ORLIX_PRODUCT_PROBE, m_root.string(), "--tmp " + std::to_string(nCalls)));
    std::set<std::string> setNames;
    for (FILE* pPipe : vPipes)
    {
        const CProbeRun run = FinishProbe(pPipe);
        EXPECT_EQ(0, run.nStatus);
        EXPECT_EQ(static_cast<std::size_t>(nCalls), run.vTmp.size());
        for (const std::string& strName : run.vTmp)
        {
            EXPECT_FALSE(strName.empty());
            // The set spans all the processes, so insert also fails for a name that another
            // process was given.
            EXPECT_TRUE(setNames.insert(strName).second) << strName;
        }
    }
    EXPECT_EQ(static_cast<std::size_t>(nProcesses * nCalls), setNames.size());
    // 16 times 50 names must leave 800 files: each name has a file of its own on disk.
    EXPECT_EQ(static_cast<std::size_t>(nProcesses * nCalls), TempFiles().size());
}

TEST_F(ProductLocationTest, UnusableDeviceRootGivesEmptyResults)
{
    WriteFile("\\plain", "");
    MakeDir("\\locked");
    ASSERT_EQ(0, ::chmod(Host("\\locked").c_str(), 0));
    // Three ways to be unusable: a root that does not exist, one that is a plain file and, below,
    // a folder without any permissions.
    std::vector<std::string> vRoots = {Host("\\missing").string(), Host("\\plain").string()};
    if (::geteuid() != 0) // permissions do not hold back the superuser
        vRoots.push_back(Host("\\locked").string());
    for (const std::string& strRoot : vRoots)
    {
        SCOPED_TRACE(strRoot);
        ExpectLocation(RunProbe(ORLIX_PRODUCT_PROBE, strRoot), "", "", "", "Orlix.ini");
        const CProbeRun run = RunProbe(ORLIX_PRODUCT_PROBE, strRoot, "--tmp 1");
        EXPECT_EQ(0, run.nStatus);
        // Exactly one line with an empty name: the failure is reported as a value, and the probe
        // still exits with 0.
        EXPECT_EQ(std::vector<std::string>{""}, run.vTmp);
    }
    // Asking for a temporary name must not create the missing root on the way.
    EXPECT_FALSE(Exists("\\missing"));
    ::chmod(Host("\\locked").c_str(), 0700);
}
} // namespace
