// The module frame, shown by loading and unloading a shared build of the library (its objects,
// linked as libOrlixService.so is, with the observer's C entry added) in a child process: what it
// builds at load, what it tears down at unload and in which order, and that a second load starts
// afresh. The test does not link the library: it loads the frame probe, which links it, and calls
// the probe's C functions; the probe's last dlclose unloads the library too.

#include "frameobserver.h"
#include "frameprobe.h"

#include "dllentry.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// What the child saw, in order; sent to the parent when it ends.
std::vector<std::string> g_vEvents;

void Note(const std::string& str)
{
    g_vEvents.push_back(str);
}

void Observe(const char* szEvent, int nEntry, const char* szObject)
{
    Note(std::string(szEvent) + " " + (szObject ? szObject : "entry " + std::to_string(nEntry)));
}

// Runs fn in a child process and returns what it noted, then "exit" and its exit status.
std::vector<std::string> InChild(const std::function<void()>& fn)
{
    int aFds[2];
    if (::pipe(aFds) != 0)
        return {"no pipe"};
    const int nStatus = RunInChild([&] {
        ::close(aFds[0]);
        g_vEvents.clear();
        fn();
        std::string strAll;
        for (const std::string& str : g_vEvents)
            strAll += str + '\n';
        const bool bSent =
            ::write(aFds[1], strAll.data(), strAll.size()) == static_cast<ssize_t>(strAll.size());
        return bSent ? 0 : 1;
    });
    ::close(aFds[1]);
    std::vector<std::string> vLines;
    std::string strLine;
    char ch;
    while (::read(aFds[0], &ch, 1) == 1)
    {
        if (ch != '\n')
            strLine += ch;
        else
            vLines.push_back(std::exchange(strLine, std::string()));
    }
    ::close(aFds[0]);
    vLines.push_back("exit " + std::to_string(nStatus));
    return vLines;
}

template <class TPfn> TPfn Lookup(void* hModule, const char* szSymbol)
{
    void* pSymbol = ::dlsym(hModule, szSymbol);
    if (!pSymbol)
        Note(std::string("missing ") + szSymbol);
    return reinterpret_cast<TPfn>(pSymbol);
}

// The address of one of the library's own symbols, while the probe holds the library; null, noted,
// when the library is not loaded.
void* LibrarySymbol(const char* szSymbol)
{
    void* hLibrary = ::dlopen(ORLIX_SERVICE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!hLibrary)
    {
        Note("library not loaded");
        return nullptr;
    }
    void* pSymbol = Lookup<void*>(hLibrary, szSymbol);
    ::dlclose(hLibrary); // the probe still holds it
    return pSymbol;
}

// Loads the probe, and with it the library, and installs the observer, which hears of the builds
// at once. The handle is the probe's.
void* Load()
{
    void* hProbe = ::dlopen(ORLIX_FRAME_PROBE, RTLD_NOW | RTLD_LOCAL);
    if (!hProbe)
    {
        Note(std::string("dlopen failed: ") + ::dlerror());
        return nullptr;
    }
    if (auto pfnSetObserver = reinterpret_cast<decltype(&nmsModuleTestSetObserver)>(
            LibrarySymbol("nmsModuleTestSetObserver")))
        pfnSetObserver(&Observe);
    return hProbe;
}

void Unload(void* hProbe)
{
    Note("unload");
    if (hProbe)
        ::dlclose(hProbe);
    if (void* hStill = ::dlopen(ORLIX_SERVICE_LIBRARY, RTLD_NOW | RTLD_NOLOAD))
    {
        Note("still loaded");
        ::dlclose(hStill);
    }
}

void CallGetLogFile(void* hProbe)
{
    Note("call GetLogFile");
    if (auto pfn = Lookup<decltype(&probe_get_log_file)>(hProbe, "probe_get_log_file"))
        pfn();
    Note("returned");
}

bool RecordLogLine(void* hProbe, const unsigned short* szLine)
{
    auto pfn = Lookup<decltype(&probe_record_log_line)>(hProbe, "probe_record_log_line");
    return pfn && pfn(szLine) == 1;
}

void SetIniFileName(void* hProbe, const unsigned short* szFileName)
{
    if (auto pfn = Lookup<decltype(&probe_set_ini_file_name)>(hProbe, "probe_set_ini_file_name"))
        pfn(szFileName);
}

