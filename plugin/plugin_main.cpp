// Entry points of com.tarvesk.httpd.nelto.dll.
//
// Load: the log lock and the debug switch, the service lock, the (empty) handler registration.
// All of it is kernel32 work, safe under the loader lock. Unload, in reverse order: the
// activator, the service lock, the log. When the process is ending nothing is freed: other
// threads are already gone and their locks may be held.
#include <windows.h>

#include <cwchar>

#include "common/daemon_log.h"
#include "plugin/framework.h"
#include "plugin/host_call.h"
#include "plugin/host_contract.h"
#include "plugin/nelto_action.h"
#include "plugin/worker_invocation.h"

#ifdef NELTO_PLUGIN_TEST_BUILD
namespace {

// A number of milliseconds from the host's environment variable, when it holds one up to max.
bool TestControl(const wchar_t* name, unsigned long max, DWORD& value) {
    wchar_t text[16] = {};
    const DWORD length = GetEnvironmentVariableW(name, text, 16);
    if (length == 0 || length >= 16) return false;
    wchar_t* end = nullptr;
    const unsigned long number = wcstoul(text, &end, 10);
    if (!end || *end != L'\0' || number > max) return false;
    value = number;
    return true;
}

// The tests' build pauses 50 ms after a run instead of a second, or as long as the host's
// environment variable NELTO_TEST_PAUSE_MS says (0 to 60000). NELTO_TEST_WAIT_BOUND_MS (1 to
// 600000) replaces the longest wait for a run.
void ApplyTestControls() {
    DWORD pause = 50;
    (void)TestControl(L"NELTO_TEST_PAUSE_MS", 60000, pause);
    nelto::SetPauseAfterRun(pause);
    DWORD bound = 0;
    if (TestControl(L"NELTO_TEST_WAIT_BOUND_MS", 600000, bound) && bound > 0) nelto::SetWaitBound(bound);
}

}  // namespace
#endif

extern "C" {

void __stdcall QvGetBundleActivator(IBundleActivator** activator, void* /*reserved*/) {
    (void)nelto::HostCall(false, [&] {
        if (!activator) return false;
        IBundleActivator* instance = nelto::TQvHttpProfilerBundleActivator::GetInstance();
        instance->AddRef();
        *activator = instance;
        return true;
    });
}

const QvControllerInfo* __stdcall QvGetActionControllers(std::uint32_t* count) {
    return nelto::HostCall<const QvControllerInfo*>(nullptr, [&] { return nelto::NeltoControllers(count); });
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            nelto::DaemonLogModuleInit();
            (void)nelto::ServiceLock();
#ifdef NELTO_PLUGIN_TEST_BUILD
            ApplyTestControls();
#endif
            nelto::TQvActionUtils::RegisterHandler<nelto::TQvNeltoAction>();
            break;
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr) {
                nelto::TQvHttpProfilerBundleActivator::FreeInstance();
                nelto::DaemonLogModuleFinal();
            }
            break;
        default:
            break;
    }
    return TRUE;
}

}  // extern "C"
