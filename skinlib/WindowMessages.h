// The window messages and system commands the skinned windows speak in, with
// the values the design gives them; GTK signals are turned into these.
#pragma once

#include "platform/Win32Types.h"

namespace skinlib {

using platform::UINT;

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = platform::WM_QUIT;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = platform::WM_TIMER;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;

// WM_SYSCOMMAND's wParam, after masking the low four bits.
inline constexpr platform::WPARAM SC_MINIMIZE = 0xF020;
inline constexpr platform::WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr platform::WPARAM SC_RESTORE = 0xF120;

// Window styles the design passes at creation; only the maximise bits matter here.
inline constexpr platform::DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr platform::DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr platform::DWORD WS_MAXIMIZEBOX = 0x00010000;

// The skin resource kinds; 2 is the zip archive.
enum UILIB_RESOURCETYPE { UILIB_FILE = 1, UILIB_ZIP = 2 };

}  // namespace skinlib
