#include "kyfile.h"

#include "nmssystest.h"
#include "testsupport.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const unsigned short* const kszFile = u"\\f.bin"_w;
const char kFile[] = "\\f.bin";

struct KyFileTest : DeviceRootTest
{
};

// The service slot takes a plain function pointer, which can carry no state, so the count has to
// live outside the test.
std::atomic<unsigned int> g_nCloses{0};

// Passes the call on after counting, so the handle is really released and a later open can prove
// it.
BOOL CountingCloseHandle(HANDLE h)
{
    ++g_nCloses;
    return nmsDefault::CloseHandle(h);
}

// The handle of the latest open, so that a test may close one the object no longer holds.
HANDLE g_hLastOpened = nullptr;

HANDLE TrackingCreateFileW(LPCWSTR szFileName, DWORD dwAccess, DWORD dwShareMode, void* pSecurity,
                           DWORD dwDisposition, DWORD dwAttributes, HANDLE hTemplate)
{
    g_hLastOpened = nmsDefault::CreateFileW(szFileName, dwAccess, dwShareMode, pSecurity,
                                            dwDisposition, dwAttributes, hTemplate);
    return g_hLastOpened;
}

// Fails without closing, so the handle stays valid and can still be closed once the real function
// is back.
BOOL RefusingCloseHandle(HANDLE)
{
    return FALSE;
}
} // namespace

TEST_F(KyFileTest, OpenCreatesEmptiesOrNeedsTheFileAsItsFlagsSay)
{
    // With neither flag the open fails and changes nothing; write alone creates or empties; read,
    // with or without write, needs the file and keeps its bytes. So an existing "abc" survives
    // read and write together but not write alone.
    const struct
    {
        bool bRead;
        bool bWrite;
        bool bExists;
        bool bOpened;
        bool bExistsAfter;
        const char* szAfter;
    } cases[] = {
        {false, false, true, false, true, "abc"}, {false, false, false, false, false, ""},
        {false, true, true, true, true, ""},      {false, true, false, true, true, ""},
        {true, false, true, true, true, "abc"},   {true, false, false, false, false, ""},
        {true, true, true, true, true, "abc"},    {true, true, false, false, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "read " << c.bRead << ", write " << c.bWrite << ", exists " << c.bExists);
        // Clears what the row before left, so that bExists alone decides whether the file is
        // there; remove does not throw when there is nothing to remove.
        std::filesystem::remove(Host(kFile));
        if (c.bExists)
            WriteFile(kFile, "abc");
        Ky::CFile file;
        EXPECT_EQ(c.bOpened, file.Open(kszFile, c.bRead, c.bWrite));
        EXPECT_EQ(c.bOpened, file.isOpened());
        if (file.isOpened())
        {
            EXPECT_TRUE(file.Close());
        }
        EXPECT_EQ(c.bExistsAfter, Exists(kFile));
        if (c.bExistsAfter)
        {
            EXPECT_EQ(c.szAfter, ReadFile(kFile));
        }
    }
}

TEST_F(KyFileTest, TheAccessIsTheOneAskedFor)
{
    WriteFile(kFile, "abc");
    {
        Ky::CFile reader;
        ASSERT_TRUE(reader.Open(kszFile, true, false));
        EXPECT_FALSE(reader.Write("Z", 1));
    }
    EXPECT_EQ("abc", ReadFile(kFile));
    {
        // Reading and writing share one position: once 'a' is read, the Z lands at offset 1 and
        // "abc" becomes "aZc".
        Ky::CFile both;
        ASSERT_TRUE(both.Open(kszFile, true, true));
        char ch = 0;
        EXPECT_TRUE(both.Read(&ch, 1));
        EXPECT_EQ('a', ch);
        EXPECT_TRUE(both.Write("Z", 1));
    }
    EXPECT_EQ("aZc", ReadFile(kFile));
    {
        // Write alone empties the file at the open. Were it kept, the two bytes would leave "xyc"
        // instead of "xy".
        Ky::CFile writer;
        ASSERT_TRUE(writer.Open(kszFile, false, true));
        EXPECT_TRUE(writer.Write("xy", 2));
        char ch = 0;
        EXPECT_FALSE(writer.Read(&ch, 1));
    }
    EXPECT_EQ("xy", ReadFile(kFile));
}

