// A device program with no WinMain, no wmain and no application object: the entry says so and
// fails, rather than run the library's own application object as if it were the program's.

#include <windows.h>

#include "OrlixService.h"

int Unused()
{
    return 0;
}
