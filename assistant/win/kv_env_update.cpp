/*
 * Loads the tracking library from a fixed path under the system drive, or from a path the caller
 * gives when that file is missing, and looks up its entry points by name. Three of them are called
 * through typed pointers: initialise, track custom data and the finished query.
 * TCustomHotspotService::Execute builds one record of machine facts, initialises the library
 * through the shared instance until that succeeds once, then passes the record's text.
 * WaitForHotspotFinished polls the library and finalises it at program end. g_initialised links
 * these calls, and FreeKvEnvUpdate clears it. Each wrapper quietly does nothing when its entry
 * point is null.
 */
#include "assistant/win/kv_env_update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "assistant/tracking_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/library.h"
#include "common/win/network_cards.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

// Created by KvEnvUpdate on its first call and destroyed only by FreeKvEnvUpdate, whose destructor
// call unloads the library.
std::unique_ptr<TKvEnvUpdate> g_kvEnvUpdate;
// Becomes true only after Initialize returned 0; until then each Execute tries to initialise
// again.
bool g_initialised = false;

// Copies the NUL-terminated text of buffer (at most size bytes) into text.
std::string TextOf(const char* buffer, std::size_t size) {
    // Stops at the first NUL; a buffer without one is taken whole, so reading never passes size.
    // Example: 8 bytes holding "ab\0…" give "ab".
    const void* end = std::memchr(buffer, '\0', size);
    return std::string(buffer, end ? static_cast<const char*>(end) - buffer : size);
}

}  // namespace

TKvEnvUpdate::~TKvEnvUpdate() { UnloadDll(); }

std::string TKvEnvUpdate::FixedLibraryPath() {
    return GetWindowsDrivPath() + "Tarvesk\\EnvUpdate\\ZaVurEduderIRO.dll";
}

// A missing export gives a null pointer, and each wrapper tests its pointer first, so a library
// lacking some exports only disables those calls.
void TKvEnvUpdate::LoadFunctions(HMODULE module) {
    FInitializeKvEnvUpdate = ProcAddress<InitializeFn>(module, "InitializeKvEnvUpdate");
    FFinalizaKvEnvUpdate = ProcAddress<VoidFn>(module, "FinalizaKvEnvUpdate");
    FTrackAppStart = GetProcAddress(module, "TrackAppStart");
    FTrackAppEnd = GetProcAddress(module, "TrackAppEnd");
    FTrackPageStart = GetProcAddress(module, "TrackPageStart");
    FTrackPageEnd = GetProcAddress(module, "TrackPageEnd");
    FTrackEvent = GetProcAddress(module, "TrackEvent");
    FReportAppState = GetProcAddress(module, "ReportAppState");
    FTrackCustomData = ProcAddress<TrackCustomDataFn>(module, "TrackCustomData");
    FSendTaskData = GetProcAddress(module, "SendTaskData");
    FSetGatherSwitchOn = GetProcAddress(module, "SetGatherSwitchOn");
    FSetGatherSwitchOff = GetProcAddress(module, "SetGatherSwitchOff");
    FInstall = GetProcAddress(module, "Install");
    FRepairInstall = GetProcAddress(module, "RepairInstall");
    FUnInstall = GetProcAddress(module, "UnInstall");
    FSetProxy = GetProcAddress(module, "SetProxy");
    FPluginInstall = GetProcAddress(module, "PlugInInstall");
    FsetTrackDebugMode = GetProcAddress(module, "setTrackDebugMode");
    FIsFinished = ProcAddress<IsFinishedFn>(module, "isFinished");
}

// The entry points a refused initialisation leaves unusable; the module stays loaded.
void TKvEnvUpdate::unLoadFunctions() {
    // FSendTaskData, the gather switches, the install entry points and FIsFinished stay set here;
    // only UnloadDll clears them.
    FInitializeKvEnvUpdate = nullptr;
    FFinalizaKvEnvUpdate = nullptr;
    FTrackAppStart = nullptr;
    FTrackAppEnd = nullptr;
    FTrackPageStart = nullptr;
    FTrackPageEnd = nullptr;
    FTrackEvent = nullptr;
    FReportAppState = nullptr;
    FTrackCustomData = nullptr;
    FsetTrackDebugMode = nullptr;
    FSetProxy = nullptr;
    FPluginInstall = nullptr;
}

