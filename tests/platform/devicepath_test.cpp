/*
 * Checks how device paths, given as UTF-16 with either separator, are turned into host files below
 * one root folder. The tests build folders, files and links on the host side, act through the file
 * services or the nmsDevRoot opens, and then look at the host side again to see where the action
 * landed. A canary folder next to the device root must stay as the test left it, which shows that
 * neither ".." nor a link led out. The last two tests cover the environment setting that names the
 * root; they start the test program again, because the setting is read once in a process.
 */
#include "devicefs.h"
#include "devroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct DevicePathTest : DeviceFsTest
{
    // A file made through the services at the device path, with the bytes given.
    bool Create(const std::u16string& strPath, const std::string& strBytes = "x")
    {
        // CREATE_ALWAYS empties a file that is already there, so the bytes given are the whole
        // content afterwards. A path that the services refuse ends here with false, which the
        // tests use to check refusals.
        HANDLE h =
            CreateFileW(Wz(strPath).data(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD dw = 0;
        bool bOk =
            ::WriteFile(h, strBytes.data(), static_cast<DWORD>(strBytes.size()), &dw, nullptr);
        // CloseHandle stands left of the && so that the handle is closed even when the write
        // failed; the other way round, a failed write would leave the file held with share mode 0.
        return CloseHandle(h) && bOk;
    }
    // Asks the kernel for the host path of an open descriptor through its link in /proc/self/fd.
    // An error gives an empty string instead of an exception, and that matches no expected path.
    std::string Resolved(int fd) const
    {
        std::error_code ec;
        fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        return ec ? std::string() : path.string();
    }
};

TEST_F(DevicePathTest, SpellingsOfOnePathReachTheSameFileBelowTheRoot)
{
    fs::create_directories(Dev("a/b"));
    // The spelling that goes through a\x and back needs this folder, so that each step of the path
    // names something that exists.
    fs::create_directories(Dev("a/x"));
    // A ".." at the root stays at the root. The last spelling shows it twice: the first ".."
    // stays, "a" goes down, the next ".." returns to the root, the one after stays there, and
    // a\b\f.txt follows. Repeated separators count as one and "." as no step.
    const std::u16string cases[] = {u"\\a\\b\\f.txt",
                                    u"/a/b/f.txt",
                                    u"a\\b\\f.txt",
                                    u"\\a/b\\f.txt",
                                    u"\\\\a\\\\\\b//f.txt",
                                    u"\\a\\.\\b\\.\\f.txt",
                                    u"\\a\\x\\..\\b\\f.txt",
                                    u"\\..\\..\\a\\b\\f.txt",
                                    u"..\\a\\..\\..\\a\\b\\f.txt"};
    for (const auto& strPath : cases)
    {
        SCOPED_TRACE(Utf8(Wz(strPath).data()));
        // Without this, the file left by the spelling before would satisfy the checks even if this
        // spelling wrote somewhere else.
        fs::remove(Dev("a/b/f.txt"));
        ASSERT_TRUE(Create(strPath, "bytes"));
        EXPECT_EQ("bytes", Slurp(Dev("a/b/f.txt")));
        // HostPath must agree with the path that Create really used, so both ways of resolving a
        // name are held to the same answer.
        EXPECT_EQ(fs::canonical(Dev("a/b/f.txt")).string(),
                  nmsSysTest::HostPath(Wz(strPath).data()));
    }
    EXPECT_TRUE(CanaryEmpty());
    EXPECT_FALSE(fs::exists(m_root / "a"));
}

// Aims links at the canary by several routes. Taken from the device root, each route ends at a
// folder "canary" below that root, which does not exist, so every service has to fail.
TEST_F(DevicePathTest, LinksPointingAboveTheRootStayBelowIt)
{
    // Gives the reading calls something to find: if a link did lead out, the attributes and the
    // open would succeed instead of failing for want of a file.
    Put(m_canary / "secret.txt", "secret");
    fs::create_directories(Dev("a"));
    fs::create_directory_symlink("/", Dev("abs"));
    fs::create_directory_symlink(m_canary, Dev("out"));       // absolute, to the canary
    fs::create_directory_symlink("../canary", Dev("outrel")); // relative, to the canary
    fs::create_directory_symlink("../../..", Dev("a/up"));
    fs::create_symlink("../canary/new.txt", Dev("dangling"));
    const std::u16string cases[] = {u"\\out", u"\\outrel", u"\\a\\up\\canary", u"\\abs\\..\\canary",
                                    u"\\a\\up\\..\\canary"};
    for (const auto& strDir : cases)
    {
        SCOPED_TRACE(Utf8(Wz(strDir).data()));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Wz(strDir + u"\\secret.txt").data()));
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  CreateFileW(Wz(strDir + u"\\secret.txt").data(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr));
        // The calls from here on would make something: a file, a folder or a temporary file. An
        // escape would therefore also show in the count of the canary's entries at the end.
        EXPECT_FALSE(Create(strDir + u"\\new.txt"));
        EXPECT_FALSE(CreateDirectoryW(Wz(strDir + u"\\d").data(), nullptr));
        // A unique number of 0 asks the service to pick a name and make the file, so a success
        // would leave a file behind; 0 as the result means failure.
        unsigned short szName[MAX_PATH];
        EXPECT_EQ(0u, GetTempFileNameW(Wz(strDir).data(), u"avc"_w, 0, szName));
    }
    // A dangling link is followed below the root; its target's folder is not there.
    EXPECT_FALSE(Create(u"\\dangling"));
    EXPECT_EQ("secret", Slurp(m_canary / "secret.txt"));
    // Together with the count of 1 below, this says that secret.txt is the one entry left. The
    // count makes the first entry the sole one, so the order of the listing does not matter.
    EXPECT_EQ(fs::path("secret.txt"), fs::directory_iterator(m_canary)->path().filename());
    EXPECT_EQ(1, std::distance(fs::directory_iterator(m_canary), fs::directory_iterator()));
}

