#pragma once
// The hook that gives the program's message boxes their German buttons.
#include "framework/dialogs.h"
#include "framework/win32/win32_api.h"

namespace win32 {

// While a message box of ours is open: gives its buttons our texts, whatever
// the system's language, and centres it on the screen unless told to keep the
// system's place. One hook per call, on this thread only.
class MessageBoxStyler {
 public:
  explicit MessageBoxStyler(bool germanCancel, bool centre = true) {
    germanCancel_ = germanCancel;
    centre_ = centre;
    hook_.reset(::SetWindowsHookExW(WH_CBT, &MessageBoxStyler::Hook, nullptr, ::GetCurrentThreadId()));
  }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
      HWND box = reinterpret_cast<HWND>(wParam);
      wchar_t cls[16] = {};
      ::GetClassNameW(box, cls, 16);
      const bool messageBox = lstrcmpW(cls, L"#32770") == 0;
      if (messageBox && centre_) {
        RECT rc;
        ::GetWindowRect(box, &rc);
        MONITORINFO mi{sizeof mi, {}, {}, 0};
        ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &mi);
        const int w = rc.right - rc.left;
        const int h = rc.bottom - rc.top;
        ::SetWindowPos(box, nullptr, mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2,
                       mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      if (messageBox) {
        ::SetDlgItemTextW(box, IDOK, OkButtonText);
        if (germanCancel_) ::SetDlgItemTextW(box, IDCANCEL, CancelButtonText);
      }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }

  static inline thread_local bool germanCancel_ = false;
  static inline thread_local bool centre_ = true;
  WindowsHook hook_;
};

}  // namespace win32
