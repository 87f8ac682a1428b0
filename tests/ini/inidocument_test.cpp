/*
 * Loads INI text from files under a test device root, or straight from memory, and checks what
 * CIniDocument finds in it afterwards. The tests go from the rules for lines, through the matching
 * of names, to loads that fail. Three outcomes are kept apart: a missing or held file counts as
 * empty and gives S_OK, a bad line gives E_FAIL but the rest is kept, and a failed read or
 * allocation gives E_FAIL and adds nothing. Loads add up in one document, so a test that needs a
 * clean start makes its own CIniDocument.
 */
#include "ini/inidocument.h"

#include "allocfaults.h"

#include "fwalloc.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Gives a test one document, m_doc, that lives as long as the test. Load adds to it, and Value
// looks into it without changing it.
struct IniDocumentTest : DeviceRootTest
{
    // Writes the bytes to \t.ini and loads them into m_doc.
    HRESULT Load(const std::string& strBytes, const char* szDevicePath = "\\t.ini")
    {
        WriteFile(szDevicePath, strBytes);
        // Widens the path byte by byte, so szDevicePath must be plain ASCII.
        return m_doc.Load(
            W(std::u16string(szDevicePath, szDevicePath + std::strlen(szDevicePath)).c_str()));
    }
    // The value found, or "<missing>".
    std::string Value(const char16_t* szSection, const char16_t* szKey) const
    {
        // Find appends to its target, so the target has to start empty.
        CString sValue;
        return m_doc.Find(W(szSection), W(szKey), sValue) ? Utf8(sValue) : "<missing>";
    }

    CIniDocument m_doc;
};

const unsigned short* const T_INI = u"\\t.ini"_w;

// The loader holds its file with share mode 0 only while it reads: afterwards nobody is shut out.
bool OpensAlone(const unsigned short* szFileName)
{
    // Share mode 0 is refused while another handle to the file is open, so success shows that the
    // loader has closed its own.
    HANDLE h = CreateFileW(szFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h != INVALID_HANDLE_VALUE && CloseHandle(h);
}
} // namespace

