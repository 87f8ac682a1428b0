/*
 * Drives a Win32-style file API (CreateFileW, ReadFile, FindFirstFileW, GetTempFileNameW and their
 * kin) on a POSIX host and checks what it leaves behind. Device paths with backslashes go into the
 * API, while Dev, Put and Slurp reach the same files from the host side, so each result can be
 * compared from both ends. Tests that need process-wide limits or mounts run their body in a child
 * and judge its exit code. Tests that move the device root point it back at m_dev before they end.
 * Where a reason is checked, the last error is usually reset first, because a successful call
 * leaves it unchanged.
 */
#include "devicefs.h"
#include "fileobject.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace
{
struct FilesTest : DeviceFsTest
{
    // Share mode defaults to 0, so a handle from here shuts out further opens of the same file
    // until it is closed. Attributes are fixed at 0; tests that vary them call CreateFileW
    // directly.
    static HANDLE Open(const unsigned short* sz, DWORD dwAccess, DWORD dwDisposition,
                       DWORD dwShare = 0)
    {
        return CreateFileW(sz, dwAccess, dwShare, nullptr, dwDisposition, 0, nullptr);
    }
    static std::string Text(const unsigned short* sz)
    {
        return Utf8(sz);
    }
};

TEST_F(FilesTest, WrittenBytesReadBackAndTheEndReadsShort)
{
    // CREATE_NEW needs the name to be free. The check that follows is an ASSERT because the
    // remaining calls mean nothing without a valid handle.
    HANDLE h = Open(u"\\f.bin"_w, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Both lines end in CR LF, which must reach the host file untranslated. sizeof counts the
    // terminating NUL, so sizeof szData - 1 is 20: two lines of 8 characters plus 2 line-end
    // bytes.
    const char szData[] = "line one\r\nline two\r\n";
    DWORD dwWritten = 0;
    EXPECT_TRUE(::WriteFile(h, szData, sizeof szData - 1, &dwWritten, nullptr));
    EXPECT_EQ(sizeof szData - 1, dwWritten);
    EXPECT_TRUE(::WriteFile(h, szData, 0, nullptr, nullptr)); // nothing to write, no count asked
    // Starts at 7 so that the 0 expected below can only have been written by the call.
    DWORD dwHigh = 7;
    EXPECT_EQ(sizeof szData - 1, GetFileSize(h, &dwHigh));
    EXPECT_EQ(0u, dwHigh);
    EXPECT_TRUE(FlushFileBuffers(h));
    // The close must come before the reopen further down: this handle shares nothing, so a second
    // open would be refused while it lives.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(szData, Slurp(Dev("f.bin")));

    // The reopened handle starts at offset 0, whatever position the written one had reached.
    h = Open(u"\\f.bin"_w, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char sz[64] = {};
    DWORD dwRead = 0;
    EXPECT_TRUE(::ReadFile(h, sz, 4, &dwRead, nullptr));
    EXPECT_EQ(4u, dwRead);
    EXPECT_EQ("line", std::string(sz, 4));
    // Reading goes on from offset 4, so 20 - 4 = 16 bytes arrive although 64 were asked for. A
    // short read is still a success.
    EXPECT_TRUE(::ReadFile(h, sz, sizeof sz, &dwRead, nullptr));
    EXPECT_EQ(sizeof szData - 1 - 4, dwRead);
    // The end of the file is reported as success with a count of 0, not as a failure. A loop over
    // ReadFile must therefore stop on the count.
    EXPECT_TRUE(::ReadFile(h, sz, sizeof sz, &dwRead, nullptr));
    EXPECT_EQ(0u, dwRead);
    // The count pointer may be null on a read too, here at the end of the file.
    EXPECT_TRUE(::ReadFile(h, sz, sizeof sz, nullptr, nullptr));
    // A read-only handle may not write, and asks nothing of a flush.
    dwWritten = 9;
    EXPECT_FALSE(::WriteFile(h, "x", 1, &dwWritten, nullptr));
    // The count held 9 before the call, so a refused write must clear it as well as fail.
    EXPECT_EQ(0u, dwWritten);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(szData, Slurp(Dev("f.bin")));
}

TEST_F(FilesTest, NullBuffersAndPositionedCallsAreRefused)
{
    HANDLE h = Open(u"\\f.bin"_w, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD dw = 5;
    // A null buffer with a non-zero length is refused and the count drops from 5 to 0. A length of
    // 0 is accepted, as the first test shows with a real buffer.
    EXPECT_FALSE(::WriteFile(h, nullptr, 3, &dw, nullptr));
    EXPECT_EQ(0u, dw);
    EXPECT_FALSE(::ReadFile(h, nullptr, 3, &dw, nullptr));
    // Its content plays no part: a non-null last argument is enough to have the call refused. The
    // data buffers in the next two calls are valid, which leaves that argument as the reason for
    // failure.
    char szOverlapped[32] = {};
    EXPECT_FALSE(::WriteFile(h, "abc", 3, &dw, szOverlapped));
    EXPECT_FALSE(::ReadFile(h, szOverlapped, 3, &dw, szOverlapped));
    EXPECT_TRUE(CloseHandle(h));
    // The size of 0 shows that neither refused write put bytes into the file before failing.
    EXPECT_EQ(0u, fs::file_size(Dev("f.bin")));
}

TEST_F(FilesTest, SizeAbove4GiBGivesItsHighPart)
{
    Put(Dev("big"), "");
    // The size 5 * 2^32 + 17 splits into a high part of 5 and a low part of 17. A size cut to 32
    // bits would give the right low part but a high part of 0.
    fs::resize_file(Dev("big"), (std::uint64_t{5} << 32) + 17); // sparse
    HANDLE h = Open(u"\\big"_w, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD dwHigh = 0;
    EXPECT_EQ(17u, GetFileSize(h, &dwHigh));
    EXPECT_EQ(5u, dwHigh);
    // The high part is optional; without a pointer for it the caller gets the low 32 bits alone.
    EXPECT_EQ(17u, GetFileSize(h, nullptr));
    CloseHandle(h);
}

// The size limit makes the host stop a write part way, as a full disk would.
TEST_F(FilesTest, ShortWriteFailsAndTellsTheCount)
{
    const std::string strPath = Dev("f.bin").string();
    // The limit applies to the whole process, and an unprivileged process cannot raise a hard
    // limit again, so it is set in a child. Each failing step returns its own code from 10 to 15,
    // which tells the parent where the child stopped.
    int nCode = RunInChild([&] {
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond
        // the limit fails with an error that the service can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 10 bytes, so of the 16 bytes written below the host accepts
        // the first 10 and refuses the other 6.
        rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        HANDLE h = Open(u"\\f.bin"_w, GENERIC_WRITE, CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE)
            return 11;
        DWORD dwWritten = 0;
        // The call must fail because not everything was written, yet still report the 10 bytes
        // that were. Code 12 means it claimed success, code 13 that the count was wrong.
        if (::WriteFile(h, "0123456789abcdef", 16, &dwWritten, nullptr))
            return 12;
        if (dwWritten != 10)
            return 13;
        // The file already stands at the limit, so not even one byte fits. The null count pointer
        // checks that the failing path copes without one as well.
        if (::WriteFile(h, "x", 1, nullptr, nullptr))
            return 14;
        return CloseHandle(h) ? 0 : 15;
    });
    EXPECT_EQ(0, nCode);
    EXPECT_EQ("0123456789", Slurp(strPath));
}

TEST_F(FilesTest, DispositionsCreateOpenAndEmptyAsNamed)
{
    // Each named disposition is tried with the file missing and with it present. The values 0 and
    // 6 lie just outside the named range of 1 to 5 and must be refused without touching the
    // content.
    const struct
    {
        const char* szName;
        DWORD dwDisposition;
        bool bExists; // before the call
        bool bOpens;
        const char* szAfter; // the content after the call; null: no file
    } cases[] = {
        {"create new, missing", CREATE_NEW, false, true, ""},
        {"create new, there", CREATE_NEW, true, false, "old"},
        {"create always, missing", CREATE_ALWAYS, false, true, ""},
        {"create always, there", CREATE_ALWAYS, true, true, ""},
        {"open existing, missing", OPEN_EXISTING, false, false, nullptr},
        {"open existing, there", OPEN_EXISTING, true, true, "old"},
        {"open always, missing", OPEN_ALWAYS, false, true, ""},
        {"open always, there", OPEN_ALWAYS, true, true, "old"},
        {"truncate existing, missing", TRUNCATE_EXISTING, false, false, nullptr},
        {"truncate existing, there", TRUNCATE_EXISTING, true, true, ""},
        {"disposition 0", 0, true, false, "old"},
        {"disposition 6", 6, true, false, "old"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Each case starts from a known state: the file of the previous round goes first, and
        // fs::remove does not mind if there is none.
        fs::remove(Dev("f.txt"));
        if (c.bExists)
            Put(Dev("f.txt"), "old");
        HANDLE h = Open(u"\\f.txt"_w, GENERIC_WRITE, c.dwDisposition);
        EXPECT_EQ(c.bOpens, h != INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // A null szAfter is compared as "<missing>", the text that Slurp gives when there is no
        // file. This tells an absent file from an empty one, which reads as "".
        EXPECT_EQ(c.szAfter ? c.szAfter : "<missing>", Slurp(Dev("f.txt")));
    }
}

TEST_F(FilesTest, NewFileForReadingOnlyIsMadeEmptyAndRefusesWrites)
{
    // These two dispositions may create a file without write access. CREATE_ALWAYS is left out
    // because it is refused for a read-only open.
    for (DWORD dwDisposition : {CREATE_NEW, OPEN_ALWAYS})
    {
        SCOPED_TRACE(dwDisposition);
        fs::remove(Dev("f.txt"));
        HANDLE h = Open(u"\\f.txt"_w, GENERIC_READ, dwDisposition);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD dwWritten = 1;
        EXPECT_FALSE(::WriteFile(h, "x", 1, &dwWritten, nullptr));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
        EXPECT_EQ(0u, dwWritten);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ("", Slurp(Dev("f.txt")));
        // made as an open(2) with mode 0666 would make it
        const mode_t umask = ::umask(0);
        ::umask(umask);
        // umask(2) can only be read by setting it, hence the swap above that puts the old mask
        // straight back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
        EXPECT_EQ(static_cast<fs::perms>(0666 & ~umask),
                  fs::status(Dev("f.txt")).permissions() & fs::perms::all);
    }
}

TEST_F(FilesTest, NamesOfDirectoriesNeverOpenAsFiles)
{
    Put(Dev("f.txt"), "old");
    fs::create_directory(Dev("dir"));
    // The first three names resolve to the device root, "\\dir\\.." by way of its parent step. For
    // a directory, CREATE_NEW reports that the name exists and OPEN_ALWAYS that access is denied.
    // A trailing separator makes the name invalid for a file, whether or not something of that
    // name exists.
    const struct
    {
        const char16_t* szName;
        DWORD dwDisposition;
        DWORD dwError;
    } cases[] = {
        {u"\\", CREATE_NEW, ERROR_FILE_EXISTS},
        {u"\\dir\\..", CREATE_NEW, ERROR_FILE_EXISTS},
        {u"\\", OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {u"\\f.txt\\", OPEN_EXISTING, ERROR_INVALID_NAME},
        {u"\\f.txt/", CREATE_ALWAYS, ERROR_INVALID_NAME},
        {u"\\new\\", CREATE_NEW, ERROR_INVALID_NAME},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(Wz(c.szName).data()));
        // Wz returns a temporary vector that lives until the end of the full expression. Its
        // data() pointer is good for this call but must not be stored for later use.
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(Wz(c.szName).data(), GENERIC_WRITE, c.dwDisposition));
        EXPECT_EQ(c.dwError, GetLastError());
    }
    // CREATE_ALWAYS on "\\f.txt/" must be refused before anything is emptied, and CREATE_NEW on
    // "\\new\\" before anything is made.
    EXPECT_EQ("old", Slurp(Dev("f.txt")));
    EXPECT_FALSE(fs::exists(Dev("new")));
}

TEST_F(FilesTest, OpenRefusesWhatTheServiceDoesNotOffer)
{
    Put(Dev("f.txt"), "old");
    // Each row breaks one rule, on a file that exists and could otherwise be opened. The last two
    // would empty the file through a handle without write access, so the content is checked after
    // the loop.
    const struct
    {
        const char* szName;
        DWORD dwAccess, dwShare, dwDisposition, dwAttributes;
    } cases[] = {
        {"no access", 0, 0, OPEN_EXISTING, 0},
        {"unknown access bit", GENERIC_READ | 0x10000000, 0, OPEN_EXISTING, 0},
        {"unknown share bit", GENERIC_READ, 4, OPEN_EXISTING, 0},
        {"unknown attributes", GENERIC_READ, 0, OPEN_EXISTING, 0x1},
        {"emptying without write access", GENERIC_READ, 0, CREATE_ALWAYS, 0},
        {"truncating without write access", GENERIC_READ, 0, TRUNCATE_EXISTING, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(u"\\f.txt"_w, c.dwAccess, c.dwShare, nullptr,
                                                    c.dwDisposition, c.dwAttributes, nullptr));
    }
    EXPECT_EQ("old", Slurp(Dev("f.txt")));
    // The counterpart to the attribute row above: FILE_ATTRIBUTE_NORMAL is accepted, so it is the
    // value 0x1 that is refused and not the use of attributes as such.
    HANDLE h = CreateFileW(u"\\f.txt"_w, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

// A FIFO would hold a plain open until its other end came; it is refused at once.
TEST_F(FilesTest, OnlyRegularFilesOpen)
{
    fs::create_directory(Dev("dir"));
    ASSERT_EQ(0, ::mkfifo(Dev("fifo").c_str(), 0666));
    fs::create_symlink("/fifo", Dev("tofifo"));
    // Four names, three access modes and three dispositions give 36 opens. The symbolic link is
    // included because the kind of file that counts is that of its target, not of the link.
    for (const char16_t* sz : {u"\\dir", u"\\fifo", u"\\tofifo", u"\\"})
        for (DWORD dwAccess : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE})
            for (DWORD dwDisposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS})
            {
                SCOPED_TRACE(Utf8(Wz(sz).data()) + " " + std::to_string(dwAccess) + " " +
                             std::to_string(dwDisposition));
                EXPECT_EQ(INVALID_HANDLE_VALUE, Open(Wz(sz).data(), dwAccess, dwDisposition));
            }
    // The dispositions that may create or empty a file must not have replaced the FIFO with a
    // regular one.
    EXPECT_TRUE(fs::is_fifo(Dev("fifo")));
}

TEST_F(FilesTest, RefusedFifoIsNeverOpened)
{
    // Opening a FIFO for reading would already release a writer waiting for a reader.
    ASSERT_EQ(0, ::mkfifo(Dev("fifo").c_str(), 0666));
    // Atomic because the writer thread sets it while the test thread reads it.
    std::atomic<bool> bWriterOpened{false};
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until some process opens it for reading. The flag set
        // afterwards therefore reveals any read open, even one that was closed again at once.
        const int fd = ::open(Dev("fifo").c_str(), O_WRONLY | O_CLOEXEC);
        bWriterOpened = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the writer waits in its open
    for (DWORD dwDisposition : {OPEN_EXISTING, OPEN_ALWAYS})
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(u"\\fifo"_w, GENERIC_READ, dwDisposition));
    // Gives a writer that was released by mistake time to return from its open and set the flag.
    // Without the pause the check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must stay an EXPECT: an ASSERT would leave the function here with the thread still joinable,
    // and destroying such a std::thread ends the process.
    EXPECT_FALSE(bWriterOpened);
    // Now the test itself opens the read end, which lets the writer go on so that join can return.
    // O_NONBLOCK keeps this open from waiting for a writer in its turn.
    const int fdReader = ::open(Dev("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (fdReader >= 0)
        ::close(fdReader);
}

TEST_F(FilesTest, WithoutProcFilesStillOpenAndOnlyRegularOnes)
{
    // An existing file is opened through /proc/self/fd; where that is missing, by its name again.
    constexpr int kSkip = 77;
    Put(Dev("f.txt"), "data");
    ASSERT_EQ(0, ::mkfifo(Dev("fifo").c_str(), 0666));
    // Run in a child so that the changed mounts end with it and the other tests keep their /proc.
    const int nCode = RunInChild([&] {
        // The child takes its own mount namespace and makes every mount in it private, so that
        // nothing spreads back to the host. An empty tmpfs over /proc then hides /proc/self/fd.
        // These steps need privileges; if one fails the child returns 77 and the test is skipped
        // rather than failed.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orlix", "/proc", "tmpfs", 0, "size=16k") != 0)
            return kSkip;
        HANDLE h = Open(u"\\f.txt"_w, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE)
            return 1;
        // Zero-filled and larger than the 4 bytes expected, so the text is terminated when it is
        // compared as a string below.
        char sz[8] = {};
        DWORD dwRead = 0;
        const bool bRead = ::ReadFile(h, sz, sizeof sz, &dwRead, nullptr) && dwRead == 4;
        // The flags are read before CloseHandle, while the handle still leads to its file object.
        // An open through the fallback path must give a blocking descriptor too.
        const bool bBlocking =
            (::fcntl(nmsHandles::FindAs<nmsFiles::CFileObject>(h)->Fd(), F_GETFL) & O_NONBLOCK) ==
            0;
        CloseHandle(h);
        if (!bRead || std::string(sz) != "data" || !bBlocking)
            return 2;
        // The fallback must hold back from a FIFO as well: code 3 means that it was opened.
        return Open(u"\\fifo"_w, GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE ? 0 : 3;
    });
    if (nCode == kSkip)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(0, nCode);
}

TEST_F(FilesTest, NewFilesShowTheirNamesToTheHost)
{
    // What /proc/PID/fd and lsof show for a handle's descriptor.
    const auto shown = [](HANDLE h) {
        const int fd = nmsHandles::FindAs<nmsFiles::CFileObject>(h)->Fd();
        std::error_code ec;
        // With the error_code overload an unreadable link gives an empty string, which then fails
        // the comparison instead of throwing out of the test.
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    };
    const struct
    {
        const char* szCase;
        DWORD dwAccess;
        DWORD dwDisposition;
        DWORD dwShare;
    } cases[] = {
        {"new, for writing", GENERIC_WRITE, CREATE_NEW, 0},
        {"new, for reading and writing", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ},
        {"always, for writing", GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"open always, for reading", GENERIC_READ, OPEN_ALWAYS, 0},
    };
    int nFile = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        // A fresh name for each round (made0.txt, made1.txt and so on), so that CREATE_NEW finds
        // it free and each row really creates its file.
        const std::string strName = "made" + std::to_string(nFile++) + ".txt";
        HANDLE h = Open(Wz("\\" + strName).data(), c.dwAccess, c.dwDisposition, c.dwShare);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        // The kernel shows the resolved path, so the expected one is made canonical too; the test
        // directory itself may lie behind a symbolic link.
        EXPECT_EQ(fs::canonical(Dev(strName)).string(), shown(h));
        // Its claims came with it: an open that its share mode denies is refused.
        SetLastError(ERROR_SUCCESS);
        // In the row that shares both reading and writing, the refusal comes from the other side:
        // this second open shares nothing while the first handle holds write access. Both
        // directions of the sharing check are thus covered.
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  Open(Wz("\\" + strName).data(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
        EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(FilesTest, FailuresLeaveTheirReasonForTheThread)
{
    fs::create_directory(Dev("dir"));
    // Kept open with share mode 0 through the whole table, so that "\\held" is both an existing
    // file and one in use.
    HANDLE hHeld = Open(u"\\held"_w, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    // A missing last name and a missing parent have different reasons. The rows for "\\held" also
    // fix which reason wins: CREATE_NEW reports that the file exists, and a disposition of 0 is a
    // bad parameter, although a sharing conflict would apply to both.
    const struct
    {
        const char16_t* szName;
        DWORD dwAccess;
        DWORD dwDisposition;
        DWORD dwError;
    } cases[] = {
        {u"\\missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\no\\file", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\held", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {u"\\held", GENERIC_READ, OPEN_EXISTING, ERROR_SHARING_VIOLATION},
        {u"\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {u"\\held", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(Wz(c.szName).data()));
        // Reset before each case, so that a reason left by the case before cannot pass for this
        // one's.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(INVALID_HANDLE_VALUE, Open(Wz(c.szName).data(), c.dwAccess, c.dwDisposition));
        EXPECT_EQ(c.dwError, GetLastError());
    }
    // A success leaves the reason as it was; a closed handle gives its own.
    SetLastError(ERROR_DISK_FULL);
    DWORD dwWritten = 0;
    EXPECT_TRUE(::WriteFile(hHeld, "x", 1, &dwWritten, nullptr));
    EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
    EXPECT_TRUE(CloseHandle(hHeld));
    // The handle value is used again after its close on purpose: it must be recognised as dead.
    EXPECT_FALSE(::WriteFile(hHeld, "x", 1, &dwWritten, nullptr));
    // This thread's reason is now ERROR_INVALID_HANDLE. The new thread below must see
    // ERROR_SUCCESS, which it would not if the value were shared.
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // Kept per thread.
    std::thread([] { EXPECT_EQ(ERROR_SUCCESS, GetLastError()); }).join();
}

TEST_F(FilesTest, FailedDirectoryAttributeAndSearchServicesLeaveTheirReason)
{
    fs::create_directory(Dev("dir"));
    Put(Dev("f.txt"), "old");
    // The three services signal failure in different ways: INVALID_FILE_ATTRIBUTES,
    // INVALID_HANDLE_VALUE and FALSE. These lambdas turn each into true, so that one table can
    // drive them all.
    const auto attributes = [](const unsigned short* sz) {
        return GetFileAttributesW(sz) == INVALID_FILE_ATTRIBUTES;
    };
    const auto search = [](const unsigned short* sz) {
        WIN32_FIND_DATAW data;
        return FindFirstFileW(sz, &data) == INVALID_HANDLE_VALUE;
    };
    const auto makeDir = [](const unsigned short* sz) { return !CreateDirectoryW(sz, nullptr); };
    // A file used as a parent, as in "\\f.txt\\x", counts as a missing path and not as a missing
    // file. The root cannot be searched for, although its attributes can be read. Making a
    // directory over an existing name gives the same reason whether a file or a directory is
    // there.
    const struct
    {
        const char* szService;
        std::function<bool(const unsigned short*)> fnFails;
        const char16_t* szName;
        DWORD dwError;
    } cases[] = {
        {"attributes", attributes, u"\\missing", ERROR_FILE_NOT_FOUND},
        {"attributes", attributes, u"\\f.txt\\x", ERROR_PATH_NOT_FOUND},
        {"attributes", attributes, u"", ERROR_INVALID_NAME},
        {"search", search, u"\\missing", ERROR_FILE_NOT_FOUND},
        {"search", search, u"\\f.txt\\x", ERROR_PATH_NOT_FOUND},
        {"search", search, u"\\", ERROR_FILE_NOT_FOUND},
        {"search", search, u"", ERROR_INVALID_NAME},
        {"directory", makeDir, u"\\dir", ERROR_ALREADY_EXISTS},
        {"directory", makeDir, u"\\f.txt", ERROR_ALREADY_EXISTS},
        {"directory", makeDir, u"\\", ERROR_ALREADY_EXISTS},
        {"directory", makeDir, u"\\no\\dir", ERROR_PATH_NOT_FOUND},
        {"directory", makeDir, u"", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szService) + " " + Utf8(Wz(c.szName).data()));
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.fnFails(Wz(c.szName).data()));
        EXPECT_EQ(c.dwError, GetLastError());
    }
    WIN32_FIND_DATAW data;
    SetLastError(ERROR_SUCCESS);
    // The name exists, so the null result pointer is the only thing wrong here.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"\\f.txt"_w, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    HANDLE hFind = FindFirstFileW(u"\\f.txt"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFind);
    EXPECT_TRUE(FindClose(hFind));
    SetLastError(ERROR_SUCCESS);
    // A second FindClose must see that the search has ended and give a reason of its own.
    EXPECT_FALSE(FindClose(hFind));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(FilesTest, DescriptorsAreCloseOnExecAndBlocking)
{
    HANDLE h = Open(u"\\f.txt"_w, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    auto pFile = nmsHandles::FindAs<nmsFiles::CFileObject>(h);
    ASSERT_NE(nullptr, pFile);
    // Close-on-exec keeps the descriptor out of programs started by exec, where a copy would hold
    // the file open after CloseHandle.
    EXPECT_NE(0, ::fcntl(pFile->Fd(), F_GETFD) & FD_CLOEXEC);
    // Without O_NONBLOCK here, a flag used only while opening cannot stay behind on the
    // descriptor.
    EXPECT_EQ(0, ::fcntl(pFile->Fd(), F_GETFL) & O_NONBLOCK);
    CloseHandle(h);
}

TEST_F(FilesTest, MisusedHandlesFailWithoutTouchingMemory)
{
    HANDLE hClosed = Open(u"\\f.txt"_w, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, hClosed);
    EXPECT_TRUE(CloseHandle(hClosed));
    WIN32_FIND_DATAW data;
    // The file outlives its closed handle, so the search finds it. The search stays open through
    // the loop as a live handle of the wrong kind.
    HANDLE hSearch = FindFirstFileW(u"\\f.txt"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, hSearch);
    int nLocal = 0;
    // The rows mix values that were never handles with one that used to be and one of another
    // kind. Two look like addresses: treating the local's as an object would read or change the
    // stack, and following the unmapped one would crash.
    const struct
    {
        const char* szName;
        HANDLE h;
    } cases[] = {
        {"null", nullptr},
        {"invalid value", INVALID_HANDLE_VALUE},
        {"closed", hClosed},
        {"small number", reinterpret_cast<HANDLE>(1)},
        {"pointer to a local", &nLocal},
        {"unmapped address", reinterpret_cast<HANDLE>(std::uintptr_t{0xdead0000})},
        {"a search, for file calls", hSearch},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        char sz[8];
        DWORD dw = 3;
        EXPECT_FALSE(::ReadFile(c.h, sz, sizeof sz, &dw, nullptr));
        // The count falls from 3 to 0 even though the handle leads nowhere.
        EXPECT_EQ(0u, dw);
        EXPECT_FALSE(::WriteFile(c.h, "x", 1, &dw, nullptr));
        EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(c.h, &dw));
        EXPECT_FALSE(FlushFileBuffers(c.h));
        EXPECT_FALSE(CloseHandle(c.h));
        // FindClose would rightly succeed on the search and end it, so that row is left out here
        // and closed after the loop.
        if (c.h != hSearch)
        {
            EXPECT_FALSE(FindClose(c.h));
        }
    }
    // Still 0, so no call wrote through the pointer to the local.
    EXPECT_EQ(0, nLocal);
    HANDLE hFile = Open(u"\\f.txt"_w, GENERIC_READ, OPEN_EXISTING);
    EXPECT_FALSE(FindClose(hFile)); // a file is closed by CloseHandle
    // The file still answers, so the refused FindClose did not close it along the way.
    EXPECT_NE(INVALID_FILE_SIZE, GetFileSize(hFile, nullptr));
    EXPECT_TRUE(CloseHandle(hFile));
    EXPECT_FALSE(CloseHandle(hFile));
    // Succeeds only if the CloseHandle calls in the loop left the search open.
    EXPECT_TRUE(FindClose(hSearch));
    EXPECT_FALSE(FindClose(hSearch));
}

// A flush right after a write answers for its handle alone: the neighbouring values, a handle of
// another kind found last, and the written handle once closed, here or by another thread, all fail.
TEST_F(FilesTest, AFlushAfterAWriteAnswersForItsHandleAlone)
{
    // Manual-reset, initially unsignalled and never set, so each wait of 0 ms below times out. The
    // waits serve only to have the event's handle looked up after the write.
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    // Builds a value near a real handle that was never handed out. A lookup that ignored the low
    // bits would wrongly accept it.
    const auto Offset = [](HANDLE h, std::uintptr_t n) {
        return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(h) + n);
    };
    const struct
    {
        const char* szName;
        // Runs between the write and the flush, so whatever it looks up or closes comes after the
        // written handle was last used.
        std::function<HANDLE(HANDLE hFile)> fnAfterWrite; // the handle to flush then
        bool bFlushed;
    } cases[] = {
        {"the written handle", [](HANDLE hFile) { return hFile; }, true},
        {"one above it", [&](HANDLE hFile) { return Offset(hFile, 1); }, false},
        {"two above it", [&](HANDLE hFile) { return Offset(hFile, 2); }, false},
        {"three above it", [&](HANDLE hFile) { return Offset(hFile, 3); }, false},
        {"an event found since",
         [&](HANDLE) {
             EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
             return hEvent;
         },
         false},
        {"one above an event found since",
         [&](HANDLE) {
             EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hEvent, 0));
             return Offset(hEvent, 1);
         },
         false},
        {"the written handle, closed",
         [](HANDLE hFile) {
             EXPECT_TRUE(CloseHandle(hFile));
             return hFile;
         },
         false},
        {"the written handle, closed by another thread",
         [](HANDLE hFile) {
             std::thread([hFile] { EXPECT_TRUE(CloseHandle(hFile)); }).join();
             return hFile;
         },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // CREATE_ALWAYS suits both the first round and the later ones, where f.txt is already
        // there. The close at the end of the round ignores its result because two cases have
        // closed the handle themselves.
        HANDLE hFile = Open(u"\\f.txt"_w, GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
        DWORD dw = 0;
        EXPECT_TRUE(::WriteFile(hFile, "x", 1, &dw, nullptr));
        HANDLE h = c.fnAfterWrite(hFile);
        SetLastError(ERROR_SUCCESS);
        // Only the first row may succeed. If the service remembered the last handle it found, this
        // would catch a stale or loosely compared entry.
        EXPECT_EQ(c.bFlushed ? TRUE : FALSE, FlushFileBuffers(h));
        EXPECT_EQ(c.bFlushed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE, GetLastError());
        (void)CloseHandle(hFile);
    }
    EXPECT_TRUE(CloseHandle(hEvent));
}

TEST_F(FilesTest, AttributesComeFromTheModeBits)
{
    fs::create_directories(Dev("dir"));
    fs::create_directories(Dev("rodir"));
    Put(Dev("file"), "abc");
    Put(Dev("rofile"), "abc");
    ASSERT_EQ(0, ::mkfifo(Dev("fifo").c_str(), 0666));
    // An absolute link target counts from the device root, not the host's: "/file" leads to
    // Dev("file"), which is why "\\link" has attributes below.
    fs::create_symlink("/file", Dev("link"));
    fs::create_symlink("/missing", Dev("dangling"));
    // Neither mode has an owner write bit. The attributes must follow from the bits and not from
    // what the caller may do, so the result is the same for root.
    fs::permissions(Dev("rofile"), fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(Dev("rodir"), fs::perms::owner_read | fs::perms::owner_exec);
    // READONLY is added to NORMAL or DIRECTORY and does not replace it. A FIFO counts as NORMAL
    // although it cannot be opened. Links are followed, so a dangling one is as absent as a
    // missing name.
    const struct
    {
        const char16_t* sz;
        DWORD dwExpected;
    } cases[] = {
        {u"\\dir", FILE_ATTRIBUTE_DIRECTORY},
        {u"\\dir\\", FILE_ATTRIBUTE_DIRECTORY},
        {u"\\", FILE_ATTRIBUTE_DIRECTORY},
        {u"\\rodir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
        {u"\\file", FILE_ATTRIBUTE_NORMAL},
        {u"\\rofile", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY},
        {u"\\fifo", FILE_ATTRIBUTE_NORMAL},
        {u"\\link", FILE_ATTRIBUTE_NORMAL},
        {u"\\dangling", INVALID_FILE_ATTRIBUTES},
        {u"\\missing", INVALID_FILE_ATTRIBUTES},
        {u"\\file\\below", INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Utf8(Wz(c.sz).data()));
        EXPECT_EQ(c.dwExpected, GetFileAttributesW(Wz(c.sz).data()));
    }
    fs::permissions(Dev("rodir"), fs::perms::owner_all);
}

TEST_F(FilesTest, FindFirstFillsTheEntryOfOneExactName)
{
    fs::create_directories(Dev("Data/logs"));
    Put(Dev("Data/run.txt"), "12345");
    WIN32_FIND_DATAW data;
    // The 0xAB filling makes sure that the zero high size and the end of the name were really
    // written by the call.
    std::memset(&data, 0xAB, sizeof data);
    // Forward and backward slashes may be mixed in one path.
    HANDLE h = FindFirstFileW(u"/Data\\run.txt"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
    EXPECT_EQ(5u, data.nFileSizeLow);
    EXPECT_EQ(0u, data.nFileSizeHigh);
    EXPECT_EQ("run.txt", Text(data.cFileName));
    // The time counts 100 ns steps from 1601, so a present-day one is far beyond 32 bits and its
    // high half cannot be 0.
    EXPECT_NE(0u, data.ftLastWriteTime.dwHighDateTime);
    EXPECT_TRUE(FindClose(h));

    // A trailing separator is accepted for a directory, and the entry's name comes back without
    // it.
    h = FindFirstFileW(u"\\Data\\logs\\"_w, &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, data.dwFileAttributes);
    EXPECT_EQ("logs", Text(data.cFileName));
    EXPECT_TRUE(FindClose(h));

    // Names match by exact case, so "\\data" does not find "Data". The root and a path that ends
    // in ".." are refused although both lead to existing directories.
    for (const char16_t* sz :
         {u"\\Data\\missing", u"\\data\\run.txt", u"\\Data\\*.bin", u"\\", u"\\Data\\logs\\.."})
    {
        SCOPED_TRACE(Utf8(Wz(sz).data()));
        EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(Wz(sz).data(), &data));
    }
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"\\Data"_w, nullptr));
}

TEST_F(FilesTest, CreateDirectoryMakesOneNewDirectory)
{
    Put(Dev("file"), "");
    fs::create_directory(Dev("ro"));
    fs::permissions(Dev("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(CreateDirectoryW(u"\\new"_w, nullptr));
    EXPECT_TRUE(fs::is_directory(Dev("new")));
    // A path without a leading separator also counts from the device root, and a forward slash
    // serves as well.
    EXPECT_TRUE(CreateDirectoryW(u"new/sub"_w, nullptr));
    EXPECT_TRUE(fs::is_directory(Dev("new/sub")));
    // Only the last part of a path is ever made: with "\\none" missing, the call fails and must
    // not create the parent, as the last check of the test confirms.
    const struct
    {
        const char* szName;
        const char16_t* sz;
    } cases[] = {
        {"exists", u"\\new"}, {"a file there", u"\\file"},  {"parent missing", u"\\none\\sub"},
        {"the root", u"\\"},  {"ends in ..", u"\\new\\.."}, {"below a file", u"\\file\\sub"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_FALSE(CreateDirectoryW(Wz(c.sz).data(), nullptr));
    }
    // Owners of every permission (root) may write anyway; the refusal shows only to others.
    if (::geteuid() != 0)
    {
        EXPECT_FALSE(CreateDirectoryW(u"\\ro\\sub"_w, nullptr));
    }
    fs::permissions(Dev("ro"), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(Dev("none")));
}

TEST_F(FilesTest, TempPathBelowARootIsTempAndMadeWhenMissing)
{
    unsigned short sz[MAX_PATH];
    // The result counts the 6 characters of "\\Temp\\" without the terminator. The call also makes
    // the folder, since nothing has created it before.
    EXPECT_EQ(6u, GetTempPathW(MAX_PATH, sz));
    EXPECT_EQ("\\Temp\\", Text(sz));
    EXPECT_TRUE(fs::is_directory(Dev("Temp")));
    // Seven units are just enough for 6 characters and the terminator. With 6 the call returns 7,
    // the size needed with the terminator, so a result not below the buffer size means that
    // nothing usable was stored.
    EXPECT_EQ(6u, GetTempPathW(7, sz));
    EXPECT_EQ(7u, GetTempPathW(6, sz)); // the size it needs
    EXPECT_EQ(7u, GetTempPathW(0, nullptr));
    // The folder is removed and its name taken by a plain file, so the path can neither be used
    // nor made and the call returns 0.
    fs::remove(Dev("Temp"));
    Put(Dev("Temp"), "not a folder");
    EXPECT_EQ(0u, GetTempPathW(MAX_PATH, sz));
}

TEST_F(FilesTest, TempPathOfTheHostRootIsTheHostsTemporaryDirectory)
{
    nmsSysTest::SetDeviceRoot("/");
    unsigned short sz[MAX_PATH];
    DWORD dwLength = GetTempPathW(MAX_PATH, sz);
    // The root goes back before any check, so the later tests of the fixture are not affected by a
    // failure here.
    nmsSysTest::SetDeviceRoot(m_dev.string());
    std::string strExpected = fs::temp_directory_path().lexically_normal().string();
    // The host's path is rewritten in the device's form: /tmp becomes "\\tmp\\", 5 characters
    // long.
    for (char& c : strExpected)
        c = c == '/' ? '\\' : c;
    if (strExpected.back() != '\\')
        strExpected += '\\';
    EXPECT_EQ(strExpected.size(), dwLength);
    EXPECT_EQ(strExpected, Text(sz));
}

TEST_F(FilesTest, TempFileNamesAreNewEmptyFiles)
{
    fs::create_directory(Dev("Temp"));
    unsigned short sz1[MAX_PATH];
    unsigned short sz2[MAX_PATH];
    // Only the first three letters of the prefix count, so "avcde" gives names that start with
    // "avc". The folder is given once with a trailing separator and once without; both must lead
    // to the same form.
    UINT u1 = GetTempFileNameW(u"\\Temp\\"_w, u"avcde"_w, 0, sz1);
    UINT u2 = GetTempFileNameW(u"\\Temp"_w, u"avc"_w, 0, sz2);
    ASSERT_NE(0u, u1);
    ASSERT_NE(0u, u2);
    EXPECT_NE(Text(sz1), Text(sz2));
    char szExpected[32];
    // The returned number is the one in the name, in upper-case hex padded to four digits: 0x2B
    // would stand there as 002B.
    std::snprintf(szExpected, sizeof szExpected, "\\Temp\\avc%04X.TMP", u1);
    EXPECT_EQ(szExpected, Text(sz1));
    std::snprintf(szExpected, sizeof szExpected, "\\Temp\\avc%04X.TMP", u2);
    EXPECT_EQ(szExpected, Text(sz2));
    for (const unsigned short* sz : {sz1, sz2})
    {
        fs::path path = Dev(Text(sz).substr(1));
        // A backslash is an ordinary character in a host path, so the line above does not yet name
        // the file. The part after the last backslash is taken and joined to the host's Temp
        // folder.
        path = Dev("Temp") / path.string().substr(path.string().rfind('\\') + 1);
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(0u, fs::file_size(path));
    }
    // Exactly two entries: the search for a free number leaves no extra files behind.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(Dev("Temp")), fs::directory_iterator()));
}

TEST_F(FilesTest, TempFileNameWithANumberOnlyFormsTheName)
{
    unsigned short sz[MAX_PATH];
    // A non-zero number is taken as given, so neither the folder nor the file needs to exist and
    // nothing is created.
    EXPECT_EQ(0x2Bu, GetTempFileNameW(u"\\nowhere"_w, u"x"_w, 0x2B, sz));
    EXPECT_EQ("\\nowhere\\x002B.TMP", Text(sz));
    // An empty prefix is allowed, and a folder that already ends in a separator gets no second
    // one.
    EXPECT_EQ(0xABCDu, GetTempFileNameW(u"\\"_w, u""_w, 0xABCD, sz));
    EXPECT_EQ("\\ABCD.TMP", Text(sz));
    EXPECT_TRUE(fs::is_empty(m_dev));
}

TEST_F(FilesTest, TempFileNameFailsOnBadInput)
{
    fs::create_directory(Dev("Temp"));
    unsigned short sz[MAX_PATH];
    // The folder has 251 characters. A separator, the prefix, four digits and ".TMP" add 12, which
    // makes 263 and exceeds a MAX_PATH of 260.
    const std::vector<unsigned short> vLong = Wz(u"\\" + std::u16string(250, u'd'));
    // each failure leaves its reason
    const auto fails = [](UINT uResult, DWORD dwError) {
        return uResult == 0 && GetLastError() == dwError;
    };
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(fails(GetTempFileNameW(nullptr, u"avc"_w, 0, sz), ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(fails(GetTempFileNameW(u""_w, u"avc"_w, 0, sz), ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(fails(GetTempFileNameW(u"\\Temp"_w, nullptr, 0, sz), ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(
        fails(GetTempFileNameW(u"\\Temp"_w, u"avc"_w, 0, nullptr), ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(fails(GetTempFileNameW(u"\\missing"_w, u"avc"_w, 0, sz), ERROR_PATH_NOT_FOUND));
    SetLastError(ERROR_SUCCESS);
    // A separator in the prefix would move the file into another folder, so it is a bad parameter
    // and not part of the name.
    EXPECT_TRUE(fails(GetTempFileNameW(u"\\Temp"_w, u"a\\b"_w, 0, sz), ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(fails(GetTempFileNameW(vLong.data(), u"avc"_w, 0, sz), ERROR_INVALID_NAME));
    EXPECT_TRUE(fs::is_empty(Dev("Temp")));
}

// Every name taken: the call gives up after one round of numbers.
TEST_F(FilesTest, TempFileNameFailsWhenEveryNumberIsTaken)
{
    fs::create_directory(Dev("Temp"));
    char szName[32];
    // Numbering starts at 1 because 0 is the value returned on failure, which leaves 65535
    // possible names.
    for (unsigned int n = 1; n <= 0xFFFF; ++n)
    {
        std::snprintf(szName, sizeof szName, "avc%04X.TMP", n);
        // Each descriptor is closed at once; holding them all would run into the limit on open
        // files.
        int fd = ::open((Dev("Temp") / szName).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_LE(0, fd);
        ::close(fd);
    }
    unsigned short sz[MAX_PATH];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0u, GetTempFileNameW(u"\\Temp\\"_w, u"avc"_w, 0, sz));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    // One name freed is found.
    fs::remove(Dev("Temp/avc1234.TMP"));
    // Whatever number the search starts from, a full round has to reach the single gap.
    EXPECT_EQ(0x1234u, GetTempFileNameW(u"\\Temp\\"_w, u"avc"_w, 0, sz));
    EXPECT_EQ("\\Temp\\avc1234.TMP", Text(sz));
}

TEST_F(FilesTest, ModuleFileNameIsTheExecutableBelowTheRoot)
{
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    unsigned short sz[MAX_PATH + 1];
    // Below a root that holds it: the rest of the path, with backslashes.
    nmsSysTest::SetDeviceRoot(exe.parent_path().parent_path().string());
    DWORD dwLength = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    // The root lies two levels above the executable, so two parts remain: with /b/tests/run below
    // the root /b, the name is "\\tests\\run".
    std::string strBelow =
        "\\" + exe.parent_path().filename().string() + "\\" + exe.filename().string();
    EXPECT_EQ(strBelow.size(), dwLength);
    EXPECT_EQ(strBelow, Text(sz));
    // A buffer as long as the name lacks room for the terminator and gives 0; one unit more is
    // enough. Unlike GetTempPathW, this call does not return the size needed.
    EXPECT_EQ(0u, GetModuleFileNameW(nullptr, sz, static_cast<DWORD>(strBelow.size())));
    EXPECT_EQ(strBelow.size(),
              GetModuleFileNameW(nullptr, sz, static_cast<DWORD>(strBelow.size() + 1)));
    // Only the null module, the running executable, has a name here. Any other handle value, and a
    // null buffer, gives 0.
    EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), sz, MAX_PATH));
    EXPECT_EQ(0u, GetModuleFileNameW(nullptr, nullptr, MAX_PATH));
    // The host's own file system as the device's.
    nmsSysTest::SetDeviceRoot("/");
    std::string strWhole = fs::canonical(exe).string();
    for (char& c : strWhole)
        c = c == '/' ? '\\' : c;
    dwLength = GetModuleFileNameW(nullptr, sz, MAX_PATH);
    EXPECT_EQ(strWhole, Text(sz));
    // Outside the root: no name.
    nmsSysTest::SetDeviceRoot(m_dev.string());
    EXPECT_EQ(0u, GetModuleFileNameW(nullptr, sz, MAX_PATH));
}

TEST_F(FilesTest, HookedModuleFileNameIsAnsweredAsItIs)
{
    unsigned short sz[MAX_PATH + 1];
    {
        // The hook lasts for this block only; once it is destroyed, the check after the block gets
        // the usual answer again.
        nmsSysTest::CModuleFileName name(u"/Windows\\demo.exe"_w);
        // The name has 17 characters and keeps its leading forward slash, so a hooked name is not
        // converted. The need for a terminator still holds: a buffer of 17 is too small.
        EXPECT_EQ(17u, GetModuleFileNameW(nullptr, sz, MAX_PATH));
        EXPECT_EQ("/Windows\\demo.exe", Text(sz));
        EXPECT_EQ(0u, GetModuleFileNameW(nullptr, sz, 17));
    }
    EXPECT_EQ(0u, GetModuleFileNameW(nullptr, sz, MAX_PATH)); // the executable is outside the root
}
} // namespace
