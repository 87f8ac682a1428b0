// A device tool that prints each argument it gets, with its length in 16-bit units, and exits with
// their count.

#include <tchar.h>
#include <windows.h>

int _tmain(int argc, TCHAR* argv[])
{
    for (int i = 1; i < argc; ++i)
        _tprintf(_T("[%s] %d\n"), argv[i], (int)_tcslen(argv[i]));
    return argc - 1;
}