// The value of key k in section S of the product INI file, read through a CIniFile2.
std::string ReadProductSetting(void* hProbe)
{
    auto pfn = Lookup<decltype(&probe_ini2_get_string)>(hProbe, "probe_ini2_get_string");
    if (!pfn)
        return "";
    unsigned short szValue[32] = {};
    pfn(u"S"_w, u"k"_w, u"none"_w, szValue, 31);
    return Utf8(szValue);
}

const std::vector<std::string> kBuilds = {
    "build statistics registry",        "build thread registry",    "build registry lock",
    "build CKYIniFile::m_sIniFileName", "build application object",
};
const std::vector<std::string> kTeardowns = {
    "teardown application object", "teardown CKYIniFile::m_sIniFileName", "teardown registry lock",
    "teardown thread registry",    "teardown statistics registry",
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> lst)
{
    std::vector<std::string> v;
    for (const auto& vPart : lst)
        v.insert(v.end(), vPart.begin(), vPart.end());
    return v;
}

using ModuleFrameTest = DeviceRootTest;

// Any file service the library calls during the child's run is noted.
HANDLE NoteOpen(LPCWSTR szName, DWORD dwAccess, DWORD dwShare, void* pSecurity, DWORD dwDisposition,
                DWORD dwFlags, HANDLE hTemplate)
{
    Note("open " + Utf8(szName));
    return nmsDefault::CreateFileW(szName, dwAccess, dwShare, pSecurity, dwDisposition, dwFlags,
                                   hTemplate);
}

DWORD NoteAttributes(LPCWSTR szName)
{
    Note("attributes " + Utf8(szName));
    return nmsDefault::GetFileAttributesW(szName);
}

TEST_F(ModuleFrameTest, UnloadTearsDownTheLoadTimeObjectsInReverseAndLooksAtNoFile)
{
    WriteFile("\\Halvoren_Log", ""); // logging would be on, had the log been built
    const auto vEvents = InChild([] {
        nmsSysTest::CServiceOverride open(&CServices::pfnCreateFile, &NoteOpen);
        nmsSysTest::CServiceOverride attributes(&CServices::pfnGetFileAttributes, &NoteAttributes);
        Unload(Load());
    });
    EXPECT_EQ(Join({kBuilds, {"unload"}, kTeardowns, {"exit 0"}}), vEvents);
}

HMODULE g_hThreadCallsOff = nullptr;

TEST_F(ModuleFrameTest, LoadSwitchesThreadNotificationsOffForTheLibrary)
{
    const auto vEvents = InChild([] {
        nmsSysTest::CServiceOverride off(
            &CServices::pfnDisableThreadLibraryCalls, [](HMODULE hModule) {
                Note("thread notifications off");
                g_hThreadCallsOff = hModule;
                // An observer installed now hears of the builds
                // done so far: all five.
                if (auto pfnSetObserver = reinterpret_cast<decltype(&nmsModuleTestSetObserver)>(
                        LibrarySymbol("nmsModuleTestSetObserver")))
                    pfnSetObserver(&Observe);
                return TRUE;
            });
        void* hProbe = Load();
        const HMODULE hOwn = GetModuleHandleOfAddress(LibrarySymbol("nmsModuleTestSetObserver"));
        Note(hOwn && hOwn == g_hThreadCallsOff ? "for the library" : "for another module");
        Unload(hProbe);
    });
    EXPECT_EQ(Join({{"thread notifications off"},
                    kBuilds,
                    kBuilds,
                    {"for the library", "unload"},
                    kTeardowns,
                    {"exit 0"}}),
              vEvents);
}

TEST_F(ModuleFrameTest, LogFileObjectIsTornDownFirst)
{
    const auto vEvents = InChild([] {
        void* hProbe = Load();
        CallGetLogFile(hProbe);
        CallGetLogFile(hProbe); // the object exists: nothing more is registered
        Unload(hProbe);
    });
    EXPECT_EQ(Join({kBuilds,
                    {"call GetLogFile", "register entry 6", "returned", "call GetLogFile",
                     "returned", "unload", "teardown entry 6"},
                    kTeardowns,
                    {"exit 0"}}),
              vEvents);
}