void TKvEnvUpdate::LoadDll() {
    // Loads at most once: a call while a module is held, or when the file is missing, changes
    // nothing.
    if (FDLLHandle || !FileExists(FDllFilename)) return;
    FDLLHandle = LoadLibraryByPath(FDllFilename).module.release();  // UnloadDll frees it
    if (FDLLHandle) LoadFunctions(FDLLHandle);
}

void TKvEnvUpdate::UnloadDll() {
    if (!FDLLHandle) return;
    // The pointers are cleared only when FreeLibrary succeeds, but the handle is forgotten either
    // way, so a later LoadDll loads the module again.
    if (FreeLibrary(FDLLHandle)) {
        unLoadFunctions();
        FSendTaskData = FSetGatherSwitchOn = FSetGatherSwitchOff = nullptr;
        FInstall = FRepairInstall = FUnInstall = nullptr;
        FIsFinished = nullptr;
    }
    FDLLHandle = nullptr;
}

int TKvEnvUpdate::Initialize(std::string& aFuncParams, const std::string& aSDKDLLPath) {
    FDllFilename = FixedLibraryPath();
    // The caller's ANSI path is converted, and it is used only when the fixed file is absent and
    // the given file exists.
    if (!FileExists(FDllFilename) && !aSDKDLLPath.empty() && FileExists(FromAnsi(aSDKDLLPath))) {
        FDllFilename = FromAnsi(aSDKDLLPath);
    }
    LoadDll();
    // No library, or no initialise export, gives kTrackInitFailed without calling anything.
    if (!FInitializeKvEnvUpdate) return kTrackInitFailed;
    // Our zero-filled buffer; a longer text is cut so that its terminator stays inside.
    std::vector<char> buffer(kTrackParameterBytes, '\0');
    // At most size - 1 bytes are copied, so the zero-filled last byte always terminates the text.
    // With a buffer of N bytes, a text of N + 10 bytes is cut to N - 1.
    std::memcpy(buffer.data(), aFuncParams.data(), std::min(aFuncParams.size(), buffer.size() - 1));
    const int result = FInitializeKvEnvUpdate(buffer.data());
    // The library may write text back into the buffer; the caller gets it up to its first NUL.
    aFuncParams = TextOf(buffer.data(), buffer.size());
    // After a refusal, TrackCustomData and Finalize become no-ops while the module stays loaded.
    if (result == kTrackInitFailed) unLoadFunctions();
    return result;
}

void TKvEnvUpdate::TrackCustomData(const std::string& pUID, const std::string& pPID, const std::string& pTheme,
                                   std::string& aFuncParams) {
    if (!FTrackCustomData) return;
    // The buffer is always at least one byte longer than the text, so its zero fill terminates the
    // copy.
    std::vector<char> buffer(std::max(kTrackParameterBytes, aFuncParams.size() + 1), '\0');
    std::memcpy(buffer.data(), aFuncParams.data(), aFuncParams.size());
    // The library gets the address of a pointer to our buffer and may leave anything in it: we
    // read back our own buffer within its size and free only that.
    char* parameters = buffer.data();
    FTrackCustomData(pUID.c_str(), pPID.c_str(), pTheme.c_str(), &parameters);
    aFuncParams = TextOf(buffer.data(), buffer.size());
}

// Without the export the library counts as finished, so the wait loop ends at once.
bool TKvEnvUpdate::isFinished() { return !FIsFinished || FIsFinished() != 0; }

void TKvEnvUpdate::Finalize() {
    if (FFinalizaKvEnvUpdate) FFinalizaKvEnvUpdate();
}

