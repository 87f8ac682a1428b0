#pragma once

// Runs a tool as its own process, with its arguments as they are (no shell), and keeps what it
// printed.

#include <string>
#include <vector>

struct CToolRun
{
    int nStatus = -1;        // the exit status; -1 when it died by a signal or did not start
    std::string strOut;      // standard output
    std::string strErr;      // standard error
    long nMaxResidentKb = 0; // the most memory it held at once
};

CToolRun RunTool(const std::string& strTool, const std::vector<std::string>& vArgs);

// The tools built beside the tests.
inline const std::string INI_TOOL = ORLIX_INI_TOOL;
inline const std::string PROFILE_TOOL = ORLIX_PROFILE_TOOL;
inline const std::string RUN_TOOL = ORLIX_RUN_TOOL;