TEST_F(ModuleFrameTest, UnloadClosesTheLogFile)
{
    WriteFile("\\Halvoren_Log", "");
    // The log holds its file against other writers until its object is torn down.
    const auto vEvents = InChild([] {
        auto TryWrite = [] {
            HANDLE hFile = CreateFileW(u"\\Halvoren.log"_w, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
            Note(hFile == INVALID_HANDLE_VALUE ? "log file held" : "log file free");
            if (hFile != INVALID_HANDLE_VALUE)
                (void)CloseHandle(hFile);
        };
        void* hProbe = Load();
        Note(RecordLogLine(hProbe, u"line"_w) ? "recorded" : "not recorded");
        TryWrite();
        Unload(hProbe);
        TryWrite();
    });
    EXPECT_EQ(Join({kBuilds,
                    {"register entry 6", "recorded", "log file held", "unload", "teardown entry 6"},
                    kTeardowns,
                    {"log file free", "exit 0"}}),
              vEvents);
}

TEST_F(ModuleFrameTest, DlcloseTearsDownAlsoWhileAnotherThreadRuns)
{
    // Only the unload at exit leaves the objects to running threads: after dlclose nothing of the
    // library is left for them to use.
    WriteFile("\\Halvoren_Log", "");
    const auto vEvents = InChild([] {
        std::promise<void> release;
        std::thread other([future = release.get_future()] { future.wait(); });
        void* hProbe = Load();
        Note(RecordLogLine(hProbe, u"line"_w) ? "recorded" : "not recorded");
        Unload(hProbe);
        release.set_value();
        other.join();
    });
    EXPECT_EQ(Join({kBuilds,
                    {"register entry 6", "recorded", "unload", "teardown entry 6"},
                    kTeardowns,
                    {"exit 0"}}),
              vEvents);
}

TEST_F(ModuleFrameTest, ExitWhileAWorkerStillLogsKeepsTheLogAndEndsCleanly)
{
    // Linux runs the library's unload at exit while the worker still runs: the worker must find
    // live objects, and a late line must neither crash nor empty the log.
    WriteFile("\\Halvoren_Log", "");
    const std::string strCommand =
        "ORLIX_DEVICE_ROOT='" + m_root.string() + "' '" ORLIX_EXIT_PROBE "' 200";
    for (int nRun = 0; nRun < 10; ++nRun)
    {
        SCOPED_TRACE(nRun);
        EXPECT_EQ(0, std::system(strCommand.c_str()));
        const std::string strLog = ReadFile("\\Halvoren.log");
        EXPECT_LE(200, std::count(strLog.begin(), strLog.end(), '\n'));
    }
}

TEST_F(ModuleFrameTest, ReloadStartsFromFreshObjects)
{
    WriteFile("\\Orlix.ini", "[S]\r\nk=product\r\n");
    WriteFile("\\set.ini", "[S]\r\nk=set\r\n");
    const auto vEvents = InChild([] {
        void* hProbe = Load();
        SetIniFileName(hProbe, u"\\set.ini"_w);
        Note("k=" + ReadProductSetting(hProbe));
        CallGetLogFile(hProbe);
        Unload(hProbe);
        hProbe = Load();
        Note("k=" + ReadProductSetting(hProbe));
        Unload(hProbe);
    });
    EXPECT_EQ(Join({kBuilds,
                    {"k=set", "call GetLogFile", "register entry 6", "returned", "unload",
                     "teardown entry 6"},
                    kTeardowns,
                    kBuilds,
                    {"k=product", "unload"},
                    kTeardowns,
                    {"exit 0"}}),
              vEvents);
}

TEST_F(ModuleFrameTest, ObjectWhoseRegistrationFailsIsNeverTornDown)
{
    // The list's first block is the first byte buffer of the load; room for a fifth entry the
    // second. A failed growth keeps the four entries registered before it, in order.
    const struct
    {
        unsigned int nFailingAlloc;
        const char* szLost;
    } cases[] = {{1, "teardown statistics registry"}, {2, "teardown application object"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szLost);
        const auto vEvents = InChild([&] {
            nmsSysTest::CFault fault(nmsSysTest::EService::LocalAlloc, c.nFailingAlloc);
            Unload(Load());
        });
        std::vector<std::string> vTeardowns;
        for (const std::string& str : kTeardowns)
            if (str != c.szLost)
                vTeardowns.push_back(str);
        EXPECT_EQ(Join({kBuilds, {"unload"}, vTeardowns, {"exit 0"}}), vEvents);
    }
}
} // namespace
