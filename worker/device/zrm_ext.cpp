/*
 * Finds, loads and calls the tax device's API library through the process-wide TZRMExtInterface.
 * Each wrapper returns -1 when the library or its export is missing (GetZRMIsInsert returns 0).
 * The search tries, in order, the installed path on the system drive, a "Zarmoly" folder beside
 * the program, the program folder and its parents, then a mirror folder on a fixed drive chosen
 * from the removable drive's ZRMStatic.cfg and, when needed, from Up4t5.ini in the device storage.
 * When nothing is found, the launcher on the device is started hidden so a later Load can find the
 * library. EnsureLoaded repeats Load on every call while no library is loaded.
 * DeviceAppUserDataPath answers from APPINFO.XML beside the library when that file exists.
 */
#include "worker/device/zrm_ext.h"

#include <msxml2.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/daemon_log.h"
#include "common/exchange.h"
#include "common/win/bstr.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/library.h"
#include "common/win/unicode.h"
#include "worker/device/key_value.h"

namespace nelto {

namespace {

using device::kDeviceBufferSize;
using device::kStorageAreaSize;

constexpr char kDeviceFolder[] = "Zarmoly\\";
constexpr char kSafeguardLibrary[] = "ZRMAppSafeguard.dll";
constexpr char kInstalledLibrary[] = "Tarvesk\\CommonFiles\\DMInstaller\\ZRMAppAPI.dll";
constexpr char kLauncher[] = "Zarmoly\\ZRMLauncher.exe";
constexpr char kStaticConfig[] = "Zarmoly\\ZRMStatic.cfg";
constexpr char kStorageLibrary[] = "Zarmoly\\VexaUDiskAPI.dll";
constexpr char kUp4t5[] = "Up4t5.ini";
// The climb checks the program folder and up to ten parents, so at most eleven folders.
constexpr int kClimbLevels = 10;

// Stored under "ResultMsgStr" in the caller's buffer when DeviceAppUserDataPath fails.
constexpr char kMsgAppInfoUnreadable[] = "解析产品配置信息失败。";
constexpr char kMsgAppPathNotFound[] = "解析产品配置异常，获取产品路径失败。";

// MSXML 6: not all mingw-w64 headers carry these.
constexpr GUID kClsidDomDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr GUID kIidXmlDomDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr GUID kIidXmlDomElement = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// rfind anchored at 0 only matches a prefix, without scanning the rest.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The folder one level up ("C:\a\b\" -> "C:\a\"); empty at a drive root or without a parent.
std::string ParentFolder(const std::string& folder) {
    std::string path = folder;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {};
    return path.substr(0, cut + 1);
}

bool IsDriveRoot(const std::string& folder) {
    // "C:", "C:\" and "C:/" count as roots; "C:\a\" does not.
    return folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':';
}

// Runs the launcher hidden with its own folder as the working directory, and does not wait for it.
void StartHidden(const std::string& program) {
    const std::wstring file = Widen(program);
    const std::wstring folder = Widen(ExtractFilePath(program));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_HIDE;
    if (ShellExecuteExW(&info)) {
        // Only the handle is closed when this scope ends; the started process keeps running.
        UniqueHandle process(info.hProcess);
        DaemonLog().writeDebugLog("ZRMLauncher started: " + program);
    } else {
        DaemonLog().writeLogFmt("ZRMLauncher not started: %s (%lu)", program.c_str(), GetLastError());
    }
}

// The device storage library of the first ready removable drive that has it, with the caller's
// work area, for one use: loaded on creation, "Mokt_Free" called (when present) and unloaded
// when the session ends.
class StorageSession {
public:
    StorageSession() : area_(kStorageAreaSize, 0) {
        // Only the first removable drive holding the library is used; if loading it fails, later
        // drives are not tried.
        for (const std::string& root : ReadyDrives(DRIVE_REMOVABLE)) {
            const std::string path = root + kStorageLibrary;
            if (!FileExists(path)) continue;
            ScopedQuietErrors quiet;
            LoadedLibrary loaded = LoadLibraryByPath(path);
            module_ = std::move(loaded.module);
            if (!module_) {
                DaemonLog().writeLogFmt("VexaUDiskAPI not loaded: %s (%lu)", path.c_str(), loaded.error);
                return;
            }
            // Exports that are missing stay null, and the methods below then report failure
            // (false).
            init_ = ProcAddress<device::MoktInitFn>(module_.get(), "Mokt_Init");
            select_ = ProcAddress<device::MoktSelectDeviceFn>(module_.get(), "Mokt_SelectDevice");
            exists_ = ProcAddress<device::MoktFileIsExistFn>(module_.get(), "Mokt_FileIsExist");
            read_ = ProcAddress<device::MoktReadFileFn>(module_.get(), "Mokt_ReadFile");
            free_ = ProcAddress<device::MoktFreeFn>(module_.get(), "Mokt_Free");
            return;
        }
    }
    // Runs before members are destroyed, so the library is still loaded when "Mokt_Free" is
    // called.
    ~StorageSession() {
        if (free_) free_(area_.data());
    }
    StorageSession(const StorageSession&) = delete;
    StorageSession& operator=(const StorageSession&) = delete;

