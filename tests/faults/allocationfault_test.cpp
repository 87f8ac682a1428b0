// Every operation of the library that allocates, run with allocation n failing, for n = 1, 2, ...
// until the operation no longer reaches it: once with that allocation failing alone, once with
// every allocation failing from it on, through operator new, AfxAlloc and LocalAlloc counted
// together. Each run must end without a crash, an escaping exception, a leak (LeakSanitizer in the
// sanitizer build) or a descriptor left open, give the normal result or the failure result, and
// leave the operation giving its normal result when it runs again.

#include "OrlixService.h"

#include "allocfaults.h"
#include "nmssystest.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// No operation here allocates anywhere near this often.
constexpr unsigned int kMostAllocations = 5000;

int OpenDescriptors()
{
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
    return static_cast<int>(std::distance(it, std::filesystem::directory_iterator()));
}

// Calls trial(nNth, bFromThenOn) for every allocation the operation reaches, in both ways of
// failing; the trial returns whether its operation reached allocation nNth.
void ForEachAllocation(const std::function<bool(unsigned int, bool)>& trial)
{
    {
        // Once without a fault: what is made once per process (the device root's descriptor,
        // say) is made now.
        SCOPED_TRACE("no allocation failing");
        EXPECT_FALSE(trial(UINT_MAX, false));
    }
    for (bool bFromThenOn : {false, true})
    {
        for (unsigned int nNth = 1;; ++nNth)
        {
            SCOPED_TRACE(testing::Message() << "allocation " << nNth
                                            << (bFromThenOn ? " and every later one" : " alone"));
            const int nDescriptors = OpenDescriptors();
            const bool bHit = trial(nNth, bFromThenOn);
            EXPECT_EQ(nDescriptors, OpenDescriptors()) << "a descriptor was left open";
            if (!bHit || testing::Test::HasFatalFailure())
                break;
            if (nNth == kMostAllocations)
            {
                ADD_FAILURE() << "the operation never completes without a failing allocation";
                break;
            }
        }
    }
}

// Runs op with allocation nNth failing; whether op reached it.
bool Faulted(unsigned int nNth, bool bFromThenOn, const std::function<void()>& op)
{
    CAllocationFaults fault(nNth, bFromThenOn);
    op();
    return fault.Hit();
}

// A long value as its first unit and its length, so that telling it takes no memory of the
// test's own while allocations fail.
std::string Value(CIniFile& ini, const CString& sSection, const CString& sKey)
{
    CString sValue;
    if (!ini.get(sSection, sKey, sValue))
        return "<missing>";
    if (sValue.GetLength() > 8)
        return static_cast<char>(sValue[0]) + std::to_string(sValue.GetLength());
    return Utf8(sValue);
}

// What a reader answers for keys a, b and c of section S through each getter; "<missing>" for a
// key it does not hold (GetString's default included).
struct CAnswers
{
    std::string strA, strB, strC;
    int nInt;
    bool bBool;
    bool operator==(const CAnswers&) const = default;
};

struct AllocationFaultTest : ProductRootTest
{
    void Empty(const std::string& strDevicePath) const
    {
        std::filesystem::remove_all(Host(strDevicePath));
    }
    std::set<std::string> Names(const std::string& strDeviceDir) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Host(strDeviceDir), ec))
            names.insert(entry.path().filename().string());
        return names;
    }

    CAnswers Answers(CIniFile& ini) const
    {
        CAnswers a{Value(ini, m_sS, m_sA), Utf8(ini.GetString(m_sS, m_sB, m_sDefault)),
                   Value(ini, m_sS, m_sC), ini.GetInt(m_sS, m_sA, -9),
                   ini.GetBool(m_sS, m_sC, false)};
        if (a.strB == "dflt")
            a.strB = "<missing>";
        return a;
    }

    const CString m_sS = W(u"S");
    const CString m_sA = W(u"a");
    const CString m_sB = W(u"b");
    const CString m_sC = W(u"c");
    const CString m_sDefault = W(u"dflt");
};

