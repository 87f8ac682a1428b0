// A test of a user's own, steering the platform through the installed hooks: its device root comes
// from the command line, the tick is fixed, and the log's line carries the fixed local time.
// Exits with 0 when everything answered as it should.

#include "OrlixService.h"
#include "orlix/nmssystest.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int nArgs, char** aszArgs)
{
    if (nArgs != 2)
        return 2;
    nmsSysTest::SetDeviceRoot(aszArgs[1]);
    nmsSysTest::CFixedTick tick(0xFFFFFFF0u);
    nmsSysTest::CFixedLocalTime time(2024, 5, 6, 7, 8, 9);
    const bool bTick = GetTickCount() == 0xFFFFFFF0u;

    Ky::CFile marker;
    const bool bMarker = marker.Open(u"\\Halvoren_Log"_w, false, true) && marker.Close();
    const bool bRecorded = GetLogFile().Record(CString(u"user test"_w));

    std::ifstream log(nmsSysTest::HostPath(u"\\Halvoren.log"_w), std::ios::binary);
    std::string strLine;
    std::getline(log, strLine);
    const bool bLine = strLine == "6.05.2024 7:08:09\tuser test\r";
    std::printf("tick %s, marker %s, record %s, line '%s'\n", bTick ? "ok" : "FAIL",
                bMarker ? "ok" : "FAIL", bRecorded ? "ok" : "FAIL", strLine.c_str());
    return bTick && bMarker && bRecorded && bLine ? 0 : 1;
}
