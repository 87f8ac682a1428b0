#include "nmssystest.h"

void nmsSysTest::SetTick(DWORD)
{
}

void nmsSysTest::ClearTick()
{
}
