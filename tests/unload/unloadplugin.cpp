// A library of the product with a worker that steps until the program asks it to end, loaded and
// unloaded by a program that links neither this library nor the ones it builds on.

#include "OrlixService.h"

#include <atomic>

namespace
{
class CStepper final : public CThread
{
  public:
    ~CStepper()
    {
        Done();
    }
    std::atomic<bool>* m_pStop = nullptr;
    std::atomic<int>* m_pSteps = nullptr;

  protected:
    void OnWork() override
    {
        m_pSteps->fetch_add(1);
        if (m_pStop->load())
            DoneAsync();
    }
};

CStepper g_stepper; // torn down at unload, once its worker has ended
} // namespace

// Starts the worker; it ends once *pStop is set, counting its steps in *pSteps.
extern "C" __attribute__((visibility("default"))) bool unload_start(std::atomic<bool>* pStop,
                                                                    std::atomic<int>* pSteps)
{
    g_stepper.m_pStop = pStop;
    g_stepper.m_pSteps = pSteps;
    g_stepper.SetTime(1);
    return g_stepper.Create();
}

extern "C" __attribute__((visibility("default"))) bool unload_running()
{
    return g_stepper.IsCreated();
}

// What a program does with files below the device root: a folder, a file written, read back as an
// INI file, a temporary name and a log line (with the log's marker in the root). Whether all went.
extern "C" __attribute__((visibility("default"))) bool unload_use_files()
{
    if (kaluCreateFilePath(u"\\cfg\\app.ini"_w) != 1)
        return false;
    Ky::CFile file;
    static const char szIni[] = "[Main]\r\nkey=1\r\n";
    if (!file.Open(u"\\cfg\\app.ini"_w, false, true) || !file.Write(szIni, sizeof szIni - 1) ||
        !file.Close())
        return false;
    CIniFile ini(CString(u"\\cfg\\app.ini"_w));
    return ini.GetInt(CString(u"Main"_w), CString(u"key"_w), 0) == 1 &&
           !GetTmpFileName().IsEmpty() && GetLogFile().Record(CString(u"line"_w));
}
