/*
 * Tests the services that delete, move and copy files, remove directories, and place the file
 * pointer and the end of a file, with the error code for each refusal. The fixture lays out a
 * small tree below the device root, and most tests run tables of calls over it, checking the
 * result, the last error and the state of the host's files after each row. Rows run in order on
 * the same tree, so a later row can depend on what an earlier one did. A file outside the root has
 * to keep its content throughout. The last test covers sleeping, debug output and message boxes on
 * a console.
 */
#include "devicefs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace
{
struct FileOpsTest : DeviceFsTest
{
    void SetUp() override
    {
        // The base goes first, since the files below are put into the folders it provides.
        DeviceFsTest::SetUp();
        Put(Dev("a.txt"), "alpha");
        Put(Dev("b.txt"), "beta");
        Put(Dev("ro.txt"), "read only");
        ::chmod(Dev("ro.txt").c_str(), 0444);
        std::filesystem::create_directories(Dev("dir/sub"));
        Put(Dev("dir/sub/c.txt"), "gamma");
        std::filesystem::create_directory(Dev("empty"));
        Put(m_canary / "outside.txt", "outside");
        // A link out of the root is taken from the root, as every link is.
        std::filesystem::create_symlink(m_canary / "outside.txt", Dev("out-link"));
    }

    // OPEN_EXISTING makes no file, so the tests can use it both to hold a file open and to show
    // that one is gone.
    HANDLE Open(const unsigned short* sz, DWORD dwAccess, DWORD dwShareMode)
    {
        return CreateFileW(sz, dwAccess, dwShareMode, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Looks at the name itself and does not follow a link, so a link counts as present whatever it
    // points to.
    bool Here(const char* szRelative) const
    {
        return std::filesystem::exists(std::filesystem::symlink_status(Dev(szRelative)));
    }
};

// A device path longer than the device's limit.
std::vector<unsigned short> TooLong()
{
    std::u16string str = u"\\";
    // With the leading separator this makes 1 + 261 = 262 units, above the limit of 260.
    str.append(MAX_PATH + 1, u'x');
    return Wz(str);
}

// One row of a table: the call, its expected result and error, and a look at the files afterwards.
struct CCase
{
    const char* szWhat;
    std::function<BOOL()> call;
    BOOL bWant;
    DWORD dwError; // when it fails
    // Runs after the call. Rows whose refusal leaves nothing to look at return true.
    std::function<bool()> check;
};

// Runs the rows one after another without resetting the tree, so moving a row can break those that
// follow.
void RunCases(const std::vector<CCase>& cases, const FileOpsTest& test)
{
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        // Cleared so that the code compared below must come from this call and not from the row
        // before. Rows that succeed give 0 as a filler, because the error is only compared after a
        // failure.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.bWant, c.call());
        if (!c.bWant)
        {
            EXPECT_EQ(c.dwError, GetLastError());
        }
        EXPECT_TRUE(c.check());
        // Repeated after each row, so the trace names the call that touched the file outside the
        // root.
        EXPECT_EQ("outside", test.Slurp(test.m_canary / "outside.txt"));
    }
}
} // namespace

TEST_F(FileOpsTest, DeleteRemovesFilesOnlyAndKeepsWhatIsHeld)
{
    // Stays open over the whole table, so the row for \b.txt meets a holder that shares both
    // reading and writing.
    HANDLE hHeld = Open(u"\\b.txt"_w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    // The row captures this by reference and passes a bare pointer into it, so it must outlive the
    // table.
    const std::vector<unsigned short> vLong = TooLong();
    // The error tells which part is missing: a last name that is not there gives
    // ERROR_FILE_NOT_FOUND, a folder on the way ERROR_PATH_NOT_FOUND. So \..\..\canary\outside.txt
    // gives the latter: it is \canary\outside.txt on the device, which has no such folder.
    // Deleting the link succeeds, and the check of outside.txt after that row shows that its
    // target was left alone.
    RunCases(
        {
            {"a file", [] { return DeleteFileW(u"\\a.txt"_w); }, TRUE, 0,
             [&] { return !Here("a.txt"); }},
            {"a file held open, even one sharing everything",
             [] { return DeleteFileW(u"/b.txt"_w); }, FALSE, ERROR_SHARING_VIOLATION,
             [&] { return Slurp(Dev("b.txt")) == "beta"; }},
            {"a read-only file", [] { return DeleteFileW(u"\\ro.txt"_w); }, FALSE,
             ERROR_ACCESS_DENIED, [&] { return Here("ro.txt"); }},
            {"a directory", [] { return DeleteFileW(u"\\empty"_w); }, FALSE, ERROR_ACCESS_DENIED,
             [&] { return Here("empty"); }},
            {"the root", [] { return DeleteFileW(u"\\"_w); }, FALSE, ERROR_ACCESS_DENIED,
             [&] { return Here("dir"); }},
            {"a missing file", [] { return DeleteFileW(u"\\none.txt"_w); }, FALSE,
             ERROR_FILE_NOT_FOUND, [] { return true; }},
            {"a missing directory", [] { return DeleteFileW(u"\\none\\x.txt"_w); }, FALSE,
             ERROR_PATH_NOT_FOUND, [] { return true; }},
            {"a name ending in a separator", [] { return DeleteFileW(u"\\dir\\sub\\c.txt\\"_w); },
             FALSE, ERROR_INVALID_NAME, [&] { return Here("dir/sub/c.txt"); }},
            {"null", [] { return DeleteFileW(nullptr); }, FALSE, ERROR_INVALID_NAME,
             [] { return true; }},
            {"too long", [&] { return DeleteFileW(vLong.data()); }, FALSE, ERROR_INVALID_NAME,
             [] { return true; }},
            {"above the root is the root",
             [] { return DeleteFileW(u"\\..\\..\\canary\\outside.txt"_w); }, FALSE,
             ERROR_PATH_NOT_FOUND, [] { return true; }},
            {"a link itself, never what it names", [] { return DeleteFileW(u"\\out-link"_w); },
             TRUE, 0, [&] { return !Here("out-link"); }},
        },
        *this);
    EXPECT_TRUE(CloseHandle(hHeld));
    EXPECT_TRUE(DeleteFileW(u"\\b.txt"_w)); // let go, it goes
    // An exclusive open made after the delete finds no file.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(u"\\b.txt"_w, GENERIC_READ, 0));
}

TEST_F(FileOpsTest, DeleteKeepsAFileThatAnotherProcessHoldsOpen)
{
    // Two pipes set the order. The child writes to the first once it has tried to open the file;
    // the parent closes the second when the child may let go.
    int aReady[2];
    int aDone[2];
    ASSERT_EQ(0, ::pipe(aReady));
    ASSERT_EQ(0, ::pipe(aDone));
    // No exec follows, so the child goes on with the same device root. It opens the file only
    // after the fork, so the hold belongs to the child alone.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(aReady[0]);
        ::close(aDone[1]);
        HANDLE h = Open(u"\\b.txt"_w, GENERIC_READ, FILE_SHARE_READ);
        // Sends the outcome of the open, so the parent does not mistake a failed open in the child
        // for a file that is held.
        char ch = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)::write(aReady[1], &ch, 1);
        (void)::read(aDone[0], &ch, 1); // held until the parent has tried
        ::_exit(0);
    }
    ::close(aReady[1]);
    ::close(aDone[0]);
    char ch = 0;
    // Waits until the child has the file open. The parent has closed its own write end, so if the
    // child dies first the read gives 0 and the test fails instead of hanging.
    ASSERT_EQ(1, ::read(aReady[0], &ch, 1));
    ASSERT_EQ('y', ch);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeleteFileW(u"\\b.txt"_w));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_EQ("beta", Slurp(Dev("b.txt")));
    ::close(aDone[1]); // the child's read ends, and it exits
    ::close(aReady[0]);
    int nStatus = 0;
    // The child's handle goes with the process, so the wait has to come before the delete that
    // must succeed.
    ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(DeleteFileW(u"\\b.txt"_w));
}

