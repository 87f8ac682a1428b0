// Portable: matching a device name against the wildcards of a search.
#include "wildcards.h"

#include <cstddef>
#include <vector>

bool nmsFiles::MatchesWildcards(const std::vector<unsigned short>& vPattern,
                                const std::vector<unsigned short>& vName)
{
    static const std::vector<unsigned short> vAnyWithDot = {'*', '.', '*'};
    if (vPattern == vAnyWithDot)
        return true;
    const std::size_t nNone = static_cast<std::size_t>(-1);
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t nStar = nNone; // the last '*' seen, and the unit of the name it took up to
    std::size_t nTaken = 0;
    while (n < vName.size())
    {
        if (p < vPattern.size() && vPattern[p] == '*')
        {
            nStar = p++;
            nTaken = n;
        }
        else if (p < vPattern.size() && (vPattern[p] == '?' || vPattern[p] == vName[n]))
        {
            ++p;
            ++n;
        }
        else if (nStar != nNone)
        {
            p = nStar + 1;
            n = ++nTaken;
        }
        else
            return false;
    }
    while (p < vPattern.size() && vPattern[p] == '*')
        ++p;
    return p == vPattern.size();
}
