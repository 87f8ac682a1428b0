/*
 * Checks that two opens of one file exclude each other as their access and share modes demand: the
 * new access must lie within what the held handle shares, and the held access within what the new
 * one shares. One table of mode pairs is run between handles of one process, between processes, on
 * a mounted file system and on the bare reservation calls. Other tests race opens on threads and
 * in child processes, which count what they see in shared memory that the parent reads after they
 * have ended. Opens go through CreateFileW, while the content is written and read by host path.
 */
#include "devicefs.h"
#include "sharemode.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Both directions count. In {W, SR, R, SW} the new reading lies within SR and the held writing
// within SW, so the second joins. In {W, SR, R, SR} the new handle does not share writing, which
// the first already has, so it is refused.
struct CCase
{
    DWORD dwAccess1, dwShare1; // the handle held
    DWORD dwAccess2, dwShare2; // the one opened next
    bool bSecondOpens;
};

// Each line: whether the second open may join the first.
const CCase kMatrix[] = {
    {R, 0, R, 0, false},     {R, 0, R, SR, false},   {R, SR, R, 0, false},
    {R, SR, R, SR, true},    {R, SR, W, SR, false},  {R, SR, RW, SR, false},
    {W, 0, R, SR, false},    {W, SR, R, SR, false},  {W, SR, R, SW, true},
    {W, SW, W, SW, true},    {W, SW, W, SRW, true},  {W, SRW, R, SR, false},
    {RW, 0, R, SRW, false},  {RW, SR, R, SRW, true}, {RW, SRW, RW, SRW, true},
    {RW, SRW, R, SR, false}, {R, SRW, W, SR, true},  {R, SR, W, SRW, false},
    {W, SRW, RW, SRW, true},
};

// Names a row in failure messages: {R, SR, W, SR} gives "r/share1 then w/share1", since
// FILE_SHARE_READ is 1 and FILE_SHARE_WRITE 2. The expected outcome is left out, so a caller
// without one may pass a filler.
std::string Describe(const CCase& c)
{
    auto text = [](DWORD dwAccess, DWORD dwShare) {
        return std::string(dwAccess & R ? "r" : "") + (dwAccess & W ? "w" : "") + "/share" +
               std::to_string(dwShare);
    };
    return text(c.dwAccess1, c.dwShare1) + " then " + text(c.dwAccess2, c.dwShare2);
}

struct ShareModeTest : DeviceFsTest
{
    // Runs before each test, so a test that empties the file does not affect the next; "keep" is
    // the content that the emptying tests look for afterwards.
    void SetUp() override
    {
        DeviceFsTest::SetUp();
        Put(Dev("f.txt"), "keep");
    }
    // Static, so that CHolder and the lambdas run in child processes can call it without a fixture
    // object. With the default disposition a missing file makes the open fail instead of being
    // created.
    static HANDLE Open(DWORD dwAccess, DWORD dwShare, DWORD dwDisposition = OPEN_EXISTING)
    {
        return CreateFileW(u"\\f.txt"_w, dwAccess, dwShare, nullptr, dwDisposition, 0, nullptr);
    }
};

