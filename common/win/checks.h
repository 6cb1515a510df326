#pragma once
// Named checks of Windows calls: a failed HRESULT throws an exception whose text names the call
// and its code, "<call>: 0x80004005". Error is the exception type, std::runtime_error unless the
// caller's layer has one of its own.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "common/format.h"

namespace nelto {

inline std::string FailureText(const char* call, HRESULT hr) {
    return FormatText("%s: 0x%08lX", call, static_cast<unsigned long>(hr));
}

template <typename Error = std::runtime_error>
void ThrowIfFailed(HRESULT hr, const char* call) {
    if (FAILED(hr)) throw Error(FailureText(call, hr));
}

}  // namespace nelto