// An absolute link target starts at the device root, not at the host's "/", and a relative one at
// the folder that holds the link. Both must lead to the same data folder here.
TEST_F(DevicePathTest, LinksInsideTheRootAreFollowedFromTheRoot)
{
    fs::create_directories(Dev("data/logs"));
    fs::create_directories(Dev("a"));
    fs::create_directory_symlink("/data", Dev("a/abs"));
    fs::create_directory_symlink("../data", Dev("a/rel"));
    // The target does not exist yet but its folder does, so a create through the link makes the
    // target. In the test before, the dangling link's folder was missing and the create had to
    // fail.
    fs::create_symlink("/data/logs/made.txt", Dev("made"));
    EXPECT_TRUE(Create(u"\\a\\abs\\logs\\one.txt", "1"));
    EXPECT_TRUE(Create(u"\\a\\rel\\logs\\two.txt", "2"));
    EXPECT_TRUE(Create(u"\\made", "3"));
    EXPECT_EQ("1", Slurp(Dev("data/logs/one.txt")));
    EXPECT_EQ("2", Slurp(Dev("data/logs/two.txt")));
    EXPECT_EQ("3", Slurp(Dev("data/logs/made.txt")));
    // The comparison is exact: the attributes are those of the folder reached, with no further bit
    // for the link on the way.
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(u"\\a\\abs\\logs"_w));
    EXPECT_TRUE(CreateDirectoryW(u"\\a\\rel\\new"_w, nullptr));
    EXPECT_TRUE(fs::is_directory(Dev("data/new")));
    EXPECT_TRUE(CanaryEmpty());
}

