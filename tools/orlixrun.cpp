// orlix-run: runs a program of the product as it runs on the device, below a device root prepared
// for it, and passes its exit status on.

#include "deviceroot.h"
#include "profilereport.h"
#include "toolsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using nmsTools::CUsageError;
using nmsTools::ShownName;

constexpr int kExitNotPrepared = 1;  // the root cannot be prepared
constexpr int kExitNotStarted = 127; // the program cannot be started, as a shell says it
constexpr const char* kRootSetting = "ORLIX_DEVICE_ROOT";

const char USAGE[] = R"(Usage: orlix-run [--root DIR] [--log] [--ini FILE] PROGRAM.exe [ARGS...]
       orlix-run --help | --version

Runs PROGRAM.exe with ARGS as a program of the product runs on the device: below a device root,
DIR, which gets the product folder \Orlix\ with a copy of the program in it (and Orlix.ini beside
it, a copy of FILE, with --ini; without it an Orlix.ini already there stays) and, with --log, the
log's marker file \Halvoren_Log, so that the program's log lines reach \Halvoren.log. Without
--root the root is a new folder in the temporary folder, removed after the run. Nothing is
written outside the root. While the program runs the root is locked: a second orlix-run or demo
on it stops at once.

With --log, after the program has ended: the log it left, line by line, and the table of its
timers' statistics as orlix-profile shows it.

Exit status: the program's own (128 + N when signal N ended it), 1 when the root cannot be
prepared, 127 when the program cannot be started, 2 for a wrong command line, a PROGRAM that is
no file or an unreadable FILE.
)";

struct COptions
{
    bool bLog = false;
    std::optional<std::string> strRoot, strIni;
    std::string strProgram;
    std::vector<std::string> vArgs; // the program's own
};

COptions ParseOptions(int argc, char** argv)
{
    const nmsTools::CCommandLine line(argc, argv, {"--log"}, {"--root", "--ini"}, true);
    COptions options;
    options.bLog = line.Has("--log");
    options.strRoot = line.Value("--root");
    options.strIni = line.Value("--ini");
    if (line.m_vOperands.empty())
        throw CUsageError{"give the PROGRAM to run"};
    options.strProgram = line.m_vOperands[0];
    options.vArgs.assign(line.m_vOperands.begin() + 1, line.m_vOperands.end());
    if (options.strRoot && options.strRoot->empty())
        throw CUsageError{"--root needs a folder"};
    return options;
}

std::string ReadIni(const std::string& strFile)
{
    std::error_code ec;
    if (!fs::is_regular_file(strFile, ec))
        throw CUsageError{ShownName(strFile) + ": not a regular file"};
    std::ifstream in(strFile, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in && !in.eof())
        throw CUsageError{ShownName(strFile) + ": could not be read"};
    return out.str();
}

// The environment of the program: this one's, with the device root set.
std::vector<std::string> Environment(const std::string& strRoot)
{
    std::vector<std::string> vEnv;
    const std::string strPrefix = std::string(kRootSetting) + "=";
    for (char** p = environ; *p; ++p)
        if (!std::string_view(*p).starts_with(strPrefix))
            vEnv.emplace_back(*p);
    vEnv.push_back(strPrefix + strRoot);
    return vEnv;
}

std::vector<char*> Pointers(std::vector<std::string>& v)
{
    std::vector<char*> vp;
    vp.reserve(v.size() + 1);
    for (std::string& str : v)
        vp.push_back(str.data());
    vp.push_back(nullptr);
    return vp;
}

