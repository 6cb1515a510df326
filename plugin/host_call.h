#pragma once
// The one guard around everything the host calls (COM methods of the activator, the action entry
// points, the exported functions): no C++ exception crosses to the host, which is not C++ and
// could not catch it. Every such method's body runs inside HostCall.

#include <windows.h>

#include <new>
#include <type_traits>
#include <utility>

namespace nelto {

// body() for a method the host calls. An exception gives failure instead (a null BSTR, E_FAIL, a
// false QvBool, ...); std::bad_alloc gives E_OUTOFMEMORY where the method answers an HRESULT.
template <typename Result, typename Body>
Result HostCall(Result failure, Body&& body) noexcept {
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

}  // namespace nelto
