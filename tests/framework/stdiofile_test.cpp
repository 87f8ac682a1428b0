/*
 * Runs the file classes against real files under the test's device root and compares the bytes on
 * disk with what the calls return. The text tests cover line ends in both directions, and the
 * binary ones show them passing through unchanged. The remaining tests follow reads, seeks and
 * length changes on one open file, where a step often starts from the position the last one left.
 * Failures are expected as CFileException, apart from an ordinary end of file.
 */
#include "fwfile.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct StdioFileTest : DeviceRootTest
{
};
} // namespace

TEST_F(StdioFileTest, TextModeWritesCrLfAndReadsItBackAsNewLine)
{
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(u"\\out.txt"_w, CFile::modeCreate | CFile::modeWrite));
        file.WriteString(u"one\ntwo \u00e9\n"_w);
        file.WriteString(u"last"_w);
    }
    EXPECT_EQ("one\r\ntwo \xe9\r\nlast", ReadFile("\\out.txt"));
    WriteFile("\\in.txt", "a\r\nb\rc\n\r\nend");
    CStdioFile file;
    ASSERT_TRUE(file.Open(u"\\in.txt"_w, CFile::modeRead | CFile::typeText));
    // A CR without an LF stays in its line. The empty line still counts as a successful read, and
    // so does the last one without a line end.
    const char16_t* aszWant[] = {u"a", u"b\rc", u"", u"end"};
    CString sLine;
    for (const char16_t* szWant : aszWant)
    {
        ASSERT_TRUE(file.ReadString(sLine));
        EXPECT_EQ(W(szWant), sLine);
    }
    EXPECT_FALSE(file.ReadString(sLine));
}

TEST_F(StdioFileTest, BinaryModeAndTheBufferFormKeepLineEnds)
{
    WriteFile("\\in.txt", "ab\r\ncdefgh\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(u"\\in.txt"_w, CFile::modeRead | CFile::typeBinary));
    unsigned short sz[5];
    // The size of 5 includes the closing zero, so a read gives at most four units: "cdefgh\n"
    // comes back as "cdef" and "gh\n".
    const char16_t* aszWant[] = {u"ab\r\n", u"cdef", u"gh\n"};
    for (const char16_t* szWant : aszWant)
    {
        ASSERT_NE(nullptr, file.ReadString(sz, 5));
        EXPECT_EQ(W(szWant), CString(sz));
    }
    EXPECT_EQ(nullptr, file.ReadString(sz, 5));
    EXPECT_EQ(nullptr, file.ReadString(sz, 0));
    EXPECT_EQ(nullptr, file.ReadString(nullptr, 5));
}

TEST_F(StdioFileTest, ReadGetLengthAndTheirFailures)
{
    WriteFile("\\data.bin", std::string(300, 'x'));
    CFile file;
    EXPECT_THROW(file.Read(nullptr, 1), CFileException); // no file open
    EXPECT_THROW((void)file.GetLength(), CFileException);
    ASSERT_TRUE(file.Open(u"\\data.bin"_w, CFile::modeRead | CFile::shareDenyWrite));
    EXPECT_EQ(W(u"\\data.bin"), file.GetFilePath());
    EXPECT_EQ(300u, file.GetLength());
    char buf[256];
    EXPECT_EQ(256u, file.Read(buf, sizeof buf));
    // 300 - 256 leaves 44 bytes; the read after that returns 0 instead of throwing.
    EXPECT_EQ(44u, file.Read(buf, sizeof buf));
    EXPECT_EQ(0u, file.Read(buf, sizeof buf));
    {
        nmsSysTest::CFault fault(nmsSysTest::EService::Read, 1);
        try
        {
            (void)file.Read(buf, 1);
            ADD_FAILURE() << "a failed read throws";
        }
        catch (const CFileException& e)
        {
            EXPECT_NE(CFileException::none, e.m_cause);
            EXPECT_EQ(W(u"\\data.bin"), e.m_strFileName);
        }
    }
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.GetFilePath().IsEmpty());
    file.Abort(); // nothing open: nothing happens
}

TEST_F(StdioFileTest, SeekPositionAndLength)
{
    WriteFile("\\ten.bin", "0123456789");
    CFile file;
    EXPECT_THROW(file.Seek(0, CFile::begin), CFileException); // no file open
    ASSERT_TRUE(file.Open(u"\\ten.bin"_w, CFile::modeReadWrite));
    const struct
    {
        long long lOffset;
        unsigned int nFrom;
        unsigned long long nWant;
    } aCases[] = {
        {4, CFile::begin, 4},
        {2, CFile::current, 6},
        {-3, CFile::end, 7},
        {15, CFile::begin, 15},
        {(1LL << 32) + 1, CFile::begin, (1ULL << 32) + 1},
    };
    // The order of the cases matters: the second seeks 2 on from position 4 and gets 6. The last
    // offset needs more than 32 bits.
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.lOffset);
        EXPECT_EQ(c.nWant, file.Seek(c.lOffset, c.nFrom));
        EXPECT_EQ(c.nWant, file.GetPosition());
    }
    try
    {
        (void)file.Seek(-1, CFile::begin);
        ADD_FAILURE() << "a position before the start throws";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(CFileException::badSeek, e.m_cause);
    }
    EXPECT_EQ((1ULL << 32) + 1, file.GetPosition()); // unchanged
    EXPECT_THROW(file.Seek(0, 7), CFileException);
    file.SeekToBegin();
    EXPECT_EQ(0u, file.GetPosition());
    // Seeking far beyond the end has not made the file longer.
    EXPECT_EQ(10u, file.SeekToEnd());

    file.SeekToBegin();
    file.SetLength(3);
    EXPECT_EQ(3u, file.GetLength());
    EXPECT_EQ(0u, file.GetPosition()); // the position stays
    char buf[8] = {};
    EXPECT_EQ(3u, file.Read(buf, sizeof buf));
    EXPECT_STREQ("012", buf);
    file.SetLength(6);
    EXPECT_EQ(6u, file.GetLength());
    file.Close();
    // The explicit count of 6 keeps the zeros that the growth from 3 to 6 added; without it the
    // expected text would end at "012".
    EXPECT_EQ(std::string("012\0\0\0", 6), ReadFile("\\ten.bin"));

    ASSERT_TRUE(file.Open(u"\\ten.bin"_w, CFile::modeRead));
    EXPECT_THROW(file.SetLength(1), CFileException); // no write access
    EXPECT_EQ(6u, file.GetLength());
}
