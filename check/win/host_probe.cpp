// The host, the plug-in and the worker files, the host's answer on its port, and the helpers every
// probe uses (scratch folders, child processes).
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "check/win/probes.h"
#include "check/win/winhttp_handle.h"
#include "common/exchange.h"
#include "common/json_util.h"
#include "common/win/boundary.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"

namespace nelto::check {
namespace {

constexpr char kHostExe[] = "Httpd.exe";
constexpr char kPluginDll[] = "com.tarvesk.httpd.nelto.dll";
constexpr char kWorkerExe[] = "Httpd.Nelto.exe";

std::string FileVersion(const std::string& path) {
    const std::wstring wide = Widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (!size) return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info) {
        return {};
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

FileFacts ProbeFile(const std::string& path) {
    FileFacts facts;
    facts.path = path;
    facts.present = FileExists(path);
    if (!facts.present) return facts;
    facts.version = FileVersion(path);
    UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    char buffer[4096];
    DWORD read = 0;
    if (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) facts.bits = PeBits(std::string_view(buffer, read));
    return facts;
}

// GET /nelto/rezaManager: the host lists the plug-in's routes there.
void AskHost(HostFacts& facts) {
    InternetHandle session{WinHttpOpen(L"NeltoCheck", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.h) {
        facts.answerDetail = "WinHTTP 不可用，错误 " + std::to_string(GetLastError());
        return;
    }
    WinHttpSetTimeouts(session.h, 5000, 5000, 10000, 10000);
    InternetHandle connection{WinHttpConnect(session.h, L"127.0.0.1", static_cast<INTERNET_PORT>(facts.port), 0)};
    InternetHandle request{connection.h ? WinHttpOpenRequest(connection.h, L"GET", L"/nelto/rezaManager", nullptr,
                                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                        : nullptr};
    if (!request.h || !WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        const DWORD error = GetLastError();
        facts.answer = HostAnswer::Refused;
        facts.answerDetail = error == ERROR_WINHTTP_CANNOT_CONNECT ? "连接被拒绝"
                             : error == ERROR_WINHTTP_TIMEOUT      ? "等待应答超时"
                                                                   : "连接失败，错误 " + std::to_string(error);
        if (error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
            // Something took the connection but gave no HTTP answer of the host.
            facts.answer = HostAnswer::Foreign;
        }
        return;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    char buffer[4096];
    DWORD read = 0;
    while (body.size() < 65536 && WinHttpReadData(request.h, buffer, sizeof buffer, &read) && read > 0) {
        body.append(buffer, read);
    }
    const Json json = Json::parse(body, nullptr, false);
    const std::string statusText = "HTTP " + std::to_string(status);
    if (json.is_array()) {
        bool listed = false;
        for (const Json& route : json) listed = listed || (route.is_string() && route.get<std::string>() == "getCompanyInfos");
        facts.answer = listed ? HostAnswer::Routed : HostAnswer::NoRoute;
        facts.answerDetail = statusText + "，" + std::to_string(json.size()) + " 个路由";
    } else if (json.is_object() && json.contains("code") && json.contains("message")) {
        facts.answer = HostAnswer::NoRoute;
        facts.answerDetail = statusText;
    } else {
        facts.answer = HostAnswer::Foreign;
        facts.answerDetail = statusText + "，不是本地服务的应答";
    }
}

struct PipeReader {
    HANDLE pipe;
    std::string output;
};

DWORD WINAPI ReadPipe(void* context) {
    return ThreadBoundary([context] {
        auto* reader = static_cast<PipeReader*>(context);
        char buffer[4096];
        DWORD read = 0;
        while (reader->output.size() < 16 * 1024 * 1024 &&
               ReadFile(reader->pipe, buffer, sizeof buffer, &read, nullptr) && read) {
            reader->output.append(buffer, read);
        }
        return DWORD{0};
    });
}

}  // namespace

std::string FindServiceFolder() {
    const std::string own = ProgramFolder();
    if (FileExists(own + kHostExe) || FileExists(own + kWorkerExe) || DirectoryExists(own + "bundles")) return own;
    std::string installed;
    if (RegistryReadString(HKEY_LOCAL_MACHINE, "Software\\Tarvesk\\Nelto", "HostDir", installed) && !installed.empty() &&
        DirectoryExists(installed)) {
        return IncludeTrailingBackslash(installed);
    }
    const std::string usual = SystemDriveRoot() + "Tarvesk\\Httpd\\";
    return DirectoryExists(usual) ? usual : std::string();
}

HostFacts ProbeHost(const std::string& serviceFolder, int port) {
    HostFacts facts;
    facts.port = port;
    facts.serviceFolder = serviceFolder;
    if (!serviceFolder.empty()) {
        facts.host = ProbeFile(serviceFolder + kHostExe);
        facts.plugin = ProbeFile(serviceFolder + "bundles\\" + kPluginDll);
        facts.worker = ProbeFile(serviceFolder + kWorkerExe);
        if (!facts.plugin.present && FileExists(serviceFolder + kPluginDll)) facts.pluginElsewhere = serviceFolder + kPluginDll;
    }
    AskHost(facts);
    return facts;
}

ScratchDir::ScratchDir() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (!length || length > MAX_PATH) return;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = Narrow(temp) + "NeltoCheck-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(++counter) + "\\";
        if (CreateDirectoryW(Widen(candidate).c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) (void)DeleteFolderTree(path_);
}

ChildRun RunChild(const std::string& commandLine, const std::string& folder, unsigned long waitMs) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) {
        run.error = GetLastError();
        return run;
    }
    UniqueHandle readEnd(readRaw);
    UniqueHandle writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = writeEnd.get();
    si.hStdError = nul.get();
    PROCESS_INFORMATION pi{};
    std::wstring command = Widen(commandLine);
    const DWORD start = GetTickCount();
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        Widen(folder).c_str(), &si, &pi)) {
        run.error = GetLastError();
        return run;
    }
    run.started = true;
    UniqueHandle process(pi.hProcess);
    const UniqueHandle mainThread(pi.hThread);
    writeEnd.reset();
    // The pipe is read while the child runs (a full pipe would stall it); a reader thread keeps the
    // wait bounded.
    PipeReader reader{readEnd.get(), {}};
    UniqueHandle thread(CreateThread(nullptr, 0, &ReadPipe, &reader, 0, nullptr));
    run.ended = WaitForSingleObject(process.get(), waitMs) == WAIT_OBJECT_0;
    run.milliseconds = GetTickCount() - start;
    if (!run.ended) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.exitCode = code;
    if (thread) {
        if (WaitForSingleObject(thread.get(), 5000) != WAIT_OBJECT_0) {
            CancelSynchronousIo(thread.get());
            WaitForSingleObject(thread.get(), 5000);
        }
    }
    run.output = std::move(reader.output);
    return run;
}

}  // namespace nelto::check
