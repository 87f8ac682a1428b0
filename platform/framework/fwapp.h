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

// A message map with no entries, chained to the base class's.
#define DECLARE_MESSAGE_MAP()                                                                      \
  protected:                                                                                       \
    static const AFX_MSGMAP messageMap;                                                            \
    const AFX_MSGMAP* GetMessageMap() const override                                               \
    {                                                                                              \
        return &messageMap;                                                                        \
    }

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    static const AFX_MSGMAP_ENTRY theClass##_messageEntries[] = {
#define END_MESSAGE_MAP_FOR(theClass, baseClass)                                                   \
    {                                                                                              \
        0, nullptr                                                                                 \
    }                                                                                              \
    }                                                                                              \
    ;                                                                                              \
    const AFX_MSGMAP theClass::messageMap = {&baseClass::messageMap, theClass##_messageEntries};
