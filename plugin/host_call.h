#pragma once
// The one guard around everything the host calls (COM methods of the activator, the action entry
// points, the exported functions): no C++ exception crosses to the host, which is not C++ and
// could not catch it. Every such method's body runs inside HostCall.

#include <utility>

#include "common/win/boundary.h"

namespace nelto {

// body() for a method the host calls. An exception gives failure instead (a null BSTR, E_FAIL, a
// false QvBool, ...); std::bad_alloc gives E_OUTOFMEMORY where the method answers an HRESULT.
template <typename Result, typename Body>
Result HostCall(Result failure, Body&& body) noexcept {
    return Boundary(failure, std::forward<Body>(body));
}

}  // namespace nelto