TEST_F(FileOpsTest, MoveRenamesAFileWithoutReplacingAnything)
{
    const std::vector<unsigned short> vLong = TooLong();
    // Held during the table for the row that tries to move \b.txt. Sharing for reading does not
    // allow a move.
    HANDLE hHeld = Open(u"\\b.txt"_w, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    // The first row makes \dir\a2.txt, which most of the later rows use as their source; each
    // refusal must leave it in place, or the next row would fail for another reason. A target that
    // exists is never replaced, and the root counts as such a target.
    RunCases(
        {
            {"into another directory", [] { return MoveFileW(u"\\a.txt"_w, u"\\dir\\a2.txt"_w); },
             TRUE, 0, [&] { return !Here("a.txt") && Slurp(Dev("dir/a2.txt")) == "alpha"; }},
            {"onto a name that is taken",
             [] { return MoveFileW(u"\\dir\\a2.txt"_w, u"\\dir\\sub\\c.txt"_w); }, FALSE,
             ERROR_ALREADY_EXISTS,
             [&] {
                 return Slurp(Dev("dir/a2.txt")) == "alpha" &&
                        Slurp(Dev("dir/sub/c.txt")) == "gamma";
             }},
            {"a file held open", [] { return MoveFileW(u"\\b.txt"_w, u"\\b2.txt"_w); }, FALSE,
             ERROR_SHARING_VIOLATION, [&] { return Here("b.txt") && !Here("b2.txt"); }},
            {"a directory", [] { return MoveFileW(u"\\empty"_w, u"\\empty2"_w); }, FALSE,
             ERROR_ACCESS_DENIED, [&] { return Here("empty") && !Here("empty2"); }},
            {"the root", [] { return MoveFileW(u"\\"_w, u"\\r"_w); }, FALSE, ERROR_ACCESS_DENIED,
             [&] { return !Here("r"); }},
            {"onto the root", [] { return MoveFileW(u"\\dir\\a2.txt"_w, u"\\"_w); }, FALSE,
             ERROR_ALREADY_EXISTS, [&] { return Here("dir/a2.txt"); }},
            {"a missing file", [] { return MoveFileW(u"\\none"_w, u"\\x"_w); }, FALSE,
             ERROR_FILE_NOT_FOUND, [&] { return !Here("x"); }},
            {"into a missing directory", [] { return MoveFileW(u"\\dir\\a2.txt"_w, u"\\no\\x"_w); },
             FALSE, ERROR_PATH_NOT_FOUND, [&] { return Here("dir/a2.txt"); }},
            {"onto a name ending in a separator",
             [] { return MoveFileW(u"\\dir\\a2.txt"_w, u"\\x\\"_w); }, FALSE, ERROR_INVALID_NAME,
             [&] { return Here("dir/a2.txt"); }},
            {"a null name", [] { return MoveFileW(u"\\dir\\a2.txt"_w, nullptr); }, FALSE,
             ERROR_INVALID_NAME, [&] { return Here("dir/a2.txt"); }},
            {"onto a name too long", [&] { return MoveFileW(u"\\dir\\a2.txt"_w, vLong.data()); },
             FALSE, ERROR_INVALID_NAME, [&] { return Here("dir/a2.txt"); }},
            {"from a name too long", [&] { return MoveFileW(vLong.data(), u"\\x"_w); }, FALSE,
             ERROR_INVALID_NAME, [&] { return !Here("x"); }},
            {"above the root stays below it",
             [] { return MoveFileW(u"\\dir\\a2.txt"_w, u"\\..\\..\\canary\\moved.txt"_w); }, FALSE,
             ERROR_PATH_NOT_FOUND, [&] { return Here("dir/a2.txt"); }},
            {"a read-only file keeps its place",
             [] { return MoveFileW(u"\\ro.txt"_w, u"\\ro2"_w); }, FALSE, ERROR_ACCESS_DENIED,
             [&] { return Here("ro.txt"); }},
        },
        *this);
    EXPECT_TRUE(CloseHandle(hHeld));
    EXPECT_TRUE(CanaryEmpty() == false); // outside.txt alone
    // A count of one means that the row aimed at \..\..\canary\moved.txt put nothing next to
    // outside.txt.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(m_canary),
                               std::filesystem::directory_iterator()));
}