// Both resolvers, the kernel's and the walk, give the same answer for every case.
TEST_F(DevicePathTest, KernelAndWalkResolveAsAChrootWould)
{
    fs::create_directories(Dev("a/b"));
    Put(Dev("a/b/f.txt"), "F");
    Put(m_canary / "secret.txt", "S");
    // Both steps up are absorbed at the root, so "up" is another name for the root itself.
    fs::create_directory_symlink("../..", Dev("up"));
    fs::create_directory_symlink("/", Dev("abs"));
    fs::create_directory_symlink("/a", Dev("a/toa"));
    fs::create_symlink("b/f.txt", Dev("a/rel"));
    fs::create_directory_symlink(m_canary, Dev("out"));
    fs::create_directory_symlink("../canary", Dev("outrel"));
    // Names itself, so following it never reaches a file and the open has to give up.
    fs::create_symlink("loop", Dev("loop"));
    fs::create_symlink("../made.txt", Dev("dangling"));
    // The link in /proc shows a path with its links resolved, so the expected prefix must be
    // canonical too; the temporary folder may itself lie behind a link.
    const std::string strDev = fs::canonical(m_dev).string();
    // An expected "" stands for the root. "a/rel/.." fails although dropping both parts as text
    // would give "a": rel leads to a file, and ".." cannot be taken from a file. The first
    // "dangling" case fails because O_EXCL refuses a name that is already a link, while the last
    // one follows it and makes /made.txt.
    const struct
    {
        const char* szPath;
        // Also steers the loop: O_CREAT cases are left out for the regular-only open, and O_PATH
        // marks those that name a directory.
        int nFlags;
        const char* szExpected; // below the root; null when the open fails
    } cases[] = {
        {"a/b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"up/a/b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"abs/a/b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"a/toa/b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"a/rel", O_RDONLY, "/a/b/f.txt"},
        {"a/b/../../a/./b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"../../a/b/f.txt", O_RDONLY, "/a/b/f.txt"},
        {"up", O_PATH, ""},
        {".", O_PATH, ""},
        {"a/..", O_PATH, ""},
        {"a/rel/..", O_PATH, nullptr},
        {"out/secret.txt", O_RDONLY, nullptr},
        {"outrel/secret.txt", O_RDONLY, nullptr},
        {"up/canary/secret.txt", O_RDONLY, nullptr},
        {"loop", O_RDONLY, nullptr},
        {"a/b/f.txt/x", O_RDONLY, nullptr},
        {"dangling", O_WRONLY | O_CREAT | O_EXCL, nullptr},
        {"out/new.txt", O_WRONLY | O_CREAT, nullptr},
        {"dangling", O_WRONLY | O_CREAT, "/made.txt"},
    };
    // The open of regular files only resolves as the others do, and refuses the directories.
    enum class EWay
    {
        Kernel,
        Walk,
        RegularOnly,
    };
    // Only noted during the loop, because GTEST_SKIP returns from the test at once and the walk's
    // cases would then not run.
    bool bKernelLacksOpenat2 = false;
    for (EWay eWay : {EWay::Kernel, EWay::Walk, EWay::RegularOnly})
        for (const auto& c : cases)
        {
            if (eWay == EWay::RegularOnly && (c.nFlags & O_CREAT))
                continue; // it never makes a file
            SCOPED_TRACE(std::string(c.szPath) + (eWay == EWay::Walk          ? " (walk)"
                                                  : eWay == EWay::RegularOnly ? " (regular only)"
                                                                              : " (kernel)"));
            // The last case makes this file. Each case has to start without it, whichever way ran
            // before.
            fs::remove(Dev("made.txt"));
            int fdRoot = ::open(m_dev.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_LE(0, fdRoot);
            // O_ACCMODE keeps just the read or write mode, so an O_PATH case asks the regular-only
            // open for plain reading.
            int fd = eWay == EWay::RegularOnly
                         ? nmsDevRoot::OpenRegularBelow(fdRoot, c.szPath, c.nFlags & O_ACCMODE)
                         : nmsDevRoot::OpenBelow(fdRoot, c.szPath, c.nFlags, 0644,
                                                 eWay == EWay::Walk ? nmsDevRoot::EResolve::Walk
                                                                    : nmsDevRoot::EResolve::Kernel);
            ::close(fdRoot);
            // Has to come before the general ENOSYS check: here the missing call only ends this
            // way's cases and does not mark the whole test as skipped.
            if (fd < 0 && errno == ENOSYS && eWay == EWay::RegularOnly)
                break; // the kernel cannot refuse the other kinds itself
            if (fd < 0 && errno == ENOSYS)
            {
                bKernelLacksOpenat2 = true; // the walk's cases still run
                break;
            }
            // The O_PATH cases that can succeed all reach the root directory. For "up" the kernel
            // and the walk are expected to give the root, while the regular-only open must refuse
            // it.
            const char* szExpected =
                eWay == EWay::RegularOnly && (c.nFlags & O_PATH) ? nullptr : c.szExpected;
            if (!szExpected)
                EXPECT_GT(0, fd);
            else
            {
                ASSERT_LE(0, fd);
                EXPECT_EQ(strDev + szExpected, Resolved(fd));
                // No case passes O_CLOEXEC, so the flag must come from the opening functions
                // themselves.
                EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            }
            if (fd >= 0)
                ::close(fd);
        }
    EXPECT_EQ("S", Slurp(m_canary / "secret.txt"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(m_canary), fs::directory_iterator()));
    // Comes last, so that failures of the walk are recorded before the test reports itself as
    // skipped.
    if (bKernelLacksOpenat2)
        GTEST_SKIP() << "the kernel lacks openat2: only the walk resolved the cases";
}

TEST_F(DevicePathTest, BadNamesFailEveryService)
{
    // The separators and the two names make 1 + 100 + 1 + 100 = 202 units; a further separator and
    // 57 letters give 260, the longest name accepted. Each part stays well below the host's limit
    // for one name, so only the total length is tested.
    std::u16string strLong = u"\\" + std::u16string(100, u'a') + u"\\" + std::u16string(100, u'b');
    fs::create_directories(Dev(std::string(100, 'a') + "/" + std::string(100, 'b')));
    const std::u16string strMax = strLong + u"\\" + std::u16string(57, u'c'); // 260 units
    const std::u16string strTooLong = strMax + u"c";
    ASSERT_EQ(MAX_PATH, strMax.size());
    ASSERT_TRUE(Create(strMax));
    ASSERT_TRUE(fs::exists(
        Dev(std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(57, 'c'))));

    // The table below keeps bare pointers into these vectors, so they must be named objects that
    // live as long as the loop.
    const std::vector<unsigned short> vTooLong = Wz(strTooLong);
    // D800 is the first half of a surrogate pair and a dot follows instead of the second half, so
    // the name has no valid UTF-8 form.
    const std::vector<unsigned short> vSurrogate = Wz(u"\\x\xD800.txt");
    const struct
    {
        const char* szName;
        const unsigned short* sz;
    } cases[] = {
        {"null", nullptr},
        {"empty", u""_w},
        {"261 units", vTooLong.data()},
        {"unpaired surrogate", vSurrogate.data()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const unsigned short* sz = c.sz;
        // Two of these dispositions would make a missing file and one would not; a bad name has to
        // fail before that difference matters.
        for (DWORD dwDisposition : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING})
            EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(sz, GENERIC_READ | GENERIC_WRITE, 0,
                                                        nullptr, dwDisposition, 0, nullptr));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(sz));
        WIN32_FIND_DATAW data;
        EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(sz, &data));
        EXPECT_FALSE(CreateDirectoryW(sz, nullptr));
        EXPECT_EQ("", nmsSysTest::HostPath(sz));
    }
    // The one entry is the folder of 100 letters made above, so no bad name left anything at the
    // top of the device.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(m_dev), fs::directory_iterator()));
}