TEST_F(IniDocumentTest, LinesGiveSectionsAndEntriesByTheirExactRules)
{
    // The length is given because the text holds zero bytes: 10 characters of two bytes make 20.
    // The literal is split before the 1, as \01 would be read as one octal escape. The loader
    // stops at the zero after the first bracket and is left with a line that is neither header nor
    // entry.
    const std::string strUtf16 = std::string("[\0S\0]\0\r\0\n\0k\0=\0"
                                             "1\0\r\0\n\0",
                                             20);
    // A line ends at CR, and the byte after CR is dropped whatever it is. In [S], CR, x=1 the x is
    // lost, so the entry is =1 with an empty key and value 1. LF alone ends nothing, so a=1, LF,
    // b=2, LF is one entry whose value holds both line feeds. Rows that hold a zero byte pass
    // their length, or the string would stop there.
    const struct
    {
        const char* szCase;
        std::string strBytes;
        // The status covers the whole load, while the last column covers one entry. So a row can
        // expect E_FAIL and still find k=1 behind the bad line.
        HRESULT hr;
        const char16_t* szSection;
        const char16_t* szKey;
        const char* szExpected; // UTF-8, or "<missing>"
    } cases[] = {
        {"blanks trimmed, inner kept", "[Main]\r\nName = Demo Value \r\n", S_OK, u"Main", u"Name",
         "Demo Value"},
        {"names match without case", "[Main]\r\nName=1\r\n", S_OK, u"MAIN", u"nAmE", "1"},
        {"tabs are blanks", "[S]\r\n\t k\t= \tv\tw \t\r\n", S_OK, u"S", u"k", "v\tw"},
        {"other control bytes are not",
         "[S]\r\nk=\x0B"
         "1\x0C\r\n",
         S_OK, u"S", u"k",
         "\x0B"
         "1\x0C"},
        {"header keeps its blanks", "[ Main ]\r\nk=1\r\n", S_OK, u" Main ", u"k", "1"},
        {"a trimmed name does not match", "[ Main ]\r\nk=1\r\n", S_OK, u"Main", u"k", "<missing>"},
        {"blanks around a header", "  [S] \t\r\nk=1\r\n", S_OK, u"S", u"k", "1"},
        {"empty header", "[]\r\nk=1\r\n", S_OK, u"", u"k", "1"},
        {"header before equals", "[a=b]\r\nk=1\r\n", S_OK, u"a=b", u"k", "1"},
        {"brackets inside a header", "[a]b[]\r\nk=1\r\n", S_OK, u"a]b[", u"k", "1"},
        {"not closed is no header", "[S]x\r\nk=1\r\n", E_FAIL, u"S", u"k", "<missing>"},
        {"value keeps further equals", "[S]\r\na=b=c\r\n", S_OK, u"S", u"a", "b=c"},
        {"empty key", "[S]\r\n=x\r\n", S_OK, u"S", u"", "x"},
        {"empty value is found", "[S]\r\nk=\r\n", S_OK, u"S", u"k", ""},
        {"quotes are part of the value", "[S]\r\nk=\"a b\"\r\n", S_OK, u"S", u"k", "\"a b\""},
        {"no escapes", "[S]\r\nk=a\\nb\r\n", S_OK, u"S", u"k", "a\\nb"},
        {"semicolon line without equals fails", "[S]\r\n; note\r\nk=1\r\n", E_FAIL, u"S", u"k",
         "1"},
        {"semicolon line with equals is an entry", "[S]\r\n;c = 1\r\n", S_OK, u"S", u";c", "1"},
        {"number sign is no comment either", "[S]\r\n# x=1\r\n", S_OK, u"S", u"# x", "1"},
        {"blank lines, the first too", " \t \r\n[S]\r\n   \r\n\r\nk=1\r\n", S_OK, u"S", u"k", "1"},
        {"first key wins", "[S]\r\nk=1\r\nK=2\r\n", S_OK, u"S", u"k", "1"},
        {"sections of one name act as one", "[S]\r\na=1\r\n[s]\r\na=2\r\nb=3\r\n", S_OK, u"S", u"A",
         "1"},
        {"later section of the name", "[S]\r\na=1\r\n[s]\r\na=2\r\nb=3\r\n", S_OK, u"s", u"b", "3"},
        {"other section not searched", "[S]\r\na=1\r\n[T]\r\nb=2\r\n", S_OK, u"S", u"b",
         "<missing>"},
        {"lone CR swallows the next byte", "[S]\rx=1\r\n", S_OK, u"S", u"", "1"},
        {"swallowed byte is gone", "[S]\rx=1\r\n", S_OK, u"S", u"x", "<missing>"},
        {"CR CR", "[S]\r\ra=1\r\n", S_OK, u"S", u"a", "1"},
        {"no line end at the end", "[S]\r\nk=1", S_OK, u"S", u"k", "1"},
        {"ends with CR", "[S]\r\nk=1\r", S_OK, u"S", u"k", "1"},
        {"after a final CR LF nothing", "[S]\r\nk=1\r\n", S_OK, u"S", u"k", "1"},
        {"LF only is one line", "[S]\r\na=1\nb=2\n", S_OK, u"S", u"a", "1\nb=2\n"},
        {"LF only hides later keys", "[S]\r\na=1\nb=2\n", S_OK, u"S", u"b", "<missing>"},
        {"zero byte ends the text", std::string("[S]\r\nk=1\r\n\0[T]\r\nj=2\r\n", 21), S_OK, u"T",
         u"j", "<missing>"},
        {"before the zero byte", std::string("[S]\r\nk=1\r\n\0[T]\r\nj=2\r\n", 21), S_OK, u"S",
         u"k", "1"},
        {"zero after CR is swallowed", std::string("[S]\r\0k=1\r\n", 10), S_OK, u"S", u"k", "1"},
        {"16-bit text ends at its first zero", strUtf16, E_FAIL, u"S", u"k", "<missing>"},
        {"BOM makes the first line no header", "\xEF\xBB\xBF[S]\r\nk=1\r\n", E_FAIL, u"S", u"k",
         "<missing>"},
        {"entry before the first header fails", "k=1\r\n[S]\r\nj=2\r\n", E_FAIL, u"S", u"j", "2"},
        {"and goes nowhere", "k=1\r\n[S]\r\nj=2\r\n", E_FAIL, u"S", u"k", "<missing>"},
        {"Windows-1252", "[\xC9t\xE9]\r\n\x80=\xFC\x81\r\n", S_OK, u"\u00C9T\u00C9", u"\u20AC",
         "\u00FC\u0081"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        // Loads add up, so a shared document would let one row find the entries of another.
        CIniDocument doc;
        WriteFile("\\t.ini", c.strBytes);
        EXPECT_EQ(c.hr, doc.Load(T_INI));
        CString sValue;
        EXPECT_EQ(c.szExpected,
                  doc.Find(W(c.szSection), W(c.szKey), sValue) ? Utf8(sValue) : "<missing>");
    }
}

TEST_F(IniDocumentTest, LinesSplitWhereverTheirEqualsSignAndLineEndLie)
{
    // Keys and values of every length up to past the bytes searched in one go, the entry in the
    // middle of the text or ending it.
    for (std::size_t nKey = 0; nKey <= 40; ++nKey)
        for (std::size_t nValue = 0; nValue <= 40; ++nValue)
            for (const bool bLast : {false, true})
            {
                SCOPED_TRACE(testing::Message() << nKey << " " << nValue << " " << bLast);
                std::string strKey, strValue;
                for (std::size_t i = 0; i < nKey; ++i)
                    strKey += static_cast<char>('a' + i % 26);
                // Puts a second equals sign in the middle of the value, at index nValue / 2:
                // length 5 gives AB=DE. The split must come at the first sign, also for an empty
                // key and the value =, where the entry is ==.
                for (std::size_t i = 0; i < nValue; ++i)
                    strValue += i == nValue / 2 ? '=' : static_cast<char>('A' + i % 26);
                const std::string strEntry = strKey + "=" + strValue;
                // The entry z=1 stands on the other side and shows that the line end was found
                // where it should be. It cannot clash with the tested key: the only key of length
                // one is a.
                const std::string strText =
                    bLast ? "[S]\r\nz=1\r\n" + strEntry : "[S]\r\n" + strEntry + "\r\nz=1\r\n";
                CIniDocument doc;
                ASSERT_EQ(S_OK,
                          doc.LoadText(strText.data(), static_cast<unsigned int>(strText.size())));
                CString sValue;
                ASSERT_TRUE(doc.Find(W(u"S"), CString::FromAnsi(strKey.c_str()), sValue));
                EXPECT_EQ(strValue, Utf8(sValue));
                sValue.Empty();
                ASSERT_TRUE(doc.Find(W(u"S"), W(u"z"), sValue));
                EXPECT_EQ("1", Utf8(sValue));
            }
}

TEST_F(IniDocumentTest, NamesAndValuesTakenFromADocumentOutliveIt)
{
    // Enough sections of one kind for the strings of a large document; values found, and the
    // names and shared keys copied from the records, read the same once the document is gone.
    std::string strText;
    // 2000 sections of 20 keys make 40000 entries, with the same keys in each section.
    for (int nSection = 0; nSection < 2000; ++nSection)
    {
        strText += "[Section" + std::to_string(nSection) + "]\r\n";
        for (int nKey = 0; nKey < 20; ++nKey)
            strText += "Key" + std::to_string(nKey) + " = value " + std::to_string(nSection) + "/" +
                       std::to_string(nKey) + " of a section of twenty keys\r\n";
    }
    // Declared outside the block so that the strings are read after doc has been destroyed.
    std::vector<std::pair<std::string, CString>> vTaken;
    {
        CIniDocument doc;
        ASSERT_EQ(S_OK, doc.LoadText(strText.data(), static_cast<unsigned int>(strText.size())));
        for (int nSection : {0, 999, 1999})
            for (int nKey : {0, 19})
            {
                const std::string strSection = "Section" + std::to_string(nSection);
                CString sValue;
                ASSERT_TRUE(doc.Find(CString::FromAnsi(strSection.c_str()),
                                     CString::FromAnsi(("Key" + std::to_string(nKey)).c_str()),
                                     sValue));
                vTaken.emplace_back("value " + std::to_string(nSection) + "/" +
                                        std::to_string(nKey) + " of a section of twenty keys",
                                    sValue);
            }
        const auto* pLast = static_cast<const CIniSection*>(doc.Sections().GetTail());
        vTaken.emplace_back("Section1999", pLast->m_sName);
        vTaken.emplace_back("Key19", pLast->LastEntry()->m_sKey);
    }
    for (const auto& [strExpected, s] : vTaken)
        EXPECT_EQ(strExpected, Utf8(s));
}

TEST_F(IniDocumentTest, FindAppendsAndLeavesTheStringWhenMissing)
{
    ASSERT_EQ(S_OK, Load("[S]\r\nk=1\r\ne=\r\n"));
    // Starts with x so that appending shows: k gives x1, the empty e is found but adds nothing,
    // and the two misses leave x1 alone.
    CString sValue = W(u"x");
    EXPECT_TRUE(m_doc.Find(W(u"S"), W(u"k"), sValue));
    EXPECT_EQ(W(u"x1"), sValue);
    EXPECT_TRUE(m_doc.Find(W(u"S"), W(u"e"), sValue));
    EXPECT_FALSE(m_doc.Find(W(u"S"), W(u"j"), sValue));
    EXPECT_FALSE(m_doc.Find(W(u"T"), W(u"k"), sValue));
    EXPECT_EQ(W(u"x1"), sValue);
}

// The literal is split between \xDF and e, as e is a hex digit and would be read as part of the
// escape.
TEST_F(IniDocumentTest, NamesMatchWhateverTheirCaseInEveryLetterOfTheCodePage)
{
    // Written in the code page: \xC9t\xE9 is Été, \x8Cuvre is Œuvre, \x9F is Ÿ, Gr\xF6\xDFe is
    // Größe.
    ASSERT_EQ(S_OK, Load("[MAIN]\r\nName=1\r\n[\xC9t\xE9]\r\n\x8Cuvre=2\r\n\x9F=3\r\nGr\xF6\xDF"
                         "e=4\r\n[a@b]\r\nk=5\r\n"));
    // The signs @ (0x40) and ` (0x60) differ by 0x20 just as A and a do, but they are no letters,
    // so a`b must not find a@b. The last rows show that a blank at the end, a shorter name or
    // another last letter is enough to miss.
    const struct
    {
        const char16_t* szSection;
        const char16_t* szKey;
        const char* szExpected;
    } cases[] = {{u"main", u"NAME", "1"},
                 {u"Main", u"name", "1"},
                 {u"\u00C9T\u00C9", u"\u0153UVRE", "2"},
                 {u"\u00E9t\u00E9", u"\u0152uvre", "2"},
                 {u"\u00E9t\u00E9", u"\u00FF", "3"},
                 {u"\u00E9t\u00E9", u"GR\u00D6\u00DFE", "4"},
                 {u"A@B", u"K", "5"},
                 {u"a`b", u"k", "<missing>"},
                 {u"main ", u"name", "<missing>"},
                 {u"main", u"nam", "<missing>"},
                 {u"\u00E9ta", u"\u0153uvre", "<missing>"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szSection)) + " / " + Utf8(W(c.szKey)));
        EXPECT_EQ(c.szExpected, Value(c.szSection, c.szKey));
    }
}

