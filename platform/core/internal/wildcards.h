#pragma once

#include <vector>

namespace nmsFiles
{
// Whether a name matches a search's last component: '*' stands for any run of units, '?' for any
// one, letter case counts; "*.*" matches every name, with a dot or without, as on the device.
bool MatchesWildcards(const std::vector<unsigned short>& vPattern,
                      const std::vector<unsigned short>& vName);
} // namespace nmsFiles
