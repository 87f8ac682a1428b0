// A program of the product whose worker thread still times and logs when main returns, so the
// library is unloaded at exit while that thread runs. The argument is how many lines the worker
// records before main returns.

#include "OrlixService.h"

#include <atomic>
#include <cstdlib>
#include <thread>

int main(int nArgs, char** aszArgs)
{
    const int nLines = nArgs == 2 ? std::atoi(aszArgs[1]) : 100;
    static std::atomic<int> s_nRecorded{0};
    std::thread([] {
        for (;;)
        {
            CDebugTimer timer(u"busy"_w, false, true, true);
            (void)GetLogFile().Record(CString(u"busy"_w));
            ++s_nRecorded;
        }
    }).detach();
    while (s_nRecorded < nLines)
        std::this_thread::yield();
    return 0;
}
