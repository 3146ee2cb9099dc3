// The few Win32 scalar types and constants the design speaks in, so the code
// above the platform layer reads the same on Linux.
#pragma once

#include <cstdint>

namespace platform {

struct HWND__;
using HWND = HWND__*;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

}  // namespace platform
