#pragma once

// A device root of the run's own: a new folder made before the benchmarks and set as the device
// root, removed with everything in it when the object goes.

#include "nmshost.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nmsBench
{
class CBenchRoot
{
  public:
    // A new folder named szName-XXXXXX below base (the system's temporary folder when empty).
    CBenchRoot(const char* szName, const std::filesystem::path& base = {})
    {
        std::string strDir = ((base.empty() ? std::filesystem::temp_directory_path() : base) /
                              (std::string(szName) + "-XXXXXX"))
                                 .string();
        if (!::mkdtemp(strDir.data()))
            return;
        m_root = strDir;
        nmsHost::SetDeviceRoot(strDir);
    }
    ~CBenchRoot()
    {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    CBenchRoot(const CBenchRoot&) = delete;
    CBenchRoot& operator=(const CBenchRoot&) = delete;

    // Empty when the folder could not be made (errno says why).
    const std::filesystem::path& Path() const
    {
        return m_root;
    }

  private:
    std::filesystem::path m_root;
};
} // namespace nmsBench
