#pragma once

// The file-system tests' fixture: the device root is the folder "dev" inside the test's own
// folder, and "canary" beside it stands for everything outside the root, so a test can show that
// nothing reached it.

#include "coresys.h"
#include "fileobject.h"
#include "nmssystest.h"
#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct DeviceFsTest : DeviceRootTest
{
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        m_dev = m_root / "dev";
        m_canary = m_root / "canary";
        std::filesystem::create_directory(m_dev);
        std::filesystem::create_directory(m_canary);
        nmsSysTest::SetDeviceRoot(m_dev.string());
        // Set, every existing file opens through a look at it first, as on kernels that cannot
        // refuse an open of anything but a regular file themselves.
        const char* szLookFirst = std::getenv("ORLIX_TEST_OPEN_LOOKING_FIRST");
        if (szLookFirst && std::strcmp(szLookFirst, "1") == 0)
            m_lookFirst.emplace(&CServices::pfnCreateFile, &nmsFiles::CreateFileLookingFirst);
    }

    // The host path of a path relative to the device root, links not followed.
    std::filesystem::path Dev(const std::string& strRelative) const
    {
        return m_dev / strRelative;
    }
    bool CanaryEmpty() const
    {
        return std::filesystem::is_empty(m_canary);
    }
    std::string Slurp(const std::filesystem::path& path) const
    {
        std::string str;
        FILE* pFile = std::fopen(path.c_str(), "rb");
        if (!pFile)
            return "<missing>";
        char sz[4096];
        for (std::size_t n; (n = std::fread(sz, 1, sizeof sz, pFile)) > 0;)
            str.append(sz, n);
        std::fclose(pFile);
        return str;
    }
    void Put(const std::filesystem::path& path, const std::string& strBytes) const
    {
        FILE* pFile = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, pFile) << path;
        std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
        std::fclose(pFile);
    }

    std::filesystem::path m_dev;
    std::filesystem::path m_canary;
    std::optional<nmsSysTest::CServiceOverride<decltype(&CreateFileW)>> m_lookFirst;
};
