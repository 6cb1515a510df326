// Bringing the client into a usable state for one company: locate it, check it is complete and
// recent enough, point its database at the device's data when needed, log the company in through
// the interface library or check it in the client's database; and start the client at a menu.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/exchange.h"
#include "common/log_text.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/processes.h"
#include "common/win/unicode.h"
#include "worker/database/db_manager.h"
#include "worker/dbc/dbc_change.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/invoker/start_rules.h"
#include "worker/invoker/result_texts.h"
#include "worker/invoker/step_log.h"
#include "worker/device/zrm_ext.h"

namespace nelto {
namespace {

void Log(const std::string& line) { InvokerLog(line); }

// Both programs are started from the client's own folder.
constexpr char kUpdater[] = "Tarveskbgup.exe";
constexpr char kServiceProgram[] = "KvEvenue_SH.exe";

// Starts a program through the shell: verb "open", its parameters, working folder, window state.
bool ShellOpen(const std::string& program, const std::string& parameters, const std::string& folder, int show) {
    const std::wstring file = Widen(program), params = Widen(parameters), directory = Widen(folder);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = show;
    const BOOL ok = ShellExecuteExW(&info);
    // Following ShellExecute's convention, an hInstApp value above 32 means success, and lower
    // values are error codes.
    return ok && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
}

}  // namespace

// The trailing backslash lets later code append file names such as the client program directly.
void TDKDJInvoker::ShowClientFolder() {
    if (!ClientFolder.empty()) ClientFolder = IncludeTrailingBackslash(ClientFolder);
    Log("门户环境：" + Shown(ClientFolder));
}

bool TDKDJInvoker::HasClientProgram() {
    if (FileExists(ClientFolder + client::kClientProgram)) return true;
    SetResult(results::kClientBroken);
    return false;
}

bool TDKDJInvoker::IsUsableRequestFolder() {
    // Nothing is started, loaded or deleted in a folder that is not a client installation.
    if (ClientFolder.empty() || !DirectoryExists(ClientFolder) || !IsClientFolder(ClientFolder)) {
        SetResult(results::kClientMissing);
        return false;
    }
    return true;
}

// Locates the client and returns at once for code "99". It then checks the folder, the program,
// the version and the interface library, rewrites the database configuration in device mode, and
// makes the library calls in order: initREZARunEnvironment, possibly getCompanyInfos, then
// companyLogin.
bool TDKDJInvoker::DoREZALogin() {
    StepLog log("DoREZALogin");
    if (JsonFind(Request, "rezaPath")) {
        (void)CheckKvPortalPath();
    } else {
        (void)GetKvPortalPath();
    }
    ShowClientFolder();
    if (JsonText(Request, "code") == "99") return true;
    if (!IsUsableRequestFolder() || !HasClientProgram()) return false;
    const std::string installed = GetREZAVersion();
    const std::string required = JsonText(Request, "rezaVersion");
    // No required version means no check. A too-old client reports its version and whether the
    // environment check passed and the updater started.
    if (!required.empty() && !VersionAtLeast(installed, required)) {
        const bool check = DoCheckUpdateEnvironment();
        const bool started = StartSilentUpdate();
        SetResult(results::kTooOld);
        (*Result.Data)["REZAVerLower"] = true;
        (*Result.Data)["REZAVersion"] = installed;
        (*Result.Data)["CheckUpdateEnvironment"] = check;
        (*Result.Data)["UpdateReza"] = started;
        return false;
    }
    if (!FileExists(ClientFolder + client::kInterfaceLibrary)) {
        SetResult(results::kLibraryMissing);
        return false;
    }
    if (DeviceMode) RewriteDbcForDevice(true);
    if (!LoadInterfaceLibrary()) return false;
    // Kept in a member because the callback receives only the invoker; it is returned as
    // "rezaVersion" in the answer.
    loginVersion_ = installed;
    return InterfaceCall({"initREZARunEnvironment", "companyLogin", "getCompanyInfos"},
                         [](TDKDJInvoker& self, Calls& calls) {
                             Json answer;
                             if (!calls.Call("initREZARunEnvironment", self.Request, answer)) return false;
                             const std::string nsrsbh = JsonText(self.Request, "nsrsbh");
                             const std::string shxydm = JsonText(self.Request, "shxydm");
                             // In device mode the device may hold the company under "shxydm". When
                             // the client's company list contains it, that id replaces the tax id
                             // before the login.
                             if (self.DeviceMode && nsrsbh != shxydm) {
                                 Json companies;
                                 if (calls.Call("getCompanyInfos", self.Request, companies, false) &&
                                     CompanyListContains(companies.dump(), shxydm)) {
                                     self.TaxId = shxydm;
                                     self.Request["nsrsbh"] = shxydm;
                                 }
                             }
                             if (!calls.Call("companyLogin", self.Request, answer)) return false;
                             Json data = Json::object();
                             // The login answer's "data" object is passed on when present;
                             // otherwise an empty object carries only "rezaVersion".
                             if (const Json* given = JsonFind(answer, "data"); given && given->is_object()) data = *given;
                             data["rezaVersion"] = self.loginVersion_;
                             self.SetResultData(kSuccessCode, &data);
                             return true;
                         });
}

// Uses the client's database instead of the interface library, and takes the folder only from
// CheckKvPortalPath. A tax id found in the database replaces TaxId even when the message code
// reports failure.
bool TDKDJInvoker::DoREZALoginBySQL() {
    StepLog log("DoREZALoginBySQL");
    (void)CheckKvPortalPath();
    ShowClientFolder();
    if (JsonText(Request, "code") == "99") return true;
    if (!IsUsableRequestFolder() || !HasClientProgram()) return false;
    if (DeviceMode) RewriteDbcForDevice(false);
    // A database that does not open, also when its library faults, is "10009999".
    const std::optional<Json> answer = DatabaseAnswer(&CheckCompanyRegistered, Request, ClientFolder);
    if (!answer) {
        SetResult(results::kDatabase);
        return false;
    }
    const bool ok = JsonText(*answer, "messageCode") == kSuccessCode;
    const std::string registered = JsonText(*answer, "nsrsbh");
    if (!registered.empty()) {
        Log("读取数据库前税号：" + Shown(TaxId));
        TaxId = registered;
        Log("读取数据库后税号：" + Shown(TaxId));
    }
    SetResultMessage(JsonText(*answer, "messageCode"), JsonText(*answer, "message"));
    return ok;
}

// Code "99" starts the service program with no parameters. Any other code starts the client
// program with start parameters that open the menu for that code. Both run with a hidden window,
// and any exception ends as kStartFailed.
bool TDKDJInvoker::DoStartRezaSoft() {
    StepLog log("DoStartRezaSoft");
    ShowClientFolder();
    // Also for "99": the program started comes from a folder the request named.
    if (!IsUsableRequestFolder()) return false;
    try {
        std::string parameters;
        std::string program;
        const std::string code = JsonText(Request, "code");
        if (code != "99") {
            const std::string sdyf = JsonText(Request, "sdyf");
            // A ";" or a quote would add pairs of the page's own to what the client reads.
            if (!IsStartParameterValue(TaxId) || !IsStartParameterValue(sdyf)) {
                Log("启动参数无效：" + Shown(TaxId) + "," + Shown(sdyf));
                SetResult(results::kStartFailed);
                return false;
            }
            parameters = BuildStartParameters(MenuPathForCode(code, TaxId, ClientFolder), TaxId, sdyf, "A01", "93",
                                              BuildStartToken());
            program = ClientFolder + client::kClientProgram;
        } else {
            program = ClientFolder + kServiceProgram;
        }
        if (!FileExists(program)) {
            SetResult(results::kClientBroken);
            return false;
        }
        if (ShellOpen(program, parameters, ClientFolder, SW_HIDE)) {
            SetResultMessage(kSuccessCode, "");
            return true;
        }
        // Read straight after the failed launch, before another call can change the last error.
        Log("ShellExecuteEx:" + std::to_string(GetLastError()));
    } catch (const std::exception& e) {
        Log(std::string("DoStartRezaSoft:") + e.what());
    }
    SetResult(results::kStartFailed);
    return false;
}

bool TDKDJInvoker::StartSilentUpdate() {
    // An updater that is already running is left alone; nothing is deleted, and false is returned.
    if (IsProcessRunning(kUpdater)) return false;
    // The client's update folder and a temporary folder on the system drive are removed before the
    // updater starts.
    DeleteFolder(ClientFolder + "Update\\");
    DeleteFolder(SystemDriveLetter() + ":\\Tarvesk\\nbgljktemp\\");
    Log("启动静默升级");
    // The answer's "UpdateReza" tells whether the updater runs now: not when it did not start.
    if (ShellOpen(ClientFolder + kUpdater, "", ClientFolder, SW_SHOWNORMAL)) return true;
    Log("ShellExecuteEx:" + std::to_string(GetLastError()));
    return false;
}

// Points the client's database configuration at the "AppModules\RODUD\" folder under the device's
// user data path. Nothing changes when the device gives no path. The argument only decides whether
// that path is logged.
void TDKDJInvoker::RewriteDbcForDevice(bool logUserPath) {
    std::string user;
    GetUserDataPath(user);
    Log("KvPortalPath:" + ClientFolder);
    if (logUserPath) Log("UserPath:" + user);
    if (!user.empty()) {
        ChangeDBCFile(ClientFolder + client::kDatabaseConfig, IncludeTrailingBackslash(user) + "AppModules\\RODUD\\");
    }
}

std::string TDKDJInvoker::MenuPathForCode(const std::string& code, const std::string& taxId,
                                          const std::string& folder) {
    // Code "41" depends on the company's pay-tax setting; every other code comes from the fixed
    // table.
    return code == "41" ? PayTaxMenuPath(taxId, folder) : MenuPathTable(code);
}

std::string TDKDJInvoker::PayTaxMenuPath(const std::string& taxId, const std::string& folder) {
    const std::string config = folder + client::kClientUserConfig;
    std::string model = "SFXY";
    // "SFXY" is used both when the file is missing and when the company's section has no
    // PayTaxModel.
    if (FileExists(config)) model = IniReadString(config, taxId, "PayTaxModel", "SFXY");
    return PayTaxMenuPathFor(model);
}

// The local time, down to milliseconds, is turned into a count of seconds. The plain text made
// from it is converted to the ANSI code page before the token is built.
std::string TDKDJInvoker::BuildStartToken() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::int64_t seconds = StartTokenSeconds(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                                   now.wSecond, now.wMilliseconds);
    return StartTokenFromPlain(ToAnsi(StartTokenPlain(seconds)));
}

}  // namespace nelto