TEST_F(KyFileTest, WhileItIsOpenOthersMayOnlyRead)
{
    const struct
    {
        bool bHolderWrites;
        bool bRead;
        bool bWrite;
        bool bOpened;
    } cases[] = {{false, true, false, true},
                 {false, true, true, false},
                 {false, false, true, false},
                 // the second open's own share mode refuses the holder's write access
                 {true, true, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "holder writes " << c.bHolderWrites << ", read "
                                          << c.bRead << ", write " << c.bWrite);
        // Possible again in the next row because holder and other have closed at the end of the
        // loop body.
        WriteFile(kFile, "abc");
        Ky::CFile holder;
        ASSERT_TRUE(holder.Open(kszFile, !c.bHolderWrites, c.bHolderWrites));
        Ky::CFile other;
        EXPECT_EQ(c.bOpened, other.Open(kszFile, c.bRead, c.bWrite));
        // A holder that writes has emptied the file by its own open, so there is no "abc" left to
        // check.
        if (!c.bHolderWrites)
        {
            EXPECT_EQ("abc", ReadFile(kFile)); // a refused open empties nothing
        }
    }
}

TEST_F(KyFileTest, OpenOnAnObjectThatHoldsAFileAsksThePlatformAndLeavesTheOldHandleOpen)
{
    const struct
    {
        const char16_t* szName;
        bool bRead;
        bool bWrite;
        bool bOpened;
    } cases[] = {{u"\\other.bin", false, true, true},
                 {u"\\other.bin", true, false, true},
                 {u"\\missing.bin", true, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szName)) + (c.bWrite ? " for writing" : " for reading"));
        WriteFile(kFile, "abc");
        WriteFile("\\other.bin", "xyz");
        g_hLastOpened = nullptr;
        nmsSysTest::CServiceOverride track(&CServices::pfnCreateFile, &TrackingCreateFileW);
        nmsSysTest::CServiceOverride count(&CServices::pfnCloseHandle, &CountingCloseHandle);
        Ky::CFile file;
        ASSERT_TRUE(file.Open(kszFile, true, false));
        HANDLE hFirst = g_hLastOpened;
        g_hLastOpened = nullptr;
        g_nCloses = 0;
        EXPECT_EQ(c.bOpened,
                  file.Open(reinterpret_cast<const unsigned short*>(c.szName), c.bRead, c.bWrite));
        EXPECT_EQ(0u, g_nCloses) << "the file held before was closed";
        EXPECT_NE(nullptr, g_hLastOpened) << "the platform was not asked";
        char sz[3] = {};
        if (!c.bOpened)
        {
            // Still the first file, at its start.
            EXPECT_TRUE(file.Read(sz, 3));
            EXPECT_EQ(0, std::memcmp(sz, "abc", 3));
            continue;
        }
        if (c.bWrite)
        {
            EXPECT_TRUE(file.Write("new", 3));
            EXPECT_EQ("new", ReadFile("\\other.bin"));
        }
        else
        {
            EXPECT_TRUE(file.Read(sz, 3));
            EXPECT_EQ(0, std::memcmp(sz, "xyz", 3));
        }
        // The first handle is open still: it keeps writers of its file away until it is closed.
        Ky::CFile writer;
        EXPECT_FALSE(writer.Open(kszFile, false, true));
        EXPECT_TRUE(CloseHandle(hFirst));
        EXPECT_TRUE(writer.Open(kszFile, false, true));
    }
}

TEST_F(KyFileTest, CloseFailsWithoutAFileAndKeepsTheHandleWhenRefused)
{
    WriteFile(kFile, "abc");
    Ky::CFile file;
    EXPECT_FALSE(file.Close());
    ASSERT_TRUE(file.Open(kszFile, true, false));
    {
        nmsSysTest::CServiceOverride refuse(&CServices::pfnCloseHandle, &RefusingCloseHandle);
        EXPECT_FALSE(file.Close());
    }
    EXPECT_TRUE(file.isOpened());
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.isOpened());
    EXPECT_FALSE(file.Close());
}

TEST_F(KyFileTest, DestructionClosesAnOpenFileAndCallsNothingOtherwise)
{
    WriteFile(kFile, "abc");
    nmsSysTest::CServiceOverride count(&CServices::pfnCloseHandle, &CountingCloseHandle);
    // The counter outlives the test, so it is set to 0 here: the unopened object leaves it at 0,
    // the opened one brings it to 1.
    g_nCloses = 0;
    {
        Ky::CFile file;
    }
    EXPECT_EQ(0u, g_nCloses);
    {
        Ky::CFile file;
        ASSERT_TRUE(file.Open(kszFile, true, false));
    }
    EXPECT_EQ(1u, g_nCloses);
    Ky::CFile writer; // refused while the first still held the file
    EXPECT_TRUE(writer.Open(kszFile, false, true));
}

