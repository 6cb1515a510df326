// Httpd.Nelto.exe: started by the plug-in with the service number as its only argument; runs that
// service once and ends itself with exit code -1. It shows no window.
//
// Built twice: the program we ship, and a test build (NELTO_WORKER_TEST_BUILD) that also takes
// the watchdog interval in milliseconds as a second argument. The shipped program reads no test
// control of any kind.
#include <windows.h>
#include <shellapi.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "common/daemon_log.h"
#include "common/win/handles.h"
#include "worker/frame/services.h"

namespace {

// The first argument as a decimal number; 999 when missing or not a number.
int ServiceNumber(const std::string& argument) {
    int number = 0;
    const char* first = argument.data();
    const char* last = first + argument.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, number);
    return argument.empty() || ec != std::errc() || end != last ? 999 : number;
}

DWORD WINAPI LogUnhandled(void* code) {
    nelto::DaemonLog().writeLogFmt("执行相关的代扣代缴服务[sid:%s]出现未处理的系统异常code:%08lX,进程结束",
                                   nelto::ServiceSection().c_str(),
                                   static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(code)));
    return 0;
}

// A structured exception nothing handled: an access violation or a stack overflow in our code, or
// a fault on a thread the client's library started (catch (...) of mingw's g++ sees none of
// them). Without this the process would die with the exception code, and on Windows possibly
// behind a crash dialog that holds it for the plug-in's whole time-out. The line is written from
// a fresh thread, as this one may have no stack left (and may hold the log lock), for a short
// while only; then the process ends with -1 as after every run.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    void* const argument = reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
    const nelto::UniqueHandle thread(CreateThread(nullptr, 256 * 1024, &LogUnhandled, argument, 0, nullptr));
    if (thread) WaitForSingleObject(thread.get(), 3000);
    nelto::TerminateSelf();
}

#ifdef NELTO_WORKER_TEST_BUILD
// Second argument: the watchdog interval in milliseconds.
void ApplyTestControls() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args && count > 2) nelto::SetWatchdogInterval(static_cast<DWORD>(_wtol(args[2])));
    if (args) LocalFree(args);
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // No error boxes for libraries of the client that cannot be loaded, and no crash dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&OnUnhandledException);
#ifdef NELTO_WORKER_TEST_BUILD
    ApplyTestControls();
#endif
    try {
        nelto::DaemonLogModuleInit();
        nelto::DispatchService(ServiceNumber(nelto::ServiceSection()));
    } catch (...) {
    }
    nelto::TerminateSelf();
}