TEST_F(IniDocumentTest, NamesThatHashAlikeAreToldApartByTheirText)
{
    // "tidxueg" and "txqska" hash alike at other lengths, "a@b" and "a`b" alike at one length.
    // Among 70 names they stand at the ends of the blocks a walk compares at once and in the rest
    // after the last whole block: as the names of 70 sections (the second "txqska" holds only j),
    // then as the keys of one more.
    std::vector<std::string> vNames;
    // Fills all places with plain names first; F30 and F65 keep theirs and show that neighbours of
    // the special names are still found.
    for (int i = 0; i < 70; ++i)
        vNames.push_back("F" + std::to_string(i));
    // Places 0 and 31 carry the same name, so a lookup must give 0 and not 31.
    vNames[0] = vNames[31] = "tidxueg";
    vNames[32] = "a@b";
    // Written in capitals here and in small letters at 69, so both match txqska: k is found in
    // section 63, and j only by going on to section 69.
    vNames[63] = "TXQSKA";
    vNames[66] = "a`b";
    vNames[69] = "txqska";
    std::string strBytes;
    for (int i = 0; i < 70; ++i)
        strBytes +=
            "[" + vNames[i] + "]\r\n" + (i == 69 ? "j" : "k") + "=" + std::to_string(i) + "\r\n";
    strBytes += "[Keys]\r\n";
    // The same names as keys of one section: txqska gives v63, as the first of the two wins.
    for (int i = 0; i < 70; ++i)
        strBytes += vNames[i] + "=v" + std::to_string(i) + "\r\n";
    ASSERT_EQ(S_OK, Load(strBytes));
    const struct
    {
        const char16_t* szSection;
        const char16_t* szKey;
        const char* szExpected;
    } cases[] = {{u"TIDXUEG", u"k", "0"},
                 {u"txqska", u"k", "63"},
                 {u"txqska", u"j", "69"},
                 {u"a@b", u"k", "32"},
                 {u"a`b", u"k", "66"},
                 {u"A`B", u"j", "<missing>"},
                 {u"F65", u"k", "65"},
                 {u"F30", u"k", "30"},
                 {u"txqsk", u"k", "<missing>"},
                 {u"F70", u"k", "<missing>"},
                 {u"Keys", u"TIDXUEG", "v0"},
                 {u"Keys", u"txqska", "v63"},
                 {u"Keys", u"A@B", "v32"},
                 {u"Keys", u"a`b", "v66"},
                 {u"Keys", u"F65", "v65"},
                 {u"Keys", u"F30", "v30"},
                 {u"Keys", u"txqsk", "<missing>"},
                 {u"Keys", u"k", "<missing>"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szSection)) + " / " + Utf8(W(c.szKey)));
        EXPECT_EQ(c.szExpected, Value(c.szSection, c.szKey));
    }
}

