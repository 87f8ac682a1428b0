// The device profile's entry: main, as the device starts a program. It calls the program's
// WinMain with the command line (the arguments after the program's name) as one wide text, else
// its wmain (_tmain) with the arguments as 16-bit text, else runs its application object:
// InitInstance, Run when that gave TRUE, then ExitInstance, whose result is the exit status.
// Arguments are read as UTF-8, the host's form, and as Windows-1252 where they are not UTF-8.

#include "afxwin.h"

#include <new>
#include <vector>

// Defined by the program, or not at all: then the next way in is taken.
extern "C" int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) __attribute__((weak));
extern "C" int wmain(int, wchar_t**) __attribute__((weak));

namespace
{
CString WideArgument(const char* sz)
{
    std::vector<unsigned short> vUnits;
    if (nmsWide::FromUtf8(sz, vUnits))
        return CString(vUnits.data(), static_cast<int>(vUnits.size()));
    return CString(sz);
}

// Quoted where it holds a blank or a quote or is empty, so that the program can split it again.
CString CommandLineArgument(const CString& sArgument)
{
    if (!sArgument.IsEmpty() && sArgument.FindOneOf(L" \t\"") < 0)
        return sArgument;
    CString sQuoted(L'"');
    for (int i = 0; i < sArgument.GetLength(); ++i)
    {
        if (sArgument[i] == L'"')
            sQuoted += L'\\';
        sQuoted += sArgument[i];
    }
    return sQuoted + L'"';
}

// The module's handle, as GetModuleHandle(NULL) would give it: an address of the program.
char g_chModule;

// The arguments as the program's way in takes them: the command line for WinMain, else each one
// for wmain (a null after the last).
struct CArguments
{
    std::vector<CString> vTexts;
    CString sCommandLine;
    std::vector<wchar_t*> vArgv;
};

void TakeArguments(int argc, char* argv[], CArguments& arguments)
{
    for (int i = 0; i < argc; ++i)
        arguments.vTexts.push_back(WideArgument(argv[i]));
    if (WinMain)
    {
        for (int i = 1; i < argc; ++i)
        {
            if (i > 1)
                arguments.sCommandLine += L' ';
            arguments.sCommandLine +=
                CommandLineArgument(arguments.vTexts[static_cast<std::size_t>(i)]);
        }
        return;
    }
    for (CString& sArgument : arguments.vTexts)
        arguments.vArgv.push_back(sArgument.GetBuffer(0));
    arguments.vArgv.push_back(nullptr);
}
} // namespace

int main(int argc, char* argv[])
{
    CArguments arguments;
    // Only the entry's own work is caught: what the program throws is the program's.
    try
    {
        TakeArguments(argc, argv, arguments);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("OrlixService: no memory for the program's arguments\n", stderr);
        return 1;
    }
    if (WinMain)
        return WinMain(reinterpret_cast<HINSTANCE>(&g_chModule), nullptr,
                       arguments.sCommandLine.GetBuffer(0), SW_SHOW);
    if (wmain)
        return wmain(argc, arguments.vArgv.data());
    CWinApp* pApp = nmsDeviceApp::g_pProgramApp;
    if (!pApp)
    {
        std::fputs("OrlixService: the program has no WinMain, no wmain and no application object\n",
                   stderr);
        return 1;
    }
    if (pApp->InitInstance())
        (void)pApp->Run();
    return pApp->ExitInstance();
}
