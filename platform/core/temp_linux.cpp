// Host side, calls the OS: Linux only (O_PATH).
#include "devroot.h"
#include "fileobject.h"
#include "nomemory.h"
#include "services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The host's temporary directory as a device path below the root "/", with its closing
// backslash; false when it cannot be told.
bool HostTempDir(std::vector<unsigned short>& vPath)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec || !dir.is_absolute())
        dir = "/tmp";
    std::string strDir = dir.lexically_normal().string();
    if (!nmsWide::FromUtf8(strDir, vPath))
        return false;
    for (unsigned short& u : vPath)
        if (u == '/')
            u = '\\';
    if (vPath.empty() || vPath.back() != '\\')
        vPath.push_back('\\');
    return true;
}

// "\Temp\" below the root, made when missing; false, with the reason for GetLastError, when it
// cannot be had.
bool RootTempDir(std::vector<unsigned short>& vPath)
{
    static const unsigned short szTemp[] = {'\\', 'T', 'e', 'm', 'p', '\\', 0};
    nmsDevRoot::CHostPath path(szTemp);
    if (!path.IsValid())
    {
        SetLastError(path.Refusal());
        return false;
    }
    int fd = path.Open(O_PATH | O_DIRECTORY);
    if (fd < 0)
    {
        if (::mkdirat(path.Dir(), path.Leaf(), 0777) != 0 && errno != EEXIST)
        {
            SetLastError(nmsFiles::ErrorOf(errno, true));
            return false;
        }
        fd = path.Open(O_PATH | O_DIRECTORY);
        if (fd < 0)
        {
            SetLastError(nmsFiles::ErrorOf(errno));
            return false;
        }
    }
    ::close(fd);
    vPath.assign(szTemp, szTemp + 6);
    return true;
}

// Where a search for a free number starts, so that callers seldom walk over each other's names.
unsigned int FirstNumber()
{
    static std::atomic<unsigned int> nCalls{0};
    auto nNow = static_cast<unsigned int>(
        std::chrono::steady_clock::now().time_since_epoch().count() / 1000);
    unsigned int nSeed = nNow ^ (static_cast<unsigned int>(::getpid()) * 2654435761u) ^
                         (nCalls.fetch_add(1) * 40503u);
    return nSeed % 0xFFFFu + 1;
}

void AppendHex4(std::vector<unsigned short>& v, unsigned int n)
{
    static const char szDigits[] = "0123456789ABCDEF";
    for (int nShift = 12; nShift >= 0; nShift -= 4)
        v.push_back(static_cast<unsigned short>(szDigits[(n >> nShift) & 0xF]));
}
} // namespace

static DWORD TempPath(DWORD nBufferLength, LPWSTR szBuffer)
{
    std::vector<unsigned short> vPath;
    if (nmsDevRoot::CanonicalRoot() == "/")
    {
        // A name the device cannot hold: not valid UTF-8, or too long.
        if (!HostTempDir(vPath) || vPath.size() >= MAX_PATH)
        {
            SetLastError(ERROR_INVALID_NAME);
            return 0;
        }
    }
    else if (!RootTempDir(vPath))
        return 0;
    const auto nLength = static_cast<DWORD>(vPath.size());
    if (nBufferLength <= nLength || !szBuffer)
        return nLength + 1;
    std::copy(vPath.begin(), vPath.end(), szBuffer);
    szBuffer[nLength] = 0;
    return nLength;
}

static UINT FailName(DWORD dwError)
{
    SetLastError(dwError);
    return 0;
}

// Everything it allocates, it allocates before the file is made.
static UINT TempFileName(LPCWSTR szPath, LPCWSTR szPrefix, UINT uUnique, LPWSTR szTempFileName)
{
    if (!szPath || !*szPath || !szPrefix || !szTempFileName)
        return FailName(ERROR_INVALID_PARAMETER);
    std::vector<unsigned short> vName(szPath, szPath + nmsWide::Length(szPath));
    if (vName.back() != '\\' && vName.back() != '/')
        vName.push_back('\\');
    const std::size_t nLeaf = vName.size();
    for (std::size_t i = 0; i < 3 && szPrefix[i]; ++i)
    {
        // The name is made in szPath itself, never in a folder the prefix would name.
        if (szPrefix[i] == '\\' || szPrefix[i] == '/')
            return FailName(ERROR_INVALID_PARAMETER);
        vName.push_back(szPrefix[i]);
    }
    const std::size_t nDigits = vName.size();
    static const unsigned short szExtension[] = {'.', 'T', 'M', 'P'};
    // Four digits, the extension and the zero must fit in the caller's MAX_PATH units.
    if (nDigits + 4 + 4 >= MAX_PATH)
        return FailName(ERROR_INVALID_NAME);
    auto form = [&](unsigned int n) {
        vName.resize(nDigits);
        AppendHex4(vName, n);
        vName.insert(vName.end(), szExtension, szExtension + 4);
    };
    auto deliver = [&] {
        std::copy(vName.begin(), vName.end(), szTempFileName);
        szTempFileName[vName.size()] = 0;
    };
    if (uUnique != 0)
    {
        form(uUnique & 0xFFFFu);
        deliver();
        return uUnique;
    }

    // The folder is resolved once; each number is then an exclusive create in it.
    form(0);
    vName.push_back(0);
    nmsDevRoot::CHostPath path(vName.data());
    vName.pop_back();
    const int fdDir = path.Dir();
    if (fdDir < 0)
        return FailName(path.IsValid() ? nmsFiles::ErrorOf(errno, true) : path.Refusal());
    std::string strLeaf;
    if (!nmsWide::ToUtf8(vName.data() + nLeaf, vName.size() - nLeaf, strLeaf))
        return FailName(ERROR_INVALID_NAME);
    const std::size_t nHexAt = strLeaf.size() - 8; // before "XXXX.TMP"
    unsigned int n = FirstNumber();
    for (unsigned int nTried = 0; nTried < 0xFFFFu; ++nTried, n = n % 0xFFFFu + 1)
    {
        static const char szHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 4; ++i)
            strLeaf[nHexAt + static_cast<std::size_t>(i)] = szHex[(n >> (12 - 4 * i)) & 0xF];
        int fd = ::openat(fdDir, strLeaf.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0)
        {
            ::close(fd);
            form(n);
            deliver();
            return n;
        }
        if (errno != EEXIST)
            return FailName(nmsFiles::ErrorOf(errno, true));
    }
    return FailName(ERROR_FILE_EXISTS);
}

DWORD nmsDefault::GetTempPathW(DWORD nBufferLength, LPWSTR szBuffer)
{
    return nmsNoMemory::CallOrFail(DWORD{0}, [&] { return TempPath(nBufferLength, szBuffer); });
}

UINT nmsDefault::GetTempFileNameW(LPCWSTR szPath, LPCWSTR szPrefix, UINT uUnique,
                                  LPWSTR szTempFileName)
{
    return nmsNoMemory::CallOrFail(
        UINT{0}, [&] { return TempFileName(szPath, szPrefix, uUnique, szTempFileName); });
}
