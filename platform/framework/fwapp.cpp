#include "fwapp.h"

#include <algorithm>
#include <atomic>

namespace
{
const AFX_MSGMAP_ENTRY g_aNoEntries[] = {{0, nullptr}};
std::atomic<CWinApp*> g_pApp{nullptr};
} // namespace

const AFX_MSGMAP CWinApp::messageMap = {nullptr, g_aNoEntries};

CWinApp::CWinApp(const unsigned short* szAppName) : m_pszAppName(nullptr)
{
    if (szAppName)
    {
        const std::size_t nLength = nmsWide::Length(szAppName);
        unsigned short* szCopy = new unsigned short[nLength + 1];
        std::copy(szAppName, szAppName + nLength + 1, szCopy);
        m_pszAppName = szCopy;
    }
    g_pApp.store(this);
}

CWinApp::~CWinApp()
{
    CWinApp* pThis = this;
    (void)g_pApp.compare_exchange_strong(pThis, nullptr);
    delete[] m_pszAppName;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::Run()
{
    return 0;
}

int CWinApp::ExitInstance()
{
    return 0;
}

CWinApp* AfxGetApp() noexcept
{
    return g_pApp.load();
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const
{
    return &messageMap;
}
