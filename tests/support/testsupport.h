#pragma once

// Shared fixtures and helpers of the tests. Device paths are given with backslashes, as the device
// writes them; the helpers join them to the test's root on the host without following links.

#include "fwstring.h"
#include "nmssystest.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Zero-terminated 16-bit text of any text made at run time (u"..."_w serves for literals); the
// 8-bit form widens each byte as it is.
std::vector<unsigned short> Wz(std::u16string_view str);
std::vector<unsigned short> Wz(std::string_view str);
// A CString of a literal: W(u"Orlix").
CString W(const char16_t* sz);
// Wide text as UTF-8, for messages; an unpaired surrogate shows as U+FFFD.
std::string Utf8(const unsigned short* sz);
std::string Utf8(const CString& s);
void PrintTo(const CString& s, std::ostream* pos);

// The lines of text, each without its CR LF; a last line without one counts too.
std::vector<std::string> SplitCrLf(const std::string& str);

// Each test gets an empty device root of its own, removed at its end.
struct DeviceRootTest : ::testing::Test
{
    void SetUp() override;
    void TearDown() override;

    // The host path of a device path below this test's root.
    std::filesystem::path Host(const std::string& strDevicePath) const;
    void WriteFile(const std::string& strDevicePath, const std::string& strBytes) const;
    std::string ReadFile(const std::string& strDevicePath) const;
    void MakeDir(const std::string& strDevicePath) const;
    bool Exists(const std::string& strDevicePath) const;
    bool IsDir(const std::string& strDevicePath) const;

    std::filesystem::path m_root;
};

// A device root whose product executable is \app\demo.exe, so the product INI file is
// \app\Orlix.ini; \cfg holds files named otherwise. The executable's name is set for each test.
struct ProductRootTest : DeviceRootTest
{
    void SetUp() override;
    void TearDown() override;

    std::optional<nmsSysTest::CModuleFileName> m_name;
};

// In a child process (see RunInChild): a failed check prints itself and ends the child with code 1.
#define CHILD_CHECK(cond)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (!(cond))                                                                               \
        {                                                                                          \
            std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond);    \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// Runs fn in a forked child and returns its exit status (fn's result, 0 to 255), or -1 when the
// child died by a signal. Use it for process-wide state that a test needs fresh. Output of the
// child's gtest assertions does not count in the parent: return a non-zero code instead.
int RunInChild(const std::function<int()>& fn);

// Runs each function in a forked child of its own, all at once, and waits for them all. Returns
// how many did not end with 0 (a child killed by a signal counts too).
int RunInChildren(const std::vector<std::function<int()>>& vFns);

// One T in memory that forked children share with the test (anonymous and shared), built
// zero-initialised; T holds atomics and plain data only.
template <class T> class CSharedObject
{
  public:
    CSharedObject()
    {
        void* p =
            ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            m_p = new (p) T{};
    }
    ~CSharedObject()
    {
        if (m_p)
        {
            m_p->~T();
            ::munmap(m_p, sizeof(T));
        }
    }
    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;
    bool IsValid() const
    {
        return m_p != nullptr;
    }
    T* operator->() const
    {
        return m_p;
    }
    T& operator*() const
    {
        return *m_p;
    }

  private:
    T* m_p = nullptr;
};

// A barrier for nParties threads or processes that share nArrived (0 at first): returns once every
// party has called it as often as this one. nMine counts this party's calls.
void Meet(std::atomic<int>& nArrived, int& nMine, int nParties);
