/*
 * Checks that an application object keeps its own copy of the name it is given, or null without
 * one, and that a map declared with the message map macros leads on to the framework's map, where
 * the chain ends.
 */
#include "fwapp.h"

#include <gtest/gtest.h>

namespace
{
// As a library declares its application object: an empty map chained to the framework's.
class CTestApp : public CWinApp
{
  public:
    using CWinApp::CWinApp;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
END_MESSAGE_MAP()
} // namespace

TEST(AppTest, BuiltWithoutANameHasNone)
{
    CTestApp app;
    EXPECT_EQ(nullptr, app.m_pszAppName);
}

TEST(AppTest, NameIsCopied)
{
    unsigned short szName[] = {'D', 'e', 'm', 'o', 0};
    CWinApp app(szName);
    // Changing the caller's buffer after construction shows whether the object still points into
    // it.
    szName[0] = 'X';
    ASSERT_NE(nullptr, app.m_pszAppName);
    EXPECT_EQ('D', app.m_pszAppName[0]);
    EXPECT_EQ(0, app.m_pszAppName[4]);
}

TEST(AppTest, DerivedMapHasNoEntriesAndChainsToTheFrameworksMap)
{
    CTestApp app;
    const CWinApp base;
    const AFX_MSGMAP* pMap = static_cast<const CWinApp&>(app).GetMessageMap();
    ASSERT_NE(nullptr, pMap);
    // An empty map still has one entry to read: its terminator, whose nMessage is 0.
    EXPECT_EQ(0u, pMap->lpEntries[0].nMessage);
    EXPECT_EQ(base.GetMessageMap(), pMap->pBaseMap);
    EXPECT_EQ(nullptr, base.GetMessageMap()->pBaseMap);
    EXPECT_EQ(0u, base.GetMessageMap()->lpEntries[0].nMessage);
}
