#include "worker/frame/seh_guard.h"

#include <intrin.h>

namespace nelto {

#if defined(__i386__)

// 32-bit x86: a handler record registered on the stack at FS:[0]. The chain is searched from the
// innermost record outward, so handlers the callee registered itself come first.
namespace {

// Registered on the stack at FS:[0]; the record must come first.
struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD record;
    void* jump[5];  // __builtin_setjmp buffer
    volatile DWORD code;
};

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT*, void*) {
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    auto* frame = static_cast<GuardFrame*>(establisher);
    frame->code = exception->ExceptionCode;
    // Drop the callee's registrations together with ours, then resume after the call.
    __writefsdword(0, reinterpret_cast<DWORD>(frame->record.Next));
    __builtin_longjmp(frame->jump, 1);
}

}  // namespace

bool CallGuarded(void (*fn)(void* context), void* context, DWORD& exceptionCode) {
    GuardFrame frame{};
    frame.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&GuardHandler);
    frame.record.Next = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(__readfsdword(0));
    if (__builtin_setjmp(frame.jump) == 0) {
        __writefsdword(0, reinterpret_cast<DWORD>(&frame.record));
        fn(context);
        __writefsdword(0, reinterpret_cast<DWORD>(frame.record.Next));
        return true;
    }
    exceptionCode = frame.code;
    return false;
}

#elif defined(__x86_64__)

// x64: there is no handler chain on the stack. The exception dispatcher walks the frames through
// their unwind tables, so the guard is a small assembler frame whose unwind information names
// GuardHandler as its language handler. Like the x86 record, it is consulted only after every
// frame of the callee, so exceptions the callee handles itself never reach it. On an exception it
// unwinds the callee's frames (their termination handlers run) and resumes at the guard's
// epilogue with the code in RAX.

extern "C" {
// Returns 0 when fn returned normally, otherwise kRaised | exception code.
unsigned long long nelto_guard_call(void (*fn)(void* context), void* context);
void nelto_guard_resume();
EXCEPTION_DISPOSITION nelto_guard_handler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT* context,
                                          DISPATCHER_CONTEXT* dispatch);
}

namespace {

constexpr unsigned long long kRaised = 1ull << 32;

// C++ exceptions of mingw's x64 runtime travel as these structured exceptions; they keep their
// own handling, as they do on x86, where they never touch the handler chain.
constexpr DWORD kGccThrow = 0x20474343;   // "GCC"
constexpr DWORD kGccUnwind = 0x21474343;  // forced and foreign unwinds of the same runtime
constexpr DWORD kGccForced = 0x22474343;

}  // namespace

// rsp stays 16-byte aligned at the call (8 for the return address + 40) and the 32 bytes of
// register home space the callee may use lie above it. The unwind target after an exception is
// nelto_guard_resume, where RSP equals the frame's establisher value again.
asm(R"(
    .text
    .p2align 4
    .globl nelto_guard_call
    .def nelto_guard_call; .scl 2; .type 32; .endef
    .seh_proc nelto_guard_call
nelto_guard_call:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler nelto_guard_handler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    .globl nelto_guard_resume
nelto_guard_resume:
    addq $40, %rsp
    ret
    .seh_endproc
)");

EXCEPTION_DISPOSITION nelto_guard_handler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT* context,
                                          DISPATCHER_CONTEXT* dispatch) {
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    const DWORD code = exception->ExceptionCode;
    if (code == kGccThrow || code == kGccUnwind || code == kGccForced) return ExceptionContinueSearch;
    RtlUnwindEx(establisher, reinterpret_cast<void*>(&nelto_guard_resume), exception,
                reinterpret_cast<void*>(kRaised | code), context, dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached: the unwind resumes in nelto_guard_call
}

bool CallGuarded(void (*fn)(void* context), void* context, DWORD& exceptionCode) {
    const unsigned long long result = nelto_guard_call(fn, context);
    if (result & kRaised) {
        exceptionCode = static_cast<DWORD>(result);
        return false;
    }
    return true;
}

#else
#error "the structured exception guard exists for x86 and x64 only"
#endif

}  // namespace nelto
