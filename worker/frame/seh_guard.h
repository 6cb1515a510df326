#pragma once
// A guard against structured exceptions (access violations, RaiseException) leaving code of
// another module, for mingw, which has no __try: on x86 a handler record on the thread's exception
// chain (FS:[0]) around the call, on x64 a guard frame whose unwind information names the handler.
// Either way only exceptions the callee does not handle itself reach it; a vectored handler would
// also see those the callee raises and handles. C++ exceptions are not affected.

#include <windows.h>

namespace nelto {

// Runs fn(context). Returns true when it returned normally; false when a structured exception
// left it, with its code in exceptionCode. On x86 the callee's frames are abandoned; on x64 they
// are unwound, so its termination handlers run.
[[nodiscard]] bool CallGuarded(void (*fn)(void* context), void* context, DWORD& exceptionCode);

}  // namespace nelto
