#include "assistant/forms/main_form.h"

namespace nelto {
namespace {

constexpr wchar_t kClassName[] = L"TfrmMain";
constexpr UINT_PTR kTimer2 = 2;
constexpr UINT kTimer2Interval = 2000;

HWND g_frmMain = nullptr;

void Timer2Timer(HWND window) {
    // Ticks never overlap: the timer is off while one runs.
    KillTimer(window, kTimer2);
    SetTimer(window, kTimer2, kTimer2Interval, nullptr);
}

LRESULT CALLBACK MainFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kTimer2) Timer2Timer(window);
        return 0;
    case WM_DESTROY:
        g_frmMain = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

bool CreateMainForm(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = MainFormProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
    wc.hbrBackground = GetSysColorBrush(COLOR_GRAYTEXT);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    g_frmMain = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"frmMain", WS_POPUP, 0, 0, 139, 45,
                                nullptr, nullptr, instance, nullptr);
    if (!g_frmMain) return false;
    SetTimer(g_frmMain, kTimer2, kTimer2Interval, nullptr);
    return true;
}

HWND MainFormWindow() { return g_frmMain; }

}  // namespace nelto
