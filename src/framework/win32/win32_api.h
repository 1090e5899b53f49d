#pragma once
// The one place Windows headers come in, and the traits of their handles.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "framework/scoped_handle.h"

// Windows maps its A/W function names onto macros; ours would be renamed with
// them (our `DeleteFile` would be defined as `DeleteFileW`). Win32 calls in
// this code name the W function explicitly.
#undef DeleteFile

namespace win32 {

using handles::ScopedHandle;

// A function looked up by name in a loaded module, or nullptr.
template <class F>
F ProcAddress(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function type, so the cast says what it means.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Traits of the handles for which NULL means none.
template <class H>
struct NullMeansNone {
  using Type = H;
  static Type None() { return nullptr; }
};

// A kernel handle: both NULL and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits : NullMeansNone<HANDLE> {
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE h) { return ::CloseHandle(h) != 0; }
};

// A directory search from FindFirstFileExW.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static bool Close(Type h) { return ::FindClose(h) != 0; }
};

// A GDI object (font, brush, bitmap).
template <class T>
struct GdiObjectTraits : NullMeansNone<T> {
  static bool Close(T h) { return ::DeleteObject(h) != 0; }
};

// A hook set with SetWindowsHookExW.
struct WindowsHookTraits : NullMeansNone<HHOOK> {
  static bool Close(HHOOK h) { return ::UnhookWindowsHookEx(h) != 0; }
};

// A Windows Sockets socket.
struct SocketTraits {
  using Type = SOCKET;
  static Type None() { return INVALID_SOCKET; }
  static bool Close(Type s) { return ::closesocket(s) == 0; }
};

using Handle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;
template <class T>
using GdiObject = ScopedHandle<GdiObjectTraits<T>>;
using WindowsHook = ScopedHandle<WindowsHookTraits>;
using Socket = ScopedHandle<SocketTraits>;

}  // namespace win32