TEST_F(KyFileTest, AReadPastTheEndFailsThoughTheBytesUpToItArrived)
{
    WriteFile(kFile, "abc");
    Ky::CFile file;
    ASSERT_TRUE(file.Open(kszFile, true, false));
    // The x filling shows how far the read came: three bytes arrive and the last two stay x.
    char sz[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_FALSE(file.Read(sz, 5));
    EXPECT_EQ(0, std::memcmp(sz, "abcxx", 5));
    EXPECT_FALSE(file.Read(sz, 1)); // the position moved to the end
}

TEST_F(KyFileTest, ShortTransfersFail)
{
    WriteFile(kFile, "abcdef");
    Ky::CFile file;
    ASSERT_TRUE(file.Open(kszFile, true, true));
    char sz[6] = {};
    {
        // The file holds the six bytes asked for, so the failure comes from the short count and
        // not from the end of the file.
        nmsSysTest::CFault fault(nmsSysTest::EService::Read, 1, nmsSysTest::EFault::ShortCount);
        EXPECT_FALSE(file.Read(sz, 6));
    }
    {
        nmsSysTest::CFault fault(nmsSysTest::EService::Write, 1, nmsSysTest::EFault::ShortCount);
        EXPECT_FALSE(file.Write("ABCDEF", 6));
    }
}

TEST_F(KyFileTest, AVectorReadGrowsTheVectorButNeverShrinksIt)
{
    WriteFile(kFile, "0123456789");
    const struct
    {
        std::size_t nSize;
        unsigned int nCount;
        std::size_t nSizeAfter;
    } cases[] = {{0, 10, 10}, {5, 10, 10}, {10, 10, 10}, {100, 10, 100}, {0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.nSize << " bytes, reading " << c.nCount);
        Ky::CFile file;
        ASSERT_TRUE(file.Open(kszFile, true, false));
        // The file holds digits, none of which is 0xEE, so an 0xEE past nCount is a byte that the
        // read left alone.
        std::vector<unsigned char> vData(c.nSize, 0xEE);
        EXPECT_TRUE(file.Read(vData, c.nCount));
        // Stops the test on a wrong size: in a shorter vector, begin() + c.nCount below would run
        // past the end.
        ASSERT_EQ(c.nSizeAfter, vData.size());
        EXPECT_EQ(std::string("0123456789", c.nCount),
                  std::string(vData.begin(), vData.begin() + c.nCount));
        for (std::size_t i = c.nCount; i < vData.size(); ++i)
            EXPECT_EQ(0xEE, vData[i]) << i;
    }
}

TEST_F(KyFileTest, AFailedVectorReadLeavesItGrownWithWhatArrived)
{
    WriteFile(kFile, "abc");
    Ky::CFile file;
    ASSERT_TRUE(file.Open(kszFile, true, false));
    std::vector<unsigned char> vData;
    EXPECT_FALSE(file.Read(vData, 6));
    // The vector grew to the six bytes asked for; three arrived and the rest are the zeros that
    // the growth put in.
    EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c', 0, 0, 0}), vData);
}

TEST_F(KyFileTest, GetSizeTellsTheSizeOrFailsWithoutTouchingTheAnswer)
{
    WriteFile(kFile, "abcde");
    Ky::CFile file;
    // A value unlike the real size of 5, so a failing call that writes its answer shows up.
    unsigned int nSize = 77;
    EXPECT_FALSE(file.GetSize(&nSize)); // no file
    EXPECT_EQ(77u, nSize);
    ASSERT_TRUE(file.Open(kszFile, true, false));
    EXPECT_FALSE(file.GetSize(nullptr));
    {
        // what a size with all low 32 bits set looks like
        nmsSysTest::CFault fault(nmsSysTest::EService::Size, 1);
        EXPECT_FALSE(file.GetSize(&nSize));
        EXPECT_EQ(77u, nSize);
    }
    EXPECT_TRUE(file.GetSize(&nSize));
    EXPECT_EQ(5u, nSize);
}
