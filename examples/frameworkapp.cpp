// A program written for the framework, as it is written for the device: an application class
// with its message map, declared and closed by the framework's macros, and one object of it. It
// exits with 0 when the map chains to the framework's and holds no entry.

#include "fwapp.h"

#include <cstdio>

namespace
{
class CDemoApp : public CWinApp
{
  public:
    CDemoApp() : CWinApp(u"Demo"_w)
    {
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDemoApp, CWinApp)
END_MESSAGE_MAP()

CDemoApp theApp;
} // namespace

int main()
{
    const CWinApp base;
    const AFX_MSGMAP* pMap = static_cast<const CWinApp&>(theApp).GetMessageMap();
    const bool bOk = pMap && pMap->pBaseMap == base.GetMessageMap() && pMap->lpEntries &&
                     pMap->lpEntries[0].nMessage == 0 && theApp.m_pszAppName;
    std::puts(bOk ? "message map chained to CWinApp's, no entries" : "message map is wrong");
    return bOk ? 0 : 1;
}
