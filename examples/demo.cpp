// The library at its main job, as a program of the product uses it: it reads its settings from the
// product INI file, runs worker threads whose steps are timed, marks its phases in the log with
// log writers and timers, stops the workers, and shows the timer report and the log it left.
//
// Usage: demo [--root DIR]
// DIR (by default demo-root in the build folder; a relative one is taken from the current folder)
// is made when missing and gets the product folder \Orlix\ with a copy of this program and
// Orlix.ini (the sample built into the program, written only when missing, so that edits stay),
// and the log's marker file \Halvoren_Log. The copy then runs with DIR as its device root, as the
// product runs on the device, and holds the root locked until it ends: a second demo on it stops
// at once. Nothing is written outside DIR. Settings out of range are clamped, each with a line
// that says so; an Orlix.ini with a line that is no setting gives the built-in defaults, with a
// line that names it. Text from Orlix.ini is shown as the tools show it, control characters
// escaped. Exit status 0 after a full run, 1 when the root cannot be prepared, is in use or the
// run fails, 2 for a wrong command line or the product part started without a device root.

#include "OrlixService.h"
#include "deviceroot.h"
#include "toolsupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern const unsigned char g_aSampleIni[];
extern const unsigned long g_nSampleIni;

namespace
{
namespace fs = std::filesystem;

// How the program started by the user starts its copy below the root.
constexpr const char* kInRoot = "--in-root";
constexpr int kWorkMs = 5; // the work of one step
constexpr auto kFinishWithin = std::chrono::seconds(60);

// Timer titles: the statistics are kept per title address, so each title is one static text.
constexpr auto kReadSettings = u"read settings"_w;
constexpr auto kRunWorkers = u"run workers"_w;
constexpr auto kWorkStep = u"work step"_w;

struct CSettings
{
    CString sName;
    int nWorkers;
    int nSteps;
    int nPeriod; // ms of rest between two steps
};

struct CRange
{
    const char* szKey;
    int nMin;
    int nMax;
    int nDefault;
};
constexpr CRange kWorkers{"Workers", 1, 8, 3};
constexpr CRange kSteps{"Steps", 1, 50, 4};
constexpr CRange kPeriod{"StepPeriod", 0, 1000, 20};

int Refuse(const std::string& strWhy, int nStatus)
{
    std::fprintf(stderr, "demo: %s\n", strWhy.c_str());
    return nStatus;
}

// Says why the run stops; false, for a step that failed.
bool Stopped(const std::string& strWhy)
{
    (void)Refuse(strWhy, 1); // the run's status is the caller's
    return false;
}

// The device root the copy was started in; empty when there is none (unset, relative, or the
// host's "/" itself).
std::string DeviceRoot()
{
    const char* szRoot = std::getenv("ORLIX_DEVICE_ROOT"); // NOLINT(concurrency-mt-unsafe)
    if (!szRoot || szRoot[0] != '/')
        return std::string();
    const fs::path root = fs::path(szRoot).lexically_normal();
    return root == "/" ? std::string() : std::string(szRoot);
}

// Prepares the root and runs the copy there in place of this process; the copy holds the root's
// lock until it ends, so a second demo on the root stops at once.
int Launch(const std::string& strRootGiven)
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Refuse("cannot tell where this program is: " + ec.message(), 1);
    nmsDeviceRoot::CLayout layout;
    layout.strProgram = self.string();
    layout.strProgramName = "demo";
    layout.strIni.emplace(reinterpret_cast<const char*>(g_aSampleIni), g_nSampleIni);
    layout.bIniOnlyWhenMissing = true; // edits stay
    layout.bLogMarker = true;
    std::string strWhy;
    bool bInUse = false;
    const std::optional<nmsDeviceRoot::CRoot> root =
        nmsDeviceRoot::CRoot::Prepare(strRootGiven, layout, strWhy, bInUse);
    if (!root && bInUse)
        return Refuse("the device root " + strRootGiven + " is in use by another run", 1);
    if (!root)
        return Refuse("cannot prepare the device root " + strRootGiven + ": " + strWhy, 1);
    std::printf("device root: %s\n", root->Path().c_str());
    std::fflush(stdout); // exec drops what is buffered
    const std::string strCopy = root->Program();
    if (::setenv("ORLIX_DEVICE_ROOT", root->Path().c_str(), 1) != 0 || !root->KeepLockAcrossExec())
        return Refuse("cannot hand the device root to " + strCopy, 1);
    char* aszArgs[] = {const_cast<char*>(strCopy.c_str()), const_cast<char*>(kInRoot), nullptr};
    ::execv(strCopy.c_str(), aszArgs);
    return Refuse("cannot start " + strCopy + ": " + std::strerror(errno), 1);
}

