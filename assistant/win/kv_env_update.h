#pragma once
// Usage tracking: the maker's tracking library (ZaVurEduderIRO.dll below the system drive) behind
// TKvEnvUpdate, one record per user action built by TCustomHotspotService, and the machine facts
// in it. Without the library nothing is reported and nothing fails.

#include <windows.h>

#include <string>

namespace nelto {

class TKvEnvUpdate {
public:
    using InitializeFn = int(WINAPI*)(char* funcParams);
    using TrackCustomDataFn = void(WINAPI*)(const char* uid, const char* pid, const char* theme, char** funcParams);
    using IsFinishedFn = unsigned char(WINAPI*)();
    using VoidFn = void(WINAPI*)();
    using AnyFn = FARPROC;

    TKvEnvUpdate() = default;
    virtual ~TKvEnvUpdate();
    TKvEnvUpdate(const TKvEnvUpdate&) = delete;
    TKvEnvUpdate& operator=(const TKvEnvUpdate&) = delete;

    virtual void LoadFunctions(HMODULE module);
    virtual void unLoadFunctions();

    // Texts are ANSI. 0: initialised; -1: no library, no entry point, or refused.
    int Initialize(std::string& aFuncParams, const std::string& aSDKDLLPath = std::string());
    void TrackCustomData(const std::string& pUID, const std::string& pPID, const std::string& pTheme,
                         std::string& aFuncParams);
    bool isFinished();
    void Finalize();
    void LoadDll();
    void UnloadDll();
    bool isDllLoaded() const { return FDLLHandle != nullptr; }

    // "<system drive>Tarvesk\EnvUpdate\ZaVurEduderIRO.dll" (UTF-8).
    static std::string FixedLibraryPath();

private:
    InitializeFn FInitializeKvEnvUpdate = nullptr;
    VoidFn FFinalizaKvEnvUpdate = nullptr;
    AnyFn FTrackAppStart = nullptr;
    AnyFn FTrackAppEnd = nullptr;
    AnyFn FTrackPageStart = nullptr;
    AnyFn FTrackPageEnd = nullptr;
    AnyFn FTrackEvent = nullptr;
    AnyFn FReportAppState = nullptr;
    TrackCustomDataFn FTrackCustomData = nullptr;
    AnyFn FSendTaskData = nullptr;
    AnyFn FSetGatherSwitchOn = nullptr;
    AnyFn FSetGatherSwitchOff = nullptr;
    AnyFn FInstall = nullptr;
    AnyFn FRepairInstall = nullptr;
    AnyFn FUnInstall = nullptr;
    AnyFn FSetProxy = nullptr;
    AnyFn FPluginInstall = nullptr;
    AnyFn FsetTrackDebugMode = nullptr;
    IsFinishedFn FIsFinished = nullptr;
    HMODULE FDLLHandle = nullptr;
    std::string FDllFilename;  // UTF-8
};

// The instance of the process, made on first use. FreeKvEnvUpdate destroys it (freeing the
// library) and forgets that tracking was initialised.
TKvEnvUpdate& KvEnvUpdate();
void FreeKvEnvUpdate();

class TCustomHotspotService {
public:
    // One record for the action act (UTF-8 texts); nsrsbh and errorstr are usually empty.
    static void Execute(const std::string& Act, const std::string& Nsrsbh, const std::string& errorstr);
    // At program end: when initialised, waits (pumping messages) until the library has finished,
    // at most about five seconds, then finalises it.
    static void WaitForHotspotFinished();
    static bool Initialised();
};

// The machine facts of a record (UTF-8).
std::string GetPhysicalMacAddressListStr();
std::string GetOSVer();
std::string GetDefaultBrowser();
std::string GetKvSWJGDM();

}  // namespace nelto
