#include "kyinifile.h"

#include "fwalloc.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace
{
// The product INI file is \app\Orlix.ini. The name in use lives for the process: each test sets
// it, or runs in a child when it needs none set.
struct KYIniFileTest : ProductRootTest
{
};

std::string Value(CIniFile& ini, const char16_t* szSection, const char16_t* szKey)
{
    CString sValue;
    return ini.get(W(szSection), W(szKey), sValue) ? Utf8(sValue) : "<missing>";
}

// As on a device with little memory left: no buffer of a megabyte or more.
HLOCAL LocalAllocBelowAMegabyte(UINT uFlags, SIZE_T uBytes)
{
    if (uBytes >= SIZE_T{1} << 20)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return nmsDefault::LocalAlloc(uFlags, uBytes);
}

// The attributes of \cfg\my.ini cannot be looked at for want of memory.
DWORD AttributesOfMyIniWithoutMemory(LPCWSTR szFileName)
{
    if (Utf8(szFileName) == "\\cfg\\my.ini")
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_FILE_ATTRIBUTES;
    }
    return nmsDefault::GetFileAttributesW(szFileName);
}
} // namespace

TEST_F(KYIniFileTest, WithoutANameTheProductFileIsRead)
{
    // The child's exit code tells which step failed: 1 for the defaults, 2 for IsPresent, 3 for
    // the value read once the file exists.
    EXPECT_EQ(0, RunInChild([this] {
                  {
                      CKYIniFile ini;
                      if (ini.GetString(W(u"S"), W(u"a"), W(u"d")) != W(u"d") ||
                          ini.GetInt(W(u"S"), W(u"a"), 4) != 4)
                          return 1;
                      CIniFile2 ini2;
                      if (ini2.IsPresent(u"S"_w, u"a"_w))
                          return 2;
                  }
                  WriteFile("\\app\\Orlix.ini", "[S]\r\na=1\r\n");
                  CKYIniFile ini;
                  return Value(ini, u"S", u"a") == "1" ? 0 : 3;
              }));
}

TEST_F(KYIniFileTest, UnusableNamesFallBackToTheProductFile)
{
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=product\r\n");
    // An empty name, a file that does not exist and a directory.
    for (const char16_t* sz : {u"", u"\\cfg\\missing.ini", u"\\cfg"})
    {
        SCOPED_TRACE(Utf8(W(sz)));
        CKYIniFile::SetIniFileName(W(sz));
        CKYIniFile ini;
        EXPECT_EQ("product", Value(ini, u"S", u"a"));
    }
}

TEST_F(KYIniFileTest, FallBackMakesTheProductFileTheNameInUse)
{
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=1\r\n");
    MakeDir("\\other");
    WriteFile("\\other\\Orlix.ini", "[S]\r\na=2\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\missing.ini"));
    CKYIniFile first;
    EXPECT_EQ("1", Value(first, u"S", u"a"));
    // The product moves; the name in use still names the file fallen back to.
    m_name.emplace(u"\\other\\demo.exe"_w);
    CKYIniFile second;
    EXPECT_EQ("1", Value(second, u"S", u"a"));
    // An empty name drops the one in use, so the product file is looked for again, now at its new
    // place, where a is 2.
    CKYIniFile::SetIniFileName(W(u""));
    CKYIniFile third;
    EXPECT_EQ("2", Value(third, u"S", u"a"));
}

TEST_F(KYIniFileTest, FileThatDoesNotLoadFallsBackAndItsValuesComeFirst)
{
    // The first line has no equals sign, so the load fails, though it still reads a. The product
    // file is then loaded behind it: a stays 1 from the first file, and b comes from the second.
    WriteFile("\\cfg\\my.ini", "; settings\r\n[S]\r\na=1\r\n");
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=2\r\nb=3\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\my.ini"));
    {
        CKYIniFile ini;
        EXPECT_EQ("1", Value(ini, u"S", u"a"));
        EXPECT_EQ("3", Value(ini, u"S", u"b"));
    }
    // The first object's fall-back changed the name in use, so this one reads the product file
    // alone and finds 2.
    CKYIniFile later;
    EXPECT_EQ("2", Value(later, u"S", u"a"));
}