// What a reader that holds nothing answers.
const CAnswers kNothing{"<missing>", "<missing>", "<missing>", -9, false};

// Getters that ran out of memory give their defaults, so every answer is the loaded one or the
// default.
void ExpectLoadedOrDefault(const CAnswers& loaded, const CAnswers& got)
{
    for (const auto& [strLoaded, strGot] :
         {std::pair{loaded.strA, got.strA}, {loaded.strB, got.strB}, {loaded.strC, got.strC}})
        EXPECT_TRUE(strGot == strLoaded || strGot == "<missing>") << strGot;
    EXPECT_TRUE(got.nInt == loaded.nInt || got.nInt == -9) << got.nInt;
    EXPECT_TRUE(got.bBool == loaded.bBool || !got.bBool) << got.bBool;
}

} // namespace

TEST_F(AllocationFaultTest, IniReadersGiveWhatTheyLoadedOrTheirDefaults)
{
    // "x" has no "=": the load reports it and takes the rest.
    const std::string strGood = "[S]\r\na = 1\r\nb=two\r\n[T]\r\nc=3\r\n[s]\r\nc=4\r\n";
    const std::string strBad = "[S]\r\nx\r\na=5\r\n";
    // Each value takes memory of its own, so a load can run out half-way, after [S] and before
    // the second [S].
    const std::string strLong = "[S]\r\na=" + std::string(1500, '1') +
                                "\r\n[T]\r\nx=" + std::string(1500, 'x') +
                                "\r\n[S]\r\nc=" + std::string(1500, '7') + "\r\n";
    const CString sFile = W(u"\\cfg\\f.ini");
    const CString sMissing = W(u"\\cfg\\missing.ini");
    WriteFile("\\app\\Orlix.ini", "[S]\r\nb=product\r\n");

    const struct
    {
        const char* szCase;
        std::string strBytes;
        bool bMissing;
    } files[] = {{"good file", strGood, false},
                 {"file with a line without =", strBad, false},
                 {"file whose values need memory of their own", strLong, false},
                 {"missing file", "", true}};
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.szCase);
        Empty("\\cfg");
        MakeDir("\\cfg");
        if (!f.bMissing)
            WriteFile("\\cfg\\f.ini", f.strBytes);
        const CString& sName = f.bMissing ? sMissing : sFile;
        CIniFile normal(sName);
        const CAnswers loaded = Answers(normal);
        CIniFile normalInit;
        const bool bInit = normalInit.Init(sName);

        SCOPED_TRACE("CIniFile(file)");
        ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
            std::optional<CAnswers> got;
            std::optional<CIniFile> ini;
            const bool bHit = Faulted(nNth, bFromThenOn, [&] {
                ini.emplace(sName);
                got = Answers(*ini);
            });
            ExpectLoadedOrDefault(loaded, *got);
            if (!bHit)
            {
                EXPECT_EQ(loaded, *got);
            }
            // A document is whole or empty: nothing reads part of the file as all of it.
            const CAnswers after = Answers(*ini);
            EXPECT_TRUE(after == loaded || after == kNothing);
            ini.reset();
            CIniFile again(sName);
            EXPECT_EQ(loaded, Answers(again));
            return bHit;
        });
        SCOPED_TRACE("CIniFile::Init");
        ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
            CIniFile ini;
            bool bOk = false;
            const bool bHit = Faulted(nNth, bFromThenOn, [&] { bOk = ini.Init(sName); });
            const CAnswers after = Answers(ini);
            if (!bHit)
            {
                EXPECT_EQ(loaded, after);
                EXPECT_EQ(bInit, bOk);
            }
            // Either the load went as without the fault, or it failed and kept nothing.
            if (after != loaded || bOk != bInit)
            {
                EXPECT_EQ(kNothing, after);
                EXPECT_FALSE(bOk);
            }
            CIniFile again;
            EXPECT_EQ(bInit, again.Init(sName));
            return bHit;
        });
    }
}