TEST_F(IniDocumentTest, LaterLoadsAddAfterEarlierOnesAndKeepTheCurrentSection)
{
    ASSERT_EQ(S_OK, Load("[S]\r\nk=1\r\n", "\\a.ini"));
    // Lines before the second file's first header go into the first file's last section.
    ASSERT_EQ(S_OK, Load("j=2\r\n[S]\r\nk=3\r\nm=4\r\n[T]\r\nn=5", "\\b.ini"));
    // With no header and no CR, the whole file is one entry that lands in T, the last section of
    // the file before. The second [S] there did not replace the first: k stays 1, while its new
    // key m is found.
    ASSERT_EQ(S_OK, Load("x=1\ny=2\n", "\\c.ini"));
    EXPECT_EQ("1", Value(u"S", u"k"));
    EXPECT_EQ("2", Value(u"S", u"j"));
    EXPECT_EQ("4", Value(u"S", u"m"));
    EXPECT_EQ("5", Value(u"T", u"n"));
    EXPECT_EQ("1\ny=2\n", Value(u"T", u"x"));
}

TEST_F(IniDocumentTest, FilesThatCannotBeOpenedLoadAsEmpty)
{
    ASSERT_EQ(S_OK, Load("[S]\r\nk=1\r\n"));
    MakeDir("\\dir");
    WriteFile("\\held.ini", "[H]\r\nh=1\r\n");
    // An open reader makes the loader's request for share mode 0 fail, even though this handle
    // allows others to read.
    HANDLE hHeld = CreateFileW(u"\\held.ini"_w, GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    for (const unsigned short* sz : {u"\\missing.ini"_w, u""_w, u"\\dir"_w, u"\\held.ini"_w})
    {
        SCOPED_TRACE(Utf8(sz));
        EXPECT_EQ(S_OK, m_doc.Load(sz));
    }
    EXPECT_TRUE(CloseHandle(hHeld));
    EXPECT_EQ("<missing>", Value(u"H", u"h"));
    EXPECT_EQ("1", Value(u"S", u"k"));
}

TEST_F(IniDocumentTest, FailedSizeBufferOrReadAddsNothingAndClosesTheFile)
{
    ASSERT_EQ(S_OK, Load("[S]\r\nk=1\r\n"));
    WriteFile("\\b.ini", "[B]\r\nb=2\r\n");
    const unsigned short* const szB = u"\\b.ini"_w;
    {
        nmsSysTest::CFault size(nmsSysTest::EService::Size, 1);
        // A failed size query is all bits set: its n + 1 would be an empty buffer.
        nmsSysTest::CFault reads(nmsSysTest::EService::Read, UINT_MAX);
        EXPECT_EQ(E_FAIL, m_doc.Load(szB));
        // The loader must give up before it reads; the second fault is set so far off that it
        // serves only to count calls.
        EXPECT_EQ(0u, reads.Calls());
    }
    EXPECT_TRUE(OpensAlone(szB));
    {
        nmsSysTest::CFault alloc(nmsSysTest::EService::LocalAlloc, 1);
        EXPECT_EQ(E_FAIL, m_doc.Load(szB));
    }
    EXPECT_TRUE(OpensAlone(szB));
    {
        nmsSysTest::CFault read(nmsSysTest::EService::Read, 1);
        EXPECT_EQ(E_FAIL, m_doc.Load(szB));
    }
    EXPECT_TRUE(OpensAlone(szB));
    {
        // A failed open counts as a missing file, so the status is S_OK although nothing was
        // loaded.
        nmsSysTest::CFault open(nmsSysTest::EService::Open, 1);
        EXPECT_EQ(S_OK, m_doc.Load(szB));
    }
    EXPECT_EQ("<missing>", Value(u"B", u"b"));
    EXPECT_EQ("1", Value(u"S", u"k"));
    // With no fault in place the same file loads, so the failures before left the document usable.
    EXPECT_EQ(S_OK, m_doc.Load(szB));
    EXPECT_EQ("2", Value(u"B", u"b"));
    EXPECT_TRUE(OpensAlone(szB));
}

TEST_F(IniDocumentTest, OpenThatFailsForWantOfMemoryIsAFailedLoadNotAMissingFile)
{
    WriteFile("\\b.ini", "[B]\r\nb=2\r\n");
    const struct
    {
        const char* szCase;
        DWORD dwError;
        HRESULT hrExpected;
    } cases[] = {
        {"no memory", ERROR_NOT_ENOUGH_MEMORY, E_FAIL},
        {"missing", ERROR_FILE_NOT_FOUND, S_OK},
        {"held elsewhere", ERROR_SHARING_VIOLATION, S_OK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        // A lambda without captures is needed where a plain function pointer is expected, so the
        // error code reaches it through a static. It is assigned in the loop because a static's
        // initializer would run only once.
        static DWORD s_dwError;
        s_dwError = c.dwError;
        nmsSysTest::CServiceOverride open(&CServices::pfnCreateFile,
                                          [](LPCWSTR, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
                                              SetLastError(s_dwError);
                                              return INVALID_HANDLE_VALUE;
                                          });
        // The file does exist; the last error set by the replacement alone decides between E_FAIL
        // and S_OK.
        EXPECT_EQ(c.hrExpected, m_doc.Load(u"\\b.ini"_w));
    }
    EXPECT_EQ("<missing>", Value(u"B", u"b"));
}

TEST_F(IniDocumentTest, NamesAreLookedUpAsZeroTerminatedText)
{
    ASSERT_EQ(S_OK, Load("[Name]\r\nKey=1\r\n"));
    CString sReleased;
    unsigned short* p = sReleased.GetBuffer(8);
    std::copy_n(u"name"_w, 5, p);
    sReleased.ReleaseBuffer(7); // a length past the zero
    // Lengths 6, 7 and 4 for the same four letters in different cases: units past the first zero
    // must not count in the comparison.
    const CString aSections[] = {CString(u"Name\0\0"_w, 6), sReleased, W(u"NAME")};
    for (const CString& sSection : aSections)
    {
        SCOPED_TRACE(sSection.GetLength());
        CString sValue;
        EXPECT_TRUE(m_doc.Find(sSection, CString(u"key\0"_w, 4), sValue));
        EXPECT_EQ(W(u"1"), sValue);
    }
    CString sValue;
    // Cut at its zero this name is Na, which no section has.
    EXPECT_FALSE(m_doc.Find(CString(u"Na\0me"_w, 5), W(u"Key"), sValue));
}

TEST_F(IniDocumentTest, TextInMemoryLoadsAsTheSameBytesInAFile)
{
    // The second text goes wrong in several ways: an entry before any header, a lone CR that
    // swallows the k of k=2, and a line without an equals sign.
    const std::string aTexts[] = {"[S]\r\nk = 1\r\n", "x=0\r\n[T]\rk=2\r\nbad\r\n",
                                  std::string("[U]\r\nk=3\0[V]\r\nk=4", 16), ""};
    for (const std::string& strText : aTexts)
    {
        SCOPED_TRACE(strText);
        CIniDocument fromText;
        const HRESULT hrText =
            fromText.LoadText(strText.data(), static_cast<unsigned int>(strText.size()));
        CIniDocument fromFile;
        WriteFile("\\t.ini", strText);
        EXPECT_EQ(fromFile.Load(T_INI), hrText);
        for (const char16_t* szSection : {u"S", u"T", u"U", u"V"})
        {
            CString sFromText;
            CString sFromFile;
            EXPECT_EQ(fromFile.Find(W(szSection), W(u"k"), sFromFile),
                      fromText.Find(W(szSection), W(u"k"), sFromText));
            EXPECT_EQ(sFromFile, sFromText);
        }
    }
}

TEST_F(IniDocumentTest, ShortReadParsesWhatArrived)
{
    // The first ten bytes hold the header and k=1. The x run fills bytes 10 to 49 and puts the
    // second equals sign at byte 50 of 54, so a cut inside the run leaves k=1 whole and the long
    // key without its sign.
    const std::string strBytes = "[S]\r\nk=1\r\n" + std::string(40, 'x') + "=2\r\n";
    nmsSysTest::CFault read(nmsSysTest::EService::Read, 1, nmsSysTest::EFault::ShortCount);
    // The unread rest stays zero and ends the text; its half line is a key without "=".
    EXPECT_EQ(E_FAIL, Load(strBytes));
    EXPECT_EQ("1", Value(u"S", u"k"));
    EXPECT_EQ("<missing>", Value(u"S", std::u16string(40, u'x').c_str()));
}

TEST_F(IniDocumentTest, RecordsWithoutMemoryFailTheLoadAndKeepNothingOfIt)
{
    // Whatever single allocation fails, the load reports it and keeps nothing of the file, so no
    // entry whose header was lost can land in the section before.
    WriteFile("\\t.ini", "[S]\r\na=1\r\n[T]\r\nc=3\r\nd=4\r\n[U]\r\ne=5\r\n");
    // Each round has a new document and a later failing allocation. Once nNth is beyond what the
    // load needs, the load succeeds and all four entries must be there.
    for (unsigned int nNth = 1; nNth <= 16; ++nNth)
    {
        SCOPED_TRACE(nNth);
        CIniDocument doc;
        HRESULT hr = E_FAIL;
        {
            nmsSysTest::CAllocationFault fault(nNth);
            hr = doc.Load(T_INI);
        }
        int nFound = 0;
        const struct
        {
            const char16_t* szSection;
            const char16_t* szKey;
            const char* szValue;
        } expected[] = {{u"S", u"a", "1"}, {u"T", u"c", "3"}, {u"T", u"d", "4"}, {u"U", u"e", "5"}};
        for (const auto& e : expected)
        {
            CString sValue;
            if (doc.Find(W(e.szSection), W(e.szKey), sValue))
            {
                ++nFound;
                EXPECT_EQ(e.szValue, Utf8(sValue));
            }
        }
        // Either four or none: a count between would mean that part of a failed load stayed.
        EXPECT_EQ(hr == S_OK ? 4 : 0, nFound) << "status " << hr;
        CString sValue;
        // c and d belong to T and would turn up in S if the header [T] were lost while its entries
        // were kept.
        for (const char16_t* sz : {u"c", u"d"})
            EXPECT_FALSE(doc.Find(W(u"S"), W(sz), sValue));
        EXPECT_FALSE(doc.Find(W(u"T"), W(u"e"), sValue));
    }
}

TEST_F(IniDocumentTest, SectionsWithoutMemoryFailTheLoadAndKeepNothingOfIt)
{
    // Enough sections that their tags outgrow their first array; operator new fails too.
    std::string strBytes;
    for (int i = 0; i < 20; ++i)
        strBytes += "[S" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
    strBytes += "[S3]\r\nj=3\r\n"; // found through the first S3, which lacks it
    WriteFile("\\t.ini", strBytes);
    // Each allocation of the load in turn, until a load needs none that fails.
    bool bHit = true;
    // A round without a failed allocation ends the loop; 1000 is only a bound against running on
    // for ever.
    for (unsigned int nNth = 1; bHit && nNth < 1000; ++nNth)
    {
        SCOPED_TRACE(nNth);
        CIniDocument doc;
        HRESULT hr = E_FAIL;
        {
            CAllocationFaults faults(nNth, false);
            hr = doc.Load(T_INI);
            bHit = faults.Hit();
        }
        int nFound = 0;
        for (int i = 0; i < 20; ++i)
        {
            const std::string strSection = "S" + std::to_string(i);
            CString sValue;
            if (doc.Find(CString::FromAnsi(strSection.c_str(), -1), W(u"k"), sValue))
            {
                ++nFound;
                EXPECT_EQ(std::to_string(i), Utf8(sValue)) << strSection;
            }
        }
        CString sValue;
        if (doc.Find(W(u"s3"), W(u"J"), sValue))
            ++nFound;
        // 20 finds of k and one of j make 21. The section count is 21 as well, as the second [S3]
        // has a record of its own.
        EXPECT_EQ(hr == S_OK ? 21 : 0, nFound) << "status " << hr;
        // A failed allocation and a failed load must go together, so none is passed over in
        // silence.
        EXPECT_EQ(bHit, hr != S_OK);
        EXPECT_EQ(hr == S_OK ? 21 : 0, doc.Sections().GetCount());
    }
    // Shows that the loop ended with a load that met no failure and not at its bound.
    EXPECT_FALSE(bHit);
}

TEST_F(IniDocumentTest, ALaterLoadWithoutMemoryLeavesTheDocumentAsTheEarlierLoadsLeftIt)
{
    // The earlier load's last section holds entries over two blocks of records; the later one
    // adds entries to it before its own first header, past the next block, and sections after.
    std::string strFirst = "[S]\r\n";
    for (int i = 0; i < 40; ++i)
        strFirst += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    std::string strLater;
    for (int i = 0; i < 30; ++i)
        strLater += "m" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    strLater += "[T]\r\nx=" + std::string(2000, 'x') + "\r\n[U]\r\ny=1\r\n";
    bool bHit = true;
    for (unsigned int nNth = 1; bHit && nNth < 1000; ++nNth)
    {
        SCOPED_TRACE(nNth);
        CIniDocument doc;
        ASSERT_EQ(S_OK, doc.LoadText(strFirst.data(), static_cast<unsigned int>(strFirst.size())));
        HRESULT hr = E_FAIL;
        {
            CAllocationFaults faults(nNth, false);
            hr = doc.LoadText(strLater.data(), static_cast<unsigned int>(strLater.size()));
            bHit = faults.Hit();
        }
        EXPECT_EQ(bHit, hr != S_OK);
        const auto* pS = static_cast<const CIniSection*>(doc.Sections().GetHead());
        ASSERT_NE(nullptr, pS);
        EXPECT_EQ(hr == S_OK ? 3 : 1, doc.Sections().GetCount());
        // 40 entries from the first load and 30 from the later one make 70; after a failure S must
        // be back at 40.
        EXPECT_EQ(hr == S_OK ? 70 : 40, pS->EntryCount());
        CString sValue;
        EXPECT_TRUE(doc.Find(W(u"S"), W(u"k39"), sValue));
        EXPECT_EQ(hr == S_OK, doc.Find(W(u"S"), W(u"m0"), sValue));
        EXPECT_EQ(hr == S_OK, doc.Find(W(u"U"), W(u"y"), sValue));
        // The section current before is current again: what follows goes on from its last entry.
        const std::string strMore = "z=9\r\n";
        // z=9 has no header and so reveals the current section: U after a good load, S after a
        // failed one, where the sections T and U must be gone.
        EXPECT_EQ(S_OK, doc.LoadText(strMore.data(), static_cast<unsigned int>(strMore.size())));
        const auto* pCurrent = static_cast<const CIniSection*>(doc.Sections().GetTail());
        EXPECT_EQ(hr == S_OK ? W(u"U") : W(u"S"), pCurrent->m_sName);
        ASSERT_NE(nullptr, pCurrent->LastEntry());
        EXPECT_EQ(W(u"z"), pCurrent->LastEntry()->m_sKey);
        // The last entry and the entry at the highest index must be one and the same record, also
        // after entries were taken back.
        EXPECT_EQ(pCurrent->LastEntry(), pCurrent->EntryAt(pCurrent->EntryCount() - 1));
    }
    EXPECT_FALSE(bHit);
}

TEST_F(IniDocumentTest, SectionsThatRepeatTheKeysOfTheOneBeforeKeepTheirOwn)
{
    // Same keys in the same order, in another order, in another case, longer and shorter, and
    // one outside ASCII (\xE9 is é).
    ASSERT_EQ(S_OK, Load("[A]\r\nName=1\r\nPort=2\r\nCaf\xE9=3\r\n"
                         "[B]\r\nName=4\r\nPort=5\r\nCaf\xE9=6\r\n"
                         "[C]\r\nPort=7\r\nName=8\r\n"
                         "[D]\r\nname=9\r\nPorts=10\r\nCaf=11\r\n"));
    // D holds Ports and Caf, so a match on only the shared start of a name would give D a Port or
    // a Café that it does not have.
    const struct
    {
        const char16_t* szSection;
        const char16_t* szKey;
        const char* szExpected;
    } cases[] = {
        {u"A", u"Name", "1"},   {u"A", u"caf\u00C9", "3"}, {u"B", u"Name", "4"},
        {u"B", u"Port", "5"},   {u"B", u"CAF\u00C9", "6"}, {u"C", u"Port", "7"},
        {u"C", u"Name", "8"},   {u"D", u"NAME", "9"},      {u"D", u"Port", "<missing>"},
        {u"D", u"Ports", "10"}, {u"D", u"Caf", "11"},      {u"D", u"Caf\u00E9", "<missing>"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szSection)) + " / " + Utf8(W(c.szKey)));
        EXPECT_EQ(c.szExpected, Value(c.szSection, c.szKey));
    }
}

