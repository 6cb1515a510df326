#pragma once
// Owners for COM: an interface pointer (Release), a VARIANT (VariantClear) and COM initialised
// for a scope on the calling thread.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace nelto {

template <typename T>
class UniqueCom {
public:
    UniqueCom() = default;
    explicit UniqueCom(T* value) : value_(value) {}
    ~UniqueCom() { reset(); }
    UniqueCom(UniqueCom&& other) noexcept : value_(other.release()) {}
    UniqueCom& operator=(UniqueCom&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueCom(const UniqueCom&) = delete;
    UniqueCom& operator=(const UniqueCom&) = delete;

    T* get() const { return value_; }
    T* operator->() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    T* release() { return std::exchange(value_, nullptr); }
    void reset(T* value = nullptr) {
        if (T* old = std::exchange(value_, value)) old->Release();
    }
    // For out parameters; the current pointer is released first.
    T** put() {
        reset();
        return &value_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    T* value_ = nullptr;
};

class UniqueVariant {
public:
    UniqueVariant() { VariantInit(&value_); }
    ~UniqueVariant() { VariantClear(&value_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }

private:
    VARIANT value_;
};

// COM for the current thread (apartment threaded, with further COINIT flags as given) while the
// object lives. A thread that already has COM, in either model, keeps it as it is; only a
// successful initialisation here is undone.
class ScopedComInit {
public:
    explicit ScopedComInit(DWORD flags = 0) : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | flags)) {}
    ~ScopedComInit() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;
    // COM can be used on this thread (also when it was initialised before, in another model).
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

}  // namespace nelto