TEST_F(AllocationFaultTest, ProductIniFilesGiveWhatTheyLoadedOrFallBackToTheProductFile)
{
    WriteFile("\\app\\Orlix.ini", "[S]\r\nb=product\r\n");
    WriteFile("\\cfg\\my.ini", "[S]\r\na=1\r\nc=1\r\n");
    const CString sName = W(u"\\cfg\\my.ini");
    const CAnswers loaded{"1", "<missing>", "1", 1, true};
    const CAnswers product{"<missing>", "product", "<missing>", -9, false};
    {
        SCOPED_TRACE("CKYIniFile");
        int nFallBacks = 0;
        ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
            CKYIniFile::SetIniFileName(sName);
            std::optional<CAnswers> got;
            const bool bHit = Faulted(nNth, bFromThenOn, [&] {
                CKYIniFile ini;
                got = Answers(ini);
            });
            // Out of memory for the name's attributes or for its load gives way to the product
            // file, which is the name in use from then on; anywhere else the name stays.
            CKYIniFile again;
            const CAnswers next = Answers(again);
            EXPECT_TRUE(next == loaded || next == product);
            if (next == product)
            {
                ++nFallBacks;
                EXPECT_EQ("<missing>", got->strA) << "part of the file that gave way was kept";
                EXPECT_TRUE(got->strB == "product" || got->strB == "<missing>") << got->strB;
            }
            else
            {
                ExpectLoadedOrDefault(loaded, *got);
            }
            return bHit;
        });
        EXPECT_GT(nFallBacks, 0) << "no load that ran out of memory fell back";
        CKYIniFile::SetIniFileName(sName);
    }
    {
        SCOPED_TRACE("CIniFile2");
        const unsigned short* const szS = u"S"_w;
        ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
            CKYIniFile::SetIniFileName(sName);
            bool bPresent = false;
            bool bBool = false;
            unsigned short szBuffer[8] = {};
            const bool bHit = Faulted(nNth, bFromThenOn, [&] {
                CIniFile2 ini;
                bPresent = ini.IsPresent(szS, u"a"_w);
                bBool = ini.GetBool(szS, u"c"_w, false);
                ini.GetString(szBuffer, 7, szS, u"a"_w, u"dflt"_w);
            });
            const std::string strValue = Utf8(szBuffer);
            EXPECT_TRUE(strValue == "1" || strValue == "dflt") << strValue;
            if (!bHit)
            {
                EXPECT_TRUE(bPresent && bBool && strValue == "1");
            }
            // The name set, or the product file it gave way to.
            CIniFile2 again;
            EXPECT_NE(again.IsPresent(szS, u"a"_w), again.IsPresent(szS, u"b"_w));
            return bHit;
        });
    }
}

TEST_F(AllocationFaultTest, CopiesOfAStringWhoseBufferIsOutThrowOrCopyNeverEndTheProcess)
{
    CString s = W(u"text");
    unsigned short* p = s.GetBuffer(16);
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        std::optional<CString> copy;
        CString assigned = W(u"kept");
        int nThrown = 0;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            try
            {
                copy.emplace(s);
            }
            catch (const std::bad_alloc&)
            {
                ++nThrown;
            }
            try
            {
                assigned = s;
            }
            catch (const std::bad_alloc&)
            {
                ++nThrown; // the target stays as it was
            }
        });
        EXPECT_EQ(bHit, nThrown > 0);
        EXPECT_TRUE(!copy || *copy == W(u"text"));
        EXPECT_TRUE(assigned == W(u"text") || assigned == W(u"kept"));
        // Each copy holds a text of its own: writes through the buffer reach neither.
        p[0] = 'T';
        EXPECT_TRUE(!copy || *copy == W(u"text"));
        EXPECT_NE(W(u"Text"), assigned);
        p[0] = 't';
        return bHit;
    });
    s.ReleaseBuffer();
    EXPECT_EQ(W(u"text"), s);
}

