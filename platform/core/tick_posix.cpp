#include "services.h"

DWORD posix::GetTickCount()
{
    return 0;
}