TEST_F(FileOpsTest, CopyWritesAWholeCopyOrNone)
{
    // 204807 bytes: long enough for a copy in several pieces, with seven odd bytes at the end so
    // that the last piece is not a round size.
    std::string strBig(200 * 1024 + 7, '\0');
    // The values run through all 256 bytes before repeating, zeros included, so a copy that treats
    // the data as text or loses part of it would differ. At i = 37 the product 259 is stored as
    // the byte 3.
    for (std::size_t i = 0; i < strBig.size(); ++i)
        strBig[i] = static_cast<char>(i * 7);
    Put(Dev("big.bin"), strBig);
    const std::vector<unsigned short> vLong = TooLong();
    // Allows other readers but no writers, so the same file can be the source of a copy and must
    // be refused as its target.
    HANDLE hHeld = Open(u"\\b.txt"_w, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    // The last argument decides about a target that exists: TRUE refuses it with
    // ERROR_FILE_EXISTS, where a move gives ERROR_ALREADY_EXISTS, and FALSE replaces it. The two
    // rows on c.txt need this order, since the first expects "gamma" and the second leaves
    // "alpha". Copying a file onto itself is refused even when the two names are spelled
    // differently.
    RunCases(
        {
            {"onto a name too long", [&] { return CopyFileW(u"\\a.txt"_w, vLong.data(), FALSE); },
             FALSE, ERROR_INVALID_NAME, [] { return true; }},
            {"onto a name ending in a separator",
             [] { return CopyFileW(u"\\a.txt"_w, u"\\dir\\"_w, FALSE); }, FALSE, ERROR_INVALID_NAME,
             [&] { return Here("dir/sub/c.txt"); }},
            {"to a new name", [] { return CopyFileW(u"\\big.bin"_w, u"\\copy.bin"_w, TRUE); }, TRUE,
             0,
             [&] { return Slurp(Dev("copy.bin")) == strBig && Slurp(Dev("big.bin")) == strBig; }},
            {"onto an existing file, refused",
             [] { return CopyFileW(u"\\a.txt"_w, u"\\dir\\sub\\c.txt"_w, TRUE); }, FALSE,
             ERROR_FILE_EXISTS, [&] { return Slurp(Dev("dir/sub/c.txt")) == "gamma"; }},
            {"onto an existing file, replaced",
             [] { return CopyFileW(u"\\a.txt"_w, u"\\dir\\sub\\c.txt"_w, FALSE); }, TRUE, 0,
             [&] { return Slurp(Dev("dir/sub/c.txt")) == "alpha"; }},
            {"a file onto itself", [] { return CopyFileW(u"\\a.txt"_w, u"/a.txt"_w, FALSE); },
             FALSE, ERROR_SHARING_VIOLATION, [&] { return Slurp(Dev("a.txt")) == "alpha"; }},
            {"from a file held open for reading",
             [] { return CopyFileW(u"\\b.txt"_w, u"\\b2"_w, TRUE); }, TRUE, 0,
             [&] { return Slurp(Dev("b2")) == "beta"; }},
            {"onto a file held open", [] { return CopyFileW(u"\\a.txt"_w, u"\\b.txt"_w, FALSE); },
             FALSE, ERROR_SHARING_VIOLATION, [&] { return Slurp(Dev("b.txt")) == "beta"; }},
            {"a missing file", [] { return CopyFileW(u"\\none"_w, u"\\x"_w, FALSE); }, FALSE,
             ERROR_FILE_NOT_FOUND, [&] { return !Here("x"); }},
            {"a directory", [] { return CopyFileW(u"\\empty"_w, u"\\x"_w, FALSE); }, FALSE,
             ERROR_ACCESS_DENIED, [&] { return !Here("x"); }},
            {"into a missing directory",
             [] { return CopyFileW(u"\\a.txt"_w, u"\\no\\x"_w, FALSE); }, FALSE,
             ERROR_PATH_NOT_FOUND, [] { return true; }},
            {"a null name", [] { return CopyFileW(nullptr, u"\\x"_w, FALSE); }, FALSE,
             ERROR_INVALID_NAME, [&] { return !Here("x"); }},
            {"out of the root through a link stays in it",
             [] { return CopyFileW(u"\\a.txt"_w, u"\\out-link"_w, FALSE); }, FALSE,
             ERROR_PATH_NOT_FOUND, [] { return true; }},
        },
        *this);
    EXPECT_TRUE(CloseHandle(hHeld));
}

TEST_F(FileOpsTest, CopyThatFailsOnTheWayLeavesNoTarget)
{
    // Has to be longer than one piece of the copy, so that the fault strikes when part of the
    // target is already written.
    std::string strBig(200 * 1024, 'z');
    Put(Dev("big.bin"), strBig);
    using nmsSysTest::EService;
    for (EService eService : {EService::Read, EService::Write})
    {
        SCOPED_TRACE(static_cast<int>(eService));
        nmsSysTest::CFault fault(eService, 2); // the second piece
        EXPECT_FALSE(CopyFileW(u"\\big.bin"_w, u"\\copy.bin"_w, FALSE));
        // The first piece had been written by then, so the copy must take its unfinished target
        // away again. Both a failing read and a failing write have to lead there.
        EXPECT_FALSE(Here("copy.bin"));
        EXPECT_EQ(strBig, Slurp(Dev("big.bin")));
    }
}

TEST_F(FileOpsTest, RemoveDirectoryTakesOnlyEmptyOnes)
{
    const std::vector<unsigned short> vLong = TooLong();
    // A separator at the end is accepted for a directory, while DeleteFileW refuses it with
    // ERROR_INVALID_NAME. The path \..\..\canary is \canary on the device; only its last name is
    // missing, so the error is ERROR_FILE_NOT_FOUND.
    RunCases(
        {
            {"an empty one", [] { return RemoveDirectoryW(u"\\empty\\"_w); }, TRUE, 0,
             [&] { return !Here("empty"); }},
            {"one that holds something", [] { return RemoveDirectoryW(u"\\dir"_w); }, FALSE,
             ERROR_DIR_NOT_EMPTY, [&] { return Here("dir/sub/c.txt"); }},
            {"a file", [] { return RemoveDirectoryW(u"\\a.txt"_w); }, FALSE, ERROR_DIRECTORY,
             [&] { return Here("a.txt"); }},
            {"a missing one", [] { return RemoveDirectoryW(u"\\none"_w); }, FALSE,
             ERROR_FILE_NOT_FOUND, [] { return true; }},
            {"the root", [] { return RemoveDirectoryW(u"\\"_w); }, FALSE, ERROR_ACCESS_DENIED,
             [&] { return Here("dir"); }},
            {"null", [] { return RemoveDirectoryW(nullptr); }, FALSE, ERROR_INVALID_NAME,
             [] { return true; }},
            {"too long", [&] { return RemoveDirectoryW(vLong.data()); }, FALSE, ERROR_INVALID_NAME,
             [] { return true; }},
            {"above the root is the root", [] { return RemoveDirectoryW(u"\\..\\..\\canary"_w); },
             FALSE, ERROR_FILE_NOT_FOUND, [] { return true; }},
        },
        *this);
}

TEST_F(FileOpsTest, FilePointerMovesFromEachOriginAndRefusesBeforeTheStart)
{
    // Each digit equals its offset, so the character read shows the position directly.
    Put(Dev("ten.bin"), "0123456789");
    HANDLE h = Open(u"\\ten.bin"_w, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Each case starts where the one before ended: 3, then 3 + 2 = 5, then 10 - 1 = 9. The next
    // two would land at -1 and -11; they are refused and the pointer stays at 9. A position of 20,
    // past the end, is allowed, and the unknown method 3 leaves it there.
    const struct
    {
        LONG lDistance;
        DWORD dwMethod;
        DWORD dwWant; // INVALID_SET_FILE_POINTER for a failure
        DWORD dwError;
        char chNext; // read at the position afterwards; 0 at the end
    } aCases[] = {
        {3, FILE_BEGIN, 3, 0, '3'},
        {2, FILE_CURRENT, 5, 0, '5'},
        {-1, FILE_END, 9, 0, '9'},
        {-11, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, '9'},
        {-20, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, '9'},
        {20, FILE_BEGIN, 20, 0, 0},
        {0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0},
        {0, FILE_BEGIN, 0, 0, '0'},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.lDistance << " from " << c.dwMethod);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.dwWant, SetFilePointer(h, c.lDistance, nullptr, c.dwMethod));
        if (c.dwWant == INVALID_SET_FILE_POINTER)
        {
            EXPECT_EQ(c.dwError, GetLastError());
        }
        char ch = 0;
        DWORD dwRead = 0;
        // Reading past the end succeeds with a count of 0, which is how the cases with a next
        // character of 0 are recognised.
        EXPECT_TRUE(::ReadFile(h, &ch, 1, &dwRead, nullptr));
        EXPECT_EQ(c.chNext, dwRead ? ch : 0);
        // put the position back before the byte read, so the next case starts from it
        if (dwRead)
            (void)SetFilePointer(h, -1, nullptr, FILE_CURRENT);
    }

    // Past 4 GiB with the high word; without it such a position is refused.
    LONG lHigh = 1;
    // The high word counts units of 4 GiB, so the position is 4294967296 + 5; the result gives the
    // low word, 5, and lHigh keeps the 1.
    EXPECT_EQ(5u, SetFilePointer(h, 5, &lHigh, FILE_BEGIN));
    EXPECT_EQ(1, lHigh);
    SetLastError(ERROR_SUCCESS);
    // Moves by nothing, but the position does not fit into the 32 bits of the result and there is
    // no place for the high word.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, 0, nullptr, FILE_CURRENT));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    lHigh = 0;
    SetLastError(ERROR_SUCCESS);
    // With a high word the low one is taken as unsigned, so -1 means 4294967295 and not one byte
    // before the start. The result then equals the failure value, and only the last error tells
    // the two apart.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -1, &lHigh, FILE_BEGIN)); // 4 GiB - 1
    EXPECT_EQ(ERROR_SUCCESS, GetLastError()); // a success: the reason is left as it was
    EXPECT_EQ(0, lHigh);
    // Must be closed before the loop below, which uses h as a handle that is no longer valid.
    EXPECT_TRUE(CloseHandle(h));

    // Three kinds of bad handle: null, one already closed, and the value of a failed open. No file
    // is opened in between, so the closed one cannot have been given out again.
    for (HANDLE hBad : {static_cast<HANDLE>(nullptr), h, INVALID_HANDLE_VALUE})
    {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(hBad, 0, nullptr, FILE_BEGIN));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEndOfFile(hBad));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(hBad, nullptr));
        EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    }
}

