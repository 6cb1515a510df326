#pragma once
// The worker's way into the withholding client. For each request the worker frame calls one of
// the eighteen public operations with the request object; the operation creates one invoker,
// runs one or two steps on it and gives back the result envelope {"messageCode", "data"}.
//
// Threading: the worker's one thread.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/win/library.h"
#include "worker/invoker/client_contract.h"
#include "worker/invoker/result_texts.h"

namespace nelto {

class CompanyListMerger;

// What the steps recorded.
struct TResponseInfo {
    std::string MessageCode;
    std::optional<Json> Data;
};

class TDKDJInvoker {
public:
    // Public operations: request in (steps may add keys to it), envelope out; true on success.
    // Each is written beside the steps it runs: login, start, path and the companies of the
    // installations in invoker.cpp, the other company operations in company_ops.cpp, the person
    // operations in person_ops.cpp, salary and declaration state in salary_ops.cpp.
    static bool loginREZA(Json& request, Json& result);
    static bool getDeclareStateInfo(Json& request, Json& result);
    static bool getPersonInfos(Json& request, Json& result);
    static bool checkPersonInfos(Json& request, Json& result);
    static bool savePersonInfos(Json& request, Json& result);
    static bool syncSalaryData(Json& request, Json& result);
    static bool startRezaSoft(Json& request, Json& result);
    static bool getKJSDSBGBInfos(Json& request, Json& result);
    static bool existCompany(Json& request, Json& result);
    static bool getCompanyInfos(Json& request, Json& result);
    static bool getAreaCode(Json& request, Json& result);
    static bool updatePersonInfos(Json& request, Json& result);
    static bool getREZAPath(Json& request, Json& result);
    static bool getAllCompanyInfos(Json& request, Json& result);
    static bool getLastMonthByFilledInSalary(Json& request, Json& result);
    static bool getREZAVer(Json& request, Json& result);
    static bool getSDXMInfos(Json& request, Json& result);
    static bool addGZXJInfos(Json& request, Json& result);

    explicit TDKDJInvoker(Json& request);
    ~TDKDJInvoker();
    TDKDJInvoker(const TDKDJInvoker&) = delete;
    TDKDJInvoker& operator=(const TDKDJInvoker&) = delete;

    // Recording (invoker.cpp): the last call wins.
    void SetResultMessage(const std::string& code, const std::string& text);
    // One of the worker's own codes with its text.
    void SetResult(const WorkerResult& result) { SetResultMessage(result.code, result.text); }
    void SetResultData(const std::string& code, const Json* data);
    // SetResultData with the data moved in, not copied (data is left as moved-from).
    void MoveResultData(const std::string& code, Json* data);
    // The envelope of what was recorded.
    Json Envelope() const;
    // The same, the recorded data moved into it: for the operation's end, when nothing reads the
    // record any more (a list of many employees is not copied once more).
    Json TakeEnvelope();

    // Shared routines (invoker.cpp; NotifyClientRefresh in salary_ops.cpp).
    std::string GetREZAVersion();
    static bool IsClientFolder(const std::string& folder);
    static std::string SystemDriveLetter();
    static void NotifyClientRefresh();

    // (invoker.cpp) Calls the named exports of the loaded interface library one after another as the body
    // asks: looks them all up first (10009903 without library, 10009904 for a missing one),
    // initialises COM around the calls, records the library's failure (10009905 when a call
    // raised or its output was not a JSON object). Returns false when the step must end.
    class Calls;
    bool InterfaceCall(const std::vector<const char*>& exports, const std::function<bool(TDKDJInvoker&, Calls&)>& body);
    // One call of the export with the request; on success "00000000" with the answer's "data".
    bool AnswerDataOf(const char* exportName);

    // How the interface library is loaded: LoadLibraryExW. A seam for tests only, which act as a
    // system whose loader refuses the LOAD_LIBRARY_SEARCH_* flags (Windows 7 without its loader
    // update); the program never changes it.
    using LibraryLoader = LibraryLoadFn;
    static LibraryLoader LoadLibraryExFn;

    // Steps: DoREZAInit and DoGetCompanyInfos in invoker.cpp, DoGetREZAPath in locate.cpp,
    // DoCheckUpdateEnvironment in update_env.cpp, login and start in login.cpp.
    bool DoREZAInit();
    bool DoGetCompanyInfos();
    bool DoGetREZAPath();
    bool DoCheckUpdateEnvironment();
    bool DoREZALogin();
    bool DoREZALoginBySQL();
    bool DoStartRezaSoft();

    // Company operations (company_ops.cpp).
    bool DoGetAllCompanyInfos();
    // Adds the companies of one installation to companies (first installation wins per
    // taxpayer). A folder that is no client installation, whose database does not open or whose
    // reading raises is logged and leaves companies as they were.
    void _GetCompanyInfos(const std::string& folder, CompanyListMerger& companies);
    bool DoExistCompany();
    // Whether the device's taxpayer file lists the request's company; TaxId becomes the request
    // value that matched. A failed device call, and a taxpayer file that is missing, unreadable or
    // without a list "taxpayers", record "10000207".
    bool IsExistCompany();
    // The device's "Version", empty when the device gives none.
    std::string GetDeviceVersion();
    bool DoGetAreaCode();
    bool DoGetREZAVersion();

