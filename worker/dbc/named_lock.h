#pragma once
// A named mutex held for a scope, shared by the worker processes of one machine session. A
// holder that ended without releasing it left it abandoned: that counts as acquired.

#include <windows.h>

#include <string>

#include "common/win/handles.h"

namespace nelto {

class NamedMutexLock {
public:
    NamedMutexLock(const std::wstring& name, DWORD waitMs) {
        mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
        if (!mutex_) return;
        const DWORD wait = WaitForSingleObject(mutex_.get(), waitMs);
        held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~NamedMutexLock() {
        if (held_) ReleaseMutex(mutex_.get());
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;
    bool held() const { return held_; }

private:
    UniqueHandle mutex_;
    bool held_ = false;
};

// The canonical full path, upper-cased: every spelling of one file or folder gives the same text
// (the path as given when it has no canonical form).
std::string UpperCanonicalPath(const std::string& path);

// The name of a mutex for one step on one file or folder, the same for every spelling of it:
// "Local\Nelto." + step + "." + the 32 hexadecimal MD5 digits of UpperCanonicalPath(path).
std::wstring PathMutexName(const std::string& step, const std::string& path);

}  // namespace nelto