TEST_F(FileOpsTest, EndOfFileCutsOrExtendsAndTheSizeGivesItsHighWord)
{
    Put(Dev("ten.bin"), "0123456789");
    HANDLE h = Open(u"\\ten.bin"_w, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
    // Cuts at the pointer, not at the last byte read or written: from ten bytes, the four before
    // position 4 remain.
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(4u, GetFileSize(h, nullptr));
    LONG lHigh = 1;
    // Position 4294967296 + 3, far past the end; the move alone does not change the size, the next
    // call does.
    EXPECT_EQ(3u, SetFilePointer(h, 3, &lHigh, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h)); // sparse: no room is taken
    DWORD dwHigh = 0;
    // The size comes back in two parts, 3 as the result and 1 through the pointer. Without the
    // high word the file would look three bytes long.
    EXPECT_EQ(3u, GetFileSize(h, &dwHigh));
    EXPECT_EQ(1u, dwHigh);
    char sz[5] = {};
    DWORD dwRead = 0;
    EXPECT_EQ(0u, SetFilePointer(h, 0, nullptr, FILE_BEGIN));
    // Extending must keep the four bytes left by the cut. The buffer has a fifth byte, still zero,
    // that ends the string for the comparison.
    EXPECT_TRUE(::ReadFile(h, sz, 4, &dwRead, nullptr));
    EXPECT_STREQ("0123", sz);
    EXPECT_TRUE(CloseHandle(h));

    // Opened for reading only: changing the size counts as writing, so it must be refused with
    // ERROR_ACCESS_DENIED although the handle is valid.
    HANDLE hRead = Open(u"\\ten.bin"_w, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, hRead);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEndOfFile(hRead));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(CloseHandle(hRead));
}

