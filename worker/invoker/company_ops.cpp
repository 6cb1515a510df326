// Questions about the companies a client knows and about the client itself: the companies of
// every installation on the machine, whether the portable device holds a company, the client's
// region code and its version.
#include <windows.h>

#include <exception>
#include <string>

#include "common/format.h"
#include "common/log_text.h"
#include "common/win/client_folder.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "worker/invoker/client_contract.h"
#include "worker/invoker/company_rules.h"
#include "worker/database/db_manager.h"
#include "worker/invoker/invoker.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/device/key_value.h"
#include "worker/invoker/result_texts.h"
#include "worker/invoker/step_log.h"
#include "worker/device/zrm_ext.h"

namespace nelto {
namespace {

// Every log line of the company operations goes to the invoker's log, so they interleave with the
// other steps of the same operation.
void Log(const std::string& line) { InvokerLog(line); }


// Local time, not UTC: the previous-month text and the day checked against the device's validity
// periods both follow the machine's calendar.
SYSTEMTIME Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// Four-digit year, then zero-padded month and day, eight digits in all, so month 3 day 5 ends in
// "0305"; this is the form TaxpayerValidOn compares with.
std::string Today() {
    const SYSTEMTIME now = Now();
    return FormatText("%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
}

}  // namespace

// ---- public operations ----

bool TDKDJInvoker::existCompany(Json& request, Json& result) {
    // Each public operation is static: Run builds a fresh invoker over the caller's request, runs
    // the step and turns what the step recorded into the envelope in result.
    return Run("existCompany", request, result, [](TDKDJInvoker& self) { return self.DoExistCompany(); });
}

bool TDKDJInvoker::getAreaCode(Json& request, Json& result) {
    return Run("getAreaCode", request, result, [](TDKDJInvoker& self) { return self.DoGetAreaCode(); });
}

bool TDKDJInvoker::getAllCompanyInfos(Json& request, Json& result) {
    return Run("getAllCompanyInfos", request, result, [](TDKDJInvoker& self) { return self.DoGetAllCompanyInfos(); });
}

bool TDKDJInvoker::getREZAVer(Json& request, Json& result) {
    return Run("getREZAVer", request, result, [](TDKDJInvoker& self) { return self.DoGetREZAVersion(); });
}

// ---- steps ----

bool TDKDJInvoker::DoGetAllCompanyInfos() {
    StepLog log("DoGetAllCompanyInfos");
    CompanyListMerger companies;
    // The answer is recorded however the visit ends.
    struct Record {
        TDKDJInvoker& self;
        CompanyListMerger& companies;
        // The destructor records kSuccessCode with the companies gathered so far, whether the
        // visit returns or an exception leaves the method.
        ~Record() { self.SetResultData(kSuccessCode, &companies.Result()); }
    } record{*this, companies};
    // Each installation folder once, however many keys name it.
    VisitedFolders visited;
    // The company file names installation folders as values of keys in two sections; a key that
    // names no folder has an empty value.
    const std::string companyIni = CompanyIniFile();
    if (FileExists(companyIni)) {
        for (const char* section : {"KvPortalPath_GS", "KvPortalPath_DS"}) {
            for (const std::string& installation : IniSectionKeys(companyIni, section)) {
                const std::string folder = IniReadString(companyIni, section, installation);
                // Empty values and folders met before are skipped, so a folder named under a
                // thousand keys is read once.
                if (folder.empty() || !visited.FirstVisit(folder)) continue;
                // _GetCompanyInfos appends file names to the folder, so it needs the trailing
                // backslash.
                _GetCompanyInfos(IncludeTrailingBackslash(folder), companies);
            }
        }
    }
    std::string folder;
    // The registry's installation is visited last, so for the same taxpayer the company-file
    // installations win; it is skipped when the company file already named it.
    if (GetKvportalPathByRegedit(folder) && visited.FirstVisit(folder)) _GetCompanyInfos(folder, companies);
    // Always true: an installation that cannot be read is only logged.
    return true;
}

void TDKDJInvoker::_GetCompanyInfos(const std::string& folder, CompanyListMerger& companies) {
    Log("LogEnter[_GetCompanyInfos]:" + Shown(folder));
    struct Leave {
        ~Leave() { Log("LogLeave[_GetCompanyInfos]"); }
    } leave;
    if (!DirectoryExists(folder)) {
        Log("环境不存在");
        return;
    }
    if (!IsClientFolder(folder)) {
        Log("此环境不是个税环境");
        return;
    }
    // GetCompanyList also reads the folder from the request; the key is left in Request, holding
    // the last folder visited.
    Request["rezaPath"] = folder;
    // One installation that cannot be read must not hide the others.
    try {
        // An empty answer means the database did not open.
        const std::optional<Json> list = GetCompanyList(Request, folder);
        if (!list) {
            Log("数据库打开失败，跳过此环境:" + Shown(folder));
            return;
        }
        // An answer without "companyList" adds nothing, and Append ignores a value that is not an
        // array.
        if (const Json* found = JsonFind(*list, "companyList")) companies.Append(*found);
    } catch (const std::exception& e) {
        // Only std::exception is caught here; anything else leaves the visit, and the Record
        // destructor still records what was gathered.
        Log("读取企业列表异常，跳过此环境:" + Shown(folder) + ":" + Shown(e.what()));
    }
}

bool TDKDJInvoker::DoExistCompany() {
    StepLog log("DoExistCompany");
    const SYSTEMTIME now = Now();
    // Unlike the constructor, this replaces any "sdyf" the request gave with the month before the
    // current one.
    Request["sdyf"] = PreviousMonthText(now.wYear, now.wMonth);
    // Cleared so that only what InitKvPortal and GetLocalAppPath find now decides the folder.
    ClientFolder.clear();
    // Device mode only when the device answers exactly 1; it also changes what SetResultMessage
    // and MoveResultData record later.
    DeviceMode = TZRMExtInterface::Instance().GetZRMIsInsert() == 1;
    if (!DeviceMode) {
        SetResult(results::kDeviceRequired);
        return false;
    }
    std::string folder;
    // GetLocalAppPath is asked only when InitKvPortal succeeds; when InitKvPortal fails, the check
    // goes on with ClientFolder as InitKvPortal left it.
    if (InitKvPortal() && !GetLocalAppPath(folder)) {
        SetResult(results::kDeviceList);
        return false;
    }
    if (!ClientFolder.empty()) ClientFolder = IncludeTrailingBackslash(ClientFolder);
    Log("门户环境：" + Shown(ClientFolder));
    if (ClientFolder.empty() || !DirectoryExists(ClientFolder)) {
        SetResult(results::kClientMissing);
        return false;
    }
    // An empty "nltVersion" asks for no version; a device that tells none meets no requirement.
    if (!VersionAtLeast(GetDeviceVersion(), JsonText(Request, "nltVersion"))) {
        SetResult(results::kDeviceTooOld);
        return false;
    }
    // Cleared so that a kDeviceList recorded by IsExistCompany can be told apart from a code
    // recorded by an earlier step.
    Result.MessageCode.clear();
    const bool exist = IsExistCompany();
    // A device that could not give its taxpayers has not said the company is missing.
    if (Result.MessageCode == results::kDeviceList.code) return false;
    // Any other false from IsExistCompany is a plain no: success with "exist" false.
    const Json data = {{"exist", exist}};
    SetResultData(kSuccessCode, &data);
    return true;
}

bool TDKDJInvoker::IsExistCompany() {
    StepLog log("IsExistCompany");
    DeviceBuffer buffer;
    // Any non-zero answer means the device gave no taxpayers; the code is logged.
    const int result = TZRMExtInterface::Instance().GetZRMGetTaxpayer(buffer);
    if (result != 0) {
        Log("ZRMGetTaxpayer:" + std::to_string(result));
        SetResult(results::kDeviceList);
        return false;
    }
    // The device answers with key/value text whose "taxpayerfile" names a file holding a JSON
    // object.
    const std::string file = GetKeyValue(buffer.Text(), "taxpayerfile");
    const std::optional<Json> taxpayers = ParseJsonObject(ReadTextFile(file));
    // A file that is missing, unreadable or holds no list tells nothing about the company: the
    // device could not be read, as when the call itself fails.
    const Json* list = taxpayers ? JsonFind(*taxpayers, "taxpayers") : nullptr;
    if (!list || !list->is_array()) {
        Log("taxpayerfile:" + Shown(file));
        SetResult(results::kDeviceList);
        return false;
    }
    // The credit code is tried before the taxpayer id, and the request's own text is returned, not
    // the file's.
    const std::string matched =
        MatchDeviceTaxpayer(*taxpayers, JsonText(Request, "shxydm"), JsonText(Request, "nsrsbh"), Today());
    if (matched.empty()) return false;
    // In device mode, with a "rezaPath" in the request, MoveResultData copies TaxId into the
    // answer.
    TaxId = matched;
    return true;
}

std::string TDKDJInvoker::GetDeviceVersion() {
    DeviceBuffer buffer;
    // A failed call gives an empty version, which meets no required version.
    if (TZRMExtInterface::Instance().GetZRMVersion(buffer) != 0) return {};
    return GetKeyValue(buffer.Text(), "Version");
}

bool TDKDJInvoker::DoGetAreaCode() {
    StepLog log("DoGetAreaCode");
    // ClientFolder comes from the request's "rezaPath"."path", or is located when that is empty.
    TakeRequestFolderOrLocate();
    // Only a folder on a local drive is looked at.
    if (ClientFolder.empty() || !IsLocalClientFolder(ClientFolder)) {
        Log("门户环境：" + Shown(ClientFolder));
        SetResult(results::kClientMissing);
        return false;
    }
    // The static configuration's name is appended to the folder below, so it must end in a
    // backslash.
    ClientFolder = IncludeTrailingBackslash(ClientFolder);
    Log("门户环境：" + Shown(ClientFolder));
    if (!DirectoryExists(ClientFolder)) {
        SetResult(results::kClientMissing);
        return false;
    }
    const std::string staticConfig = ClientFolder + client::kStaticConfig;
    if (!FileExists(staticConfig)) {
        SetResult(results::kClientBroken);
        return false;
    }
    const Json data = {{"areaCode", IniReadString(staticConfig, "StaticInfo", "areaCode")}};
    SetResultData(kSuccessCode, &data);
    return true;
}

bool TDKDJInvoker::DoGetREZAVersion() {
    StepLog log("DoGetREZAVersion");
    (void)CheckKvPortalPath();
    if (!ClientFolder.empty()) ClientFolder = IncludeTrailingBackslash(ClientFolder);
    Log("门户环境：" + Shown(ClientFolder));
    if (ClientFolder.empty() || !DirectoryExists(ClientFolder)) {
        SetResult(results::kClientMissing);
        return false;
    }
    // An empty version (component list missing or not decryptable) is still answered with success.
    const Json data = {{"rezaVersion", GetREZAVersion()}};
    SetResultData(kSuccessCode, &data);
    return true;
}

}  // namespace nelto
