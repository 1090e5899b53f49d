// The framework's forms on Win32: a top-level window built from the stored
// layout, a label child window that paints its text, and the message loop.
#include <algorithm>
#include <vector>

#include "framework/forms.h"
#include "framework/win32/dpi.h"
#include "framework/win32/message_box_styler.h"
#include "framework/win32/win32_api.h"

namespace {

// Class name of every label window; RegisterClasses registers it alongside whichever form class is
// passed in.
constexpr wchar_t kLabelClass[] = L"TLabel";

// clWindowText becomes the current system text colour; any other value keeps only its low three
// bytes, which COLORREF reads as red, green and blue.
COLORREF ToColorRef(TColor color) {
  if (color == clWindowText) return ::GetSysColor(COLOR_WINDOWTEXT);
  return static_cast<COLORREF>(color & 0x00FFFFFF);
}

// The layout height is in 96-ppi units and is scaled with rounding: 13 at 144 dpi gives MulDiv(13,
// 144, 96) = 20. The caller keeps the returned font in a GdiObject.
HFONT CreateLayoutFont(const TFontSpec& font, int dpi) {
  return ::CreateFontW(::MulDiv(font.Height, dpi, 96), 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       static_cast<DWORD>(font.Charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
}

LRESULT CALLBACK FormWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK LabelWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace

// Per-label window state. Its address is the window's creation parameter, which is how
// LabelWindowProc finds it again through the user data.
struct TLabel::Native {
  HWND hwnd = nullptr;
  TForm* parent = nullptr;
  TLabelLayout layout;
  int dpi = 96;
  win32::GdiObject<HFONT> font;
  COLORREF background = RGB(255, 255, 255);

  void ApplyDpi(int newDpi);
  // Takes the size of the text, keeping the left edge; defers all painting
  // to the next time messages are handled.
  void AutoSize(const String& text);
  void Paint();
};

struct TForm::Native {
  HWND hwnd = nullptr;
  TForm* form = nullptr;
  int dpi = 96;
  win32::GdiObject<HFONT> font;
  win32::GdiObject<HBRUSH> background;
  // Not owned: each label adds itself in its constructor and removes itself in its destructor, so
  // WM_DPICHANGED can rescale every live label.
  std::vector<TLabel*> labels;

  void SizeToClient(int dpiForSize);
};

namespace {

// The window's state, kept in its user data. WM_NCCREATE brings it with the
// creation parameters: it is stored then and nullptr given, so that the
// message goes on to the default procedure.
template <class T>
T* StateFor(HWND hwnd, UINT msg, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return nullptr;
  }
  // Messages that arrive before WM_NCCREATE, or after a destructor cleared the user data, read
  // zero and so get nullptr too.
  return reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Registers each class only when GetClassInfoExW cannot find it, so every later form or label
// reuses the first registration; wc is cleared before each fill because both lookups share it.
void RegisterClasses(const wchar_t* formClass) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(instance, formClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormWindowProc;
    wc.hInstance = instance;
    // A missing MAINICON resource leaves the icon handles null; the small icon is loaded at the
    // system's small-icon size.
    wc.hIcon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = formClass;
    ::RegisterClassExW(&wc);
  }
  if (!::GetClassInfoExW(instance, kLabelClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LabelWindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kLabelClass;
    ::RegisterClassExW(&wc);
  }
}

// Any exception from a handler is passed to Application->HandleException and the message counts as
// handled, so none leaves through the system's callback.
LRESULT CALLBACK FormWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* native = StateFor<TForm::Native>(hwnd, msg, lParam);
  if (native == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  try {
    switch (msg) {
      case WM_ERASEBKGND: {
        RECT rc;
        ::GetClientRect(hwnd, &rc);
        ::FillRect(reinterpret_cast<HDC>(wParam), &rc, native->background.get());
        return 1;
      }
      case WM_ACTIVATE: {
        // Default handling runs before DoActivate; both WA_ACTIVE and WA_CLICKACTIVE count as
        // activation.
        const LRESULT result = ::DefWindowProcW(hwnd, msg, wParam, lParam);
        if (LOWORD(wParam) != WA_INACTIVE) native->form->DoActivate();
        return result;
      }
      case WM_CLOSE:
        // No close query: a close request is never refused.
        native->form->Close();
        return 0;
      case WM_DPICHANGED: {
        // HIWORD holds the new dpi. Labels rescale first; the window then takes the suggested
        // rectangle, and SizeToClient recomputes the outer size so the client area is exactly the
        // layout size at the new dpi.
        native->dpi = HIWORD(wParam);
        for (TLabel* label : native->labels) label->DpiChanged(native->dpi);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        native->SizeToClient(native->dpi);
        return 0;
      }
      default:
        break;
    }
  } catch (...) {
    Application->HandleException(native->form);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK LabelWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* native = StateFor<TLabel::Native>(hwnd, msg, lParam);
  if (native != nullptr) {
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;  // WM_PAINT fills the whole label
      case WM_PAINT:
        native->Paint();
        return 0;
      case WM_GETFONT:
        return reinterpret_cast<LRESULT>(native->font.get());
      // Mouse input falls through to the form beneath the label.
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      default:
        break;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

// The new font replaces the old one in its holder; AutoSize must run afterwards, since it measures
// with this font.
void TLabel::Native::ApplyDpi(int newDpi) {
  dpi = newDpi;
  font.reset(CreateLayoutFont(layout.Font, dpi));
}

// Measures the single-line text with the label's font (DT_CALCRECT writes width and height into
// right and bottom), then moves the window to the scaled layout origin at that size without
// redrawing. Left 10 at 120 dpi lands at MulDiv(10, 120, 96) = 13.
void TLabel::Native::AutoSize(const String& text) {
  if (!layout.AutoSize) return;
  HDC dc = ::GetDC(hwnd);
  HGDIOBJ old = ::SelectObject(dc, font.get());
  RECT rc{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(hwnd, dc);
  HWND parentWindow = ::GetParent(hwnd);
  // The old rectangle, mapped from screen to parent client coordinates, is invalidated so the part
  // of the form the label no longer covers gets repainted.
  RECT before;
  ::GetWindowRect(hwnd, &before);
  ::MapWindowPoints(nullptr, parentWindow, reinterpret_cast<POINT*>(&before), 2);
  ::SetWindowPos(hwnd, nullptr, ::MulDiv(layout.Left, dpi, 96), ::MulDiv(layout.Top, dpi, 96), rc.right, rc.bottom,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  ::InvalidateRect(parentWindow, &before, TRUE);
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

void TLabel::Native::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  RECT rc;
  ::GetClientRect(hwnd, &rc);
  win32::GdiObject<HBRUSH> brush(::CreateSolidBrush(background));
  ::FillRect(dc, &rc, brush.get());
  // The text comes from the window text, not caption_, so it shows whatever SetCaption last set;
  // the buffer has one extra character for the terminator, which the resize drops.
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  HGDIOBJ old = ::SelectObject(dc, font.get());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ToColorRef(layout.Font.Color));
  // tlCenter and tlBottom map to DT_VCENTER and DT_BOTTOM, anything else to DT_TOP; the vertical
  // flags take effect only with DT_SINGLELINE, which is set.
  UINT vertical = layout.Layout == TTextLayout::tlCenter   ? DT_VCENTER
                  : layout.Layout == TTextLayout::tlBottom ? DT_BOTTOM
                                                           : DT_TOP;
  ::DrawTextW(dc, text.c_str(), length, &rc, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | vertical);
  ::SelectObject(dc, old);
  ::EndPaint(hwnd, &ps);
}

// Turns the layout's 96-ppi client size into pixels and adds the frame for the window's current
// styles at that dpi: a 400 by 300 client at 144 dpi becomes 600 by 450 plus caption and borders.
// The position stays.
void TForm::Native::SizeToClient(int dpiForSize) {
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  RECT rc{0, 0, ::MulDiv(form->Layout().ClientWidth, dpiForSize, 96),
          ::MulDiv(form->Layout().ClientHeight, dpiForSize, 96)};
  win32::AdjustWindowRectForDpi(&rc, style, exStyle, dpiForSize);
  ::SetWindowPos(hwnd, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Classes are registered before the window is created, with native_ as its creation parameter. The
// window starts at the unscaled layout size and is resized by SizeToClient once its dpi is known.
TForm::TForm(const TFormLayout& layout, const wchar_t* className)
    : layout_(layout), native_(std::make_unique<Native>()) {
  native_->form = this;
  RegisterClasses(className);
  native_->background.reset(::CreateSolidBrush(ToColorRef(layout.Color)));
  // With the main form on the taskbar the window has no owner and its own
  // taskbar button.
  DWORD exStyle = WS_EX_TOOLWINDOW;
  if (Application != nullptr && Application->MainFormOnTaskBar) exStyle |= WS_EX_APPWINDOW;
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  native_->hwnd = ::CreateWindowExW(exStyle, className, layout.Caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                    layout.ClientWidth, layout.ClientHeight, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), native_.get());
  native_->dpi = win32::DpiForWindow(native_->hwnd);
  native_->font.reset(CreateLayoutFont(layout.Font, native_->dpi));
  ::SendMessageW(native_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font.get()), FALSE);
  native_->SizeToClient(native_->dpi);
  if (HICON big = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0))) {
    ::SendMessageW(native_->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  }
}

// The user data is cleared first, so messages sent while the window is destroyed go to the default
// procedure instead of reaching this Native.
TForm::~TForm() {
  if (native_->hwnd != nullptr) {
    ::SetWindowLongPtrW(native_->hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(native_->hwnd);
  }
}

// Closing the main form posts WM_QUIT and so ends Run; any other form is only hidden and keeps its
// window.
void TForm::Close() {
  if (Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  } else {
    ::ShowWindow(native_->hwnd, SW_HIDE);
  }
}

NativeWindow TForm::Handle() const { return native_->hwnd; }

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

// Handler exceptions are reported here with this form, and do not reach the window procedure's own
// catch.
void TForm::DoActivate() {
  if (!OnActivate) return;
  try {
    OnActivate(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

void TForm::Show() {
  ::ShowWindow(native_->hwnd, SW_SHOWNORMAL);
}

// Position and size are scaled from 96 ppi by the parent's dpi; ApplyDpi comes before AutoSize,
// which measures with the font. The parent must outlive the label, as the destructor reaches back
// into its list.
TLabel::TLabel(TForm& parent, const TLabelLayout& layout)
    : caption_(layout.Caption), native_(std::make_unique<Native>()) {
  native_->parent = &parent;
  native_->layout = layout;
  native_->background = ToColorRef(parent.Layout().Color);
  HWND parentWindow = static_cast<HWND>(parent.Handle());
  const int dpi = win32::DpiForWindow(parentWindow);
  native_->hwnd = ::CreateWindowExW(0, kLabelClass, layout.Caption.c_str(), WS_CHILD | WS_VISIBLE,
                                    ::MulDiv(layout.Left, dpi, 96), ::MulDiv(layout.Top, dpi, 96),
                                    ::MulDiv(layout.Width, dpi, 96), ::MulDiv(layout.Height, dpi, 96), parentWindow,
                                    nullptr, ::GetModuleHandleW(nullptr), native_.get());
  native_->ApplyDpi(dpi);
  native_->AutoSize(caption_);
  parent.native().labels.push_back(this);
}

TLabel::~TLabel() {
  if (native_->hwnd != nullptr && ::IsWindow(native_->hwnd)) {
    ::SetWindowLongPtrW(native_->hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(native_->hwnd);
  }
  auto& labels = native_->parent->native().labels;
  labels.erase(std::remove(labels.begin(), labels.end(), this), labels.end());
}

void TLabel::SetCaption(const String& caption) {
  caption_ = caption;
  // The window text is the status text, readable by screen readers at once;
  // the default handling of WM_SETTEXT paints nothing.
  ::SetWindowTextW(native_->hwnd, caption.c_str());
  native_->AutoSize(caption);
}

void TLabel::DpiChanged(int dpi) {
  native_->ApplyDpi(dpi);
  native_->AutoSize(caption_);
}

namespace {
// Maps the window rectangle to the parent's client coordinates and scales it back by the label's
// dpi: 15 pixels at 144 dpi reports as 10.
RECT LabelRect(HWND hwnd, int dpi) {
  RECT rc;
  ::GetWindowRect(hwnd, &rc);
  ::MapWindowPoints(nullptr, ::GetParent(hwnd), reinterpret_cast<POINT*>(&rc), 2);
  // Reported in the layout's 96-ppi units.
  return RECT{::MulDiv(rc.left, 96, dpi), ::MulDiv(rc.top, 96, dpi), ::MulDiv(rc.right, 96, dpi),
              ::MulDiv(rc.bottom, 96, dpi)};
}
}  // namespace

int TLabel::Left() const { return LabelRect(native_->hwnd, native_->dpi).left; }
int TLabel::Top() const { return LabelRect(native_->hwnd, native_->dpi).top; }
int TLabel::Width() const {
  const RECT rc = LabelRect(native_->hwnd, native_->dpi);
  return rc.right - rc.left;
}
int TLabel::Height() const {
  const RECT rc = LabelRect(native_->hwnd, native_->dpi);
  return rc.bottom - rc.top;
}

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

// Handles every queued message without waiting. A WM_QUIT found here is consumed and only marks
// the application terminated, so Run stops at its next check instead of waiting for another
// WM_QUIT.
void TApplication::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      MarkTerminated();
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Does nothing without a main form. GetMessageW returns 0 for WM_QUIT and -1 on failure; either
// ends the loop and marks the application terminated.
void TApplication::Run() {
  TForm* form = MainForm();
  if (form == nullptr) return;
  form->Show();
  MSG msg;
  while (!Terminated()) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      MarkTerminated();
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The main form, if any, owns the box so it is modal to it. The styler's hook stays installed
// until the function returns; false for centring leaves the box where the system places it.
void TApplication::ShowException(const String& message) {
  TForm* form = MainForm();
  HWND owner = form != nullptr ? static_cast<HWND>(form->Handle()) : nullptr;
  const String text = ErrorReportText(message);
  const String caption = Title();
  // Its one button reads "OK" in every system language, like our other dialogs'.
  win32::MessageBoxStyler styler(false, false);
  ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

String LowerCaseText(const String& text) {
  String out = text;
  if (!out.empty()) ::CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}