TEST_F(KYIniFileTest, FailedReadFallsBack)
{
    WriteFile("\\cfg\\my.ini", "[S]\r\na=1\r\n");
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=2\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\my.ini"));
    // Only the first read fails, so the product file can still be read after it.
    nmsSysTest::CFault read(nmsSysTest::EService::Read, 1);
    CKYIniFile ini;
    EXPECT_EQ("2", Value(ini, u"S", u"a"));
}

TEST_F(KYIniFileTest, OutOfMemoryForTheNameOrTheLoadFallsBack)
{
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=2\r\n");
    WriteFile("\\cfg\\my.ini", "[S]\r\na=1\r\n");
    WriteFile("\\cfg\\big.ini", "[S]\r\na=1\r\npad=" + std::string(2 << 20, 'x') + "\r\n");
    const struct
    {
        const char* szCase;
        const char16_t* szName;
    } cases[] = {{"attributes that cannot be looked at", u"\\cfg\\my.ini"},
                 {"a file too large to buffer", u"\\cfg\\big.ini"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        CKYIniFile::SetIniFileName(W(c.szName));
        {
            nmsSysTest::CServiceOverride attributes(&CServices::pfnGetFileAttributes,
                                                    &AttributesOfMyIniWithoutMemory);
            nmsSysTest::CServiceOverride buffers(&CServices::pfnLocalAlloc,
                                                 &LocalAllocBelowAMegabyte);
            CKYIniFile ini;
            EXPECT_EQ("2", Value(ini, u"S", u"a"));
        }
        // The product file is the name in use now.
        CKYIniFile later;
        EXPECT_EQ("2", Value(later, u"S", u"a"));
    }
}

TEST_F(KYIniFileTest, ProductFileNamedInOtherCaseIsNotLoadedTwice)
{
    // Host names are case-sensitive, so \APP\ORLIX.INI is a file of its own here.
    MakeDir("\\APP");
    // The line "bad" makes the load fail, which would normally lead to the product file. As the
    // names differ in letter case alone, they count as the same file and there is no second load;
    // the missing b shows it.
    WriteFile("\\APP\\ORLIX.INI", "[S]\r\nbad\r\na=1\r\n");
    WriteFile("\\app\\Orlix.ini", "[S]\r\nb=2\r\n");
    CKYIniFile::SetIniFileName(W(u"\\APP\\ORLIX.INI"));
    CKYIniFile ini;
    EXPECT_EQ("1", Value(ini, u"S", u"a"));
    EXPECT_EQ("<missing>", Value(ini, u"S", u"b"));
}

TEST_F(KYIniFileTest, UsableNameThatDoesNotOpenLeavesTheObjectEmpty)
{
    WriteFile("\\app\\Orlix.ini", "[S]\r\na=2\r\n");
    // A read-only directory carries a further attribute bit, so its name counts as usable.
    MakeDir("\\cfg\\ro");
    std::filesystem::permissions(Host("\\cfg\\ro"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    WriteFile("\\cfg\\held.ini", "[S]\r\na=1\r\n");
    // While this handle is open the reader cannot open the file, although its name exists and so
    // counts as usable.
    HANDLE hHeld = CreateFileW(u"\\cfg\\held.ini"_w, GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    for (const char16_t* sz : {u"\\cfg\\ro", u"\\cfg\\held.ini"})
    {
        SCOPED_TRACE(Utf8(W(sz)));
        CKYIniFile::SetIniFileName(W(sz));
        CKYIniFile ini;
        // The product file holds a=2, so a missing value shows that no fall-back took place.
        EXPECT_EQ("<missing>", Value(ini, u"S", u"a"));
    }
    EXPECT_TRUE(CloseHandle(hHeld));
}

TEST_F(KYIniFileTest, ObjectsKeepWhatTheyLoaded)
{
    WriteFile("\\cfg\\a.ini", "[S]\r\nk=a\r\n");
    WriteFile("\\cfg\\b.ini", "[S]\r\nk=b\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\a.ini"));
    CKYIniFile first;
    CKYIniFile::SetIniFileName(W(u"\\cfg\\b.ini"));
    // Rewritten after the first object was built, which must go on answering from what it loaded
    // then.
    WriteFile("\\cfg\\a.ini", "[S]\r\nk=changed\r\n");
    CKYIniFile second;
    EXPECT_EQ("a", Value(first, u"S", u"k"));
    EXPECT_EQ("b", Value(second, u"S", u"k"));
}

TEST_F(KYIniFileTest, IniFile2CopiesAtMostNSizeUnitsAndAZero)
{
    WriteFile("\\cfg\\my.ini", "[S]\r\nfive=abcde\r\ntwo=ab\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\my.ini"));
    CIniFile2 ini;
    const struct
    {
        const char16_t* szKey;
        // Does not count the closing zero, so the buffer needs nSize + 1 units; with 0 just the
        // zero is written.
        unsigned int nSize;
        const char* szExpected;
    } cases[] = {{u"five", 3, "abc"},   {u"two", 3, "ab"},      {u"five", 0, ""},
                 {u"five", 5, "abcde"}, {u"missing", 3, "xyz"}, {u"missing", 9, "xyzzy"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(W(c.szKey)) + " " + std::to_string(c.nSize));
        unsigned short szBuffer[12];
        // The filler makes a write behind the zero visible: with size 3, "abcde" leaves "abc" in
        // units 0 to 2, the zero in 3, and unit 4 must still be 0xFFFF.
        std::fill(std::begin(szBuffer), std::end(szBuffer), 0xFFFF);
        ini.GetString(szBuffer, c.nSize, u"S"_w, W(c.szKey), u"xyzzy"_w);
        EXPECT_EQ(c.szExpected, Utf8(szBuffer));
        const std::size_t nLength = std::strlen(c.szExpected);
        EXPECT_EQ(0xFFFF, szBuffer[nLength + 1]) << "wrote past the zero";
    }
}

TEST_F(KYIniFileTest, IniFile2TellsPresenceAndReadsBooleans)
{
    // The section "[]" and the line "=x" have an empty name and an empty key, which is what the
    // null arguments below find.
    WriteFile("\\cfg\\my.ini", "[S]\r\nempty=\r\non=1\r\nword=true\r\n[]\r\n=x\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\my.ini"));
    CIniFile2 ini;
    EXPECT_TRUE(ini.IsPresent(u"s"_w, u"EMPTY"_w));
    EXPECT_FALSE(ini.IsPresent(u"S"_w, u"missing"_w));
    EXPECT_TRUE(ini.IsPresent(nullptr, nullptr)); // null texts are empty ones
    EXPECT_TRUE(ini.GetBool(u"S"_w, u"on"_w, false));
    // The key is there, so its default true does not count, and a word reads as false.
    EXPECT_FALSE(ini.GetBool(u"S"_w, u"word"_w, true));
    EXPECT_TRUE(ini.GetBool(u"S"_w, u"missing"_w, true));
}

TEST_F(KYIniFileTest, IniFile2WithoutMemoryAnswersDefaults)
{
    WriteFile("\\cfg\\my.ini", "[S]\r\na=1\r\n");
    CKYIniFile::SetIniFileName(W(u"\\cfg\\my.ini"));
    std::optional<nmsSysTest::CAllocationFault> fault(std::in_place, 1);
    CIniFile2 ini;
    fault.reset();
    EXPECT_FALSE(ini.IsPresent(u"S"_w, u"a"_w));
    // Asked with both defaults, because a fixed answer would match one of them.
    EXPECT_TRUE(ini.GetBool(u"S"_w, u"a"_w, true));
    EXPECT_FALSE(ini.GetBool(u"S"_w, u"a"_w, false));
    // Room for the three units asked for and the zero.
    unsigned short szBuffer[4];
    ini.GetString(szBuffer, 3, u"S"_w, u"a"_w, u"dd"_w);
    EXPECT_EQ("dd", Utf8(szBuffer));
}