int Clamped(CIniFile& ini, const CRange& range)
{
    const CString sKey(range.szKey);
    const int n = ini.GetInt(u"Demo"_w, sKey, range.nDefault);
    if (n >= range.nMin && n <= range.nMax)
        return n;
    const int nUsed = n < range.nMin ? range.nMin : range.nMax;
    // As written: the number read stops at the largest int, the text does not.
    std::printf("%s = %s is outside %d..%d: using %d\n", range.szKey,
                nmsTools::Shown(ini.GetString(u"Demo"_w, sKey, CString())).c_str(), range.nMin,
                range.nMax, nUsed);
    return nUsed;
}

// The bytes of a device file, read through the core services as the library reads it; none when
// it cannot be opened. dwShareMode is what the reader lets other handles of the file do.
std::optional<std::string> ReadDeviceFile(const unsigned short* szFileName, DWORD dwShareMode)
{
    const HANDLE hFile = CreateFileW(szFileName, GENERIC_READ, dwShareMode, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string strBytes;
    char aBuffer[4096];
    DWORD dwRead = 0;
    while (ReadFile(hFile, aBuffer, sizeof(aBuffer), &dwRead, nullptr) && dwRead > 0)
        strBytes.append(aBuffer, dwRead);
    (void)CloseHandle(hFile); // nothing was written through it
    return strBytes;
}

// The line an editor shows the byte at nOffset on: a line feed, or a carriage return without one,
// ends an editor's line.
std::size_t EditorLine(std::string_view str, std::size_t nOffset)
{
    std::size_t nLine = 1;
    for (std::size_t i = 0; i < nOffset; ++i)
        nLine += str[i] == '\n' || (str[i] == '\r' && (i + 1 == str.size() || str[i + 1] != '\n'));
    return nLine;
}

// Says which line of Orlix.ini failed and why. The library tells only that a line did; the lines
// are split as it splits them: a carriage return ends one and takes the byte after it along, a
// zero byte ends the text.
void TellFailedLine(const std::string& strBytes)
{
    const std::string_view str = std::string_view(strBytes).substr(0, strBytes.find('\0'));
    bool bHeaderSeen = false;
    for (std::size_t nStart = 0; nStart <= str.size();)
    {
        const std::size_t nEnd = std::min(str.find('\r', nStart), str.size());
        const std::string_view strLine = str.substr(nStart, nEnd - nStart);
        const std::size_t nFirst = strLine.find_first_not_of(" \t");
        const bool bBlank = nFirst == std::string_view::npos;
        const bool bHeader =
            !bBlank && strLine[nFirst] == '[' && strLine[strLine.find_last_not_of(" \t")] == ']';
        bHeaderSeen = bHeaderSeen || bHeader;
        if (!bBlank && !bHeader && (strLine.find('=') == std::string_view::npos || !bHeaderSeen))
        {
            std::printf("Orlix.ini line %zu (\"%s\") is neither [Section] nor Key = Value below a "
                        "[Section]%s\n",
                        EditorLine(str, nStart), nmsTools::ShownAnsi(strLine, 60).c_str(),
                        strLine.find('\n') == std::string_view::npos
                            ? ""
                            : ": its lines end in line feeds without carriage returns, and a line "
                              "feed alone ends no line");
            return;
        }
        nStart = nEnd + 2; // the carriage return and the byte after it
    }
}

// str between single quotes, as a shell takes it back whole.
std::string ShellQuoted(const std::string& str)
{
    std::string strQuoted = "'";
    for (const char c : str)
        if (c == '\'')
            strQuoted += "'\\''";
        else
            strQuoted += c;
    strQuoted += '\'';
    return strQuoted;
}

CSettings ReadSettings()
{
    CSettings defaults{u"Orlix demo"_w, kWorkers.nDefault, kSteps.nDefault, kPeriod.nDefault};
    // The product INI file does not tell of lines it could not take; a plain reader does.
    CIniFile check;
    if (!check.Init(kaluGetProductIniFileName()))
    {
        TellFailedLine(ReadDeviceFile(kaluGetProductIniFileName(), FILE_SHARE_READ).value_or(""));
        // Quoted for the shell, so that the line can be pasted as it stands.
        std::printf("%s --device --root %s %s shows each line as the library reads it; "
                    "using the built-in defaults\n",
                    ShellQuoted(ORLIX_DEMO_INI_TOOL).c_str(),
                    ShellQuoted(nmsTools::ShownName(DeviceRoot())).c_str(),
                    ShellQuoted(nmsTools::Shown(kaluGetProductIniFileName())).c_str());
        return defaults;
    }
    CKYIniFile ini;
    return {ini.GetString(u"Demo"_w, u"Name"_w, defaults.sName), Clamped(ini, kWorkers),
            Clamped(ini, kSteps), Clamped(ini, kPeriod)};
}

// Which workers have done all their steps.
class CFinished
{
  public:
    explicit CFinished(int nWorkers) : m_vbDone(static_cast<std::size_t>(nWorkers), false)
    {
    }
    void Set(int nWorker)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vbDone[static_cast<std::size_t>(nWorker)] = true;
        }
        m_cv.notify_all();
    }
    // True once every worker from nFirst on has finished; false after kFinishWithin.
    bool WaitFrom(int nFirst)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kFinishWithin, [&] {
            for (std::size_t i = static_cast<std::size_t>(nFirst); i < m_vbDone.size(); ++i)
                if (!m_vbDone[i])
                    return false;
            return true;
        });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<bool> m_vbDone; // guarded by m_mutex
};