    // "Mokt_Init" with no options answered 0; then the first device is selected.
    bool Open() {
        if (!init_ || init_("", area_.data()) != 0) return false;
        // The result of the selection is ignored; only "Mokt_Init" decides success.
        if (select_) select_(0, area_.data());
        return true;
    }
    bool HasFile(const char* name) {
        int flag = 0;
        if (!exists_) return false;
        // The call's return code is ignored; only the flag it sets decides the answer.
        exists_(name, &flag, area_.data());
        return flag != 0;
    }
    bool CopyFile(const char* name, const std::string& localPath) {
        if (!read_) return false;
        // The library takes an ANSI path.
        const std::string target = ToAnsi(localPath);
        return read_(name, target.c_str(), area_.data()) == 0;
    }

private:
    // Declared first: unloaded after everything else is done with it.
    UniqueModule module_;
    std::vector<unsigned char> area_;
    device::MoktInitFn init_ = nullptr;
    device::MoktSelectDeviceFn select_ = nullptr;
    device::MoktFileIsExistFn exists_ = nullptr;
    device::MoktReadFileFn read_ = nullptr;
    device::MoktFreeFn free_ = nullptr;
};

// Unreadable covers COM, MSXML, loading and root-element failures; NoMatch covers an unreadable
// child list or no matching <app>.
enum class AppInfoResult { Unreadable, NoMatch, Found };

// The "apppath" of the first <app> child of the root whose "cpbm" equals code ignoring case.
AppInfoResult FindAppPath(const std::string& file, const std::string& code, std::string& appPath) {
    // Reads the XML file synchronously with MSXML 6 and walks only the root's direct children.
    ScopedComInit com;
    if (!com.usable()) return AppInfoResult::Unreadable;
    UniqueCom<IXMLDOMDocument> document;
    if (FAILED(CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDomDocument,
                                document.put_void()))) {
        DaemonLog().writeDebugLog("APPINFO: MSXML 6 not available");
        return AppInfoResult::Unreadable;
    }
    // A synchronous load makes the loaded flag final when load returns.
    document->put_async(VARIANT_FALSE);
    UniqueVariant source;
    V_VT(source.get()) = VT_BSTR;
    V_BSTR(source.get()) = AllocBstrUtf8(file);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(document->load(*source, &loaded)) || loaded != VARIANT_TRUE) return AppInfoResult::Unreadable;
    UniqueCom<IXMLDOMElement> root;
    if (FAILED(document->get_documentElement(root.put())) || !root) return AppInfoResult::Unreadable;
    UniqueCom<IXMLDOMNodeList> children;
    long count = 0;
    // An unreadable child list counts as no match, not as an unreadable file.
    if (FAILED(root->get_childNodes(children.put())) || !children || FAILED(children->get_length(&count))) {
        return AppInfoResult::NoMatch;
    }
    const UniqueBstr cpbmName(AllocBstr(L"cpbm"));
    const UniqueBstr pathName(AllocBstr(L"apppath"));
    const std::wstring wantedCode = Widen(code);
    for (long i = 0; i < count; ++i) {
        UniqueCom<IXMLDOMNode> node;
        if (FAILED(children->get_item(i, node.put())) || !node) continue;
        DOMNodeType type = NODE_INVALID;
        if (FAILED(node->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
        UniqueBstr name;
        // The element name must be exactly "app"; only the cpbm value is compared ignoring case.
        if (FAILED(node->get_nodeName(name.put())) || BstrView(name.get()) != L"app") continue;
        UniqueCom<IXMLDOMElement> element;
        if (FAILED(node->QueryInterface(kIidXmlDomElement, element.put_void())) || !element) continue;
        UniqueVariant cpbm;
        if (FAILED(element->getAttribute(cpbmName.get(), cpbm.get())) || V_VT(&*cpbm) != VT_BSTR ||
            !EqualsNoCaseW(BstrView(V_BSTR(&*cpbm)), wantedCode)) {
            continue;
        }
        UniqueVariant path;
        // A match without a readable apppath is still Found, with an empty path, which leads to
        // the folder "X:\Zarmoly\Apps\".
        appPath.clear();
        if (SUCCEEDED(element->getAttribute(pathName.get(), path.get())) && V_VT(&*path) == VT_BSTR) {
            appPath = BstrToUtf8(V_BSTR(&*path));
        }
        return AppInfoResult::Found;
    }
    return AppInfoResult::NoMatch;
}

// The __stdcall progress callback handed to ZRMAppInitToLocal; its percentages are dropped.
void __stdcall IgnoreProgress(int) {}

}  // namespace

// ---- DeviceBuffer ----

DeviceBuffer::DeviceBuffer() : bytes_(kDeviceBufferSize, '\0'), pointer_(bytes_.data()) {}

// Delegates first, so the buffer is fully zeroed and sized before SetText.
DeviceBuffer::DeviceBuffer(const std::string& text) : DeviceBuffer() { SetText(text); }

void DeviceBuffer::SetText(const std::string& text) {
    std::fill(bytes_.begin(), bytes_.end(), '\0');
    const std::string ansi = ToAnsi(text);
    // At most size-1 bytes are copied, so the last byte stays zero. A 2000-byte ANSI text keeps
    // only its first 1023 bytes.
    std::memcpy(bytes_.data(), ansi.data(), std::min(ansi.size(), bytes_.size() - 1));
    pointer_ = bytes_.data();
}

std::string DeviceBuffer::Text() {
    // A library that filled the whole buffer left no terminating zero: the text ends before the
    // last byte rather than somewhere past the buffer.
    bytes_.back() = '\0';
    // Reads up to the first zero byte and converts from ANSI.
    return FromAnsi(std::string(bytes_.data()));
}

// ---- drives and mirror ----

std::string ZRMMirrorFolder(const std::string& product, const std::string& zone, const std::string& main) {
    // Returns the first ready fixed drive where the relative mirror path exists, or empty when
    // there is none.
    const std::string relative = ZRMMirrorRelative(product, zone, main);
    for (const std::string& root : ReadyDrives(DRIVE_FIXED)) {
        if (DirectoryExists(root + relative)) return root + relative;
    }
    return {};
}

// ---- TZRMExtInterface ----

namespace {
// While this is non-null, Instance returns it instead of the built-in object.
TZRMExtInterface* g_replacement = nullptr;
}  // namespace

TZRMExtInterface* TZRMExtInterface::ReplaceInstanceForTests(TZRMExtInterface* replacement) {
    // Returns the previous replacement so a test can put it back.
    return std::exchange(g_replacement, replacement);
}

TZRMExtInterface& TZRMExtInterface::Instance() {
    if (g_replacement) return *g_replacement;
    // Built on the first call that has no replacement. Its constructor runs Load, so that call may
    // search drives and start the launcher.
    static TZRMExtInterface instance(ZRMSearchPlaces{ProgramFolder(), SystemDriveRoot()});
    return instance;
}

TZRMExtInterface::TZRMExtInterface(ZRMSearchPlaces places) : places_(std::move(places)) {
    // With a trailing backslash, the relative constants can be joined directly.
    places_.programFolder = IncludeTrailingBackslash(places_.programFolder);
    places_.systemDriveRoot = IncludeTrailingBackslash(places_.systemDriveRoot);
    Load();
}

TZRMExtInterface::~TZRMExtInterface() {
    // Exports are cleared before the module is freed, so no pointer into an unloaded library
    // remains.
    exports_ = {};
    library_.reset();
}

template <typename Fn>
Fn TZRMExtInterface::Export(const char* name) const {
    return ProcAddress<Fn>(library_.get(), name);
}

void TZRMExtInterface::Load() {
    try {
        // Everything is reset first, so a failed reload keeps nothing from an earlier library.
        exports_ = {};
        libraryPath_.clear();
        library_.reset();
        const std::string path = FindZRMApiLibrary();
        if (path.empty() || !FileExists(path)) {
            DaemonLog().writeDebugLog("ZRMAppAPI: no device library");
            return;
        }
        LoadedLibrary loaded;
        {
            // Error reporting is kept quiet only around the load call itself.
            ScopedQuietErrors quiet;
            loaded = LoadLibraryByPath(path);
        }
        UniqueModule module = std::move(loaded.module);
        if (!module) {
            DaemonLog().writeLogFmt("ZRMAppAPI not loaded: %s (%lu)", path.c_str(), loaded.error);
            return;
        }
        library_ = std::move(module);
        // Any export may be null; each wrapper checks its own export.
        exports_.isInsert = Export<device::ZRMIsInsertFn>("ZRMIsInsert");
        exports_.localAppPath = Export<device::GetZRMLocalAppPathFn>("GetZRMLocalAppPath");
        exports_.appInitToLocal = Export<device::ZRMAppInitToLocalFn>("ZRMAppInitToLocal");
        exports_.version = Export<device::GetZRMVersionFn>("GetZRMVersion");
        exports_.taxpayer = Export<device::ZRMGetTaxpayerFn>("ZRMGetTaxpayer");
        exports_.userDataPath = Export<device::GetZRMUserDataPathFn>("GetZRMUserDataPath");
        // Set only after a successful load; DeviceAppUserDataPath uses it to locate APPINFO.XML.
        libraryPath_ = path;
        DaemonLog().writeDebugLog("ZRMAppAPI loaded: " + path);
    } catch (...) {
        exports_ = {};
        libraryPath_.clear();
        library_.reset();
    }
}

// While nothing is loaded, every wrapper call repeats the full search and may start the launcher
// again.
bool TZRMExtInterface::EnsureLoaded() {
    if (!library_) Load();
    return static_cast<bool>(library_);
}

int TZRMExtInterface::GetZRMIsInsert() {
    // A missing library or export reads as 0, meaning no device inserted, rather than -1.
    if (!EnsureLoaded() || !exports_.isInsert) return 0;
    return exports_.isInsert();
}

int TZRMExtInterface::GetZRMLocalAppPath(const std::string& appCode, DeviceBuffer& buffer) {
    if (!EnsureLoaded() || !exports_.localAppPath) return -1;
    const std::string code = ToAnsi(appCode);
    // The application code goes to the library in ANSI.
    return exports_.localAppPath(code.c_str(), buffer.ref());
}

int TZRMExtInterface::GetZRMAppInitToLocal(DeviceBuffer& buffer) {
    if (!EnsureLoaded() || !exports_.appInitToLocal) return -1;
    // The first argument is 0, as the device contract requires.
    return exports_.appInitToLocal(0, IgnoreProgress, buffer.ref());
}

int TZRMExtInterface::GetZRMVersion(DeviceBuffer& buffer) {
    if (!EnsureLoaded() || !exports_.version) return -1;
    return exports_.version(buffer.ref());
}

int TZRMExtInterface::GetZRMGetTaxpayer(DeviceBuffer& buffer) {
    if (!EnsureLoaded() || !exports_.taxpayer) return -1;
    return exports_.taxpayer(buffer.ref());
}

int TZRMExtInterface::GetZRMUserDataPath(const std::string& appCode, DeviceBuffer& buffer) {
    if (!EnsureLoaded() || !exports_.userDataPath) return -1;
    const std::string code = ToAnsi(appCode);
    return exports_.userDataPath(code.c_str(), buffer.ref());
}

// Answers from APPINFO.XML when it lies in the library's folder, and otherwise from the library's
// own export. On failure it writes a "ResultMsgStr" text into the buffer and returns -1; on
// success it writes "UserDataPath" and returns 0.
int TZRMExtInterface::DeviceAppUserDataPath(const std::string& appCode, DeviceBuffer& buffer) {
    try {
        // The loaded library is the one the search found; search again only without one.
        const std::string library = library_ ? libraryPath_ : FindZRMApiLibrary();
        // No library anywhere: the library's answer would be -1 as well, after one more search
        // (and one more start of the launcher).
        if (library.empty()) return -1;
        const std::string appInfo = ExtractFilePath(library) + "APPINFO.XML";
        if (!FileExists(appInfo)) return GetZRMUserDataPath(appCode, buffer);

        std::string appPath;
        const AppInfoResult found = FindAppPath(appInfo, appCode, appPath);
        if (found == AppInfoResult::Unreadable) {
            DaemonLog().writeDebugLog("APPINFO not readable: " + appInfo);
            buffer.SetText(SetKeyValue("", "ResultMsgStr", kMsgAppInfoUnreadable));
            return -1;
        }
        // Applications live on the device that carries the launcher. Without that drive there
        // is no application root, which counts as no application found.
        const std::string launcher = FindZRMLauncher();
        // Only a launcher path with a drive letter provides the drive; an empty result provides
        // none.
        const bool haveDrive = launcher.size() >= 2 && launcher[1] == ':';
        if (found == AppInfoResult::NoMatch || !haveDrive) {
            DaemonLog().writeDebugLog("APPINFO: no application " + appCode + " in " + appInfo);
            buffer.SetText(SetKeyValue("", "ResultMsgStr", kMsgAppPathNotFound));
            return -1;
        }
        // For example, launcher "E:\Zarmoly\ZRMLauncher.exe" with apppath "\App1" gives
        // "E:\Zarmoly\Apps\App1\". The apppath is joined without a separator added.
        const std::string folder = IncludeTrailingBackslash(launcher.substr(0, 2) + "\\Zarmoly\\Apps" + appPath);
        // A folder that cannot be created is only logged; the path is still returned with 0.
        if (!ForceDirectories(folder)) DaemonLog().writeDebugLog("user data folder not created: " + folder);
        buffer.SetText(SetKeyValue("", "UserDataPath", folder));
        return 0;
    } catch (...) {
        buffer.SetText(SetKeyValue("", "ResultMsgStr", kMsgAppPathNotFound));
        return -1;
    }
}

// Searches removable drives for the launcher first. It then looks at the first CD drive holding
// ResFAT.dll and uses its AUTORUN.INF open entry: quotes are stripped ("\"X:\a.exe\" -x" gives
// "X:\a.exe"), a drive-letter path is returned as it is, and any other path is joined to the drive
// root without its leading slashes ("\setup\run.exe" on "F:\" gives "F:\setup\run.exe").
std::string TZRMExtInterface::FindZRMLauncher() {
    try {
        for (const std::string& root : ReadyDrives(DRIVE_REMOVABLE)) {
            if (FileExists(root + kLauncher)) return root + kLauncher;
        }
        for (const std::string& root : ReadyDrives(DRIVE_CDROM)) {
            if (!FileExists(root + "ResFAT.dll")) continue;
            std::string open = IniReadString(root + "AUTORUN.INF", "AutoRun", "open");
            if (open.size() >= 2 && open.front() == '"') {
                const auto close = open.find('"', 1);
                open = open.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            }
            // An empty open entry ends the search; later CD drives are not tried.
            if (open.empty()) return {};
            if (open.size() >= 2 && open[1] == ':') return open;
            const std::size_t first = open.find_first_not_of("\\/");
            return root + (first == std::string::npos ? std::string() : open.substr(first));
        }
    } catch (...) {
    }
    return {};
}

std::string TZRMExtInterface::FindZRMApiLibrary() {
    const std::string found = FindInstalledZRMApiLibrary();
    if (!found.empty()) return found;
    try {
        // Nothing on this machine: the device's launcher unpacks it; a later call finds it.
        const std::string launcher = FindZRMLauncher();
        // The launcher is started only when the file exists; the result is empty either way.
        if (!launcher.empty() && FileExists(launcher)) StartHidden(launcher);
    } catch (...) {
    }
    return {};
}

std::string TZRMExtInterface::FindInstalledZRMApiLibrary() {
    try {
        const std::string installed = places_.systemDriveRoot + kInstalledLibrary;
        if (FileExists(installed)) return installed;

        const std::string beside = places_.programFolder + kDeviceFolder + kSafeguardLibrary;
        if (FileExists(beside)) return beside;

        std::string folder = places_.programFolder;
        // The loop stops at a drive root, or when ParentFolder runs out of parents.
        for (int level = 0; level <= kClimbLevels && !folder.empty(); ++level) {
            if (FileExists(folder + kDeviceFolder + kSafeguardLibrary)) return folder + kDeviceFolder + kSafeguardLibrary;
            if (FileExists(folder + kSafeguardLibrary)) return folder + kSafeguardLibrary;
            if (IsDriveRoot(folder)) break;
            folder = ParentFolder(folder);
        }

        const std::string mirror = FindZRMLocalMirror();
        if (!mirror.empty()) {
            if (FileExists(mirror + kDeviceFolder + kSafeguardLibrary)) return mirror + kDeviceFolder + kSafeguardLibrary;
            if (FileExists(mirror + kSafeguardLibrary)) return mirror + kSafeguardLibrary;
        }
    } catch (...) {
    }
    return {};
}

// Opens a new storage session for each call; the session is freed on return.
bool TZRMExtInterface::StorageHasUp4t5() {
    StorageSession storage;
    return storage.Open() && storage.HasFile(kUp4t5);
}

bool TZRMExtInterface::ReadOldCodes() {
    // Once a read succeeds, the codes are cached; failures are tried again on later calls.
    if (haveOldCodes_) return true;
    StorageSession storage;
    if (!storage.Open()) return false;
    // The copy stays beside the program.
    const std::string copy = places_.programFolder + kUp4t5;
    if (!storage.CopyFile(kUp4t5, copy) || !FileExists(copy)) {
        DaemonLog().writeDebugLog("Up4t5.ini not copied from the device storage");
        return false;
    }
    oldZoneCode_ = IniReadString(copy, "info", "OldZoneCode");
    oldMainAppCpbm_ = IniReadString(copy, "info", "OldMainAppCpbm");
    haveOldCodes_ = true;
    return true;
}

// Reads the product, zone and main-application codes from ZRMStatic.cfg on the first removable
// drive that has one, then tries mirror folders in a fixed order until one exists.
std::string TZRMExtInterface::FindZRMLocalMirror() {
    try {
        std::string config;
        for (const std::string& root : ReadyDrives(DRIVE_REMOVABLE)) {
            if (FileExists(root + kStaticConfig)) {
                config = root + kStaticConfig;
                break;
            }
        }
        if (config.empty()) return {};
        const std::string product = IniReadString(config, "ZRMInfo", "Cpbm");
        const std::string zone = IniReadString(config, "ZRMInfo", "ZoneCode");
        const std::string main = IniReadString(config, "ZRMInfo", "MainAppCpbm");

        std::string mirror = ZRMMirrorFolder(product, zone, main);
        // Opens a storage session on every mirror search; the fallbacks below need the Up4t5.ini
        // file in the device storage.
        const bool up4t5 = StorageHasUp4t5();
        const bool zone13 = StartsWith(zone, "13");
        // For zones starting with "13": first the old product code with the same zone, then with
        // zone "130013". Either one adds a fixed Apps subfolder.
        if (mirror.empty() && zone13 && up4t5) {
            mirror = ZRMMirrorFolder(device::kOldProductCode, zone, main);
            if (!mirror.empty()) mirror += "Apps\\DUDAVUZU1.2_ZUR\\";
        }
        if (mirror.empty() && zone13 && up4t5) {
            mirror = ZRMMirrorFolder(device::kOldProductCode, "130013", main);
            if (!mirror.empty()) mirror += "Apps\\DUDAVUZU1.2_ZUR\\";
        }
        if (mirror.empty() && up4t5) {
            // The result is ignored. After a failed read, the old codes are whatever a previous
            // successful read left, and empty when none has succeeded.
            ReadOldCodes();
            mirror = ZRMMirrorFolder(device::kOldProductCode, oldZoneCode_, oldMainAppCpbm_);
            if (!mirror.empty()) {
                // A zone starting with "44" but not "4403" gets "DIVAZUVEZE_DUV"; every other zone
                // gets "DIROVUDA3.0_RAZ".
                mirror += StartsWith(zone, "44") && !StartsWith(zone, "4403") ? "Apps\\DIVAZUVEZE_DUV\\"
                                                                               : "Apps\\DIROVUDA3.0_RAZ\\";
            }
        }
        if (mirror.empty()) mirror = ZRMMirrorFolder(product, zone, main);
        return mirror;
    } catch (...) {
        return {};
    }
}

// ---- helpers of the invoker ----

}  // namespace nelto