// A child process that holds the file open until the parent says so.
class CHolder
{
  public:
    CHolder(DWORD dwAccess, DWORD dwShare)
    {
        // On failure the object stays without a child and Holding() is false; the destructor
        // closes whichever descriptors were made.
        if (::pipe(m_fdsUp) != 0 || ::pipe(m_fdsDown) != 0)
            return;
        // Empties the stdio buffers before the fork, or the child would inherit pending output
        // that could be printed twice.
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // Opened after the fork, so that the claim belongs to the child's process and not to
            // the parent's.
            HANDLE h = ShareModeTest::Open(dwAccess, dwShare);
            char c = h != INVALID_HANDLE_VALUE ? '1' : '0';
            (void)!::write(m_fdsUp[1], &c, 1);
            (void)!::read(m_fdsDown[0], &c, 1); // until the parent writes or goes
            ::_exit(0);
        }
        char c = 0;
        // Blocks until the child has reported, so the outcome of its open is settled when the
        // constructor returns. The test of m_pid comes first: without a child nobody would write,
        // and the read would wait forever.
        m_bHolding = m_pid > 0 && ::read(m_fdsUp[0], &c, 1) == 1 && c == '1';
    }
    ~CHolder()
    {
        // Without this test a failed fork would hand -1 to waitpid, which then waits for whatever
        // child the process has.
        if (m_pid > 0)
        {
            // Ends the child's read. Waiting for its exit afterwards matters: only then are its
            // descriptors closed, so that the next open does not meet a claim of a holder already
            // destroyed.
            char c = 'x';
            (void)!::write(m_fdsDown[1], &c, 1);
            int nStatus = 0;
            ::waitpid(m_pid, &nStatus, 0);
        }
        for (int fd : {m_fdsUp[0], m_fdsUp[1], m_fdsDown[0], m_fdsDown[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Holding() const
    {
        return m_bHolding;
    }

  private:
    int m_fdsUp[2] = {-1, -1};
    int m_fdsDown[2] = {-1, -1};
    // Stays -1 until a fork succeeds, which tells the destructor that there is nobody to wake or
    // wait for.
    pid_t m_pid = -1;
    bool m_bHolding = false;
};

TEST_F(ShareModeTest, MatrixHoldsBetweenHandlesOfOneProcess)
{
    for (const auto& c : kMatrix)
    {
        SCOPED_TRACE(Describe(c));
        // The table expects nothing else to hold the file at this point, so each round has to
        // close what it opened.
        HANDLE h1 = Open(c.dwAccess1, c.dwShare1);
        ASSERT_NE(INVALID_HANDLE_VALUE, h1);
        HANDLE h2 = Open(c.dwAccess2, c.dwShare2);
        EXPECT_EQ(c.bSecondOpens, h2 != INVALID_HANDLE_VALUE);
        if (h2 != INVALID_HANDLE_VALUE)
        {
            EXPECT_TRUE(CloseHandle(h2));
        }
        EXPECT_TRUE(CloseHandle(h1));
        // Once the first is closed, the second is always let in.
        h2 = Open(c.dwAccess2, c.dwShare2);
        EXPECT_NE(INVALID_HANDLE_VALUE, h2);
        // Also closes the handle of a row that was refused at first; left open, it would spoil the
        // first open of the next row.
        CloseHandle(h2);
    }
}

TEST_F(ShareModeTest, MatrixHoldsBetweenProcesses)
{
    for (const auto& c : kMatrix)
    {
        SCOPED_TRACE(Describe(c));
        // Lives for one round: its destructor ends the child and waits for it before the next row
        // starts another.
        CHolder holder(c.dwAccess1, c.dwShare1);
        ASSERT_TRUE(holder.Holding());
        HANDLE h2 = Open(c.dwAccess2, c.dwShare2);
        EXPECT_EQ(c.bSecondOpens, h2 != INVALID_HANDLE_VALUE);
        if (h2 != INVALID_HANDLE_VALUE)
        {
            EXPECT_TRUE(CloseHandle(h2));
        }
    }
    // The holders have gone, and their claims with them.
    HANDLE h = Open(RW, 0);
    // An open for both accesses that shares nothing conflicts with any reader or writer left over,
    // so its success shows that none is.
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

// A file of another file system mounted below the root is shared by that one's rules, and the
// root's own files keep theirs after it.
TEST_F(ShareModeTest, MatrixHoldsOnAFileSystemMountedBelowTheRoot)
{
    // The exit code by which the child says that it could not set up its mounts; the parent turns
    // it into a skip instead of a failure.
    constexpr int kSkip = 77;
    fs::create_directory(Dev("mnt"));
    const int nCode = RunInChild([&] {
        // The namespace has to be the child's own, and its mounts private, before the tmpfs is
        // mounted; otherwise the mount could spread to the rest of the system. It goes away with
        // the child, so nothing is unmounted here.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orlix", Dev("mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
            return kSkip;
        Put(Dev("mnt/f.txt"), "below");
        // The mounted file goes first, so that the root's file is tried after the other file
        // system has been in use.
        for (const unsigned short* sz : {u"\\mnt\\f.txt"_w, u"\\f.txt"_w})
            for (const auto& c : kMatrix)
            {
                HANDLE h1 =
                    CreateFileW(sz, c.dwAccess1, c.dwShare1, nullptr, OPEN_EXISTING, 0, nullptr);
                CHILD_CHECK(h1 != INVALID_HANDLE_VALUE);
                HANDLE h2 =
                    CreateFileW(sz, c.dwAccess2, c.dwShare2, nullptr, OPEN_EXISTING, 0, nullptr);
                CHILD_CHECK(c.bSecondOpens == (h2 != INVALID_HANDLE_VALUE));
                // The error is looked at only for rows that must be refused, where it has to name
                // the sharing conflict and not some other failure.
                CHILD_CHECK(c.bSecondOpens || GetLastError() == ERROR_SHARING_VIOLATION);
                if (h2 != INVALID_HANDLE_VALUE)
                    CHILD_CHECK(CloseHandle(h2));
                CHILD_CHECK(CloseHandle(h1));
            }
        return 0;
    });
    if (nCode == kSkip)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(0, nCode);
}

TEST_F(ShareModeTest, RefusedEmptyingOpenLeavesTheContentWhole)
{
    // Both dispositions cut an existing file to nothing, so an open that did so before checking
    // the share modes would destroy content that a holder protects.
    for (DWORD dwDisposition : {CREATE_ALWAYS, TRUNCATE_EXISTING})
    {
        SCOPED_TRACE(dwDisposition);
        {
            HANDLE hHeld = Open(R, SR);
            ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
            EXPECT_EQ(INVALID_HANDLE_VALUE, Open(W, SR, dwDisposition));
            // This one shares everything itself and is still refused, since the held handle does
            // not share writing.
            EXPECT_EQ(INVALID_HANDLE_VALUE, Open(RW, SRW, dwDisposition));
            CloseHandle(hHeld);
        }
        {
            // The same conflict with the holder in another process, where this process has no
            // handle of its own to compare with. The block ends the holder before the content is
            // read.
            CHolder holder(R, SR);
            ASSERT_TRUE(holder.Holding());
            EXPECT_EQ(INVALID_HANDLE_VALUE, Open(W, SR, dwDisposition));
        }
        EXPECT_EQ("keep", Slurp(Dev("f.txt")));
    }
    // Let in, it empties the file.
    HANDLE h = Open(W, 0, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Shows that CREATE_ALWAYS does empty the file when nothing stands against it; otherwise the
    // checks above would pass even if it never did.
    EXPECT_EQ(0u, GetFileSize(h, nullptr));
    CloseHandle(h);
}

TEST_F(ShareModeTest, RefusedEmptyingOpenWithoutProcLeavesTheContentWhole)
{
    // Without /proc, an open that looks at the name first opens the file by its name again.
    constexpr int kSkip = 77;
    const int nCode = RunInChild([&] {
        // An empty tmpfs over /proc hides it from this child alone, by the same private namespace
        // as in the mount test.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orlix", "/proc", "tmpfs", 0, "size=16k") != 0)
            return kSkip;
        // Puts CreateFileLookingFirst in the service table, so that the opens below take that
        // path. It is set inside the child and leaves the parent's table as it was.
        nmsSysTest::CServiceOverride<decltype(CServices::pfnCreateFile)> lookFirst(
            &CServices::pfnCreateFile, &nmsFiles::CreateFileLookingFirst);
        HANDLE hHeld = Open(R, SR);
        CHILD_CHECK(hHeld != INVALID_HANDLE_VALUE);
        CHILD_CHECK(Open(W, SR, CREATE_ALWAYS) == INVALID_HANDLE_VALUE);
        CHILD_CHECK(GetLastError() == ERROR_SHARING_VIOLATION);
        CHILD_CHECK(CloseHandle(hHeld));
        return 0;
    });
    if (nCode == kSkip)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(0, nCode);
    // Read by the parent, which still has its own /proc; the child's namespace changed the mounts
    // and not the file.
    EXPECT_EQ("keep", Slurp(Dev("f.txt")));
}

TEST_F(ShareModeTest, WhereTheFileSystemKeepsNoLocksTheHandlesOfOneProcessStillExclude)
{
    // Sets the flag for this test only. A destructor resets it because a failed ASSERT returns
    // early, and the tests that follow would otherwise run without locks.
    struct CNoLocks
    {
        CNoLocks()
        {
            nmsShare::g_bLocksUnsupported = true;
        }
        ~CNoLocks()
        {
            nmsShare::g_bLocksUnsupported = false;
        }
    } noLocks;
    HANDLE hHeld = Open(RW, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    // Clears an older error, so that the violation expected below must come from this open.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(R, SRW));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    EXPECT_TRUE(CloseHandle(hHeld));
    HANDLE h = Open(R, SRW);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(ShareModeTest, ManyWriteOnlyHandlesShareOneFile)
{
    std::vector<HANDLE> vHandles;
    for (int i = 0; i < 8; ++i)
    {
        vHandles.push_back(Open(W, SRW));
        ASSERT_NE(INVALID_HANDLE_VALUE, vHandles.back()) << i;
    }
    // Joins the eight writers because both sides share both accesses.
    HANDLE hReader = Open(R, SRW);
    EXPECT_NE(INVALID_HANDLE_VALUE, hReader);
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(R, SR)); // would deny the writers
    CHolder denying(R, SR);
    // The same denying open from another process, which has to learn of the writers without having
    // their handles.
    EXPECT_FALSE(denying.Holding());
    CloseHandle(hReader);
    for (HANDLE h : vHandles)
        EXPECT_TRUE(CloseHandle(h));
}

// Each write-only handle holds a byte of its own; there is room for more than a process can open.
TEST_F(ShareModeTest, WriteOnlyHandlesAreNotLimitedInNumber)
{
    constexpr int kPerProcess = 300;
    std::vector<HANDLE> vHandles;
    for (int i = 0; i < kPerProcess; ++i)
    {
        vHandles.push_back(Open(W, SRW));
        ASSERT_NE(INVALID_HANDLE_VALUE, vHandles.back()) << i;
    }
    // The child opens its 300 on top of the parent's 300, so 600 are held at once. It returns 1
    // when one of its opens is refused and 2 when the reader that denies writing gets in.
    EXPECT_EQ(0, RunInChild([] {
                  for (int i = 0; i < kPerProcess; ++i)
                      if (Open(W, SRW) == INVALID_HANDLE_VALUE)
                          return 1;
                  // still seen by an open that would deny them, and let go of when the process ends
                  return Open(R, SR) == INVALID_HANDLE_VALUE ? 0 : 2;
              }));
    // The child has ended, but the parent's own writers still stand against this reader.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(R, SR));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    for (HANDLE h : vHandles)
        EXPECT_TRUE(CloseHandle(h));
    // With both sets of writers gone, the very open refused above succeeds; a claim left by the
    // child would show here.
    HANDLE h = Open(R, SR);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

// Incompatible opens racing each other, on threads and in processes: never two at once.
TEST_F(ShareModeTest, OpenerStoppedInsideItsOpenHoldsNoOtherOneBackAndIsStillExcluded)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Stopped while it holds the guard, between its check and its announcement.
        nmsShare::g_pfnGuardTaken = [] { (void)::raise(SIGSTOP); };
        HANDLE h = Open(RW, 0);
        ::_exit(h != INVALID_HANDLE_VALUE ? 1 : GetLastError() == ERROR_SHARING_VIOLATION ? 2 : 3);
    }
    ASSERT_GT(pid, 0);
    int nStatus = 0;
    // WUNTRACED lets waitpid return on the stop as well as on the exit, so the parent goes on only
    // when the child stands still inside its open.
    ASSERT_EQ(pid, ::waitpid(pid, &nStatus, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(nStatus));
    // An open that the stopped one excludes goes on without it, within the guard's bound (some
    // milliseconds; the margin here is wide).
    const auto start = std::chrono::steady_clock::now();
    // Run on a thread of its own, so that the wait for it can be bounded; an open stuck behind the
    // child then fails the test instead of hanging it.
    auto opened = std::async(std::launch::async, [] { return Open(R, SRW); });
    const bool bDone = opened.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    (void)::kill(pid, SIGCONT);
    // Fetched only after the child was told to go on, since an open that did wait for it can
    // finish only then.
    HANDLE h = opened.get();
    EXPECT_TRUE(bDone) << "the open waited for the stopped process";
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    // Going on, the stopped one finds the open that came meanwhile: never both.
    ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    // 2 means refused with a sharing violation; 1 would mean that both got in, and 3 some other
    // error. The parent's handle is closed only after this, because the child must still find it
    // there.
    EXPECT_EQ(2, WEXITSTATUS(nStatus));
    if (h != INVALID_HANDLE_VALUE)
    {
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST_F(ShareModeTest, RacingExclusiveOpensNeverBothSucceed)
{
    // A shared anonymous mapping stays common to parent and children across fork, whereas ordinary
    // variables would be copied and each process would count alone.
    auto* pShared = static_cast<std::atomic<int>*>(::mmap(nullptr, 2 * sizeof(std::atomic<int>),
                                                          PROT_READ | PROT_WRITE,
                                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(pShared));
    std::atomic<int>& nHolders = *new (pShared) std::atomic<int>(0);
    std::atomic<int>& nOverlaps = *new (pShared + 1) std::atomic<int>(0);
    // The calls below pass W or RW, which open with share 0, so any two of these opens exclude
    // each other. A refusal is normal here and is not counted.
    auto race = [&](DWORD dwAccess) {
        for (int i = 0; i < 3000; ++i)
        {
            HANDLE h = Open(dwAccess, dwAccess == R ? SR : 0);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            // fetch_add gives the value before it: the first holder sees 0, and a second one
            // inside at the same time would see 1 and record an overlap.
            if (nHolders.fetch_add(1) != 0)
                nOverlaps.fetch_add(1);
            // Taken back before the close. The other way round, the next rightful opener could get
            // in between and be counted as an overlap.
            nHolders.fetch_sub(1);
            CloseHandle(h);
        }
    };
    std::fflush(nullptr);
    std::vector<pid_t> vChildren;
    // Two children with two threads each and the parent make five racers, so both threads and
    // processes meet.
    for (DWORD dwAccess : {W, RW})
    {
        pid_t pid = ::fork();
        if (pid == 0)
        {
            std::thread t(race, dwAccess);
            race(W);
            t.join();
            ::_exit(0);
        }
        vChildren.push_back(pid);
    }
    race(RW);
    for (pid_t pid : vChildren)
    {
        int nStatus = 0;
        EXPECT_EQ(pid, ::waitpid(pid, &nStatus, 0));
    }
    EXPECT_EQ(0, nOverlaps.load());
    ::munmap(pShared, 2 * sizeof(std::atomic<int>));
}

// Between threads or between processes, as a campaign asks it.
enum class EParties
{
    Threads,
    Processes,
};

// Runs the functions at once, each on a thread or in a child process; false when a child failed.
bool RunAtOnce(EParties eParties, const std::vector<std::function<int()>>& vFns)
{
    if (eParties == EParties::Processes)
        return RunInChildren(vFns) == 0;
    std::vector<std::thread> vThreads;
    // Each thread refers to a function in the caller's vector, which is sound because the threads
    // are joined before the return. Their results are dropped, so failures on threads must show in
    // the state they share.
    for (const auto& fn : vFns)
        vThreads.emplace_back([&fn] { (void)fn(); });
    for (auto& t : vThreads)
        t.join();
    return true;
}

// An open that another holder allows is let in, also while others keep trying opens that it
// refuses: a refused open leaves no trace that others could see.
TEST_F(ShareModeTest, AllowedOpenIsNeverRefusedWhileRefusedOnesAreTried)
{
    constexpr int kRounds = 4000;
    // Kept in a CSharedObject, so that the same counters serve the threads and the child
    // processes.
    struct CState
    {
        std::atomic<bool> bDone;
        std::atomic<int> nRefused; // allowed opens refused
        std::atomic<int> nLetIn;   // refused opens let in
    };
    HANDLE hHolder = Open(R, SRW);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHolder);
    for (EParties eParties : {EParties::Threads, EParties::Processes})
    {
        SCOPED_TRACE(eParties == EParties::Threads ? "threads" : "processes");
        CSharedObject<CState> state;
        ASSERT_TRUE(state.IsValid());
        auto refused = [&] {
            while (!state->bDone.load())
            {
                // Refused by its share mode: the holder would allow reading and writing, but share
                // 0 denies the reading that the holder already does.
                HANDLE h = Open(RW, 0);
                if (h != INVALID_HANDLE_VALUE)
                {
                    state->nLetIn.fetch_add(1);
                    CloseHandle(h);
                }
            }
            return 0;
        };
        auto allowed = [&] {
            for (int i = 0; i < kRounds; ++i)
            {
                HANDLE h = Open(R, SRW);
                if (h == INVALID_HANDLE_VALUE)
                    state->nRefused.fetch_add(1);
                else
                    CloseHandle(h);
            }
            // Ends the loops of the other two parties, which have no bound of their own.
            state->bDone.store(true);
            return 0;
        };
        EXPECT_TRUE(RunAtOnce(eParties, {refused, refused, allowed}));
        EXPECT_EQ(0, state->nRefused.load());
        EXPECT_EQ(0, state->nLetIn.load());
    }
    CloseHandle(hHolder);
}

// Two opens that exclude each other, started at the same moment: exactly one gets the file.
TEST_F(ShareModeTest, OfTwoRacingOpensThatExcludeEachOtherExactlyOneWins)
{
    constexpr int kRounds = 3000;
    struct CPair
    {
        DWORD dwAccess1, dwShare1, dwAccess2, dwShare2;
    };
    // In each pair at least one side denies the other's access: {R, SR, W, SRW} fails because SR
    // does not admit the writer, {W, SW, R, SRW} because SW does not admit the reader.
    const CPair pairs[] = {{RW, 0, RW, 0}, {R, 0, R, 0}, {R, SR, W, SRW}, {W, SW, R, SRW}};
    struct CState
    {
        std::atomic<int> nArrived;
        // A row for each round and a column for each party, so the two never write the same
        // element.
        bool abWon[kRounds][2];
    };
    for (const auto& pair : pairs)
    {
        // The last 0 only fills bSecondOpens, which Describe does not print.
        SCOPED_TRACE(Describe({pair.dwAccess1, pair.dwShare1, pair.dwAccess2, pair.dwShare2, 0}));
        CSharedObject<CState> state;
        ASSERT_TRUE(state.IsValid());
        auto party = [&](int nParty, DWORD dwAccess, DWORD dwShare) {
            // The party's number and modes are copied, because the parameters are gone by the time
            // the returned function runs; state outlives it and is taken by reference.
            return [&state, nParty, dwAccess, dwShare] {
                int nMine = 0;
                for (int i = 0; i < kRounds; ++i)
                {
                    // Starts both opens together. It also comes after both closes of the round
                    // before, so a handle left from that round cannot cause a refusal.
                    Meet(state->nArrived, nMine, 2);
                    HANDLE h = Open(dwAccess, dwShare);
                    state->abWon[i][nParty] = h != INVALID_HANDLE_VALUE;
                    Meet(state->nArrived, nMine, 2); // both have tried before either lets go
                    if (h != INVALID_HANDLE_VALUE)
                        CloseHandle(h);
                }
                return 0;
            };
        };
        ASSERT_TRUE(RunAtOnce(EParties::Processes, {party(0, pair.dwAccess1, pair.dwShare1),
                                                    party(1, pair.dwAccess2, pair.dwShare2)}));
        int nNone = 0, nBoth = 0;
        for (const auto& abWon : state->abWon)
        {
            // A round of {true, false} adds to neither count, {false, false} to nNone and {true,
            // true} to nBoth.
            nNone += !abWon[0] && !abWon[1];
            nBoth += abWon[0] && abWon[1];
        }
        EXPECT_EQ(0, nNone) << "rounds without a winner";
        EXPECT_EQ(0, nBoth) << "rounds with two";
    }
}

// A new file is never found unlocked by another opener: the one who makes it gets it.
TEST_F(ShareModeTest, MakingANewFileIsNeverRefusedByAnOpenerOfItsName)
{
    constexpr int kRounds = 5000;
    struct CState
    {
        std::atomic<bool> bDone;
        std::atomic<int> nFailed;
        std::atomic<DWORD> dwLastError;
    };
    for (DWORD dwDisposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS})
    {
        SCOPED_TRACE(dwDisposition);
        CSharedObject<CState> state;
        ASSERT_TRUE(state.IsValid());
        const fs::path hostNew = Dev("new.txt");
        // Opens only what exists and shares nothing, so if it got hold of a new file before its
        // maker did, the maker would be refused.
        auto opener = [&] {
            while (!state->bDone.load())
            {
                HANDLE h = CreateFileW(u"\\new.txt"_w, RW, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
            return 0;
        };
        auto maker = [&] {
            for (int i = 0; i < kRounds; ++i)
            {
                // The name was unlinked at the end of the round before, so this makes a new file
                // even while an opener still has the old one open.
                HANDLE h = CreateFileW(u"\\new.txt"_w, W, 0, nullptr, dwDisposition, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                {
                    // Only the last error is kept, enough to explain a failed count in the message
                    // below.
                    state->dwLastError.store(GetLastError());
                    state->nFailed.fetch_add(1);
                }
                else
                    CloseHandle(h);
                ::unlink(hostNew.c_str());
            }
            state->bDone.store(true);
            return 0;
        };
        EXPECT_TRUE(RunAtOnce(EParties::Processes, {opener, opener, maker}));
        EXPECT_EQ(0, state->nFailed.load()) << "last error " << state->dwLastError.load();
    }
}

// Where a file system keeps no locks, share modes still hold between this process's handles.
TEST(ShareModeFallbackTest, ReservationsRefuseWhatTheHeldOnesDeny)
{
    // No file is opened: the two numbers merely identify one to the reservation calls.
    const std::uint64_t nDevice = 0xDE, nInode = 0x1F;
    for (const auto& c : kMatrix)
    {
        SCOPED_TRACE(Describe(c));
        // A result of 0 means refused; any other value is what Release takes to give the
        // reservation back.
        std::uint64_t nFirst = nmsShare::Reserve(nDevice, nInode, c.dwAccess1, c.dwShare1);
        ASSERT_NE(0u, nFirst);
        std::uint64_t nSecond = nmsShare::Reserve(nDevice, nInode, c.dwAccess2, c.dwShare2);
        EXPECT_EQ(c.bSecondOpens, nSecond != 0);
        // Another file is not affected.
        std::uint64_t nOther = nmsShare::Reserve(nDevice, nInode + 1, c.dwAccess2, c.dwShare2);
        EXPECT_NE(0u, nOther);
        nmsShare::Release(nOther);
        if (nSecond)
            nmsShare::Release(nSecond);
        // Leaves nothing reserved, so the next row starts from an unclaimed file.
        nmsShare::Release(nFirst);
    }
}
} // namespace
