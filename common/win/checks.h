#pragma once
// Named checks of Windows calls: a failed HRESULT throws an exception whose text names the call
// and its code, "<call>: 0x80004005". Error is the exception type, std::runtime_error unless the
// caller's layer has one of its own.

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace nelto {

inline std::string FailureText(const char* call, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: 0x%08lX", call, static_cast<unsigned long>(hr));
    return text;
}

template <typename Error = std::runtime_error>
void ThrowIfFailed(HRESULT hr, const char* call) {
    if (FAILED(hr)) throw Error(FailureText(call, hr));
}

}  // namespace nelto
