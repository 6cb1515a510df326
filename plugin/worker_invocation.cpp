#include "plugin/worker_invocation.h"

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/aes.h"
#include "common/daemon_log.h"
#include "common/exchange.h"
#include "common/json_util.h"
#include "common/log_text.h"
#include "common/win/client_folder.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "plugin/framework.h"
#include "plugin/result_texts.h"
#include "worker/invoker/client_contract.h"

namespace nelto {
namespace {

constexpr DWORD kDefaultTimeout = 300000;

// Dispatches the thread's pending messages. A WM_QUIT belongs to the host's own message loop, not
// to this wait: its exit code is kept in quitCode and posted again once the wait is over.
void ProcessMessages(std::optional<WPARAM>& quitCode) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitCode = msg.wParam;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

CriticalSection& ServiceLock() {
    static CriticalSection lock;
    return lock;
}

std::string ServicePath() { return GetServicePath(PluginModule()); }

std::string MissingComponentResult() {
    Json result = Json::object();
    result["messageCode"] = texts::kMissingComponentCode;
    result["message"] = texts::kMissingComponentMessage;
    result["data"] = Json{{"text", texts::kMissingComponentText}};
    return ToCompactJson(result);
}

std::string ClientStartArgument(const std::string& servicePath) {
    const std::string plain = "plugindll=" + servicePath + "Httpd.WRPA.dll" +
                              ";businessHandler=NeltoHttpPost;exceptHandler=UpgradeProcess;servicepath=" +
                              servicePath + ";";
    return "data=" + EncryptStringToHex(ToAnsi(plain), kClientStartKey, true, kAes128);
}

namespace {
std::atomic<DWORD> waitBoundMs{kWaitBoundMs};
}  // namespace

DWORD WaitBound() { return waitBoundMs.load(); }

void SetWaitBound(DWORD ms) { waitBoundMs = ms; }

DWORD WaitLimit(const Json& params) {
    const DWORD bound = WaitBound();
    if (JsonText(params, "timeOut").empty()) return kDefaultTimeout < bound ? kDefaultTimeout : bound;
    constexpr std::int64_t kNoNumber = INT64_MIN;
    const std::int64_t asked = JsonInt(params, "timeOut", kNoNumber);
    if (asked == kNoNumber) {
        // Digits beyond 64 bits ask for more than the bound; any other text for no wait, as ever.
        std::string text = JsonText(params, "timeOut");
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.erase(0, 1);
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return digits ? bound : 0;
    }
    return asked < 0 || asked > static_cast<std::int64_t>(bound) ? bound : static_cast<DWORD>(asked);
}

bool ShellExecuteAndWait(const std::string& file, const std::string& parameters, const std::string& folder,
                         UniqueHandle& process, DWORD& exitCode, DWORD timeout, int showCommand, int waitMode,
                         DWORD totalLimit) {
    const std::wstring wideFile = Widen(file);
    const std::wstring wideParameters = Widen(parameters);
    const std::wstring wideFolder = Widen(folder.empty() ? ExtractFilePath(file) : folder);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
    info.lpFile = wideFile.c_str();
    info.lpParameters = wideParameters.c_str();
    info.lpDirectory = wideFolder.c_str();
    info.nShow = showCommand;
    if (!ShellExecuteExW(&info)) {
        exitCode = GetLastError();
        return false;
    }
    exitCode = STILL_ACTIVE;
    if (!info.hProcess) return true;
    process.reset(info.hProcess);
    const HANDLE handle = process.get();
    std::optional<WPARAM> quitCode;
    if (waitMode == 1) {
        // Each wait may last the whole timeout again: input for this thread restarts it, but all
        // of them together end at totalLimit.
        const ULONGLONG started = GetTickCount64();
        auto left = [&]() -> DWORD {
            if (totalLimit == INFINITE) return INFINITE;
            const ULONGLONG elapsed = GetTickCount64() - started;
            return elapsed >= totalLimit ? 0 : static_cast<DWORD>(totalLimit - elapsed);
        };
        DWORD waited;
        do {
            ProcessMessages(quitCode);
            const DWORD remaining = left();
            waited = MsgWaitForMultipleObjects(1, &handle, FALSE, timeout < remaining ? timeout : remaining,
                                               QS_ALLINPUT);
        } while (waited == WAIT_OBJECT_0 + 1 && left() > 0);
        ProcessMessages(quitCode);
    } else if (waitMode == 2) {
        do ProcessMessages(quitCode);
        while (WaitForInputIdle(handle, 50) == WAIT_TIMEOUT);
    }
    if (quitCode) PostQuitMessage(static_cast<int>(*quitCode));
    DaemonLog().writeDebugLog("ResultCode1: " + std::to_string(exitCode));
    if (!GetExitCodeProcess(handle, &exitCode)) exitCode = static_cast<DWORD>(-1);
    return true;
}

namespace {
std::atomic<DWORD> pauseAfterRunMs{kPauseAfterRunMs};
}  // namespace

void SetPauseAfterRun(DWORD ms) { pauseAfterRunMs = ms; }

void CallREZAServ(const Json& params, std::string& result, std::uint32_t serviceNumber) {
    CriticalSection::Guard guard(ServiceLock());
    const std::uint64_t started = FileTimeNow();
    UniqueHandle process;
    const std::string servicePath = ServicePath();
    const std::string section = std::to_string(serviceNumber);
    const std::string requestFolder = WriteParsedRequestFiles(servicePath, section, params);

    const DWORD timeout = WaitLimit(params);
    const bool clientPath = JsonInt(params, "funcId") == 20;

    std::string exe;
    std::string arguments;
    bool present = false;
    if (!clientPath) {
        exe = servicePath + (JsonBool(params, "isWRPA") ? "Httpd.WRPA.Nelto.exe" : "Httpd.Nelto.exe");
        arguments = section;
        DaemonLog().writeDebugLog("CallREZAServ:" + exe);
        present = FileExists(exe);
    } else {
        const std::string clientFolder = JsonText(params, "rezaPath.path");
        exe = clientFolder + client::kClientProgram;
        DaemonLog().writeDebugLog("CallREZAServ:" + EscapeControlCharacters(exe));
        // The folder comes from the web request: nothing outside a local drive is looked at, and
        // nothing is started from a folder that is not a client installation (a browser can drop a
        // "DeZazevozor.exe" into the download folder, but not the client's component list).
        present = IsLocalClientFolder(clientFolder) && FileExists(clientFolder + client::kComponentList) &&
                  FileExists(exe);
        if (present) arguments = ClientStartArgument(servicePath);
    }
    if (!present) {
        result = MissingComponentResult();
        return;
    }

    if (requestFolder.empty()) {
        // Without this call's own request files the program would run on whatever the INI named
        // before (another request): start nothing and answer as for no result.
        DaemonLog().writeDebugLog("CallREZAServ:request files not written");
        result = TimeoutResult();
        return;
    }

    DWORD exitCode = 0;
    ShellExecuteAndWait(exe, arguments, servicePath, process, exitCode, timeout, SW_SHOW, 1, WaitBound());
    DaemonLog().writeDebugLog("ResultCode:" + std::to_string(static_cast<std::int32_t>(exitCode)));
    Sleep(pauseAfterRunMs.load());
    // Only a result inside this call's own request folder counts: a late program of an earlier
    // request must not answer this one. The client's component is outside this system and may
    // keep its result elsewhere: there, outside S\Temp\, a file written since this call started.
    ResponseFiles response = ReadResponseFiles(servicePath, section, requestFolder,
                                               clientPath ? std::optional<std::uint64_t>(started) : std::nullopt);
    result = std::move(response.text);
}

}  // namespace nelto