TKvEnvUpdate& KvEnvUpdate() {
    // Later calls return the same instance until FreeKvEnvUpdate resets the pointer.
    if (!g_kvEnvUpdate) g_kvEnvUpdate = std::make_unique<TKvEnvUpdate>();
    return *g_kvEnvUpdate;
}

void FreeKvEnvUpdate() {
    g_kvEnvUpdate.reset();
    // Cleared so that the next Execute initialises the newly made instance.
    g_initialised = false;
}

bool TCustomHotspotService::Initialised() { return g_initialised; }

void TCustomHotspotService::Execute(const std::string& Act, const std::string& Nsrsbh, const std::string& errorstr) {
    try {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        TrackFacts facts;
        facts.act = Act;
        facts.time = TrackTimeText(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
        facts.nsrsbh = Nsrsbh;
        facts.mac = GetPhysicalMacAddressListStr();
        facts.osVer = GetOSVer();
        facts.defaultBrowser = GetDefaultBrowser();
        facts.kvSWJGDM = GetKvSWJGDM();
        facts.area = getAreaCode();
        facts.category = ChangeFileExt(ExtractFileName(ModuleFileName(nullptr)), "");
        facts.error = errorstr;
        const auto envelope = TrackEnvelope(TrackRecord(facts));

        // Facts are gathered before this, so a record is built even when initialisation then fails
        // and TrackCustomData does nothing.
        if (!g_initialised) {
            std::string text = ToAnsi(TrackInitText(getAreaCode()));
            g_initialised = KvEnvUpdate().Initialize(text) == 0;
        }
        std::string parameters = ToAnsi(GatherDataText(envelope));
        OutputDebugStringA("KvEnvUpdate.TrackCustomData start");
        // The MAC address list, converted to ANSI, is passed as the uid argument.
        KvEnvUpdate().TrackCustomData(ToAnsi(facts.mac), kTrackProductId, kTrackTheme, parameters);
        OutputDebugStringA("KvEnvUpdate.TrackCustomData end");
    } catch (...) {
        // Tracking never disturbs the user's action.
    }
}

void TCustomHotspotService::WaitForHotspotFinished() {
    if (!g_initialised) return;
    // At most kTrackFinishPolls rounds of kTrackFinishPollMs each. Pumping this thread's messages
    // between sleeps keeps its windows answering while it waits.
    for (int i = 0; i < kTrackFinishPolls && !KvEnvUpdate().isFinished(); ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(kTrackFinishPollMs);
    }
    // Reached both when the library finished and when the polls ran out.
    KvEnvUpdate().Finalize();
}

std::string GetPhysicalMacAddressListStr() {
    // Read-only, in the program's own view of the registry.
    std::vector<std::string> addresses;
    // Services with an empty name, and adapters without a permanent address, add nothing to the
    // list.
    for (const std::string& service : NetworkCardServices(HKEY_LOCAL_MACHINE, kNetworkCardsKey)) {
        if (service.empty()) continue;
        const auto address = AdapterPermanentAddress(service);
        if (!address) continue;
        addresses.push_back(MacAddressText(*address));
    }
    return MacListText(addresses);
}

std::string GetOSVer() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // A failed query gives an empty text rather than zero version numbers.
    if (!GetVersionExW(&info)) return {};
#pragma GCC diagnostic pop
    return OsVersionText(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.dwPlatformId,
                         Narrow(info.szCSDVersion));
}

std::string GetDefaultBrowser() {
    std::string command;
    // Reads the key's default value; a missing key or value gives an empty result.
    if (!RegistryReadString(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", "", command)) return {};
    return BrowserFromCommand(command);
}

std::string GetKvSWJGDM() {
    // A missing file, section or key gives whatever IniReadString returns by default.
    return IniReadString(GetWindowsDrivPath() + "Tarvesk\\Common\\QVCommon.ini", "QYXX", "SWJGDM");
}

}  // namespace nelto
