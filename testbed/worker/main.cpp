// Stand-in for the worker, started as "test_worker.exe <section>" from the service folder S (its
// own folder). Tests copy or link it to S\Httpd.Nelto.exe.
//
// It reads [section] InParam of S\NeltoParam.ini, loads that request and obeys its object
// "testWorker":
//   "mode": "write"   (default) WriteResponse with "result" (default {"messageCode":"00000000","data":{}})
//           "none"    writes nothing
//           "sleep"   sleeps "sleepMs", then acts as mode "then" (default "write")
//           "invalid" writes a Response.json that is not JSON ("not json"), outParam/Return as "write"
//           "exit"    exits at once with "exitCode" (default 0)
//           "late"    sleeps "sleepMs", then writes "result" into section "section" (default its
//                     own) naming a Response.json in a new S\Temp\{GUID}\ folder
//           "die"     goes through the worker's steps of writing "result" and is killed (ends
//                     through TerminateProcess, exit code 9) at "at": "beforeResponse" (nothing
//                     written), "afterResponseFile" (Response.json in place, INI untouched),
//                     "betweenIniKeys" (Response.json and Return written, outParam not)
// Every run appends one UTF-8 line to S\test_worker.log:
//   start=<tick ms>	end=<tick ms>	section=<section>	cwd=<working folder>	show=<show>	cmd=<command line>
// Exit code 0, except "exit" mode, 2 when there is no readable request (nothing written then) and
// 3 when the result could not be written.
// <show> is STARTUPINFO.wShowWindow as its starter set it, "none" without STARTF_USESHOWWINDOW.
//
// Named DeZazevozor.exe it plays the client's component on the client start: it appends one UTF-8
// line to <its folder>\launches.log:
//   cmd=<command line>\tcwd=<working folder>\tshow=<show>
// and exits 0, unless <its folder>\testClient.json (written by tests only) says more. That object:
//   "section"  the INI section whose InParam names this run's request (read at the start)
//   "sleepMs"  waited before acting (after the launch line), default 0
//   "mode":    "none"      (default) nothing more
//              "own"       WriteResponse with "result" beside the request named at the start
//              "other"     the same into a new S\Temp\{GUID}\ folder
//              "elsewhere" the same into "folder" (with trailing backslash; created)
//              "name"      only sets outParam to "folder" + "Response.json" and Return to "0"
// S is the working folder (the plug-in starts the client in the service folder).

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/exchange.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace {

using nelto::Json;

void AppendLine(const std::string& path, const std::string& line) {
    const std::string bytes = line + "\r\n";
    // Other runs may append at the same moment: retry while the file is busy.
    for (int attempt = 0; attempt < 200; ++attempt) {
        nelto::UniqueFile file(CreateFileW(nelto::Widen(path).c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
        if (file) {
            DWORD written = 0;
            WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            return;
        }
        Sleep(10);
    }
}

std::string CurrentFolder() {
    wchar_t buffer[MAX_PATH * 2] = {};
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, buffer);
    return n > 0 && n < MAX_PATH * 2 ? nelto::Narrow(std::wstring_view(buffer, n)) : std::string();
}

std::string CommandLine() { return nelto::Narrow(GetCommandLineW()); }

std::string ShowCommand() {
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(info.wShowWindow) : std::string("none");
}

// The first argument after the program name.
std::string FirstArgument() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string first;
    if (args && count > 1) first = nelto::Narrow(args[1]);
    if (args) LocalFree(args);
    return first;
}

Json DefaultResult() { return Json{{"messageCode", "00000000"}, {"data", Json::object()}}; }

Json ResultOf(const Json& control) {
    const Json* result = nelto::JsonFind(control, "result");
    return result && result->is_object() ? *result : DefaultResult();
}

// Runs one mode; returns the exit code.
int Act(const std::string& mode, const Json& control, const std::string& service, const std::string& section,
        const std::string& requestFile, bool nested) {
    if (mode == "none") return 0;
    if (mode == "exit") return static_cast<int>(nelto::JsonInt(control, "exitCode", 0));
    if (mode == "sleep" && !nested) {
        Sleep(static_cast<DWORD>(nelto::JsonInt(control, "sleepMs", 0)));
        std::string then = nelto::JsonText(control, "then");
        return Act(then.empty() ? "write" : then, control, service, section, requestFile, true);
    }
    if (mode == "invalid") {
        return nelto::WriteResponseText(service, section, requestFile, "not json", nelto::ReturnCodeFor(ResultOf(control)))
                   ? 0
                   : 3;
    }
    if (mode == "late") {
        if (!nested) Sleep(static_cast<DWORD>(nelto::JsonInt(control, "sleepMs", 0)));
        std::string target = nelto::JsonText(control, "section");
        if (target.empty()) target = section;
        const std::string guid = nelto::NewGuidText();
        if (guid.empty()) return 3;
        const std::string folder = service + "Temp\\" + guid + "\\";
        if (!nelto::ForceDirectories(folder)) return 3;
        return nelto::WriteResponse(service, target, folder + "Request.json", ResultOf(control)) ? 0 : 3;
    }
    if (mode == "die") {
        const std::string at = nelto::JsonText(control, "at");
        if (at != "beforeResponse") {
            const std::string response = nelto::ExtractFilePath(requestFile) + "Response.json";
            const std::string line = nelto::ToCompactJson(ResultOf(control)) + "\r\n";
            nelto::UniqueFile file(CreateFileW(nelto::Widen(response).c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            if (!file || !WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
                return 3;
            }
        }
        if (at == "betweenIniKeys") {
            const std::wstring ini = nelto::Widen(service + "NeltoParam.ini");
            if (!WritePrivateProfileStringW(nelto::Widen(section).c_str(), L"Return",
                                            nelto::Widen(nelto::ReturnCodeFor(ResultOf(control))).c_str(),
                                            ini.c_str())) {
                return 3;
            }
        }
        TerminateProcess(GetCurrentProcess(), 9);
    }
    return nelto::WriteResponse(service, section, requestFile, ResultOf(control)) ? 0 : 3;
}

// The client start: the launch line, then what testClient.json asks for.
int RunAsClient(const std::string& ownFolder) {
    AppendLine(ownFolder + "launches.log", "cmd=" + CommandLine() + "\tcwd=" + CurrentFolder() + "\tshow=" + ShowCommand());
    Json control;
    if (!nelto::ReadRequestFile(ownFolder + "testClient.json", control)) return 0;
    const std::string service = nelto::IncludeTrailingBackslash(CurrentFolder());
    const std::string section = nelto::JsonText(control, "section");
    // Named now: a later request of the same section replaces InParam while this one sleeps.
    const std::string requestFile = nelto::ReadInParam(service, section);
    Sleep(static_cast<DWORD>(nelto::JsonInt(control, "sleepMs", 0)));
    const std::string mode = nelto::JsonText(control, "mode");
    const std::string folder = nelto::JsonText(control, "folder");
    if (mode == "own") {
        if (!nelto::WriteResponse(service, section, requestFile, ResultOf(control))) return 3;
    } else if (mode == "other") {
        const std::string guid = nelto::NewGuidText();
        const std::string other = service + "Temp\\" + guid + "\\";
        if (guid.empty() || !nelto::ForceDirectories(other)) return 3;
        if (!nelto::WriteResponse(service, section, other + "Request.json", ResultOf(control))) return 3;
    } else if (mode == "elsewhere") {
        if (!nelto::ForceDirectories(folder)) return 3;
        if (!nelto::WriteResponse(service, section, folder + "Request.json", ResultOf(control))) return 3;
    } else if (mode == "name") {
        const std::wstring ini = nelto::Widen(service + "NeltoParam.ini");
        const std::wstring sec = nelto::Widen(section);
        WritePrivateProfileStringW(sec.c_str(), L"Return", L"0", ini.c_str());
        WritePrivateProfileStringW(sec.c_str(), L"outParam", nelto::Widen(folder + "Response.json").c_str(), ini.c_str());
    }
    return 0;
}

int Run() {
    const DWORD start = GetTickCount();
    const std::string exe = nelto::ModuleFileName(nullptr);
    const std::string service = nelto::ExtractFilePath(exe);
    if (CompareStringOrdinal(nelto::Widen(nelto::ExtractFileName(exe)).c_str(), -1, L"DeZazevozor.exe", -1, TRUE) ==
        CSTR_EQUAL) {
        return RunAsClient(service);
    }

    const std::string section = FirstArgument();
    const std::string requestFile = nelto::ReadInParam(service, section);
    Json request;
    int code = 2;
    if (!requestFile.empty() && nelto::ReadRequestFile(requestFile, request)) {
        const Json* found = nelto::JsonFind(request, "testWorker");
        const Json control = found && found->is_object() ? *found : Json::object();
        std::string mode = nelto::JsonText(control, "mode");
        if (mode.empty()) mode = "write";
        code = Act(mode, control, service, section, requestFile, false);
    }
    AppendLine(service + "test_worker.log", "start=" + std::to_string(start) + "\tend=" +
                                                std::to_string(GetTickCount()) + "\tsection=" + section +
                                                "\tcwd=" + CurrentFolder() + "\tshow=" + ShowCommand() +
                                                "\tcmd=" + CommandLine());
    return code;
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (...) {
        return 4;
    }
}
