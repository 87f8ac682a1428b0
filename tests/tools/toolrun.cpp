/*
 * Gives the child an empty standard input and sends its two output streams to files in a fresh
 * temporary directory, which are read back once it has ended and then removed. Files take any
 * amount of output while the parent only waits; a pipe nobody drains would fill and block both.
 */
#include "toolrun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace
{
std::string Slurp(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace

CToolRun RunTool(const std::string& strTool, const std::vector<std::string>& vArgs)
{
    CToolRun run;
    std::string strDir = (std::filesystem::temp_directory_path() / "orlix-run-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in strDir itself, so the paths below must be
    // built after it.
    if (!::mkdtemp(strDir.data()))
        return run;
    const std::string strOut = strDir + "/out", strErr = strDir + "/err";

    std::vector<char*> vArgv;
    // The array borrows the callers' strings, which outlive the spawn; argv[0] is the tool's path.
    vArgv.push_back(const_cast<char*>(strTool.c_str()));
    for (const std::string& str : vArgs)
        vArgv.push_back(const_cast<char*>(str.c_str()));
    vArgv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    std::fflush(nullptr);
    const int nError = posix_spawn(&pid, strTool.c_str(), &actions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError == 0)
    {
        int nStatus = 0;
        rusage usage{};
        // Repeated because a signal can interrupt the wait; wait4 reports the usage of this child
        // alone, with ru_maxrss in kilobytes on Linux.
        while (::wait4(pid, &nStatus, 0, &usage) < 0)
        {
        }
        run.nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        run.nMaxResidentKb = usage.ru_maxrss;
        run.strOut = Slurp(strOut);
        run.strErr = Slurp(strErr);
    }
    std::filesystem::remove_all(strDir);
    return run;
}
