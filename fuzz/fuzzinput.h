#pragma once

// What the fuzz targets share: a fresh host folder for a device root, and the input read as text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A new, empty folder below /tmp named after szName; the target cannot go on without it.
inline std::string NewFuzzFolder(const char* szName)
{
    std::string strTemplate = std::string("/tmp/orlix-") + szName + "-XXXXXX";
    if (!::mkdtemp(strTemplate.data()))
        std::abort();
    return strTemplate;
}

// The input as 16-bit units, little-endian, with a zero after them (an odd last byte is dropped).
inline std::vector<unsigned short> ZeroTerminatedUnits(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<unsigned short> vUnits(nSize / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < nSize; i += 2)
        vUnits[i / 2] = static_cast<unsigned short>(pData[i] | pData[i + 1] << 8);
    return vUnits;
}