// Does its steps, each timed and logged, then holds until it is stopped.
class CWorker final : public CThread
{
  public:
    CWorker(int nIndex, int nSteps, CFinished& finished)
        : m_nIndex(nIndex), m_nSteps(nSteps), m_finished(finished)
    {
    }
    ~CWorker()
    {
        Done();
    }

  protected:
    void OnWork() override
    {
        // A worker continued after its last step holds again at once.
        if (m_nDone < m_nSteps)
        {
            {
                CDebugTimer timer(kWorkStep, false, true, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(kWorkMs));
            }
            ++m_nDone;
            CString sLine;
            sLine.Format(u"worker %d: step %d of %d"_w, m_nIndex + 1, m_nDone, m_nSteps);
            (void)GetLogFile().Record(sLine); // a failed write is reported by the log itself
            if (m_nDone < m_nSteps)
                return;
            m_finished.Set(m_nIndex);
        }
        Pause();
    }

  private:
    const int m_nIndex;
    const int m_nSteps;
    int m_nDone = 0; // only the worker's own steps touch it
    CFinished& m_finished;
};

bool RunWorkers(const CSettings& settings)
{
    CFinished finished(settings.nWorkers);
    std::vector<std::unique_ptr<CWorker>> vWorkers;
    for (int i = 0; i < settings.nWorkers; ++i)
    {
        vWorkers.push_back(std::make_unique<CWorker>(i, settings.nSteps, finished));
        vWorkers.back()->SetTime(static_cast<unsigned int>(settings.nPeriod));
        if (!vWorkers.back()->Create())
            return Stopped("cannot start worker " + std::to_string(i + 1));
    }
    // Worker 1 holds while the others work, and catches up once continued.
    vWorkers[0]->Pause();
    std::printf("worker 1 paused\n");
    if (!finished.WaitFrom(1))
        return Stopped("the workers did not finish in time");
    std::printf("worker 1 continued\n");
    vWorkers[0]->Continue();
    if (!finished.WaitFrom(0))
        return Stopped("worker 1 did not finish in time");
    for (auto& pWorker : vWorkers)
        pWorker->Done();
    std::printf("stopped %d workers after %d steps each\n", settings.nWorkers, settings.nSteps);
    return true;
}

