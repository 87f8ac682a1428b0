#include "kalufilepath.h"

#include "nmssystest.h"
#include "testsupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct CreateFilePathTest : DeviceRootTest
{
    // Every entry below the root, as device paths.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> v;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
        {
            std::string str = "\\" + std::filesystem::relative(entry.path(), m_root).string();
            for (char& ch : str)
                ch = ch == '/' ? '\\' : ch;
            v.push_back(str);
        }
        // Directory iteration has no defined order, so sorting makes the list comparable with a
        // literal one.
        std::sort(v.begin(), v.end());
        return v;
    }
    // Clears the root's contents but keeps the root itself, so that the next case starts from
    // nothing.
    void Empty() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_root))
            std::filesystem::remove_all(entry.path());
    }
};

bool EndsWith(const unsigned short* sz, const std::string& strEnd)
{
    const std::size_t n = nmsWide::Length(sz);
    // The length test comes first, since a shorter text would put the start of the comparison
    // before the buffer.
    return n >= strEnd.size() && std::equal(strEnd.begin(), strEnd.end(), sz + n - strEnd.size());
}
} // namespace

TEST_F(CreateFilePathTest, MakesTheMissingDirectoriesBelowAPresentOneButNotTheFile)
{
    MakeDir("\\Data");
    WriteFile("\\Data\\keep", "k");
    EXPECT_EQ(1, kaluCreateFilePath(u"\\Data\\logs\\today\\run.txt"_w));
    EXPECT_EQ(
        (std::vector<std::string>{"\\Data", "\\Data\\keep", "\\Data\\logs", "\\Data\\logs\\today"}),
        Entries());
    EXPECT_EQ("k", ReadFile("\\Data\\keep"));
}

TEST_F(CreateFilePathTest, EverySpellingIsTakenFromTheRootAndItsLastPartIsTheFile)
{
    // A trailing separator leaves an empty last part, so "\\a\\b\\" makes both a and b, while
    // "a\\b\\run.txt" makes the same two and leaves out run.txt.
    const struct
    {
        const char* szPath;
        std::vector<std::string> vMade;
    } cases[] = {
        {"\\a\\b\\", {"\\a", "\\a\\b"}},
        {"/data/run.txt", {"\\data"}},
        {"/a\\b/c.txt", {"\\a", "\\a\\b"}},
        {"a\\b\\run.txt", {"\\a", "\\a\\b"}},
        {"\\\\a\\\\b\\\\run.txt", {"\\a", "\\a\\b"}},
        {"run.txt", {}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        Empty();
        EXPECT_EQ(1, kaluCreateFilePath(Wz(c.szPath).data()));
        EXPECT_EQ(c.vMade, Entries());
    }
}

TEST_F(CreateFilePathTest, TheCallersTextStaysAsItWas)
{
    // Forward slashes are used because converting them in place would change this buffer.
    std::vector<unsigned short> vPath = Wz("/a/b.txt");
    const std::vector<unsigned short> vBefore = vPath;
    EXPECT_EQ(1, kaluCreateFilePath(vPath.data()));
    EXPECT_EQ(vBefore, vPath);
}

TEST_F(CreateFilePathTest, ASecondCallFindsEverythingAndMakesNothing)
{
    ASSERT_EQ(1, kaluCreateFilePath(u"\\a\\b\\c\\f.txt"_w));
    nmsSysTest::CFault refuse(nmsSysTest::EService::CreateDirectory, 1,
                              nmsSysTest::EFault::FromThenOn);
    EXPECT_EQ(1, kaluCreateFilePath(u"\\a\\b\\c\\f.txt"_w));
    // A result of 1 alone could hide an attempt that was ignored; the count shows that no creation
    // was even tried.
    EXPECT_EQ(0u, refuse.Calls());
}

TEST_F(CreateFilePathTest, ARefusedDirectoryEndsTheWalkAndKeepsWhatWasMade)
{
    nmsSysTest::CServiceOverride refuse(
        &CServices::pfnCreateDirectory, [](const unsigned short* sz, void* p) -> BOOL {
            // Only the path ending in \c is refused; others really get created, so \a and \a\b
            // remain and d is never reached.
            return EndsWith(sz, "\\c") ? FALSE : nmsDefault::CreateDirectoryW(sz, p);
        });
    EXPECT_EQ(0, kaluCreateFilePath(u"\\a\\b\\c\\d\\f.txt"_w));
    EXPECT_EQ((std::vector<std::string>{"\\a", "\\a\\b"}), Entries());
}

TEST_F(CreateFilePathTest, ADirectoryMadeByAnotherBetweenTheLookAndTheMakeEndsTheCall)
{
    // Another caller makes \a\b just before this call's own make of it.
    nmsSysTest::CServiceOverride race(&CServices::pfnCreateDirectory,
                                      [](const unsigned short* sz, void* p) -> BOOL {
                                          if (EndsWith(sz, "\\b"))
                                              (void)nmsDefault::CreateDirectoryW(sz, p);
                                          return nmsDefault::CreateDirectoryW(sz, p);
                                      });
    EXPECT_EQ(0, kaluCreateFilePath(u"\\a\\b\\c\\f.txt"_w));
    EXPECT_EQ((std::vector<std::string>{"\\a", "\\a\\b"}), Entries());
}

TEST_F(CreateFilePathTest, AFileWhereADirectoryShouldBeEndsTheCall)
{
    // The second is the file's own directory: nothing is left to make, the file still cannot be.
    for (const char* szPath : {"\\a\\b\\f.txt", "\\a\\f.txt"})
    {
        SCOPED_TRACE(szPath);
        Empty();
        WriteFile("\\a", "x");
        EXPECT_EQ(0, kaluCreateFilePath(Wz(szPath).data()));
        EXPECT_EQ((std::vector<std::string>{"\\a"}), Entries());
        // The obstructing file must survive with its content, not be replaced by a directory.
        EXPECT_EQ("x", ReadFile("\\a"));
    }
}

TEST_F(CreateFilePathTest, NullGivesZero)
{
    EXPECT_EQ(0, kaluCreateFilePath(nullptr));
}
