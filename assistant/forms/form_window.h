#pragma once
// The frame every window of the assistant is built on: the object owns its window, the window
// finds its object again through the pointer handed to CreateWindowExW (kept in the window's user
// data), and each message is handled inside the exception boundary of window procedures. When the
// window goes (WM_NCDESTROY) the object lets go of it and the window forgets the object.
//
// Threading: the thread that creates the window (the main thread).

#include <windows.h>

#include "common/win/handles.h"

namespace nelto {

class TFormWindow {
public:
    // A window still there is destroyed without its object seeing its last messages.
    virtual ~TFormWindow();
    TFormWindow(const TFormWindow&) = delete;
    TFormWindow& operator=(const TFormWindow&) = delete;

    // The window, or nullptr before it is made and after it is gone.
    HWND Window() const { return window_.get(); }

    // Registers the window class of wc (its procedure is this frame's); true also when the class
    // is there already.
    static bool RegisterFormClass(WNDCLASSEXW wc);
    // Makes the window of a registered class for this object; false when it cannot be made.
    bool CreateFormWindow(DWORD exStyle, const wchar_t* className, const wchar_t* caption, DWORD style, int x, int y,
                          int width, int height, HINSTANCE instance);
    // Destroys the window (when there is one).
    void DestroyFormWindow() { window_.reset(); }
    // Lets go of the window without destroying it: Window() is nullptr from now on.
    void ForgetWindow() { (void)window_.release(); }

protected:
    TFormWindow() = default;

    // A message of the window (also those of its creation, before Window() is set).
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // The window is gone (WM_NCDESTROY; Window() is nullptr already).
    virtual void WindowGone() {}

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UniqueWindow window_;
};

}  // namespace nelto
