/*
 * Ties each TFormWindow object to its window: CreateFormWindow passes the object as the creation
 * parameter, Proc stores it in the window's user data at WM_NCCREATE and routes later messages to
 * HandleMessage. At WM_NCDESTROY both links are cut before WindowGone runs.
 */
#include "assistant/forms/form_window.h"

#include "common/win/boundary.h"

namespace nelto {

TFormWindow::~TFormWindow() {
    // By now the derived object is destroyed; clearing the pointer sends the messages of the
    // window_ member's own destruction to DefWindowProcW.
    if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool TFormWindow::RegisterFormClass(WNDCLASSEXW wc) {
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    // A repeated registration fails with ERROR_CLASS_ALREADY_EXISTS, which counts as success.
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool TFormWindow::CreateFormWindow(DWORD exStyle, const wchar_t* className, const wchar_t* caption, DWORD style,
                                   int x, int y, int width, int height, HINSTANCE instance) {
    window_.reset(CreateWindowExW(exStyle, className, caption, style, x, y, width, height, nullptr, nullptr, instance,
                                  this));
    return static_cast<bool>(window_);
}

LRESULT CALLBACK TFormWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Messages that arrive before WM_NCCREATE find no object here and get the default handling
    // below.
    auto* form = reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (form) {
            (void)form->window_.release();  // gone already (or going: a reset let go of it first)
            form->WindowGone();
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    return WindowBoundary(window, message, wParam, lParam,
                          [&] { return form->HandleMessage(window, message, wParam, lParam); });
}

}  // namespace nelto
