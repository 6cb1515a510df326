// Locating the withholding client: the registry, the maker's two company files and the portable
// device's local copy decide which client folder and taxpayer a request works with.
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/log_text.h"
#include "common/win/client_folder.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/device/key_value.h"
#include "worker/dbc/named_lock.h"
#include "worker/invoker/result_texts.h"
#include "worker/invoker/step_log.h"
#include "worker/device/zrm_ext.h"

namespace nelto {
namespace {

void Log(const std::string& line) { InvokerLog(line); }
// Enter and Leave bracket each locating step in the log; Leave's tail usually carries the folder
// that was found.
void Enter(const char* step) { Log(std::string("LogEnter[TDKDJInvoker.") + step + "]"); }
void Leave(const char* step, const std::string& tail = {}) {
    Log(std::string("LogLeave[TDKDJInvoker.") + step + "]" + tail);
}

// The preparation of the device's copy runs one worker at a time for each settings file that
// keeps its flag (one per worker folder).
constexpr DWORD kDeviceInitWaitMs = 120000;

// Each key in these sections names an installation and has the installation's folder as its value.
// The section named after that installation holds one record per tax id.
constexpr char kSectionGS[] = "KvPortalPath_GS";
constexpr char kSectionDS[] = "KvPortalPath_DS";

// The shared Common folder on the system drive, reached through the drive letter SystemDriveLetter
// returns.
std::string CommonFile(const char* name) {
    return TDKDJInvoker::SystemDriveLetter() + ":\\Tarvesk\\Common\\" + name;
}

}  // namespace

std::string TDKDJInvoker::CompanyIniFile() { return CommonFile("RODUDCompany.ini"); }
std::string TDKDJInvoker::QVCompanyIniFile() { return CommonFile("QVCompany.ini"); }

// The trailing backslash is required because the program's file name is appended directly. Callers
// pass folders that have already been through IncludeTrailingBackslash.
bool TDKDJInvoker::IsUsableClientFolder(const std::string& folder) {
    return !folder.empty() && folder.back() == '\\' && DirectoryExists(folder) && IsClientFolder(folder) &&
           FileExists(folder + client::kClientProgram);
}

// Clears the folder, takes the tax id from the request, and chooses a source. With "localReza" it
// uses the company files and the registry. Otherwise, when a device is inserted, the device's
// prepared copy is used. Without "neltoMember", a failed preparation falls back to the local
// lookup; with it, no device means kDeviceRequired and false.
bool TDKDJInvoker::GetKvPortalPath() {
    Enter("GetKvPortalPath");
    ClientFolder.clear();
    TaxId = JsonText(Request, "nsrsbh");
    bool found = false;
    if (JsonBool(Request, "localReza")) {
        found = GetLocalKvPath();
    } else {
        // Recorded for later steps: the login rewrites the database configuration only in device
        // mode.
        DeviceMode = TZRMExtInterface::Instance().GetZRMIsInsert() == 1;
        std::string folder;
        if (!JsonBool(Request, "neltoMember")) {
            if (DeviceMode) {
                found = InitKvPortal() ? GetLocalAppPath(folder) : GetLocalKvPath();
            } else {
                found = GetLocalKvPath();
            }
        } else if (DeviceMode) {
            found = InitKvPortal() && GetLocalAppPath(folder);
        } else {
            SetResult(results::kDeviceRequired);
        }
    }
    // FindInCompanyIni may replace TaxId with "shxydm", so the id actually used is written back
    // into the request.
    Request["nsrsbh"] = TaxId;
    Leave("GetKvPortalPath");
    return found;
}

// Always returns true. A caller learns of failure through an empty ClientFolder, which
// IsUsableRequestFolder then reports. A tax id inside "rezaPath" overrides the request's, and is
// copied into the request.
bool TDKDJInvoker::CheckKvPortalPath() {
    Enter("CheckKvPortalPath");
    const Json* rezaPath = JsonFind(Request, "rezaPath");
    if (rezaPath && rezaPath->is_object()) {
        ClientFolder = JsonText(*rezaPath, "path");
        TaxId = JsonText(*rezaPath, "nsrsbh");
    }
    if (!TaxId.empty()) {
        Request["nsrsbh"] = TaxId;
    } else {
        TaxId = JsonText(Request, "nsrsbh");
    }
    if (!ClientFolder.empty()) {
        // The folder comes from the web request: nothing is looked at outside a local drive, and
        // the caller reports the missing client.
        if (!IsLocalClientFolder(ClientFolder)) {
            Log("门户环境：" + Shown(ClientFolder));
            ClientFolder.clear();
        } else {
            ClientFolder = IncludeTrailingBackslash(ClientFolder);
            // The result of preparing the device's copy is not checked here; only DeviceMode
            // matters to the later login steps.
            DeviceMode = HasDeviceTypeSetting(ClientFolder);
            if (DeviceMode) (void)InitKvPortal();
        }
    }
    Leave("CheckKvPortalPath", ":" + ClientFolder);
    return true;
}

// Tries "shxydm", then "nsrsbh", in the company files, and only then the registry. DeviceMode is
// cleared because each of these sources is a local installation.
bool TDKDJInvoker::GetLocalKvPath() {
    Enter("GetLocalKvPath");
    DeviceMode = false;
    ClientFolder.clear();
    bool found = false;
    const std::string shxydm = JsonText(Request, "shxydm");
    const std::string nsrsbh = JsonText(Request, "nsrsbh");
    if (!shxydm.empty()) found = FindInCompanyIni(shxydm);
    if (!found && !nsrsbh.empty()) found = FindInCompanyIni(nsrsbh);
    if (!found) {
        Log("读取注册表获取到的门户路径");
        std::string folder;
        found = GetKvportalPathByRegedit(folder);
        Log("读取注册表获取到的门户路径:" + ClientFolder);
    }
    Leave("GetLocalKvPath", "：" + ClientFolder);
    return found;
}

// Looks in RODUDCompany first, taking the newest of all matching GS and DS entries. GS entries
// come first, so on equal "TIME" a GS entry wins. Only when that finds nothing does it fall back
// to QVCompany's NsrsbhRunPath. On success TaxId becomes the id that matched.
bool TDKDJInvoker::FindInCompanyIni(const std::string& taxId) {
    Enter("FindInCompanyIni");
    Log("税号:" + Shown(taxId));
    bool found = false;
    const std::string companyIni = CompanyIniFile();
    if (FileExists(companyIni)) {
        std::vector<std::string> entries = CollectCompanyIniEntries(kSectionGS, taxId);
        for (std::string& entry : CollectCompanyIniEntries(kSectionDS, taxId)) entries.push_back(std::move(entry));
        if (!entries.empty()) {
            TaxId = taxId;
            // NewestEntry cannot return npos here because entries is not empty.
            ClientFolder = GetKeyValue(entries[NewestEntry(entries)], "PATH");
            found = true;
        }
        Log("读取RODUDCompany获取到的门户路径:" + ClientFolder);
    }
    if (!found) {
        Log("读取QVCompany下节点[NsrsbhRunPath]获取到的门户路径");
        const std::string qvIni = QVCompanyIniFile();
        if (FileExists(qvIni)) {
            std::string folder = IniReadString(qvIni, "NsrsbhRunPath", taxId);
            if (!folder.empty()) {
                folder = IncludeTrailingBackslash(folder);
                // Unlike the RODUDCompany entries, this path is not required to contain the client
                // program.
                if (DirectoryExists(folder) && IsClientFolder(folder)) {
                    TaxId = taxId;
                    ClientFolder = folder;
                    found = true;
                }
            }
            Log("读取QVCompany下节点[NsrsbhRunPath]获取到的门户路径:" + ClientFolder);
        }
    }
    Leave("FindInCompanyIni");
    return found;
}

// Walks every installation listed in the section. It skips those whose folder is empty or not
// usable, then compares the keys of the installation's own section with the tax id, ignoring case.
// Each match adds one entry, so keys that differ only in case add several.
std::vector<std::string> TDKDJInvoker::CollectCompanyIniEntries(const std::string& section, const std::string& taxId) {
    Enter("CollectCompanyIniEntries");
    std::vector<std::string> entries;
    const std::string companyIni = CompanyIniFile();
    for (const std::string& installation : IniSectionKeys(companyIni, section)) {
        const std::string value = IniReadString(companyIni, section, installation);
        if (value.empty()) continue;
        const std::string folder = IncludeTrailingBackslash(value);
        if (!IsUsableClientFolder(folder)) continue;
        for (const std::string& id : IniSectionKeys(companyIni, installation)) {
            if (!EqualsNoCase(id, taxId)) continue;
            entries.push_back(CompanyIniEntry(section, folder, IniReadString(companyIni, installation, id)));
        }
    }
    Leave("CollectCompanyIniEntries");
    return entries;
}

bool TDKDJInvoker::GetKvportalPathByRegedit(std::string& folder) {
    Enter("GetKvportalPathByRegedit");
    folder.clear();
    bool found = false;
    std::string value;
    bool opened = false;
    // The first place that reads successfully ends the search, even when its value is empty. Later
    // places are then not tried.
    for (const RegistryPlace& place : RegistryPlacesFor(JsonText(Request, "locationCode"))) {
        opened = RegistryReadString(HKEY_CURRENT_USER, place.key, place.value, value);
        if (!opened) continue;
        if (value.empty() && *place.fallbackValue) (void)RegistryReadString(HKEY_CURRENT_USER, place.key, place.fallbackValue, value);
        break;
    }
    // ClientFolder is set only when the folder passes IsUsableClientFolder; otherwise it keeps
    // whatever value it had.
    if (opened && !value.empty()) {
        const std::string candidate = IncludeTrailingBackslash(value);
        if (IsUsableClientFolder(candidate)) {
            folder = candidate;
            ClientFolder = candidate;
            found = true;
        }
    }
    Leave("GetKvportalPathByRegedit", ":" + ClientFolder);
    return found;
}

// Returns true only when the lock was taken, the flag was written and the device reported 0. The
// flag is cleared even when writing it or preparing the copy failed.
bool TDKDJInvoker::InitKvPortal() {
    Enter("InitKvPortal");
    bool result = false;
    // One worker of this folder at a time prepares the device's copy; the others wait for it.
    // The flag alone let a worker that found it set clear it, and a third start a second
    // preparation beside the first. A holder that ended without releasing leaves the mutex
    // abandoned, which counts as free; a flag it left set is stale then.
    NamedMutexLock lock(PathMutexName("InitNLT", UserConfig), kDeviceInitWaitMs);
    if (!lock.held()) {
        Log("InitNLT:busy");
    } else {
        if (IniReadBool(UserConfig, "system", "InitNLT", false)) Log("InitNLT:left set by an ended worker");
        if (!IniWriteBool(UserConfig, "system", "InitNLT", true)) {
            Log("InitNLT:" + UserConfig);
        } else {
            // The device is told which software to prepare through a key-value text holding one
            // "SoftName" pair.
            DeviceBuffer buffer(SetKeyValue("", "SoftName", "zareza30"));
            result = TZRMExtInterface::Instance().GetZRMAppInitToLocal(buffer) == 0;
        }
        if (!IniWriteBool(UserConfig, "system", "InitNLT", false)) Log("InitNLT:" + UserConfig);
    }
    Leave("InitKvPortal");
    return result;
}

// Success depends only on the device returning 0, not on "AppPath" being present. This is why
// DoGetREZAPath also checks for an empty folder.
bool TDKDJInvoker::GetLocalAppPath(std::string& folder) {
    Enter("GetLocalAppPath");
    bool found = false;
    DeviceBuffer buffer;
    if (TZRMExtInterface::Instance().GetZRMLocalAppPath(DeviceAppCode(JsonText(Request, "locationCode")), buffer) == 0) {
        folder = GetKeyValue(buffer.Text(), "AppPath");
        ClientFolder = folder;
        found = true;
    }
    Leave("GetLocalAppPath");
    return found;
}

// Leaves the folder empty when the device call fails, and RewriteDbcForDevice then changes
// nothing.
void TDKDJInvoker::GetUserDataPath(std::string& folder) {
    folder.clear();
    DeviceBuffer buffer;
    if (TZRMExtInterface::Instance().DeviceAppUserDataPath(DeviceAppCode(JsonText(Request, "locationCode")), buffer) ==
        0) {
        folder = GetKeyValue(buffer.Text(), "UserDataPath");
    }
}

// A static configuration file decides by whether its EXECDEVICETYPE is non-empty. Without that
// file, the decision is whether a device is inserted now.
bool TDKDJInvoker::HasDeviceTypeSetting(const std::string& folder) {
    const std::string file = folder + client::kStaticConfig;
    Log("KvStaticPath:" + file);
    if (FileExists(file)) return !IniReadString(file, "StaticInfo", "EXECDEVICETYPE").empty();
    return TZRMExtInterface::Instance().GetZRMIsInsert() == 1;
}

// Reports the newest installation entry under "localPath" with "mark" 1. A record in NLT_DS or
// NLT_GS whose "TIME" is greater sets "mark" 2. With entries at "B" and a DS record at "C", "mark"
// ends as 2. With no entries, any non-empty record time gives 2. ClientFolder is not changed.
bool TDKDJInvoker::FindPathsInCompanyIni(const std::string& taxId, Json& result) {
    const std::string companyIni = CompanyIniFile();
    if (!FileExists(companyIni)) return false;
    bool found = false;
    std::vector<std::string> entries = CollectCompanyIniEntries(kSectionGS, taxId);
    for (std::string& entry : CollectCompanyIniEntries(kSectionDS, taxId)) entries.push_back(std::move(entry));
    std::string time;
    if (!entries.empty()) {
        const std::string& newest = entries[NewestEntry(entries)];
        TaxId = taxId;
        found = true;
        time = GetKeyValue(newest, "TIME");
        result["mark"] = 1;
        result["localPath"] = Json{{"path", GetKeyValue(newest, "PATH")}, {"nsrsbh", taxId}};
    }
    for (const char* section : {"NLT_DS", "NLT_GS"}) {
        const std::string record = IniReadString(companyIni, section, taxId);
        if (record.empty()) continue;
        found = true;
        std::string deviceTime = GetKeyValue(record, "TIME");
        if (deviceTime > time) {
            time = std::move(deviceTime);
            result["mark"] = 2;
        }
    }
    return found;
}

// Gathers every source into one answer: "nltPath" from the device, "regeditPath" and the
// company-file marks, with "mark" 0 when nothing is found. The answer always carries the success
// code. The return value reflects only the company-file lookup.
bool TDKDJInvoker::DoGetREZAPath() {
    Enter("DoGetREZAPath");
    Json result = {{"mark", 0}};
    bool found = false;
    std::string folder;
    if (TZRMExtInterface::Instance().GetZRMIsInsert() == 1 && InitKvPortal() && GetLocalAppPath(folder) &&
        !folder.empty()) {
        result["nltPath"] = Json{{"path", folder}};
    }
    // This call clears the shared folder variable first, so the device's path is not reused. It
    // also sets ClientFolder on success.
    if (GetKvportalPathByRegedit(folder)) result["regeditPath"] = Json{{"path", folder}};
    const std::string shxydm = JsonText(Request, "shxydm");
    const std::string nsrsbh = JsonText(Request, "nsrsbh");
    if (!shxydm.empty()) found = FindPathsInCompanyIni(shxydm, result);
    if (!found && !nsrsbh.empty()) found = FindPathsInCompanyIni(nsrsbh, result);
    SetResultData(kSuccessCode, &result);
    Leave("DoGetREZAPath", "：" + ClientFolder);
    return found;
}

}  // namespace nelto
