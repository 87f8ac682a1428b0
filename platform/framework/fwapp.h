#pragma once

// CWinApp: the framework's application class. A library builds one object of a class derived from
// it; a device program may build one too, whose InitInstance, Run and ExitInstance the device
// profile's entry runs when the program has no WinMain or wmain of its own.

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

#if ORLIX_SHORT_WCHAR
class CWinApp;
namespace nmsDeviceApp
{
// The application object of a device program, marked by its construction in the program's own
// code: the profile's entry runs this one, never one that a library built for itself.
inline CWinApp* g_pProgramApp = nullptr;
} // namespace nmsDeviceApp
#endif

class ORLIX_PLATFORM_API CWinApp
{
  public:
    // The name is copied; null means no name.
#if ORLIX_SHORT_WCHAR
    explicit CWinApp(const unsigned short* szAppName);
    CWinApp() : CWinApp(static_cast<const unsigned short*>(nullptr))
    {
        nmsDeviceApp::g_pProgramApp = this;
    }
    template <nmsWide::CDeviceChar T>
    explicit CWinApp(const T* szAppName) : CWinApp(nmsWide::Units(szAppName))
    {
        nmsDeviceApp::g_pProgramApp = this;
    }
#else
    explicit CWinApp(const unsigned short* szAppName = nullptr);
#endif
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    const nmsWide::TUnit* m_pszAppName; // null when built without a name
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // TRUE to go on to Run. There are no windows or posted messages here, so Run has no message
    // loop to turn: it gives 0 at once. ExitInstance's result is the program's exit status.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

  protected:
    static const AFX_MSGMAP messageMap;
};

// The application object built last and not destroyed yet: a program's own, whose static object is
// built after the libraries' ones; null when there is none.
ORLIX_PLATFORM_API CWinApp* AfxGetApp() noexcept;

// A message map, as a program of the framework writes it: DECLARE_MESSAGE_MAP() in the class, then
//     BEGIN_MESSAGE_MAP(CMyApp, CWinApp)
//     END_MESSAGE_MAP()
// at namespace scope, with the map's entries (none are handled here) between the two. The map
// chains to the base class's and is built before any static object (constant initialisation).
// The map's member is declared virtual, not override, as the framework declares it: so a class
// that marks its own members override and one that marks none (as most device code) both build
// without clang's warning that override is used in part only; that warning is kept off the map's
// member itself, which is the macro's and not the program's.
#if defined(__clang__)
#define ORLIX_MAP_MEMBER_BEGIN                                                                     \
    _Pragma("clang diagnostic push")                                                               \
        _Pragma("clang diagnostic ignored \"-Winconsistent-missing-override\"")
#define ORLIX_MAP_MEMBER_END _Pragma("clang diagnostic pop")
#else
#define ORLIX_MAP_MEMBER_BEGIN
#define ORLIX_MAP_MEMBER_END
#endif
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are class names
#define DECLARE_MESSAGE_MAP()                                                                      \
  protected:                                                                                       \
    static const AFX_MSGMAP messageMap;                                                            \
    static const AFX_MSGMAP_ENTRY messageEntries[];                                                \
    ORLIX_MAP_MEMBER_BEGIN                                                                         \
    virtual const AFX_MSGMAP* GetMessageMap() const                                                \
    {                                                                                              \
        return &messageMap;                                                                        \
    }                                                                                              \
    ORLIX_MAP_MEMBER_END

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
