#pragma once

// What the fuzz targets share: a fresh host folder for a device root, and the input read as text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A new, empty folder below $TMPDIR (or /tmp) named after szName, removed with all it holds when
// the process exits; the target cannot go on without it. Links in it are removed, not followed.
class CFuzzFolder
{
  public:
    explicit CFuzzFolder(const char* szName)
    {
        const char* szTemp = std::getenv("TMPDIR");
        m_strPath =
            std::string(szTemp && *szTemp ? szTemp : "/tmp") + "/orlix-" + szName + "-XXXXXX";
        if (!::mkdtemp(m_strPath.data()))
            std::abort();
    }
    CFuzzFolder(const CFuzzFolder&) = delete;
    CFuzzFolder& operator=(const CFuzzFolder&) = delete;
    ~CFuzzFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    const std::string& Path() const
    {
        return m_strPath;
    }

  private:
    std::string m_strPath;
};

// The input as 16-bit units, little-endian, with a zero after them (an odd last byte is dropped).
inline std::vector<unsigned short> ZeroTerminatedUnits(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<unsigned short> vUnits(nSize / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < nSize; i += 2)
        vUnits[i / 2] = static_cast<unsigned short>(pData[i] | pData[i + 1] << 8);
    return vUnits;
}
