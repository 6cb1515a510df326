#include "assistant/win/autostart.h"

#include <cstring>
#include <memory>

#include "assistant/autostart_rules.h"
#include "assistant/win/assistant_log.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/library.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::unique_ptr<TQVSvcAPIHelper> g_svcApiHelper;

}  // namespace

TQVSvcAPIHelper::TQVSvcAPIHelper()
    : FRootPath(ToAnsi(GetWindowsDrivPath() + "Tarvesk\\KvEnvUpdate\\")),
      FServiceLib(FRootPath + "QVService.dll") {
    LoadSvcHostDLL();
}

TQVSvcAPIHelper::~TQVSvcAPIHelper() { FreeApi(); }

bool TQVSvcAPIHelper::LoadSvcHostDLL() {
    if (FHasLoadSvcHost) return true;
    FreeApi();
    FSvcHosthandle = LoadLibraryByPath(FromAnsi(FServiceLib)).module;
    if (!FSvcHosthandle) return false;
    FInstallService = ProcAddress<InstallServiceFn>(FSvcHosthandle.get(), "InstallService");
    if (!FInstallService) return false;
    FUninstallService = ProcAddress<UninstallServiceFn>(FSvcHosthandle.get(), "UninstallService");
    if (!FUninstallService) return false;
    FAddService = ProcAddress<AddServiceFn>(FSvcHosthandle.get(), "AddService");
    if (!FAddService) return false;
    FDeleteService = ProcAddress<DeleteServiceFn>(FSvcHosthandle.get(), "DeleteService");
    if (!FDeleteService) return false;
    FHasLoadSvcHost = true;
    return true;
}

void TQVSvcAPIHelper::FreeApi() {
    FHasLoadSvcHost = false;
    FInstallService = nullptr;
    FUninstallService = nullptr;
    FAddService = nullptr;
    FDeleteService = nullptr;
    FSvcHosthandle.reset();
}

bool TQVSvcAPIHelper::InstallService(const std::string& version) {
    if (!FHasLoadSvcHost) return false;
    FInstallService(FRootPath.c_str(), FServiceLib.c_str(), version.c_str());
    return true;
}

void TQVSvcAPIHelper::UninstallService() {
    if (FHasLoadSvcHost) FUninstallService();
}

bool TQVSvcAPIHelper::AddService(const std::string& svcId, char** aFuncParams) {
    if (!FHasLoadSvcHost) return false;
    return FAddService(svcId.c_str(), aFuncParams) != 0;
}

bool TQVSvcAPIHelper::DeleteService(const std::string& svcId) {
    if (!FHasLoadSvcHost) return false;
    return FDeleteService(svcId.c_str()) != 0;
}

TQVSvcAPIHelper& QVSvcAPIHelper() {
    if (!g_svcApiHelper) g_svcApiHelper = std::make_unique<TQVSvcAPIHelper>();
    return *g_svcApiHelper;
}

void FreeQVSvcAPIHelper() { g_svcApiHelper.reset(); }

void RegAutoStartRun(bool isDel) { RegAutoStartRun(isDel, ModuleFileName(nullptr)); }

void RegAutoStartRun(bool isDel, const std::string& program) {
    // The buffer is ours: the library gets the address of a pointer to it and may leave anything
    // in that pointer and the bytes; only our own buffer is freed, and nothing is read back.
    const auto buffer = std::make_unique<char[]>(kServiceParameterBytes);  // zero-filled
    if (isDel) {
        QVSvcAPIHelper().DeleteService(kServiceId);
    } else {
        const std::string text = ToAnsi(ServiceParameterText(program));
        // A text that does not fit with its terminator is not handed over cut short.
        if (text.size() < kServiceParameterBytes) {
            std::memcpy(buffer.get(), text.data(), text.size());
            char* parameters = buffer.get();
            QVSvcAPIHelper().AddService(kServiceId, &parameters);
        }
    }
    RegisterAutoStartInReg(isDel, program);
}

void RegisterAutoStartInReg(bool isDel) { RegisterAutoStartInReg(isDel, ModuleFileName(nullptr)); }

void RegisterAutoStartInReg(bool isDel, const std::string& program) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &raw) != ERROR_SUCCESS) return;
    UniqueKey key(raw);
    const std::wstring name = Widen(kRunValueName);
    if (isDel) {
        RegDeleteValueW(key.get(), name.c_str());
        return;
    }
    const std::wstring data = Widen(RunValueText(program));
    RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

}  // namespace nelto
