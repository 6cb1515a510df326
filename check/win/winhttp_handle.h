#pragma once
// The owner of a WinHTTP handle (session, connection or request) for the check's probes.

#include <windows.h>
#include <winhttp.h>

namespace nelto::check {

struct InternetHandle {
    explicit InternetHandle(HINTERNET handle) : h(handle) {}
    HINTERNET h = nullptr;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
};

}  // namespace nelto::check
