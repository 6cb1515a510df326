#pragma once
// The assistant's two autostart registrations: the Run value of the signed-in user and the entry
// in the maker's service host library (QVService.dll below the system drive), reached through
// TQVSvcAPIHelper.

#include <windows.h>

#include <string>

#include "common/win/handles.h"

namespace nelto {

// The maker's service host library, loaded by full path; every call is a quiet false (or nothing)
// when the library or one of its four entry points is missing. Texts are ANSI.
class TQVSvcAPIHelper {
public:
    using InstallServiceFn = void(WINAPI*)(const char* rootPath, const char* libraryPath, const char* version);
    using UninstallServiceFn = void(WINAPI*)();
    using AddServiceFn = unsigned char(WINAPI*)(const char* svcId, char** funcParams);
    using DeleteServiceFn = unsigned char(WINAPI*)(const char* svcId);

    TQVSvcAPIHelper();
    ~TQVSvcAPIHelper();
    TQVSvcAPIHelper(const TQVSvcAPIHelper&) = delete;
    TQVSvcAPIHelper& operator=(const TQVSvcAPIHelper&) = delete;

    bool LoadSvcHostDLL();
    void FreeApi();
    bool InstallService(const std::string& version);
    void UninstallService();
    // aFuncParams: the address of the pointer to the parameter buffer. The library may rewrite
    // the pointer and what it points to.
    bool AddService(const std::string& svcId, char** aFuncParams);
    bool DeleteService(const std::string& svcId);

    bool Loaded() const { return FHasLoadSvcHost; }
    const std::string& RootPath() const { return FRootPath; }
    const std::string& ServiceLib() const { return FServiceLib; }

private:
    bool FHasLoadSvcHost = false;
    UniqueModule FSvcHosthandle;
    InstallServiceFn FInstallService = nullptr;
    UninstallServiceFn FUninstallService = nullptr;
    AddServiceFn FAddService = nullptr;
    DeleteServiceFn FDeleteService = nullptr;
    std::string FRootPath;    // ANSI: "<system drive>Tarvesk\KvEnvUpdate\"
    std::string FServiceLib;  // ANSI: FRootPath + "QVService.dll"
};

// The instance of the process, made on first use; FreeQVSvcAPIHelper destroys it (unloading the
// library), and a later use makes a new one.
TQVSvcAPIHelper& QVSvcAPIHelper();
void FreeQVSvcAPIHelper();

// Removes (isDel) or adds both registrations for the running program.
void RegAutoStartRun(bool isDel);
// The same for the program at program (UTF-8 full path).
void RegAutoStartRun(bool isDel, const std::string& program);

// The Run value alone; nothing when the Run key cannot be opened (it is never created).
void RegisterAutoStartInReg(bool isDel);
void RegisterAutoStartInReg(bool isDel, const std::string& program);

}  // namespace nelto
