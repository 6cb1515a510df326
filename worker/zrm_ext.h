#pragma once
// The portable tax device as the invoker sees it: its API library found, loaded once per process
// and called by name (worker/device_contract.h), the device's local mirror and storage, and the
// small file helpers the invoker uses beside it.
//
// Threading: the worker's one thread.

#include <windows.h>

#include <string>
#include <vector>

#include "common/win/handles.h"
#include "worker/device_contract.h"

namespace nelto {

// A caller-owned text buffer handed to the device library by reference (char**).
class DeviceBuffer {
public:
    // Zero-filled, kDeviceBufferSize bytes.
    DeviceBuffer();
    // Holding text (UTF-8, stored in the ANSI code page, cut to fit with its zero).
    explicit DeviceBuffer(const std::string& text);
    char** ref() { return &pointer_; }
    // The text the library left, up to the first zero; the last byte is zeroed first. UTF-8.
    std::string Text();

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
    // The device's local mirror folder (with trailing backslash) or empty.
    std::string FindZRMLocalMirror();
    // Path of the loaded library, empty when none.
    const std::string& LibraryPath() const { return libraryPath_; }

private:
    bool EnsureLoaded();
    void Load();
    template <typename Fn>
    Fn Export(const char* name) const;

    ZRMSearchPlaces places_;
    UniqueModule library_;
    std::string libraryPath_;
    // Old zone code and old main product code from the device storage's "Up4t5.ini".
    bool haveOldCodes_ = false;
    std::string oldZoneCode_;
    std::string oldMainAppCpbm_;
};

// "<root>ZRMLocalMirror\{md5 of product+zone+main, lower-case hex}\" on the first fixed ready
// drive that has it, in the system's drive order; empty when none.
std::string ZRMMirrorFolder(const std::string& product, const std::string& zone, const std::string& main);
// The relative part of it: "ZRMLocalMirror\{...}\". Portable rule, used by tests too.
std::string ZRMMirrorRelative(const std::string& product, const std::string& zone, const std::string& main);

// Whether a process of that image name (or full image entry) runs, ignoring case.
bool IsProcessRunning(const std::string& imageName);
// Deletes the folder with everything in it; a link inside is removed as a link, never entered.
// Failures are ignored.
void DeleteFolder(const std::string& folder);
// The file's lines joined by CR LF with one after the last line; empty when it does not exist.
std::string ReadTextFile(const std::string& path);

}  // namespace nelto
