// Sleeping, and what the device shows its user or its debugger: here standard error.
#include "services.h"
#include "utf8.h"
#include "widestr.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
// One line of UTF-8; control characters become '?', so that a text stays on its line.
std::string OneLine(const unsigned short* sz)
{
    std::basic_string<unsigned short> units;
    for (; sz && *sz; ++sz)
        units += *sz < 0x20 || *sz == 0x7F ? static_cast<unsigned short>('?') : *sz;
    std::string str;
    (void)nmsWide::ToUtf8(units.data(), units.size(), str, nmsWide::EUnpaired::Replace);
    return str;
}

// The whole text in one write, so that lines of several threads do not mix.
void PutError(const std::string& str)
{
    std::fwrite(str.data(), 1, str.size(), stderr);
    std::fflush(stderr);
}
} // namespace

void nmsDefault::Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
    {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void nmsDefault::OutputDebugStringW(LPCWSTR szOutputString)
{
    if (!szOutputString)
        return;
    // The debugger's text keeps its own line ends.
    std::basic_string<unsigned short> units(szOutputString, nmsWide::Length(szOutputString));
    std::string str;
    (void)nmsWide::ToUtf8(units.data(), units.size(), str, nmsWide::EUnpaired::Replace);
    PutError(str);
}

int nmsDefault::MessageBoxW(HWND, LPCWSTR szText, LPCWSTR szCaption, UINT uType)
{
    PutError((szCaption ? OneLine(szCaption) : std::string("Error")) + ": " + OneLine(szText) +
             "\n");
    switch (uType & 0x0F)
    {
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}
