// Host side: one of the only files that call the OS (POSIX, Linux), all named *_posix.cpp.
#include "dllentry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

HMODULE GetModuleHandleOfAddress(const void* pAddress)
{
    Dl_info info{};
    if (!pAddress || ::dladdr(pAddress, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

namespace
{
// The thread count of /proc/self/stat (its 20th field, the 18th after the command's closing
// parenthesis); 0 when it cannot be read.
long ThreadCount()
{
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char szStat[1024];
    const ssize_t nRead = ::read(fd, szStat, sizeof szStat - 1);
    ::close(fd);
    if (nRead <= 0)
        return 0;
    szStat[nRead] = '\0';
    const char* p = std::strrchr(szStat, ')');
    for (int nField = 2; p && nField < 20; ++nField)
        p = std::strchr(p + 1, ' ');
    return p ? std::strtol(p + 1, nullptr, 10) : 0;
}

constinit char s_cOthersRunning = 0; // an address to hand out as the non-null word
} // namespace

void* DetachReservedWord()
{
    return ThreadCount() > 1 ? &s_cOthersRunning : nullptr;
}
