// Searches by wildcards: FindFirstFileW with '*' or '?' in the last component and FindNextFileW.

#include "devicefs.h"
#include "wildcards.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct SearchTest : DeviceFsTest
{
    // The names a search reports, in order; "!" and the reason when the first call fails.
    static std::vector<std::string> Names(const char16_t* szPattern)
    {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(Wz(szPattern).data(), &data);
        if (h == INVALID_HANDLE_VALUE)
            return {"!" + std::to_string(GetLastError())};
        std::vector<std::string> v;
        do
            v.push_back(Utf8(data.cFileName));
        while (FindNextFileW(h, &data));
        const DWORD dwReason = GetLastError();
        EXPECT_TRUE(FindClose(h));
        if (dwReason != ERROR_NO_MORE_FILES)
            v.push_back("!" + std::to_string(dwReason));
        return v;
    }
};
} // namespace

TEST(WildcardTest, MatchesAsTheDevicesPatterns)
{
    const struct
    {
        const char16_t* szPattern;
        const char16_t* szName;
        bool bMatches;
    } cases[] = {
        {u"*", u"a.dat", true},       {u"*", u"", true},
        {u"*.dat", u"a.dat", true},   {u"*.dat", u"a.dat.bak", false},
        {u"*.dat", u"a.DAT", false},  {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},       {u"*.*", u"noext", true},
        {u"*.*", u"a.b", true},       {u"*b*", u"abc", true},
        {u"*b*", u"ac", false},       {u"a*b*c", u"aXbYbZc", true},
        {u"a*b*c", u"aXbYcZ", false}, {u"**x", u"yx", true},
        {u"x", u"x", true},           {u"\u00e9*", u"\u00e9t\u00e9", true},
        {u"?", u"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(Wz(c.szPattern).data()) + " against " + Utf8(Wz(c.szName).data()));
        const std::vector<unsigned short> vPattern = Wz(c.szPattern);
        const std::vector<unsigned short> vName = Wz(c.szName);
        // Wz gives the text with its zero.
        EXPECT_EQ(c.bMatches, nmsFiles::MatchesWildcards(
                                  std::vector<unsigned short>(vPattern.begin(), vPattern.end() - 1),
                                  std::vector<unsigned short>(vName.begin(), vName.end() - 1)));
    }
}

TEST_F(SearchTest, WildcardsGiveTheMatchingNamesInOrder)
{
    fs::create_directories(Dev("Orlix/outbox/sub.dat"));
    Put(Dev("Orlix/outbox/b02.dat"), "22");
    Put(Dev("Orlix/outbox/a01.dat"), "1");
    Put(Dev("Orlix/outbox/c03.txt"), "333");
    Put(Dev("Orlix/outbox/B04.DAT"), "");
    Put(m_canary / "z.dat", "outside");
    fs::create_symlink(m_canary / "z.dat", Dev("Orlix/outbox/out.dat"));
    const struct
    {
        const char16_t* szPattern;
        std::vector<std::string> vWant;
    } cases[] = {
        {u"\\Orlix\\outbox\\*.dat", {"a01.dat", "b02.dat", "sub.dat"}},
        {u"/Orlix/outbox/?0?.*", {"B04.DAT", "a01.dat", "b02.dat", "c03.txt"}},
        {u"\\Orlix\\outbox\\*.*", {"B04.DAT", "a01.dat", "b02.dat", "c03.txt", "sub.dat"}},
        {u"\\Orlix\\outbox\\c*", {"c03.txt"}},
        {u"\\Orlix\\outbox\\*.bin", {"!" + std::to_string(ERROR_FILE_NOT_FOUND)}},
        {u"\\Orlix\\none\\*.dat", {"!" + std::to_string(ERROR_PATH_NOT_FOUND)}},
        {u"\\Orlix\\outbox\\a01.dat", {"a01.dat"}}, // an exact name: one entry, then no more
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(Wz(c.szPattern).data()));
        EXPECT_EQ(c.vWant, Names(c.szPattern));
    }
    // A link that leads outside the root reports nothing of what lies there.
    EXPECT_EQ(std::vector<std::string>{"!" + std::to_string(ERROR_FILE_NOT_FOUND)},
              Names(u"\\Orlix\\outbox\\out*"));

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\Orlix\\outbox\\b*.dat"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(2u, data.nFileSizeLow);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
    EXPECT_TRUE(FindClose(h));
    EXPECT_TRUE(CanaryEmpty() || fs::exists(m_canary / "z.dat"));
}

TEST_F(SearchTest, NamesGoneSinceTheSearchAreSkipped)
{
    fs::create_directories(Dev("box"));
    for (const char* sz : {"1.dat", "2.dat", "3.dat"})
        Put(Dev(std::string("box/") + sz), "x");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\box\\*.dat"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ("1.dat", Utf8(data.cFileName));
    fs::remove(Dev("box/2.dat"));
    ASSERT_TRUE(FindNextFileW(h, &data));
    EXPECT_EQ("3.dat", Utf8(data.cFileName));
    std::memset(&data, 0xAB, sizeof data);
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(h));
}

TEST_F(SearchTest, FindNextRefusesWhatIsNoSearch)
{
    Put(Dev("f.txt"), "");
    HANDLE hFile = CreateFileW(u"\\f.txt"_w, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    WIN32_FIND_DATAW data;
    for (HANDLE h : {hFile, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE})
    {
        SetLastError(0);
        EXPECT_FALSE(FindNextFileW(h, &data));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }
    EXPECT_TRUE(CloseHandle(hFile));
    HANDLE hFind = FindFirstFileW(u"\\*.txt"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFind);
    EXPECT_FALSE(FindNextFileW(hFind, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(FindClose(hFind));
    EXPECT_FALSE(FindNextFileW(hFind, &data)); // closed
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}
