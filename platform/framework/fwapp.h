#pragma once

// CWinApp: the framework's application class. A library builds one object of a class derived from
// it; nothing else is asked of it here.

#include "coresys.h"

struct AFX_MSGMAP_ENTRY;
struct AFX_MSGMAP
{
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries; // ends with an entry whose message is 0
};
struct AFX_MSGMAP_ENTRY
{
    UINT nMessage; // 0 ends the map
    void (*pfn)();
};

class ORLIX_PLATFORM_API CWinApp
{
  public:
    // The name is copied; null means no name.
    explicit CWinApp(const unsigned short* szAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    const unsigned short* m_pszAppName; // null when built without a name
    virtual const AFX_MSGMAP* GetMessageMap() const;

  protected:
    static const AFX_MSGMAP messageMap;
};

// A message map, as a program of the framework writes it: DECLARE_MESSAGE_MAP() in the class, then
//     BEGIN_MESSAGE_MAP(CMyApp, CWinApp)
//     END_MESSAGE_MAP()
// at namespace scope, with the map's entries (none are handled here) between the two. The map
// chains to the base class's and is built before any static object (constant initialisation).
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are class names
#define DECLARE_MESSAGE_MAP()                                                                      \
  protected:                                                                                       \
    static const AFX_MSGMAP messageMap;                                                            \
    static const AFX_MSGMAP_ENTRY messageEntries[];                                                \
    const AFX_MSGMAP* GetMessageMap() const override                                               \
    {                                                                                              \
        return &messageMap;                                                                        \
    }

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, theClass::messageEntries};    \
    const AFX_MSGMAP_ENTRY theClass::messageEntries[] = {
#define END_MESSAGE_MAP()                                                                          \
    {                                                                                              \
        0, nullptr                                                                                 \
    }                                                                                              \
    }                                                                                              \
    ;
// NOLINTEND(bugprone-macro-parentheses)
