#include "fwapp.h"

#include <algorithm>

namespace
{
const AFX_MSGMAP_ENTRY g_aNoEntries[] = {{0, nullptr}};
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
}

CWinApp::~CWinApp()
{
    delete[] m_pszAppName;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const
{
    return &messageMap;
}