TEST_F(AllocationFaultTest, ProductLocationGivesItsNameOrEmpty)
{
    const CString sDir = W(u"\\app\\");
    const CString sIni = W(u"\\app\\Orlix.ini");
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        CString sGotDir, sGotIni, sGotName;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            sGotDir = kaluGetProductDir();
            sGotIni = kaluGetProductIniFileName();
            sGotName = kaluGetProductName();
        });
        EXPECT_TRUE(sGotDir == sDir || sGotDir.IsEmpty()) << Utf8(sGotDir);
        EXPECT_TRUE(sGotIni == sIni || sGotIni.IsEmpty()) << Utf8(sGotIni);
        EXPECT_TRUE(sGotName == W(u"demo") || sGotName.IsEmpty()) << Utf8(sGotName);
        EXPECT_EQ(sIni, kaluGetProductIniFileName());
        return bHit;
    });
}

TEST_F(AllocationFaultTest, TemporaryFileIsMadeAndNamedOrNeitherHappens)
{
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        Empty("\\Temp");
        CString sName;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] { sName = GetTmpFileName(); });
        const std::set<std::string> names = Names("\\Temp");
        if (sName.IsEmpty())
        {
            EXPECT_TRUE(names.empty()) << *names.begin();
        }
        else if (names.size() != 1)
            ADD_FAILURE() << names.size() << " files for one name";
        else
        {
            EXPECT_EQ("\\Temp\\" + *names.begin(), Utf8(sName));
        }
        EXPECT_FALSE(GetTmpFileName().IsEmpty());
        return bHit;
    });
}

TEST_F(AllocationFaultTest, FilePathIsMadeWholeOrUpToWhereItFailed)
{
    const unsigned short* const szPath = u"\\a\\b\\c\\f.txt"_w;
    const std::vector<std::string> vAll = {"a", "a/b", "a/b/c"};
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        Empty("\\a");
        int nResult = -1;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] { nResult = kaluCreateFilePath(szPath); });
        std::size_t nMade = 0;
        while (nMade < vAll.size() && IsDir("\\" + vAll[nMade]))
            ++nMade;
        EXPECT_FALSE(Exists("\\a\\b\\c\\f.txt"));
        if (nResult == 1)
        {
            EXPECT_EQ(vAll.size(), nMade);
        }
        else
            EXPECT_EQ(0, nResult);
        EXPECT_EQ(1, kaluCreateFilePath(szPath));
        EXPECT_TRUE(IsDir("\\a\\b\\c"));
        return bHit;
    });
}

TEST_F(AllocationFaultTest, FileWrapperReadsWholeOrLeavesTheVectorAsItWas)
{
    const std::string strBytes(100, 'x');
    WriteFile("\\f.bin", strBytes);
    const unsigned short* const szName = u"\\f.bin"_w;
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        Ky::CFile file;
        bool bOpened = false;
        bool bRead = false;
        std::vector<unsigned char> vData;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            bOpened = file.Open(szName, true, false);
            if (bOpened)
                bRead = file.Read(vData, 100);
        });
        EXPECT_EQ(bOpened, file.isOpened());
        if (bRead)
        {
            EXPECT_EQ(strBytes, std::string(vData.begin(), vData.end()));
        }
        else
            EXPECT_TRUE(vData.empty());
        if (!bHit)
        {
            EXPECT_TRUE(bOpened && bRead);
        }
        return bHit;
    });
}

