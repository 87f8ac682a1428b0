#include "ini/inidocument.h"
#include "ini/iniobserver.h"

#include "nmssystest.h"
#include "testsupport.h"

#include <string>

namespace
{
// Writes down every event as one short line: "open 1", "read 9", "line 0-3 header",
// "skip 4", "end 9", "loaded 0".
class CTranscript final : public nmsIniTrace::CObserver
{
  public:
    std::string m_str;

    void Opened(const unsigned short*, bool bOpened) override
    {
        m_str += "open " + std::to_string(bOpened) + "\n";
    }
    void Read(const char* pText, unsigned int nCount) override
    {
        m_pText = pText;
        m_str += "read " + std::to_string(nCount) + "\n";
    }
    void Line(const char* pStart, const char* pEnd, nmsIniTrace::ELine eLine,
              const CIniSection* pSection) override
    {
        static const char* const s_aszKinds[] = {"blank",     "header",     "entry",
                                                 "no equals", "no section", "no memory"};
        m_str += "line " + std::to_string(pStart - m_pText) + "-" + std::to_string(pEnd - m_pText) +
                 " " + s_aszKinds[static_cast<int>(eLine)];
        if (eLine == nmsIniTrace::ELine::Entry)
        {
            const auto* pEntry = pSection->LastEntry();
            m_str += " [" + Utf8(pSection->m_sName) + "] " + Utf8(pEntry->m_sKey) + "=" +
                     Utf8(pEntry->m_sValue);
        }
        m_str += "\n";
    }
    void Skipped(const char* p) override
    {
        m_str += "skip " + std::to_string(p - m_pText) + "\n";
    }
    void Ended(const char* p) override
    {
        m_str += "end " + std::to_string(p - m_pText) + "\n";
    }
    void Loaded(HRESULT hr) override
    {
        m_str += "loaded " + std::string(hr < 0 ? "E_FAIL" : "0") + "\n";
    }

  private:
    // Borrowed from the loader and used only to subtract from later pointers; null until Read is
    // called.
    const char* m_pText = nullptr;
};
} // namespace

using IniObserverTest = DeviceRootTest;

TEST_F(IniObserverTest, TellsWhatEachLineBecameWhereItStands)
{
    // A line's end offset is one past its last byte: "[S]" is 0-3, its return stands at 3, and the
    // byte after that, at 4, is skipped whatever it is. So a lone return swallows the x of "xa=1",
    // and a line feed alone ends no line. A return as the last byte leaves nothing to skip and no
    // further line, while a closing return and line feed give one more blank line.
    const struct
    {
        const char* szName;
        // A std::string with a given length, since a C string would end at the zero byte that two
        // of the cases hold.
        std::string strBytes;
        const char* szTranscript;
    } cases[] = {
        {"crlf", "[S]\r\n k = v \r\n\r\n",
         "open 1\nread 16\nline 0-3 header\nskip 4\nline 5-12 entry [S] k=v\nskip 13\n"
         "line 14-14 blank\nskip 15\nline 16-16 blank\nend 16\nloaded 0\n"},
        {"fails", "a=1\r\n[S]\r\n;c\r\n",
         "open 1\nread 14\nline 0-3 no section\nskip 4\nline 5-8 header\nskip 9\n"
         "line 10-12 no equals\nskip 13\nline 14-14 blank\nend 14\nloaded E_FAIL\n"},
        {"lone return", "[S]\rxa=1",
         "open 1\nread 8\nline 0-3 header\nskip 4\nline 5-8 entry [S] a=1\nend 8\nloaded 0\n"},
        {"return at the end", "[S]\r", "open 1\nread 4\nline 0-3 header\nend 4\nloaded 0\n"},
        {"zero", std::string("[S]\r\na=1\0b=2", 11),
         "open 1\nread 11\nline 0-3 header\nskip 4\nline 5-8 entry [S] a=1\nend 8\nloaded 0\n"},
        {"swallowed zero", std::string("[S]\r\0a=1", 8),
         "open 1\nread 8\nline 0-3 header\nskip 4\nline 5-8 entry [S] a=1\nend 8\nloaded 0\n"},
        {"line feeds", "[S]\na=1\n", "open 1\nread 8\nline 0-8 no section\nend 8\nloaded E_FAIL\n"},
        {"no equals", "[S]\r\nab",
         "open 1\nread 7\nline 0-3 header\nskip 4\nline 5-7 no equals\nend 7\nloaded E_FAIL\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        WriteFile("\\t.ini", c.strBytes);
        CTranscript transcript;
        CIniDocument doc;
        {
            nmsIniTrace::CWatch watch(transcript);
            (void)doc.Load(W(u"\\t.ini"));
        }
        EXPECT_EQ(c.szTranscript, transcript.m_str);
    }
}

TEST_F(IniObserverTest, AFileThatCannotBeOpenedIsToldSoAndLoadsNothingMore)
{
    CTranscript transcript;
    CIniDocument doc;
    {
        nmsIniTrace::CWatch watch(transcript);
        // A missing file counts as a successful load of nothing, and no event follows the opening.
        EXPECT_EQ(S_OK, doc.Load(W(u"\\missing.ini")));
    }
    EXPECT_EQ("open 0\n", transcript.m_str);
}

TEST_F(IniObserverTest, AFailedReadIsToldByTheLoadedStatusAlone)
{
    WriteFile("\\t.ini", "[S]\r\na=1\r\n");
    CTranscript transcript;
    CIniDocument doc;
    {
        nmsIniTrace::CWatch watch(transcript);
        // The opening still succeeds and the first read fails, so there is no text to report lines
        // from.
        nmsSysTest::CFault fault(nmsSysTest::EService::Read, 1);
        EXPECT_EQ(E_FAIL, doc.Load(W(u"\\t.ini")));
    }
    EXPECT_EQ("open 1\nloaded E_FAIL\n", transcript.m_str);
}

TEST_F(IniObserverTest, LoadsWithoutAWatchAreNotTold)
{
    WriteFile("\\t.ini", "[S]\r\na=1\r\n");
    CTranscript transcript;
    {
        // The watch is gone before the load below; had it left the observer in place, the
        // transcript would not stay empty.
        nmsIniTrace::CWatch watch(transcript);
    }
    CIniDocument doc;
    EXPECT_EQ(S_OK, doc.Load(W(u"\\t.ini")));
    EXPECT_EQ("", transcript.m_str);
}