TEST(ConsoleServicesTest, SleepDebugOutputAndMessageBoxes)
{
    // A steady clock, so that setting the system time during the sleep cannot upset the
    // measurement.
    const auto tStart = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(30));
    Sleep(0);

    // Everything up to the matching call further down is collected and compared as one text, so
    // the order of the lines matters as well.
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"debug line\n"_w);
    // A null text must print nothing: the expected output has no line for it.
    OutputDebugStringW(nullptr);
    // No one is asked; the answer follows from the set of buttons and is the first of them, such
    // as IDABORT for abort, retry and ignore. The icon flag in the third entry must not change the
    // answer.
    const struct
    {
        UINT uType;
        int nWant;
    } aBoxes[] = {
        {MB_OK, IDOK},           {MB_OKCANCEL, IDOK},       {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNOCANCEL, IDYES}, {MB_RETRYCANCEL, IDRETRY}, {MB_ABORTRETRYIGNORE, IDABORT}};
    for (const auto& box : aBoxes)
        EXPECT_EQ(box.nWant, MessageBoxW(nullptr, u"two\nlines"_w, u"Orlix"_w, box.uType));
    // Without a caption the line starts with "Error", as the expected text at the end shows.
    EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"no caption"_w, nullptr, MB_OK));
    const std::string strOut = testing::internal::GetCapturedStderr();
    std::string strWant = "debug line\n";
    // One line for each of the six boxes. The line break inside the text is printed as "?", so a
    // box does not spread over two lines.
    for (std::size_t i = 0; i < std::size(aBoxes); ++i)
        strWant += "Orlix: two?lines\n";
    strWant += "Error: no caption\n";
    EXPECT_EQ(strWant, strOut);
}