// Runs the copy and waits for it; its exit status as orlix-run's.
int Run(const nmsDeviceRoot::CRoot& root, const COptions& options)
{
    std::vector<std::string> vArgs{root.Program()};
    vArgs.insert(vArgs.end(), options.vArgs.begin(), options.vArgs.end());
    std::vector<std::string> vEnv = Environment(root.Path());
    std::vector<char*> vpArgs = Pointers(vArgs), vpEnv = Pointers(vEnv);
    std::cout.flush();
    pid_t pid = 0;
    const int nError =
        ::posix_spawn(&pid, vArgs[0].c_str(), nullptr, nullptr, vpArgs.data(), vpEnv.data());
    if (nError != 0)
    {
        std::cerr << "orlix-run: cannot start " << ShownName(vArgs[0]) << ": "
                  << std::generic_category().message(nError) << "\n";
        return kExitNotStarted;
    }
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFSIGNALED(nStatus))
    {
        std::cerr << "orlix-run: " << ShownName(options.strProgram) << " was ended by signal "
                  << WTERMSIG(nStatus) << "\n";
        return 128 + WTERMSIG(nStatus);
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : kExitNotStarted;
}

// The log the program left and its timers, read only when the log is a plain file of the root.
void PrintLog(const nmsDeviceRoot::CRoot& root)
{
    const std::string strLog = (fs::path(root.Path()) / "Halvoren.log").string();
    struct stat st
    {
    };
    if (::lstat(strLog.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        std::cout << "no log \\Halvoren.log\n";
        return;
    }
    std::cout << "log \\Halvoren.log:\n";
    std::ifstream in(strLog, std::ios::binary);
    std::string strLine;
    while (std::getline(in, strLine))
    {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        std::cout << "  " << nmsTools::ShownLogLine(strLine) << "\n";
    }
    const nmsProfile::CProfile profile = nmsProfile::ReadLog(strLog, std::nullopt, std::string());
    if (profile.vRows.empty())
    {
        std::cout << "no timer statistics in the log\n";
        return;
    }
    std::cout << "timers of the log (times in ms):\n";
    nmsProfile::PrintTable(profile.vRows, std::cout);
}

// A new folder in the temporary folder, for a run without --root.
std::string TemporaryRoot()
{
    std::error_code ec;
    std::string strDir = (fs::temp_directory_path(ec) / "orlix-run-XXXXXX").string();
    if (ec || !::mkdtemp(strDir.data()))
        return std::string();
    return strDir;
}

int RunProgram(const COptions& options)
{
    nmsDeviceRoot::CLayout layout;
    layout.strProgram = options.strProgram;
    layout.strProgramName = fs::path(options.strProgram).filename().string();
    if (layout.strProgramName.empty() || layout.strProgramName == "." ||
        layout.strProgramName == "..")
        throw CUsageError{ShownName(options.strProgram) + ": not a program's file name"};
    std::error_code ec;
    if (!fs::is_regular_file(options.strProgram, ec))
        throw CUsageError{ShownName(options.strProgram) + ": no such program file"};
    if (options.strIni)
        layout.strIni = ReadIni(*options.strIni);
    layout.bLogMarker = options.bLog;

    const bool bTemporary = !options.strRoot;
    const std::string strRoot = bTemporary ? TemporaryRoot() : *options.strRoot;
    if (strRoot.empty())
    {
        std::cerr << "orlix-run: cannot make a device root in the temporary folder\n";
        return kExitNotPrepared;
    }
    int nStatus = kExitNotPrepared;
    {
        std::string strWhy;
        bool bInUse = false;
        const std::optional<nmsDeviceRoot::CRoot> root =
            nmsDeviceRoot::CRoot::Prepare(strRoot, layout, strWhy, bInUse);
        if (!root)
            std::cerr << "orlix-run: cannot prepare the device root " << ShownName(strRoot) << ": "
                      << strWhy << "\n";
        else
        {
            nStatus = Run(*root, options);
            if (options.bLog)
                try
                {
                    PrintLog(*root);
                }
                catch (const CUsageError& error) // the program's status still goes through
                {
                    std::cerr << "orlix-run: " << error.strText << "\n";
                }
        }
    }
    if (bTemporary)
    {
        fs::remove_all(strRoot, ec); // what is left of a temporary folder is the system's to clean
    }
    return nStatus;
}
} // namespace

int main(int argc, char** argv)
{
    return nmsTools::Main("orlix-run", USAGE, [&] { return RunProgram(ParseOptions(argc, argv)); });
}
