#pragma once
// Owners for Windows handles: one type per close function, move-only, get/release/reset.

#include <windows.h>

#include <utility>

namespace nelto {

// Traits: type T, static T Invalid(), static void Close(T).
template <typename Traits>
class UniqueResource {
    using T = typename Traits::Type;

public:
    UniqueResource() = default;
    explicit UniqueResource(T value) : value_(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    T get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }
    T release() { return std::exchange(value_, Traits::Invalid()); }
    // Closing keeps the caller's last-error value: a failure's code read after the owner of
    // something else was reset is still the failure's.
    void reset(T value = Traits::Invalid()) {
        const T old = std::exchange(value_, value);
        if (old != Traits::Invalid()) {
            const DWORD error = ::GetLastError();
            Traits::Close(old);
            ::SetLastError(error);
        }
    }
    // For APIs that fill a handle through a pointer; the current one is closed first.
    T* put() {
        reset();
        return &value_;
    }

private:
    T value_ = Traits::Invalid();
};

template <typename T, void (*CloseFn)(T)>
struct NullTraits {
    using Type = T;
    static T Invalid() { return nullptr; }
    static void Close(T value) { CloseFn(value); }
};
template <void (*CloseFn)(HANDLE)>
struct InvalidValueTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE value) { CloseFn(value); }
};

inline void CloseHandleFn(HANDLE h) { ::CloseHandle(h); }
inline void FindCloseFn(HANDLE h) { ::FindClose(h); }
inline void RegCloseKeyFn(HKEY h) { ::RegCloseKey(h); }
inline void FreeLibraryFn(HMODULE h) { ::FreeLibrary(h); }
inline void DeleteBitmapFn(HBITMAP h) { ::DeleteObject(h); }
inline void DeleteDCFn(HDC h) { ::DeleteDC(h); }
inline void DestroyWindowFn(HWND h) { ::DestroyWindow(h); }
inline void VirtualFreeFn(void* p) { ::VirtualFree(p, 0, MEM_RELEASE); }

// Most kernel objects: NULL when empty.
using UniqueHandle = UniqueResource<NullTraits<HANDLE, CloseHandleFn>>;
// Files and searches: INVALID_HANDLE_VALUE when empty.
using UniqueFile = UniqueResource<InvalidValueTraits<CloseHandleFn>>;
using UniqueFind = UniqueResource<InvalidValueTraits<FindCloseFn>>;
using UniqueKey = UniqueResource<NullTraits<HKEY, RegCloseKeyFn>>;
using UniqueModule = UniqueResource<NullTraits<HMODULE, FreeLibraryFn>>;
// GDI: a bitmap (DeleteObject) and a memory device context (DeleteDC).
using UniqueBitmap = UniqueResource<NullTraits<HBITMAP, DeleteBitmapFn>>;
using UniqueMemoryDC = UniqueResource<NullTraits<HDC, DeleteDCFn>>;
// Pages of a VirtualAlloc reservation (released whole): given back to the system at the end.
using UniquePages = UniqueResource<NullTraits<void*, VirtualFreeFn>>;
// A window made for a scope (DestroyWindow, on the thread that made it).
using UniqueWindow = UniqueResource<NullTraits<HWND, DestroyWindowFn>>;

// A window's (or, for nullptr, the screen's) device context for a scope (ReleaseDC).
class WindowDC {
public:
    explicit WindowDC(HWND window) : window_(window), dc_(::GetDC(window)) {}
    ~WindowDC() {
        if (dc_) ::ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// A typed export of a loaded module, or nullptr.
template <typename Fn>
Fn ProcAddress(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A critical section that lives as long as its owner; Guard holds it for a scope.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

    class Guard {
    public:
        explicit Guard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
        ~Guard() { cs_.Leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CriticalSection& cs_;
    };

private:
    CRITICAL_SECTION cs_;
};

// No "insert a disk" or "cannot load" boxes while drives are probed and libraries loaded: an
// empty card reader or a broken library on the device must not stop a worker that has no window.
class ScopedQuietErrors {
public:
    ScopedQuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
    ~ScopedQuietErrors() { SetThreadErrorMode(old_, nullptr); }
    ScopedQuietErrors(const ScopedQuietErrors&) = delete;
    ScopedQuietErrors& operator=(const ScopedQuietErrors&) = delete;

private:
    DWORD old_ = 0;
};

}  // namespace nelto
