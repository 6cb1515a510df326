#pragma once
// The portable tax device as the invoker sees it: its API library found, loaded once per process
// and called by name (worker/device/device_contract.h), the device's local mirror and storage.
//
// Threading: the worker's one thread.

#include <windows.h>

#include <string>
#include <vector>

#include "common/win/handles.h"
#include "worker/device/device_contract.h"
#include "worker/device/zrm_mirror.h"

namespace nelto {

// A caller-owned text buffer handed to the device library by reference (char**). The library
// writes into the bytes the pointer names; the buffer reads its own bytes back, whatever the
// library did to the pointer. Not copyable: the pointer names the buffer's own bytes.
class DeviceBuffer {
public:
    // Zero-filled, kDeviceBufferSize bytes.
    DeviceBuffer();
    // Holding text (UTF-8, stored in the ANSI code page, cut to fit with its zero).
    explicit DeviceBuffer(const std::string& text);
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    char** ref() { return &pointer_; }
    // The text the library left, up to the first zero; the last byte is zeroed first. UTF-8.
    std::string Text();
    // Zero-fills the buffer, then stores text as the constructor does.
    void SetText(const std::string& text);

private:
    std::vector<char> bytes_;
    char* pointer_ = nullptr;
};

// Where the device search starts. The program uses its own folder and the system drive; tests
// give their own places.
struct ZRMSearchPlaces {
    std::string programFolder;    // with trailing backslash
    std::string systemDriveRoot;  // "C:\"
};

class TZRMExtInterface {
public:
    // The one instance of the process (created on first use, freed when the program ends).
    static TZRMExtInterface& Instance();
    // While set, Instance() gives this one instead of the process's own. For tests only, which
    // put a device of their own in place; the program never sets it. Returns the previous one.
    static TZRMExtInterface* ReplaceInstanceForTests(TZRMExtInterface* replacement);

    explicit TZRMExtInterface(ZRMSearchPlaces places);
    ~TZRMExtInterface();
    TZRMExtInterface(const TZRMExtInterface&) = delete;
    TZRMExtInterface& operator=(const TZRMExtInterface&) = delete;

    // Device operations: -1 without the library or the export (GetZRMIsInsert: 0); otherwise the
    // library's own result. Each loads the library first while none is loaded.
    int GetZRMIsInsert();
    int GetZRMLocalAppPath(const std::string& appCode, DeviceBuffer& buffer);
    int GetZRMAppInitToLocal(DeviceBuffer& buffer);  // zero and a progress callback that does nothing
    int GetZRMVersion(DeviceBuffer& buffer);
    int GetZRMGetTaxpayer(DeviceBuffer& buffer);
    int GetZRMUserDataPath(const std::string& appCode, DeviceBuffer& buffer);
    // 0 with "UserDataPath" in the buffer, -1 with "ResultMsgStr" (APPINFO.XML beside the library,
    // else the library's own GetZRMUserDataPath).
    int DeviceAppUserDataPath(const std::string& appCode, DeviceBuffer& buffer);

    // The library file by the five search stages; empty (and the launcher started) when none.
    std::string FindZRMApiLibrary();
    // The same search without starting the launcher (the support check starts nothing).
    std::string FindInstalledZRMApiLibrary();
    // The device's launcher: "\Zarmoly\ZRMLauncher.exe" on the first ready removable drive that
    // has it, else the AUTORUN.INF [AutoRun] "open" program of the first ready CD drive with
    // "\ResFAT.dll"; empty when none. Nothing is started.
    static std::string FindZRMLauncher();
    // The device's local mirror folder (with trailing backslash) or empty.
    std::string FindZRMLocalMirror();
    // Path of the loaded library, empty when none.
    const std::string& LibraryPath() const { return libraryPath_; }

private:
    // The library's entry points, resolved by name when it is loaded; empty when it lacks one.
    struct Exports {
        device::ZRMIsInsertFn isInsert = nullptr;
        device::GetZRMLocalAppPathFn localAppPath = nullptr;
        device::ZRMAppInitToLocalFn appInitToLocal = nullptr;
        device::GetZRMVersionFn version = nullptr;
        device::ZRMGetTaxpayerFn taxpayer = nullptr;
        device::GetZRMUserDataPathFn userDataPath = nullptr;
    };

    bool EnsureLoaded();
    void Load();
    template <typename Fn>
    Fn Export(const char* name) const;
    // Whether the device storage holds "Up4t5.ini".
    bool StorageHasUp4t5();
    // Reads the old zone code and old main product code once; false when they could not be read.
    bool ReadOldCodes();

    ZRMSearchPlaces places_;
    UniqueModule library_;
    std::string libraryPath_;
    Exports exports_;
    // Old zone code and old main product code from the device storage's "Up4t5.ini".
    bool haveOldCodes_ = false;
    std::string oldZoneCode_;
    std::string oldMainAppCpbm_;
};

// "<root>ZRMLocalMirror\{md5 of product+zone+main, lower-case hex}\" on the first fixed ready
// drive that has it, in the system's drive order; empty when none. The relative part is
// ZRMMirrorRelative (worker/device/zrm_mirror.h).
std::string ZRMMirrorFolder(const std::string& product, const std::string& zone, const std::string& main);


}  // namespace nelto