TEST_F(AllocationFaultTest, PoolGivesBlocksOrNullAndStaysUsable)
{
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        nmsAlloc::CAlloc pool(24, 3);
        std::vector<void*> vBlocks;
        vBlocks.reserve(8); // the test's own list must not run out
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            for (int nRound = 0; nRound < 2; ++nRound)
            {
                for (int i = 0; i < 7; ++i)
                    if (void* p = pool.alloc())
                        vBlocks.push_back(p);
                for (void* p : vBlocks)
                    pool.free(p);
                vBlocks.clear();
            }
            for (int i = 0; i < 7; ++i)
                if (void* p = pool.alloc())
                    vBlocks.push_back(p);
        });
        // Every block is the caller's alone and wholly usable.
        std::set<void*> distinct(vBlocks.begin(), vBlocks.end());
        EXPECT_EQ(vBlocks.size(), distinct.size());
        for (void* p : vBlocks)
            std::fill_n(static_cast<unsigned char*>(p), 24, 0xA5);
        for (int i = 0; i < 7; ++i)
            EXPECT_NE(nullptr, pool.alloc());
        return bHit;
    });
}

TEST_F(AllocationFaultTest, TimerEndAndReportsLoseOnlyWhatTheyCouldNotMake)
{
    static const unsigned short szTitle[] = {'L', 'o', 'a', 'd', 0};
    nmsSysTest::CFixedTick tick(100);
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        CDebugTimer::Reset();
        std::vector<CString> lines;
        std::vector<CDebugTimer::CItm> items;
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            {
                // The log flag is tried in a child with the log (the log is the process's).
                CDebugTimer outer(szTitle, false, true, false);
                CDebugTimer inner(u"inner"_w, false, true, false);
            }
            CDebugTimer::GetText(lines);
            CDebugTimer::GetInfo(items);
        });
        EXPECT_LE(lines.size(), 2u);
        EXPECT_LE(items.size(), 2u);
        {
            CDebugTimer again(szTitle, false, true, false);
        }
        CDebugTimer::CItm item;
        EXPECT_TRUE(CDebugTimer::GetInfo(szTitle, item));
        EXPECT_TRUE(item.m_dwCount == 1 || item.m_dwCount == 2) << item.m_dwCount;
        CDebugTimer nested(u"after"_w, false, false, false);
        EXPECT_EQ(0, nested.GetLevel());
        return bHit;
    });
}

namespace
{
class CRestingWorker : public CThread
{
  public:
    CRestingWorker()
    {
        SetTime(INFINITE);
    }
    ~CRestingWorker()
    {
        Done();
    }
    // Whether the worker's thread got as far as its start step, within a bound.
    bool WaitStarted() const
    {
        for (int i = 0; i < 100000 && !m_bStarted.load(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return m_bStarted.load();
    }

  protected:
    bool OnInit() override
    {
        m_bStarted.store(true);
        return true;
    }
    void OnWork() override
    {
    }

  private:
    std::atomic<bool> m_bStarted{false};
};
} // namespace

TEST_F(AllocationFaultTest, WorkerStartsOrLeavesNothingBehind)
{
    ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
        CRestingWorker worker;
        bool bCreated = false;
        bool bStarted = false;
        // The fault lasts until the new thread has started, so that its start meets it too.
        const bool bHit = Faulted(nNth, bFromThenOn, [&] {
            bCreated = worker.Create();
            bStarted = bCreated && worker.WaitStarted();
        });
        EXPECT_EQ(bCreated, bStarted);
        EXPECT_EQ(bCreated, worker.IsCreated());
        worker.Done();
        EXPECT_FALSE(worker.IsCreated());
        EXPECT_TRUE(worker.Create());
        worker.Done();
        return bHit;
    });
}

