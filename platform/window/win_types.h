// Basic types and message numbers of the window framework stand-in.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCTSTR = const char*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Window handle: an opaque number, never reused within a process, so a stale
// handle of a destroyed window is never mistaken for a live one.
struct HWND__;
using HWND = HWND__*;

// Module instance handle: points at the module's resource table
// (platform/window/extension_module.h).
struct ModuleResources;
using HINSTANCE = const ModuleResources*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A window procedure for windows that are not CWnd objects (a host's plain
// message window).
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, void* context);
