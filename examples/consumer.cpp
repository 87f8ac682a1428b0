// A program of the product as a user writes one: it includes only OrlixService.h, links only
// libOrlixService.so, and calls every class and function the library exports. It checks what it
// gets and exits with 0 when everything answered as it should. Run it with ORLIX_DEVICE_ROOT set
// to an empty folder: everything it writes stays below that folder.

#include "OrlixService.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
int s_nFailures = 0;

std::string Narrow(const CString& s)
{
    return s.ToAnsi();
}

void Expect(bool bCondition, const char* szWhat)
{
    std::printf("%-4s %s\n", bCondition ? "ok" : "FAIL", szWhat);
    if (!bCondition)
        ++s_nFailures;
}

void WriteWholeFile(const unsigned short* szName, const std::string& strBytes)
{
    Ky::CFile file;
    Expect(file.Open(szName, false, true), "Ky::CFile creates a file");
    Expect(file.Write(strBytes.data(), static_cast<unsigned int>(strBytes.size())),
           "Ky::CFile writes all bytes");
    Expect(file.Close(), "Ky::CFile closes");
}

class CCounter : public CThread
{
  public:
    ~CCounter()
    {
        Done();
    }
    std::atomic<int> m_nSteps{0};

  protected:
    void OnWork() override
    {
        if (++m_nSteps == 3)
            DoneAsync();
    }
};

// The holder takes the section again and leaves it as often; in a function of its own, since
// clang's thread-safety check knows no recursive locks.
void LockAgain(CThread::CCritSec& cs)
{
    cs.Lock();
    cs.UnLock();
}
} // namespace

int main()
{
    // Product location.
    const CString sExe = kaluGetProductFileName();
    std::printf("executable: %s\n", Narrow(sExe).c_str());
    Expect(kaluGetLongPathName(sExe) == sExe, "kaluGetLongPathName keeps the path");
    Expect(kaluGetProductIniFileName() == kaluGetProductDir() + u"Orlix.ini"_w,
           "the product INI file lies in the product directory");
    std::printf("product name: '%s'\n", Narrow(kaluGetProductName()).c_str());
    const CString sTmp1 = GetTmpFileName();
    const CString sTmp2 = GetTmpFileName();
    Expect(!sTmp1.IsEmpty() && sTmp1 != sTmp2, "GetTmpFileName gives two different names");

    // File path creation and the file wrapper.
    Expect(kaluCreateFilePath(u"\\Data\\conf\\app.ini"_w) == 1,
           "kaluCreateFilePath makes \\Data\\conf");
    WriteWholeFile(u"\\Data\\conf\\app.ini"_w, "[Main]\r\nName = Demo Value \r\nCount=12abc\r\n");
    {
        Ky::CFile file;
        unsigned int nSize = 0;
        std::vector<unsigned char> vData;
        Expect(file.Open(u"\\Data\\conf\\app.ini"_w, true, false) && file.isOpened(),
               "Ky::CFile opens an existing file");
        Expect(file.GetSize(&nSize) && nSize == 41, "Ky::CFile tells the size");
        Expect(file.Read(vData, nSize) && vData.size() == nSize, "Ky::CFile reads it whole");
    }

    // INI files.
    CIniFile ini;
    Expect(ini.Init(CString(u"\\Data\\conf\\app.ini"_w)), "CIniFile loads the file");
    Expect(ini.GetString(CString(u"main"_w), CString(u"name"_w), CString()) == u"Demo Value"_w,
           "CIniFile::GetString ignores letter case and trims blanks");
    Expect(ini.GetInt(CString(u"Main"_w), CString(u"Count"_w), 0) == 12,
           "CIniFile::GetInt reads the leading number");
    Expect(ini.GetBool(CString(u"Main"_w), CString(u"Missing"_w), true),
           "CIniFile::GetBool default");
    CString sAppended(u"x"_w);
    Expect(ini.get(CString(u"Main"_w), CString(u"Count"_w), sAppended) && sAppended == u"x12abc"_w,
           "CIniFile::get appends");
    CKYIniFile::SetIniFileName(CString(u"\\Data\\conf\\app.ini"_w));
    {
        CKYIniFile product;
        Expect(product.GetInt(CString(u"Main"_w), CString(u"Count"_w), 0) == 12,
               "CKYIniFile reads the file set beforehand");
    }
    {
        CIniFile2 product;
        unsigned short szBuffer[4] = {};
        product.GetString(szBuffer, 3, u"Main"_w, u"Name"_w, u""_w);
        Expect(CString(szBuffer) == u"Dem"_w, "CIniFile2::GetString cuts to nSize units");
        Expect(product.IsPresent(u"Main"_w, u"Name"_w), "CIniFile2::IsPresent");
        Expect(!product.GetBool(u"Main"_w, u"Name"_w, true), "CIniFile2::GetBool takes no words");
    }

    // The log: on only when the marker file was there at the first use in this process.
    WriteWholeFile(u"\\Halvoren_Log"_w, "");
    Expect(GetLogFile().Record(CString(u"consumer started"_w)), "GetLogFile().Record");
    {
        CLogWriter load(CString(u"Load"_w), nullptr);
        CLogWriter read(CString(u"Read settings"_w), &load);
        load.setOK();
    }

    // Timers and their statistics.
    CDebugTimer::Reset();
    {
        CDebugTimer outer(u"outer"_w, false, true, false);
        CDebugTimer inner(u"inner"_w, false, true, true);
        Expect(inner.GetLevel() == 1 && outer.GetLevel() == 0, "CDebugTimer nests per thread");
        Expect(inner.GetThread() == outer.GetThread(), "CDebugTimer records its thread");
        (void)inner.GetTittle();
        (void)inner.GetTime();
        (void)outer.GetChildTime();
    }
    CDebugTimer::CItm item{};
    Expect(CDebugTimer::GetInfo(u"inner"_w, item) && item.m_dwCount == 1,
           "CDebugTimer::GetInfo finds a title by its text");
    std::vector<CDebugTimer::CItm> vItems;
    CDebugTimer::GetInfo(vItems);
    std::vector<CString> vLines;
    CDebugTimer::GetText(vLines);
    CDebugTimer::GetText(vItems, vLines);
    CString sLine;
    CDebugTimer::GetText(item, sLine);
    Expect(vItems.size() == 2 && vLines.size() == 4, "CDebugTimer reports every title");
    std::printf("timer line: %s\n", Narrow(sLine).c_str());
    CDebugTimer::Trace();
    CDebugTimer::Log(u"outer"_w);

    // A worker thread, and the critical section wrapper.
    {
        CCounter counter;
        counter.SetTime(0);
        Expect(counter.Create(), "CThread::Create starts a worker");
        counter.Pause();
        counter.Continue();
        // The worker stops itself at its third step; a Done before then would stop it sooner.
        for (int nWaits = 0; counter.IsCreated() && nWaits < 1000; ++nWaits)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        counter.Done();
        Expect(!counter.IsCreated() && counter.m_nSteps == 3,
               "CThread stops after the step that asked it to");
        CThread::CCritSec cs;
        cs.Lock();
        LockAgain(cs);
        cs.UnLock();
    }

    // The block pool.
    {
        nmsAlloc::CAlloc pool(32, 4);
        void* pFirst = pool.alloc();
        void* pSecond = pool.alloc();
        pool.free(pFirst);
        Expect(pSecond == static_cast<char*>(pFirst) + 32 && pool.alloc() == pFirst,
               "nmsAlloc::CAlloc carves blocks and hands back the last freed first");
    }

    std::printf("%d failed\n", s_nFailures);
    return s_nFailures == 0 ? 0 : 1;
}
