#pragma once

// A device root made ready for one program of the product, as it would lie on the device: the
// product folder \Orlix\ with the program in it, its Orlix.ini beside it, the log's marker file
// \Halvoren_Log. Shared by the demo and orlix-run.
//
// Every file is made through the descriptors of the root and of \Orlix\, never through a link
// that stands in the root, so nothing is written outside it. The root is locked for as long as
// the object lives (and in every process that inherits its descriptor across exec): a second
// preparation of a locked root fails at once with bInUse set.

#include <optional>
#include <string>

namespace nmsDeviceRoot
{
struct CLayout
{
    std::string strProgram;            // host path of the program to copy in
    std::string strProgramName;        // its file name in \Orlix\ .
    std::optional<std::string> strIni; // the bytes of \Orlix\Orlix.ini; none: leave it as it is
    bool bIniOnlyWhenMissing = false;  // keep an Orlix.ini that is there, so that edits stay
    bool bLogMarker = false;           // make \Halvoren_Log when it is missing
};

class CRoot
{
  public:
    // Makes strRoot (with its missing parents) and what the layout asks for in it. Null with
    // strWhy (one short clause) when it cannot; bInUse when another preparation holds the root.
    static std::optional<CRoot> Prepare(const std::string& strRoot, const CLayout& layout,
                                        std::string& strWhy, bool& bInUse);

    CRoot(CRoot&& other) noexcept;
    CRoot& operator=(CRoot&&) = delete;
    CRoot(const CRoot&) = delete;
    CRoot& operator=(const CRoot&) = delete;
    ~CRoot();

    // The root as an absolute host path.
    const std::string& Path() const
    {
        return m_strPath;
    }
    // The host path of the program's copy.
    std::string Program() const;
    // Lets a program started by exec hold the lock until it ends.
    bool KeepLockAcrossExec() const;

  private:
    CRoot(std::string strPath, std::string strProgramName, int fdLock);

    std::string m_strPath;
    std::string m_strProgramName;
    int m_fdLock; // the root's descriptor, which holds the lock; -1 once moved from
};
} // namespace nmsDeviceRoot
