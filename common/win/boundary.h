#pragma once
// Where Windows or the host calls our code back (a window procedure, a thread procedure, a method
// of a binary interface) no C++ exception may pass: the caller is not C++ and cannot catch it, and
// the process would end. Each such function's body runs inside one of these.

#include <windows.h>

#include <new>
#include <type_traits>
#include <utility>

namespace nelto {

// body(), or failure when it throws; std::bad_alloc gives E_OUTOFMEMORY where the result is an
// HRESULT.
template <typename Result, typename Body>
Result Boundary(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        if constexpr (std::is_same_v<Result, HRESULT>) {
            return E_OUTOFMEMORY;
        } else {
            return failure;
        }
    } catch (...) {
        return failure;
    }
}

// The exit code of a thread whose body threw.
inline constexpr DWORD kThreadFailed = 1;

// A thread procedure's body (returning its exit code).
template <typename Body>
DWORD ThreadBoundary(Body&& body) noexcept {
    return Boundary<DWORD>(kThreadFailed, std::forward<Body>(body));
}

// A window procedure's body: a message whose handling threw gets the default handling.
template <typename Body>
LRESULT WindowBoundary(HWND window, UINT message, WPARAM wParam, LPARAM lParam, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace nelto