namespace
{
// Whether LeakSanitizer finds nothing unreachable now (always true without it). A child process
// ends without the check at exit, so the log's trials ask for it themselves.
bool NoLeaks()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

// Whether every element of vPart is in vWhole, in the same order.
bool IsPartOf(const std::vector<std::string>& vPart, const std::vector<std::string>& vWhole)
{
    auto it = vWhole.begin();
    for (const std::string& str : vPart)
    {
        it = std::find(it, vWhole.end(), str);
        if (it == vWhole.end())
            return false;
        ++it;
    }
    return true;
}

// The texts of the log's lines, without their time stamps; every line must be whole.
std::vector<std::string> LogTexts(const std::string& strLog)
{
    std::vector<std::string> v;
    for (const std::string& strLine : SplitCrLf(strLog))
    {
        const std::size_t nTab = strLine.find('\t');
        v.push_back(nTab == std::string::npos ? "(no stamp) " + strLine : strLine.substr(nTab + 1));
    }
    return v;
}
} // namespace

TEST_F(AllocationFaultTest, LogTakesTheLineOrReportsFalseAndTakesTheNextOne)
{
    const struct
    {
        const char* szCase;
        bool bFirstUse; // the fault meets the first use of the log in the process
        bool bWriter;   // the line comes from a log writer
        bool bTimer;    // the line comes from a timer that ends with the log flag
    } cases[] = {{"first use", true, false, false},
                 {"later record", false, false, false},
                 {"writer", false, true, false},
                 {"timer end", false, false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        ForEachAllocation([&](unsigned int nNth, bool bFromThenOn) {
            Empty("\\Halvoren.log");
            WriteFile("\\Halvoren_Log", "");
            // 2: the fault was reached and the line went out; 3: reached and not taken; 4: not
            // reached.
            const int nCode = RunInChild([&] {
                const CString sZero = W(u"zero");
                // Longer than the line before it, so that the line's buffer grows for it.
                const CString sFirst = W(u"first line, longer than the one before");
                if (!c.bFirstUse)
                    CHILD_CHECK(GetLogFile().Record(sZero));
                bool bTaken = true;
                const bool bHit = Faulted(nNth, bFromThenOn, [&] {
                    if (c.bWriter)
                    {
                        CLogWriter writer(sFirst, nullptr);
                        writer.setOK();
                    }
                    else if (c.bTimer)
                    {
                        CDebugTimer timer(u"first"_w, false, false, true);
                    }
                    else
                        bTaken = GetLogFile().Record(sFirst);
                });
                CHILD_CHECK(GetLogFile().Record(W(u"second")));
                CHILD_CHECK(NoLeaks());
                return !bHit ? 4 : bTaken ? 2 : 3;
            });
            EXPECT_TRUE(nCode >= 2 && nCode <= 4) << nCode;
            std::vector<std::string> vTexts = LogTexts(ReadFile("\\Halvoren.log"));
            std::vector<std::string> vExpected;
            if (!c.bFirstUse)
                vExpected.push_back("zero");
            if (c.bWriter)
            {
                // Either line of a writer may be lost, nothing else.
                std::vector<std::string> vWhole = vExpected;
                vWhole.insert(vWhole.end(),
                              {"first line, longer than the one before", "OK", "second"});
                EXPECT_TRUE(IsPartOf(vTexts, vWhole)) << testing::PrintToString(vTexts);
                EXPECT_EQ("second", vTexts.empty() ? "" : vTexts.back());
                if (nCode == 4)
                {
                    EXPECT_EQ(vWhole, vTexts);
                }
            }
            else if (c.bTimer)
            {
                // The timer's line, or nothing: it keeps no statistics, so it has no information.
                vExpected.push_back("first : no information");
                vExpected.push_back("second");
                EXPECT_TRUE(IsPartOf(vTexts, vExpected)) << testing::PrintToString(vTexts);
                EXPECT_EQ("second", vTexts.empty() ? "" : vTexts.back());
                if (nCode == 4)
                {
                    EXPECT_EQ(vExpected, vTexts);
                }
            }
            else
            {
                if (nCode != 3)
                    vExpected.push_back("first line, longer than the one before");
                vExpected.push_back("second");
                EXPECT_EQ(vExpected, vTexts);
            }
            return nCode != 4;
        });
    }
}
