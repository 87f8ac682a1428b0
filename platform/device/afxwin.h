#pragma once

// The framework's afxwin.h: afx.h, the application class CWinApp with AfxGetApp, and the message
// map macros. There are no windows and no message loop here: a map's entries are kept as on the
// device (a program's map compiles and chains to its base), but no message ever reaches them.

#include "afx.h"

#include "orlix/fwapp.h"

#define afx_msg

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// A map entry for a handler of a message, command or thread message: its number and the handler,
// kept as an address (never called here).
#define ON_MESSAGE(message, memberFxn) {static_cast<UINT>(message), nullptr},
#define ON_THREAD_MESSAGE(message, memberFxn) {static_cast<UINT>(message), nullptr},
#define ON_REGISTERED_MESSAGE(message, memberFxn) {static_cast<UINT>(WM_USER), nullptr},
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, nullptr},
