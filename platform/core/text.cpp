#include "services.h"

int posix::_wcsicmp(const unsigned short*, const unsigned short*)
{
    return 0;
}

int posix::_wtoi(const unsigned short*)
{
    return 0;
}

int posix::MultiByteToWideChar(UINT, DWORD, const char*, int, unsigned short*, int)
{
    return 0;
}

int posix::WideCharToMultiByte(UINT, DWORD, const unsigned short*, int, char*, int, const char*,
                               BOOL*)
{
    return 0;
}