// The log's lines, each ended by CR LF; shared with the log, which still holds its file for
// writing.
void PrintLog()
{
    const std::optional<std::string> strLog =
        ReadDeviceFile(u"\\Halvoren.log"_w, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!strLog)
    {
        std::printf("no log \\Halvoren.log\n");
        return;
    }
    std::printf("log \\Halvoren.log:\n");
    std::string_view str = *strLog;
    for (std::size_t nEnd; (nEnd = str.find("\r\n")) != std::string_view::npos;
         str.remove_prefix(nEnd + 2))
        std::printf("  %s\n", nmsTools::ShownLogLine(str.substr(0, nEnd)).c_str());
}

// The program of the product, below its device root.
int RunInRoot()
{
    // Without a root of its own the product part would work on the host's own folders.
    const std::string strRefusal = std::string(kInRoot) +
                                   " runs only below a device root that demo [--root DIR] prepares "
                                   "and starts it in";
    if (DeviceRoot().empty())
        return Refuse(strRefusal, 2);
    const CString sExe = kaluGetProductFileName();
    if (sExe.IsEmpty())
        return Refuse(strRefusal, 2);
    std::printf("product %s reads %s\n", nmsTools::Shown(sExe).c_str(),
                nmsTools::Shown(kaluGetProductIniFileName()).c_str());
    bool bRan = false;
    {
        CLogWriter demo(u"Demo"_w, nullptr);
        CSettings settings;
        {
            CDebugTimer timer(kReadSettings, false, true, true);
            CLogWriter step(u"Read settings"_w, &demo);
            settings = ReadSettings();
            step.setOK();
        }
        std::printf("settings: name \"%s\", %d workers, %d steps of %d ms each, %d ms rest between "
                    "steps\n",
                    nmsTools::Shown(settings.sName).c_str(), settings.nWorkers, settings.nSteps,
                    kWorkMs, settings.nPeriod);
        {
            CDebugTimer timer(kRunWorkers, false, true, true);
            CLogWriter step(u"Run workers"_w, &demo);
            bRan = RunWorkers(settings);
            if (bRan)
                step.setOK();
        }
        CDebugTimer::Log(kWorkStep);
        if (bRan)
            demo.setOK();
    }
    std::printf("timer report (each pair of figures: total time, then own time, in ms):\n");
    std::vector<CString> vLines;
    CDebugTimer::GetText(vLines);
    for (const CString& sLine : vLines)
        std::printf("  %s\n", nmsTools::Shown(sLine).c_str());
    PrintLog();
    return bRan ? 0 : 1;
}
} // namespace

int main(int nArgs, char** aszArgs)
{
    if (nArgs == 2 && std::strcmp(aszArgs[1], kInRoot) == 0)
        return RunInRoot();
    if (nArgs == 1)
        return Launch(ORLIX_DEMO_ROOT);
    if (nArgs == 3 && std::strcmp(aszArgs[1], "--root") == 0 && aszArgs[2][0] != '\0')
        return Launch(aszArgs[2]);
    return Refuse("usage: demo [--root DIR]", 2);
}
