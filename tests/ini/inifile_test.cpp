#include "inifile.h"

#include "allocfaults.h"
#include "fwalloc.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <atomic>
#include <climits>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
struct IniFileTest : DeviceRootTest
{
};
} // namespace

TEST_F(IniFileTest, ReaderWithoutFileAnswersDefaults)
{
    CIniFile ini;
    CString sValue = W(u"x");
    // A missing key is told by false and leaves the string as it was, so "x" is still there for
    // the next check.
    EXPECT_FALSE(ini.get(W(u"S"), W(u"k"), sValue));
    EXPECT_EQ(W(u"x"), sValue);
    EXPECT_EQ(W(u"d"), ini.GetString(W(u"S"), W(u"k"), W(u"d")));
    EXPECT_EQ(-5, ini.GetInt(W(u"S"), W(u"k"), -5));
    // The lowest int comes back as it is, so no default value is reserved as a sign for "missing".
    EXPECT_EQ(INT_MIN, ini.GetInt(W(u"S"), W(u"k"), INT_MIN));
    EXPECT_TRUE(ini.GetBool(W(u"S"), W(u"k"), true));
    EXPECT_FALSE(ini.GetBool(W(u"S"), W(u"k"), false));
}

// A file name converts to a reader, as in CIniFile ini = sFileName;
static_assert(std::is_convertible_v<const CString&, CIniFile>);

TEST_F(IniFileTest, GetAppendsAndGettersReadTheFileGivenToTheConstructor)
{
    WriteFile("\\t.ini", "[S]\r\nk = Demo\r\ne=\r\n");
    const CString sFileName = W(u"\\t.ini");
    CIniFile ini = sFileName;
    CString sValue = W(u"x");
    EXPECT_TRUE(ini.get(W(u"s"), W(u"K"), sValue));
    EXPECT_EQ(W(u"xDemo"), sValue);
    EXPECT_EQ(W(u"Demo"), ini.GetString(W(u"S"), W(u"k"), W(u"d")));
    // Present but empty is not missing.
    EXPECT_EQ(W(u""), ini.GetString(W(u"S"), W(u"e"), W(u"d")));
    EXPECT_EQ(0, ini.GetInt(W(u"S"), W(u"e"), 7));
    EXPECT_FALSE(ini.GetBool(W(u"S"), W(u"e"), true));
}

TEST_F(IniFileTest, GetIntReadsOnlyTheLeadingDecimalNumber)
{
    // Reading stops at the first character that cannot continue a decimal number: "0x10" ends at
    // the x and gives 0, and "010" is 10, not an octal 8. Numbers outside the int range stop at
    // its nearer end, so 2147483648 gives INT_MAX.
    const struct
    {
        const char* szValue;
        int nExpected;
    } cases[] = {{"12abc", 12},
                 {"010", 10},
                 {"0x10", 0},
                 {"-7", -7},
                 {"+5", 5},
                 {"", 0},
                 {"yes", 0},
                 {"abc12", 0},
                 {"2147483647", INT_MAX},
                 {"2147483648", INT_MAX},
                 {"-2147483649", INT_MIN},
                 {"1 2", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szValue);
        WriteFile("\\t.ini", std::string("[S]\r\nk=") + c.szValue + "\r\n");
        CIniFile ini(W(u"\\t.ini"));
        // No row expects 99, so a key wrongly taken for missing fails in each row.
        EXPECT_EQ(c.nExpected, ini.GetInt(W(u"S"), W(u"k"), 99));
    }
}

TEST_F(IniFileTest, GetBoolKnowsNoWords)
{
    // The rows fit a value read as a number and compared with zero: "007" is 7 and true, "00" is 0
    // and false, and a word has no leading number, so it counts as 0.
    const struct
    {
        const char* szValue;
        bool bExpected;
    } cases[] = {{"true", false}, {"yes", false}, {"on", false}, {"1", true},   {"-1", true},
                 {"2", true},     {"007", true},  {"0", false},  {"00", false}, {"", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szValue);
        WriteFile("\\t.ini", std::string("[S]\r\nk=") + c.szValue + "\r\n");
        CIniFile ini(W(u"\\t.ini"));
        // The default is the opposite of the expected answer, so an answer taken from the default
        // fails.
        EXPECT_EQ(c.bExpected, ini.GetBool(W(u"S"), W(u"k"), !c.bExpected));
    }
}

TEST_F(IniFileTest, InitTellsUnusableLinesButLoadsTheRest)
{
    WriteFile("\\bad.ini", "[S]\r\na=1\r\nnot a setting\r\nb=2\r\n");
    WriteFile("\\more.ini", "[S]\r\na=9\r\nc=3\r\n");
    CIniFile ini;
    // False does not mean that nothing was loaded: a stands before the unusable line and b after
    // it, and both can be read.
    EXPECT_FALSE(ini.Init(W(u"\\bad.ini")));
    EXPECT_EQ(W(u"1"), ini.GetString(W(u"S"), W(u"a"), W(u"d")));
    EXPECT_EQ(W(u"2"), ini.GetString(W(u"S"), W(u"b"), W(u"d")));
    // Missing and empty names load as empty files.
    EXPECT_TRUE(ini.Init(W(u"\\missing.ini")));
    EXPECT_TRUE(ini.Init(W(u"")));
    // Later files come after: the first file's value wins.
    EXPECT_TRUE(ini.Init(W(u"\\more.ini")));
    // The key a is 1 from the first file and 9 from the later one; c is in the later one alone.
    EXPECT_EQ(1, ini.GetInt(W(u"S"), W(u"a"), 0));
    EXPECT_EQ(3, ini.GetInt(W(u"S"), W(u"c"), 0));
}

