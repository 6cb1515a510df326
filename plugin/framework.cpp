/*
 * Implements the activator the host calls: identity and bundle-description methods taken from the
 * plug-in's own module file, start and stop that keep one host context under a lock, and a
 * process-wide singleton. Every host-facing method runs its body through HostCall with a fallback
 * result. The context kept by start is handed out with an extra reference by GetBundleContext, and
 * stop or the destructor releases it.
 */
#include "plugin/framework.h"

#include <utility>

#include "common/win/bstr.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "plugin/host_call.h"

namespace nelto {
namespace {

// A blank BSTR for the descriptive fields that carry no text; nullptr when HostCall has to fall
// back.
BSTR EmptyText() {
    return HostCall<BSTR>(nullptr, [] { return AllocBstr(L""); });
}

TQvHttpProfilerBundleActivator* gInstance = nullptr;

CriticalSection& InstanceLock() {
    static CriticalSection lock;
    return lock;
}

}  // namespace

HMODULE PluginModule() {
    HMODULE module = nullptr;
    // The address of this very function names the module that holds the code, so a test executable
    // finds itself. The reference count is left unchanged, so nothing needs freeing, and on
    // failure module stays nullptr.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PluginModule), &module);
    return module;
}

TOSGiBundleActivator::~TOSGiBundleActivator() {
    // Drops the reference start added, when stop never ran.
    if (FBundleContext) FBundleContext->Release();
}

HRESULT __stdcall TOSGiBundleActivator::QueryInterface(REFIID riid, void** object) {
    return HostCall(E_FAIL, [&]() -> HRESULT {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IQvInterface) ||
            IsEqualIID(riid, IID_IBundleActivator)) {
            *object = static_cast<IBundleActivator*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    });
}

ULONG __stdcall TOSGiBundleActivator::AddRef() {
    return HostCall(ULONG{0}, [&] { return DoAddRef(); });
}
ULONG __stdcall TOSGiBundleActivator::Release() {
    return HostCall(ULONG{0}, [&] { return DoRelease(); });
}
void* __stdcall TOSGiBundleActivator::Implementor() {
    return HostCall<void*>(nullptr, [&] { return this; });
}

BSTR __stdcall TOSGiBundleActivator::ToString() {
    return HostCall<BSTR>(nullptr, [&] { return AllocBstr(ClassName()); });
}

HMODULE __stdcall TOSGiBundleActivator::GetBundleHandle() {
    return HostCall<HMODULE>(nullptr, [] { return PluginModule(); });
}

BSTR __stdcall TOSGiBundleActivator::GetBundleProvider() { return EmptyText(); }
BSTR __stdcall TOSGiBundleActivator::GetBundleDescription() { return EmptyText(); }
BSTR __stdcall TOSGiBundleActivator::GetBundleCopyRight() { return EmptyText(); }
BSTR __stdcall TOSGiBundleActivator::GetBundleCategory() { return EmptyText(); }
BSTR __stdcall TOSGiBundleActivator::GetBundleDependence() { return EmptyText(); }

BSTR __stdcall TOSGiBundleActivator::GetBundleSymbolicName() {
    return HostCall<BSTR>(nullptr, [] { return AllocBstr(Widen(ModuleFileName(PluginModule()))); });
}
BSTR __stdcall TOSGiBundleActivator::GetBundlePath() {
    return HostCall<BSTR>(nullptr, [] { return AllocBstr(Widen(ExtractFilePath(ModuleFileName(PluginModule())))); });
}
BSTR __stdcall TOSGiBundleActivator::GetBundleFileName() {
    return HostCall<BSTR>(nullptr, [] { return AllocBstr(Widen(ExtractFileName(ModuleFileName(PluginModule())))); });
}

std::wstring TOSGiBundleActivator::BundleInformation() const {
    const std::wstring file = Widen(ModuleFileName(PluginModule()));
    const std::wstring folder = Widen(ExtractFilePath(Narrow(file)));
    const std::wstring name = Widen(ExtractFileName(Narrow(file)));
    const std::pair<const wchar_t*, std::wstring> lines[] = {
        {L"Bundle-Provider     : ", L""},     {L"Bundle-Description  : ", L""},
        {L"Bundle-Category     : ", L""},     {L"Bundle-CopyRight    : ", L""},
        {L"Bundle-SymbolicName : ", file},    {L"Bundle-Dependence   : ", L""},
        {L"Bundle-Path         : ", folder},  {L"Bundle-FileName     : ", name},
    };
    std::wstring text;
    for (const auto& [label, value] : lines) {
        // The separator goes before every line but the first, so the text has no trailing
        // separator.
        if (!text.empty()) text += L"\n\r";
        text += label;
        text += value;
    }
    return text;
}

BSTR __stdcall TOSGiBundleActivator::GetBundleInformation() {
    return HostCall<BSTR>(nullptr, [&] { return AllocBstr(BundleInformation()); });
}

HRESULT __stdcall TOSGiBundleActivator::start(IBundleContext* context) {
    return HostCall(E_FAIL, [&] {
        // The new context is referenced before the swap, so restarting with the same context
        // cannot free it when the old one is released.
        if (context) context->AddRef();
        IBundleContext* old = nullptr;
        {
            CriticalSection::Guard guard(contextLock_);
            old = std::exchange(FBundleContext, context);
        }
        // The old context is released outside the lock, so its Release code never runs while the
        // lock is held.
        if (old) old->Release();
        return S_OK;
    });
}

HRESULT __stdcall TOSGiBundleActivator::stop(IBundleContext*) {
    return HostCall(E_FAIL, [&] {
        IBundleContext* old = nullptr;
        {
            CriticalSection::Guard guard(contextLock_);
            old = std::exchange(FBundleContext, nullptr);
        }
        if (old) old->Release();
        return S_OK;
    });
}

IBundleContext* TOSGiBundleActivator::GetBundleContext() {
    CriticalSection::Guard guard(contextLock_);
    // The reference is added under the lock, so stop cannot release the context between the read
    // and the AddRef.
    if (FBundleContext) FBundleContext->AddRef();
    return FBundleContext;
}

TQvHttpProfilerBundleActivator* TQvHttpProfilerBundleActivator::GetInstance() {
    CriticalSection::Guard guard(InstanceLock());
    // The lock lets concurrent first calls create only one activator. It is made with aLifeOwner
    // false, so host releases never delete it and only FreeInstance does.
    if (!gInstance) gInstance = new TQvHttpProfilerBundleActivator();
    return gInstance;
}

void TQvHttpProfilerBundleActivator::FreeInstance() {
    CriticalSection::Guard guard(InstanceLock());
    delete std::exchange(gInstance, nullptr);
}

}  // namespace nelto