// Covers UTF-8 sequences of two, three and four bytes. The last character is a surrogate pair in
// UTF-16 and must become one sequence of four bytes, not two of three.
TEST_F(DevicePathTest, NamesReachTheHostAsUtf8)
{
    ASSERT_TRUE(Create(u"\\caf\u00e9 \u20ac \U0001F600.txt", "u"));
    EXPECT_EQ("u", Slurp(Dev("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.txt")));
}

// The setting is read once, at the first use; a later change of the environment is not seen.
TEST(DeviceRootSettingTest, RootComesFromTheEnvironmentAtTheFirstUse)
{
    // The same test body serves parent and child, and this variable tells them apart. The child
    // reports by exit code: 1 for a wrong root, 2 for a later change that was seen, 3 for a file
    // service that uses another root.
    if (const char* szExpected = std::getenv("ORLIX_TEST_EXPECT_ROOT"))
    {
        // Here in the fresh process that the test below starts.
        if (nmsSysTest::GetDeviceRoot() != szExpected)
            std::exit(1);
        ::setenv("ORLIX_DEVICE_ROOT", "/elsewhere", 1);
        if (nmsSysTest::GetDeviceRoot() != szExpected)
            std::exit(2);
        if (GetFileAttributesW(u"\\marker"_w) != FILE_ATTRIBUTE_NORMAL)
            std::exit(3);
        std::exit(0);
    }
    // mkdtemp writes the final name over the X letters, so the string must not be const.
    std::string strDir = (fs::temp_directory_path() / "orlix-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(strDir.data()));
    {
        FILE* pFile = std::fopen((strDir + "/marker").c_str(), "wb");
        ASSERT_NE(nullptr, pFile);
        std::fclose(pFile);
    }
    // The fork alone would not do, since the child would inherit a root that this process may
    // already have read; the exec starts with nothing read.
    pid_t pid = ::fork();
    ASSERT_LE(0, pid);
    if (pid == 0)
    {
        ::setenv("ORLIX_DEVICE_ROOT", strDir.c_str(), 1);
        ::setenv("ORLIX_TEST_EXPECT_ROOT", strDir.c_str(), 1);
        ::execl("/proc/self/exe", "platform_tests",
                "--gtest_filter=DeviceRootSettingTest.RootComesFromTheEnvironmentAtTheFirstUse",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
    // Removed before the status is checked, so that a child that fails does not leave the folder
    // behind.
    fs::remove_all(strDir);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
}
// A setting that is there but names no absolute folder is refused, never taken for the host's
// "/": every file service fails, and standard error says why once.
TEST(DeviceRootSettingTest, SettingThatIsNoAbsoluteFolderFailsEveryFileService)
{
    if (std::getenv("ORLIX_TEST_REFUSED_ROOT"))
    {
        // Here in the fresh process that the test below starts; "\\etc\\hostname" is the host's
        // own file if the root falls back to "/".
        for (int i = 0; i < 2; ++i)
        {
            // Clearing the error first makes sure that the code checked below was set by this
            // call. The second round shows that the refusal lasts beyond the first use.
            SetLastError(ERROR_SUCCESS);
            if (CreateFileW(u"\\etc\\hostname"_w, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr) != INVALID_HANDLE_VALUE)
                std::exit(1);
            if (GetLastError() != ERROR_PATH_NOT_FOUND)
                std::exit(2);
            if (GetFileAttributesW(u"\\"_w) != INVALID_FILE_ATTRIBUTES ||
                GetLastError() != ERROR_PATH_NOT_FOUND)
                std::exit(3);
            if (CreateDirectoryW(u"\\made"_w, nullptr) || GetLastError() != ERROR_PATH_NOT_FOUND)
                std::exit(4);
            // If the name were taken from the current folder, the file would appear in the
            // parent's temporary folder, where the parent looks for it.
            if (CreateFileW(u"made.txt"_w, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr) !=
                INVALID_HANDLE_VALUE)
                std::exit(5);
        }
        std::exit(0);
    }
    std::string strDir = (fs::temp_directory_path() / "orlix-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(strDir.data()));
    const std::string strFile = strDir + "/file";
    {
        FILE* pFile = std::fopen(strFile.c_str(), "wb");
        ASSERT_NE(nullptr, pFile);
        std::fclose(pFile);
    }
    // Exists on purpose, so that this setting can only be refused for not being absolute, not for
    // being missing.
    fs::create_directory(strDir + "/relative");
    const std::string strErr = strDir + "/stderr";
    for (const std::string& strSetting :
         {std::string(), std::string("relative"), strFile, strDir + "/missing"})
    {
        SCOPED_TRACE("ORLIX_DEVICE_ROOT=\"" + strSetting + "\"");
        // Writes out buffered output before the fork, as the child would otherwise start with a
        // copy of it.
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_LE(0, pid);
        if (pid == 0)
        {
            // from the folder that holds "relative", so that a relative root would be found
            if (::chdir(strDir.c_str()) != 0)
                ::_exit(126);
            // O_TRUNC empties the file for each setting, so the count of messages below covers one
            // child only.
            const int fdErr = ::open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fdErr, 2);
            ::setenv("ORLIX_DEVICE_ROOT", strSetting.c_str(), 1);
            ::setenv("ORLIX_TEST_REFUSED_ROOT", "1", 1);
            ::execl("/proc/self/exe", "platform_tests",
                    "--gtest_filter=DeviceRootSettingTest."
                    "SettingThatIsNoAbsoluteFolderFailsEveryFileService",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int nStatus = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(0, WEXITSTATUS(nStatus));
        // Keeps just the lines that name the variable, so other output on standard error does not
        // upset the count.
        std::ifstream in(strErr);
        std::vector<std::string> vLines;
        for (std::string str; std::getline(in, str);)
            if (str.find("ORLIX_DEVICE_ROOT") != std::string::npos)
                vLines.push_back(str);
        // The child makes four refused calls in each of two rounds, eight in all, yet only one
        // line may appear. It is an ASSERT because the next check reads the first element.
        ASSERT_EQ(1u, vLines.size());
        EXPECT_NE(std::string::npos, vLines[0].find("\"" + strSetting + "\""));
        EXPECT_TRUE(fs::is_empty(strDir + "/relative"));
        EXPECT_FALSE(fs::exists(strDir + "/made.txt"));
    }
    fs::remove_all(strDir);
}

} // namespace