    // Person operations (person_ops.cpp).
    bool DoGetPersonInfos();
    bool DoSavePersonInfos();
    bool DoCheckPersonInfos();
    bool DoUpdatePersonInfos();
    // Logs the request employees a split dropped (a key an earlier one already had).
    static void LogDroppedEmployees(const Json& dropped);
    // The client's employees of the request ("getPersonInfos"), handed on when the call succeeds.
    bool WithClientEmployees(void (*then)(TDKDJInvoker& self, Json& answer));
    // Replaces the company's snapshot with the answer's "data"."employeeList": a new file of its
    // own, written and flushed, then moved over the snapshot in one step. Request ids that may not
    // name a file leave every snapshot untouched. Never fails the operation.
    void SaveEmployeeSnapshot(const Json& answer);
    // Records the answer's employees that are new or changed since the snapshot, or the answer's
    // "data" when there is none; throws JsonShapeError when the snapshot is unreadable or no array.
    void CompareWithSnapshot(const Json& answer);

    // Salary sync and declaration state (salary_ops.cpp).
    bool DoSyncSalaryData();
    bool DoSyncSalaryData_New();
    bool DoGetDeclareStateInfo();
    bool DoGetKJSDSBGBInfos();
    bool DoGetSDXMInfos();
    bool DoAddGZXJInfos();
    bool DoGetLastMonthByFilledInSalary();

    // Login and start (login.cpp; TakeRequestFolderOrLocate in invoker.cpp).
    bool StartSilentUpdate();
    void RewriteDbcForDevice(bool logUserPath);
    static std::string MenuPathForCode(const std::string& code, const std::string& taxId, const std::string& folder);
    static std::string PayTaxMenuPath(const std::string& taxId, const std::string& folder);
    static std::string BuildStartToken();
    // ClientFolder names an existing client installation; otherwise "10009901" is recorded.
    bool IsUsableRequestFolder();
    // "10009908" when the client program is missing.
    bool HasClientProgram();
    // ClientFolder and TaxId from the request's "rezaPath" object; without a folder there, the
    // client is located.
    void TakeRequestFolderOrLocate();
    // A trailing backslash on a non-empty ClientFolder; logs it.
    void ShowClientFolder();
    std::string loginVersion_;  // the installed version, for the login's answer

    // Locating the client (locate.cpp): set ClientFolder, TaxId, DeviceMode and request keys.
    bool GetKvPortalPath();
    bool CheckKvPortalPath();
    bool GetLocalKvPath();
    bool GetKvportalPathByRegedit(std::string& folder);
    bool InitKvPortal();
    bool GetLocalAppPath(std::string& folder);
    void GetUserDataPath(std::string& folder);
    bool HasDeviceTypeSetting(const std::string& folder);
    bool FindInCompanyIni(const std::string& taxId);
    std::vector<std::string> CollectCompanyIniEntries(const std::string& section, const std::string& taxId);
    bool FindPathsInCompanyIni(const std::string& taxId, Json& result);
    // A folder from the registry or a company file that the worker can use: it ends in a
    // backslash, exists, is a client folder and holds the client program.
    static bool IsUsableClientFolder(const std::string& folder);
    // The maker's common files: "<system drive>:\Tarvesk\Common\RODUDCompany.ini", "QVCompany.ini".
    static std::string CompanyIniFile();
    static std::string QVCompanyIniFile();

    // Fields.
    std::string TaxId;
    bool DeviceMode = false;
    std::string UserConfig;  // the worker's own "UserConfig.ini"
    std::string ClientFolder;
    Json& Request;
    TResponseInfo Result;
    HMODULE InterfaceModule = nullptr;  // never unloaded before the process ends

private:
    // (invoker.cpp) Creates the invoker, runs the steps, fills the envelope also when a step raises.
    static bool Run(const char* operation, Json& request, Json& result,
                    const std::function<bool(TDKDJInvoker&)>& steps);
    // An operation of DoREZALogin and one step after it.
    static bool RunAfterLogin(const char* operation, Json& request, Json& result, bool (TDKDJInvoker::*step)());
    bool CheckClientInstallation();

public:
    // Loads "AppModules\RODUD\REZAInterface.dll" of ClientFolder once; 10009903 when it fails.
    bool LoadInterfaceLibrary();
};

// Output of one export call inside InterfaceCall.
class TDKDJInvoker::Calls {
public:
    // Calls the export with the object; answer is its output parsed. False when the export
    // returned false: its "messageCode"/"message" are recorded. Throws when the call raised or the
    // output was not a JSON object (InterfaceCall records 10009905).
    // recordFailure false: a false result records nothing (a call whose failure changes nothing).
    bool Call(const char* exportName, const Json& argument, Json& answer, bool recordFailure = true);

private:
    friend class TDKDJInvoker;
    TDKDJInvoker* owner_ = nullptr;
    std::vector<std::pair<const char*, ClientExportFn>> exports_;
};

}  // namespace nelto
