/*
 * Implements the invoker's lifetime and result recording, the Run wrapper every public operation
 * goes through, and the calls into the client's interface library. Run builds one invoker over the
 * caller's request, runs its steps and moves the recorded code and data into the
 * {"messageCode","data"} envelope, also when a step throws. Steps record through SetResult,
 * SetResultData or SetResultMessage, and the last call wins. Library calls go through
 * InterfaceCall, which resolves the exports, keeps COM initialised and turns raised or malformed
 * calls into kCallFailed. Calls::Call sends JSON as a BSTR, runs the export under a
 * structured-exception guard and parses its output.
 */
#include "worker/invoker/invoker.h"

#include <objbase.h>

#include <stdexcept>

#include "common/daemon_log.h"
#include "common/format.h"
#include "common/log_text.h"
#include "common/win/bstr.h"
#include "common/win/client_folder.h"
#include "common/win/com.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "worker/cipher/file_cipher.h"
#include "worker/invoker/invoker_rules.h"
#include "worker/invoker/person_lists.h"
#include "worker/frame/seh_guard.h"
#include "worker/invoker/result_texts.h"
#include "worker/invoker/step_log.h"

namespace nelto {
namespace {

void Log(const std::string& line) { InvokerLog(line); }

// A call of the library that raised or answered with something that is not a JSON object.
struct CallFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Packs one export call so that CallGuarded, which takes a single void* context, can run it and
// hand back what the export returned.
struct ExportCall {
    ClientExportFn fn;
    BSTR request;
    BSTR* output;
    ClientBool returned;
};

// returned is written only when the export comes back normally; after a structured exception it
// keeps its initial 0.
void CallExport(void* context) {
    auto* call = static_cast<ExportCall*>(context);
    call->returned = call->fn(call->request, call->output);
}

}  // namespace

// ---- construction and recording ----

TDKDJInvoker::TDKDJInvoker(Json& request) : Request(request) {
    StepLog log("Create");
    UserConfig = ProgramFolder() + "UserConfig.ini";
    // CREATE_NEW creates an empty file and never truncates an existing one; UniqueFile closes the
    // handle at once.
    if (!FileExists(UserConfig)) {
        UniqueFile created(CreateFileW(Widen(UserConfig).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    // A request that is not an object becomes an empty one, so later steps can add keys to it.
    if (!Request.is_object()) Request = Json::object();
    // A caller's own "sdyf" is kept; otherwise the month before the current one is used.
    if (JsonText(Request, "sdyf").empty()) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        Request["sdyf"] = PreviousMonthText(now.wYear, now.wMonth);
    }
}

TDKDJInvoker::~TDKDJInvoker() = default;

void TDKDJInvoker::SetResultMessage(const std::string& code, const std::string& text) {
    // Without a device, the not-registered code is swapped for its device-less variant; every
    // other code and the text pass unchanged.
    const bool withoutDevice = code == results::kNotRegistered.code && !DeviceMode;
    Result.MessageCode = withoutDevice ? std::string(results::kNotRegisteredWithoutDevice.code) : code;
    Result.Data = Json{{"text", text}};
}

void TDKDJInvoker::SetResultData(const std::string& code, const Json* data) {
    // A null data records an empty object, through MoveResultData.
    Json copy = data ? *data : Json();
    MoveResultData(code, data ? &copy : nullptr);
}

void TDKDJInvoker::MoveResultData(const std::string& code, Json* data) {
    Result.MessageCode = code;
    Result.Data = data ? std::move(*data) : Json::object();
    // In device mode a request that named a folder gets the folder and company back.
    if (data && DeviceMode && JsonFind(Request, "rezaPath") && Result.Data->is_object()) {
        (*Result.Data)["rezaPath"] = Json{{"path", ClientFolder}, {"nsrsbh", TaxId}};
    }
}

namespace {

Json MakeEnvelope(const std::string& code, Json data) {
    Json envelope = Json::object();
    envelope["messageCode"] = code;
    envelope["data"] = std::move(data);
    return envelope;
}

}  // namespace

Json TDKDJInvoker::Envelope() const {
    // A copy: the record keeps its data. With nothing recorded, data is an empty object and
    // messageCode empty.
    return MakeEnvelope(Result.MessageCode, Result.Data ? *Result.Data : Json::object());
}

Json TDKDJInvoker::TakeEnvelope() {
    // The data is moved out and the record reset, so a second call gives an empty object.
    Json data = Result.Data ? std::move(*Result.Data) : Json::object();
    Result.Data.reset();
    return MakeEnvelope(Result.MessageCode, std::move(data));
}

// ---- public operations ----

bool TDKDJInvoker::Run(const char* operation, Json& request, Json& result,
                       const std::function<bool(TDKDJInvoker&)>& steps) {
    StepLog log(operation);
    // Reset first, so result is an object even when the constructor throws.
    result = Json::object();
    TDKDJInvoker invoker(request);
    try {
        const bool ok = steps(invoker);
        result = invoker.TakeEnvelope();
        return ok;
    } catch (...) {
        result = invoker.TakeEnvelope();
        throw;
    }
}

bool TDKDJInvoker::RunAfterLogin(const char* operation, Json& request, Json& result, bool (TDKDJInvoker::*step)()) {
    // The step runs only after a successful login; a failed login leaves its own result recorded.
    return Run(operation, request, result, [step](TDKDJInvoker& self) { return self.DoREZALogin() && (self.*step)(); });
}

bool TDKDJInvoker::loginREZA(Json& request, Json& result) {
    return Run("loginREZA", request, result, [](TDKDJInvoker& self) { return self.DoREZALogin(); });
}

bool TDKDJInvoker::startRezaSoft(Json& request, Json& result) {
    return Run("startRezaSoft", request, result,
               [](TDKDJInvoker& self) { return self.DoREZALoginBySQL() && self.DoStartRezaSoft(); });
}

bool TDKDJInvoker::getREZAPath(Json& request, Json& result) {
    return Run("getREZAPath", request, result, [](TDKDJInvoker& self) { return self.DoGetREZAPath(); });
}

bool TDKDJInvoker::getCompanyInfos(Json& request, Json& result) {
    return Run("getCompanyInfos", request, result,
               [](TDKDJInvoker& self) { return self.DoREZAInit() && self.DoGetCompanyInfos(); });
}

// ---- shared routines ----

std::string TDKDJInvoker::GetREZAVersion() {
    Log("LogEnter[TDKDJInvoker.GetREZAVersion]");
    std::string version;
    // The component list is stored encrypted; it is decrypted with kClientFileKey and the version
    // is taken from its version tag.
    const std::string file = ClientFolder + client::kComponentList;
    if (FileExists(file)) {
        std::string framed;
        std::string plain;
        if (!LoadFileToString(file, framed) || DecryptFramedText(framed, kClientFileKey, plain) != kCipherOk) {
            // A file that cannot be loaded or decrypted gives an empty version; a missing file
            // gives one too.
            return {};
        }
        version = FromAnsi(VersionTagOf(plain));
    }
    Log("LogLeave[TDKDJInvoker.GetREZAVersion]:" + version);
    return version;
}

bool TDKDJInvoker::IsClientFolder(const std::string& folder) {
    // The folder must end in a backslash, since the list's name is appended to it.
    const std::string marker = folder + client::kComponentList;
    Log("RODUDAppComs:" + marker);
    return FileExists(marker);
}

std::string TDKDJInvoker::SystemDriveLetter() { return SystemDriveRoot().substr(0, 1); }

void TDKDJInvoker::NotifyClientRefresh() {
    try {
        const HWND window = FindWindowW(client::kMainWindowClass, nullptr);
        // No client window means the client is not running and there is nothing to tell.
        if (!window) return;
        std::string text = ToAnsi(kRefreshMessageText);
        COPYDATASTRUCT data{};
        data.dwData = kRefreshMessageId;
        // cbData counts the terminating zero, so the receiver gets a NUL-terminated ANSI text.
        data.cbData = static_cast<DWORD>(text.size() + 1);  // with the terminating zero
        data.lpData = text.data();
        DWORD_PTR answer = 0;
        // Waits at most 60000 ms; the answer and any failure are ignored, and the catch below
        // keeps a refresh from failing the operation.
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 60000, &answer);
    } catch (...) {
    }
}

bool TDKDJInvoker::InterfaceCall(const std::vector<const char*>& exports,
                                 const std::function<bool(TDKDJInvoker&, Calls&)>& body) {
    if (!InterfaceModule) {
        SetResult(results::kLibraryNotLoaded);
        return false;
    }
    // COM stays initialised on this thread for the lookups and the whole body.
    const ScopedComInit com;
    Calls calls;
    calls.owner_ = this;
    // Every export is resolved before any is called, so a missing one ends the step before the
    // library runs.
    for (const char* name : exports) {
        const auto fn = ProcAddress<ClientExportFn>(InterfaceModule, name);
        if (!fn) {
            SetResult(results::kExportMissing);
            return false;
        }
        calls.exports_.emplace_back(name, fn);
    }
    // These three failures become kCallFailed; any other exception goes on to Run.
    try {
        return body(*this, calls);
    } catch (const CallFailed& failure) {
        Log(std::string("InterfaceCall:") + failure.what());
        SetResult(results::kCallFailed);
        return false;
    } catch (const JsonShapeError& failure) {
        // A list of the request or of an answer that is not one, an unreadable snapshot.
        Log(std::string("InterfaceCall:") + Shown(failure.what()));
        SetResult(results::kCallFailed);
        return false;
    } catch (const Json::exception& failure) {
        Log(std::string("InterfaceCall:") + Shown(failure.what()));
        SetResult(results::kCallFailed);
        return false;
    }
}

bool TDKDJInvoker::Calls::Call(const char* exportName, const Json& argument, Json& answer, bool recordFailure) {
    ClientExportFn fn = nullptr;
    for (const auto& [name, address] : exports_) {
        // Names are compared by text, not by pointer, since the caller may pass a different
        // literal; when a name is listed twice the last one wins.
        if (std::string_view(name) == exportName) fn = address;
    }
    // Calling an export not given to InterfaceCall is a logic error that InterfaceCall does not
    // catch.
    if (!fn) throw std::logic_error(std::string("export not looked up: ") + exportName);
    // A real BSTR: right whether the library reads argument 1 as a BSTR or as a plain string.
    const UniqueBstr request(AllocBstrUtf8(ToCompactJson(argument)));
    if (!request) throw CallFailed(std::string(exportName) + ": no memory for the request");
    // UniqueBstr frees the output on every path, including the throws below.
    UniqueBstr output;  // NULL before the call; the library stores a SysAllocString value
    ExportCall call{fn, request.get(), output.put(), 0};
    DWORD exceptionCode = 0;
    const bool completed = CallGuarded(&CallExport, &call, exceptionCode);
    std::optional<Json> parsed;
    if (output) parsed = ParseJsonObject(BstrToUtf8(output.get()));
    if (!completed) {
        // For example, an access violation gives "<export> raised C0000005".
        throw CallFailed(std::string(exportName) + " raised " + FormatText("%08lX", exceptionCode));
    }
    if (!parsed) throw CallFailed(std::string(exportName) + " answered no JSON object");
    answer = std::move(*parsed);
    if (!call.returned) {
        // The export returned false but gave a JSON object: answer still holds it for the caller,
        // and its "messageCode" and "message" are recorded unless recordFailure is false.
        if (recordFailure) owner_->SetResultMessage(JsonText(answer, "messageCode"), JsonText(answer, "message"));
        return false;
    }
    return true;
}

// ---- steps ----

bool TDKDJInvoker::CheckClientInstallation() {
    // Checked in order folder, client program, interface library; the first one missing decides
    // the code.
    if (!DirectoryExists(ClientFolder)) {
        SetResult(results::kClientMissing);
        return false;
    }
    if (!FileExists(ClientFolder + client::kClientProgram)) {
        SetResult(results::kClientBroken);
        return false;
    }
    if (!FileExists(ClientFolder + client::kInterfaceLibrary)) {
        SetResult(results::kLibraryMissing);
        return false;
    }
    return true;
}

TDKDJInvoker::LibraryLoader TDKDJInvoker::LoadLibraryExFn = &::LoadLibraryExW;

bool TDKDJInvoker::LoadInterfaceLibrary() {
    DWORD error = 0;
    if (!InterfaceModule) {
        LoadedLibrary loaded = LoadLibraryByPath(ClientFolder + client::kInterfaceLibrary, LoadLibraryExFn);
        // The loader refused the LOAD_LIBRARY_SEARCH_* flags with ERROR_INVALID_PARAMETER and the
        // load fell back to LOAD_WITH_ALTERED_SEARCH_PATH.
        if (loaded.alteredSearch) {
            Log("LoadLibrary:" + std::to_string(ERROR_INVALID_PARAMETER) + ",LOAD_WITH_ALTERED_SEARCH_PATH");
        }
        error = loaded.error;
        // Released so the module is never freed; the check above reuses it in later steps.
        InterfaceModule = loaded.module.release();  // kept until the process ends
    }
    if (!InterfaceModule) {
        Log("LoadLibrary:" + std::to_string(error));
        SetResult(results::kLibraryNotLoaded);
        return false;
    }
    return true;
}

void TDKDJInvoker::TakeRequestFolderOrLocate() {
    // TaxId is replaced only when the request has a "rezaPath" object, and otherwise keeps its
    // value.
    ClientFolder.clear();
    const Json* rezaPath = JsonFind(Request, "rezaPath");
    if (rezaPath && rezaPath->is_object()) {
        ClientFolder = JsonText(*rezaPath, "path");
        TaxId = JsonText(*rezaPath, "nsrsbh");
    }
    // The client is located only when the request gave no folder; a request folder that is
    // unusable is not replaced.
    if (ClientFolder.empty()) (void)GetKvPortalPath();
}

bool TDKDJInvoker::DoREZAInit() {
    StepLog log("DoREZAInit");
    // A folder from the web request: nothing but a folder on a local drive is looked at, and no
    // other installation is tried in its place. Without one, the client is located.
    TakeRequestFolderOrLocate();
    if (!IsLocalClientFolder(ClientFolder)) {
        // Control characters are escaped because the folder comes from the web request.
        Log("门户环境：" + EscapeControlCharacters(ClientFolder));
        SetResult(results::kClientMissing);
        return false;
    }
    ClientFolder = IncludeTrailingBackslash(ClientFolder);
    Log("门户环境：" + ClientFolder);
    if (!IsUsableRequestFolder() || !CheckClientInstallation()) return false;
    // In device mode the dbc is rewritten before the library is loaded and initialised.
    if (DeviceMode) RewriteDbcForDevice(true);
    if (!LoadInterfaceLibrary()) return false;
    return InterfaceCall({"initREZARunEnvironment"}, [](TDKDJInvoker& self, Calls& calls) {
        Json answer;
        if (!calls.Call("initREZARunEnvironment", self.Request, answer)) return false;
        // Only the answer's "data" is recorded; a missing "data" records an empty object.
        self.SetResultData(kSuccessCode, JsonFind(answer, "data"));
        return true;
    });
}

bool TDKDJInvoker::DoGetCompanyInfos() {
    StepLog log("DoGetCompanyInfos");
    return AnswerDataOf("getCompanyInfos");
}

bool TDKDJInvoker::AnswerDataOf(const char* exportName) {
    return InterfaceCall({exportName}, [exportName](TDKDJInvoker& self, Calls& calls) {
        Json answer;
        if (!calls.Call(exportName, self.Request, answer)) return false;
        self.SetResultData(kSuccessCode, JsonFind(answer, "data"));
        return true;
    });
}

}  // namespace nelto
