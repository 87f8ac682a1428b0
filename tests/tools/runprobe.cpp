// A program of the product for orlix-run's tests: "STATUS [ARGS...]". It prints where it lives,
// each argument in brackets and the Value of [Probe] in its Orlix.ini, makes \made.txt, tries to
// write above its root, logs a line and a timer's statistics, and exits with STATUS.

#include "OrlixService.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr auto kProbeTimer = u"probe timer"_w;

void Make(const CString& sPath)
{
    const HANDLE h = CreateFileW(sPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        (void)CloseHandle(h); // an empty file: nothing to flush
}
} // namespace

int main(int nArgs, char** aszArgs)
{
    if (nArgs < 2)
        return 99;
    std::printf("product %s\n", kaluGetProductFileName().ToAnsi().c_str());
    for (int i = 2; i < nArgs; ++i)
        std::printf("[%s]\n", aszArgs[i]);
    CKYIniFile ini;
    std::printf("value %s\n", ini.GetString(u"Probe"_w, u"Value"_w, u"none"_w).ToAnsi().c_str());
    Make(u"\\made.txt"_w);
    Make(u"\\..\\above.txt"_w);
    (void)GetLogFile().Record(u"probe was here"_w);
    {
        CDebugTimer timer(kProbeTimer, false, true, true);
    }
    std::fflush(stdout);
    return std::atoi(aszArgs[1]);
}
