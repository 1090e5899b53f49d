#pragma once
// The one place Windows headers come in, and the owner of their handles.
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

#include <utility>

// Windows maps its A/W function names onto macros; ours would be renamed with
// them (our `DeleteFile` would be defined as `DeleteFileW`). Win32 calls in
// this code name the W function explicitly.
#undef DeleteFile

namespace win32 {

// A function looked up by name in a loaded module, or nullptr.
template <class F>
F ProcAddress(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function type, so the cast says what it means.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Owns one handle of the kind Traits describe: its type (`Type`), the value
// that stands for none (`None()`), how it is given back (`Close`) and, where
// more than one value means none, which are real handles (`IsValid`).
template <class Traits>
class ScopedHandle {
 public:
  using Type = typename Traits::Type;

  ScopedHandle() = default;
  explicit ScopedHandle(Type h) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const {
    if constexpr (requires { Traits::IsValid(h_); }) {
      return Traits::IsValid(h_);
    } else {
      return h_ != Traits::None();
    }
  }
  explicit operator bool() const { return valid(); }
  Type get() const { return h_; }
  Type release() { return std::exchange(h_, Traits::None()); }
  void reset(Type h = Traits::None()) {
    if (valid()) Traits::Close(h_);
    h_ = h;
  }

 private:
  Type h_ = Traits::None();
};

// Traits of the handles for which NULL means none.
template <class H>
struct NullMeansNone {
  using Type = H;
  static Type None() { return nullptr; }
};

// A kernel handle: both NULL and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits : NullMeansNone<HANDLE> {
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};

// A directory search from FindFirstFileExW.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};

// A GDI object (font, brush, bitmap).
template <class T>
struct GdiObjectTraits : NullMeansNone<T> {
  static void Close(T h) { ::DeleteObject(h); }
};

// A hook set with SetWindowsHookExW.
struct WindowsHookTraits : NullMeansNone<HHOOK> {
  static void Close(HHOOK h) { ::UnhookWindowsHookEx(h); }
};

// A Windows Sockets socket.
struct SocketTraits {
  using Type = SOCKET;
  static Type None() { return INVALID_SOCKET; }
  static void Close(Type s) { ::closesocket(s); }
};

using Handle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;
template <class T>
using GdiObject = ScopedHandle<GdiObjectTraits<T>>;
using WindowsHook = ScopedHandle<WindowsHookTraits>;
using Socket = ScopedHandle<SocketTraits>;

}  // namespace win32