TEST_F(IniFileTest, ReaderWithoutMemoryForItsDocumentAnswersDefaults)
{
    WriteFile("\\t.ini", "[S]\r\nk=1\r\n");
    // The optional lets the fault end right after the constructor, so the calls below have memory
    // again.
    std::optional<nmsSysTest::CAllocationFault> fault(std::in_place, 1);
    CIniFile ini(W(u"\\t.ini"));
    fault.reset();
    // A reader built without its document does not get one later, even with memory back.
    EXPECT_FALSE(ini.Init(W(u"\\t.ini")));
    CString sValue;
    EXPECT_FALSE(ini.get(W(u"S"), W(u"k"), sValue));
    EXPECT_EQ(5, ini.GetInt(W(u"S"), W(u"k"), 5));
}

TEST_F(IniFileTest, ConstructorWithoutMemoryLeavesAReaderOfDefaultsOrOfWhatItRead)
{
    WriteFile("\\t.ini", "[S]\r\nk=1\r\nm=2\r\n");
    // Built before the fault is armed, so that its own allocation is not counted among the
    // constructor's.
    const CString sFileName = W(u"\\t.ini");
    for (bool bFromThenOn : {false, true})
    {
        // Fails the first allocation, then the second and so on, until a run ends without reaching
        // the fault. That run must read both values and is the loop's only way out.
        for (unsigned int nNth = 1;; ++nNth)
        {
            SCOPED_TRACE(testing::Message()
                         << "allocation " << nNth << (bFromThenOn ? " and every later one" : ""));
            std::optional<CAllocationFaults> fault(std::in_place, nNth, bFromThenOn);
            CIniFile ini(sFileName);
            // Asked before reset, which destroys the fault object.
            const bool bHit = fault->Hit();
            fault.reset();
            const int nK = ini.GetInt(W(u"S"), W(u"k"), 7);
            const int nM = ini.GetInt(W(u"S"), W(u"m"), 7);
            if (!bHit)
            {
                EXPECT_EQ(1, nK);
                EXPECT_EQ(2, nM);
                break;
            }
            // A value may be lost but not garbled. The two keys are judged apart, as loading may
            // have stopped between them.
            EXPECT_TRUE(nK == 1 || nK == 7) << nK;
            EXPECT_TRUE(nM == 2 || nM == 7) << nM;
        }
    }
}

TEST_F(IniFileTest, InitThatCannotOpenForWantOfMemoryFails)
{
    WriteFile("\\t.ini", "[S]\r\nk=1\r\n");
    CIniFile ini;
    {
        // The last error is what sets this failure apart from a missing file, which loads as an
        // empty one.
        nmsSysTest::CServiceOverride open(&CServices::pfnCreateFile,
                                          [](LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
                                              SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                                              return INVALID_HANDLE_VALUE;
                                          });
        EXPECT_FALSE(ini.Init(W(u"\\t.ini")));
    }
    // The override has ended with its scope, and the failed Init did not spoil the reader for a
    // new try.
    EXPECT_TRUE(ini.Init(W(u"\\t.ini")));
    EXPECT_EQ(1, ini.GetInt(W(u"S"), W(u"k"), 0));
}

TEST_F(IniFileTest, GettersOnSeveralThreadsAtOnceAllAnswerRight)
{
    // The values handed out share their text with the document's, so the threads copy and release
    // the same blocks at once.
    WriteFile("\\t.ini", "[S]\r\nk = Demo\r\nn=42\r\n");
    CIniFile ini(W(u"\\t.ini"));
    const CString sSection = W(u"S");
    const CString sDefault = W(u"d");
    // The threads count wrong answers here, and the test judges the sum once all have been joined.
    std::atomic<int> nWrong{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; ++t)
        vThreads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                // New in each round because get appends: a reused string would hold "DemoDemo" in
                // the second.
                CString sValue;
                const bool bRight = ini.GetString(sSection, W(u"k"), sDefault) == W(u"Demo") &&
                                    ini.GetString(sSection, W(u"none"), sDefault) == sDefault &&
                                    ini.GetInt(sSection, W(u"n"), 0) == 42 &&
                                    ini.get(sSection, W(u"k"), sValue) && sValue == W(u"Demo");
                if (!bRight)
                    ++nWrong;
            }
        });
    for (std::thread& thread : vThreads)
        thread.join();
    EXPECT_EQ(0, nWrong.load());
}
