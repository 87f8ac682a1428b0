#include "testsupport.h"

#include "nmssystest.h"
#include "utf8.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

std::vector<unsigned short> Wz(std::u16string_view str)
{
    std::vector<unsigned short> v(str.begin(), str.end());
    v.push_back(0);
    return v;
}

std::vector<unsigned short> Wz(std::string_view str)
{
    std::vector<unsigned short> v(str.begin(), str.end());
    v.push_back(0);
    return v;
}

CString W(const char16_t* sz)
{
    const std::vector<unsigned short> v = Wz(sz);
    return CString(v.data(), static_cast<int>(v.size() - 1));
}

std::string Utf8(const unsigned short* sz)
{
    std::string str;
    (void)nmsWide::ToUtf8(sz, nmsWide::Length(sz), str, nmsWide::EUnpaired::Replace);
    return str;
}

std::string Utf8(const CString& s)
{
    return Utf8(s.GetString());
}

void PrintTo(const CString& s, std::ostream* pos)
{
    *pos << '"' << Utf8(s) << '"';
}

std::vector<std::string> SplitCrLf(const std::string& str)
{
    std::vector<std::string> v;
    std::size_t nStart = 0;
    for (std::size_t n = str.find("\r\n"); n != std::string::npos; n = str.find("\r\n", nStart))
    {
        v.push_back(str.substr(nStart, n - nStart));
        nStart = n + 2;
    }
    if (nStart < str.size())
        v.push_back(str.substr(nStart));
    return v;
}

void DeviceRootTest::SetUp()
{
    std::string strDir = (std::filesystem::temp_directory_path() / "orlix-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(strDir.data()));
    m_root = strDir;
    nmsSysTest::SetDeviceRoot(m_root.string());
}

void DeviceRootTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

void ProductRootTest::SetUp()
{
    DeviceRootTest::SetUp();
    m_name.emplace(u"\\app\\demo.exe"_w);
    MakeDir("\\app");
    MakeDir("\\cfg");
}

void ProductRootTest::TearDown()
{
    m_name.reset();
    DeviceRootTest::TearDown();
}

std::filesystem::path DeviceRootTest::Host(const std::string& strDevicePath) const
{
    std::string strRelative;
    for (char ch : strDevicePath)
        strRelative += ch == '\\' ? '/' : ch;
    while (!strRelative.empty() && strRelative.front() == '/')
        strRelative.erase(0, 1);
    return m_root / strRelative;
}

void DeviceRootTest::WriteFile(const std::string& strDevicePath, const std::string& strBytes) const
{
    std::ofstream out(Host(strDevicePath), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << strDevicePath;
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

std::string DeviceRootTest::ReadFile(const std::string& strDevicePath) const
{
    std::ifstream in(Host(strDevicePath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void DeviceRootTest::MakeDir(const std::string& strDevicePath) const
{
    std::filesystem::create_directories(Host(strDevicePath));
}

bool DeviceRootTest::Exists(const std::string& strDevicePath) const
{
    std::error_code ec;
    return std::filesystem::symlink_status(Host(strDevicePath), ec).type() !=
           std::filesystem::file_type::not_found;
}

bool DeviceRootTest::IsDir(const std::string& strDevicePath) const
{
    std::error_code ec;
    return std::filesystem::is_directory(Host(strDevicePath), ec);
}

namespace
{
// In a forked child: runs fn and ends the child with its result (255 when it throws).
[[noreturn]] void EndChild(const std::function<int()>& fn)
{
    int nCode = 255;
    try
    {
        nCode = fn();
    }
    catch (...)
    {
    }
    std::fflush(nullptr);
    ::_exit(nCode);
}
} // namespace

int RunInChild(const std::function<int()>& fn)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        EndChild(fn);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0)
    {
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

int RunInChildren(const std::vector<std::function<int()>>& vFns)
{
    std::fflush(nullptr);
    std::vector<pid_t> vPids;
    int nFailed = 0;
    for (const auto& fn : vFns)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            EndChild(fn);
        if (pid < 0)
            ++nFailed;
        else
            vPids.push_back(pid);
    }
    for (pid_t pid : vPids)
    {
        int nStatus = 0;
        while (::waitpid(pid, &nStatus, 0) < 0)
        {
        }
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
            ++nFailed;
    }
    return nFailed;
}

void Meet(std::atomic<int>& nArrived, int& nMine, int nParties)
{
    ++nMine;
    nArrived.fetch_add(1);
    while (nArrived.load() < nMine * nParties)
        ::sched_yield();
}