TEST_F(IniDocumentTest, LongSectionKeepsEveryEntryInFileOrder)
{
    // Entries span several record blocks; a repeated key is found at its first place.
    std::string strBytes = "[S]\r\n";
    for (int i = 0; i < 100; ++i)
        strBytes += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    // Repeats k5 far behind the first, so the loop below must still get 5 and not late.
    strBytes += "k5=late\r\n";
    ASSERT_EQ(S_OK, Load(strBytes));
    for (int i = 0; i < 100; ++i)
    {
        const std::string strKey = "k" + std::to_string(i);
        EXPECT_EQ(std::to_string(i),
                  Value(u"S", std::u16string(strKey.begin(), strKey.end()).c_str()));
    }
}

TEST_F(IniDocumentTest, BadInputReturnsItsStatusAndKeepsWhatParsed)
{
    {
        SCOPED_TRACE("empty file");
        EXPECT_EQ(S_OK, Load(""));
        // The three blocks share m_doc, so a section with an empty name would be seen here if an
        // empty load left one.
        EXPECT_EQ("<missing>", Value(u"", u""));
    }
    {
        SCOPED_TRACE("zero bytes only");
        EXPECT_EQ(S_OK, Load(std::string(4096, '\0')));
        EXPECT_EQ("<missing>", Value(u"", u""));
    }
    {
        SCOPED_TRACE("10 MB lines");
        const std::string strLong(10 << 20, 'v');
        // 10 << 20 is 10485760 characters. The value of that length is kept; the second long line
        // has no equals sign and causes E_FAIL, yet j=2 after it is still read.
        EXPECT_EQ(E_FAIL, Load("[S]\r\nk=" + strLong + "\r\n" + strLong + "\r\nj=2\r\n"));
        CString sValue;
        ASSERT_TRUE(m_doc.Find(W(u"S"), W(u"k"), sValue));
        EXPECT_EQ(10 << 20, sValue.GetLength());
        EXPECT_EQ(u'v', sValue[(10 << 20) - 1]);
        EXPECT_EQ("2", Value(u"S", u"j"));
    }
}
