// Stand-in for the maker's update library "KvUpdateAgent.dll" in the client folder, with the
// background-update registration of worker/invoker/client_contract.h:
//   int __stdcall RegBackgroundUpdate(const char* runningPath, const char* entryNames,
//                                     const char* libraryPath, char** parameters)
// It writes "KvUpdate.ini" into the folder of the calling program (the program file's folder,
// not the current one) and answers 0.
//
// Strict: the three texts must be non-null and zero-terminated within MAX_PATH * 4 bytes, the
// parameter pointer must lead to a pointer to a buffer whose text ends within the contract's
// kUpdateParameterSize bytes. A violation answers -2 and makes no file.
//
// Every call appends one line to "KvUpdateAgent.calls.log" beside the library (UTF-8, CR LF):
//   RegBackgroundUpdate\t<running path>\t<entry names>\t<library path>\t<parameters>\tpid=<n>
//   RegBackgroundUpdate\tviolation=<what>
// (texts converted from the ANSI code page).
//
// "KvUpdateAgent.scenario.json" beside the library, read at every call:
//   {"noFile": true}       answer 0 and make no file
//   {"raise": true}        RaiseException(0xE0C1A002)
//   {"fillBuffer": true}   fill the whole parameter buffer with 'x', no zero (the caller must
//                          not read past it)
//   {"delayMs": N}         sleep N ms between writing the file and answering
#include <windows.h>

#include <cstring>
#include <string>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "worker/invoker/client_contract.h"
#include "worker/cipher/file_cipher.h"

namespace {

HMODULE g_self = nullptr;

std::string Beside(const char* name) { return nelto::ExtractFilePath(nelto::ModuleFileName(g_self)) + name; }

void Append(const std::string& line) {
    const HANDLE file = CreateFileW(nelto::Widen(Beside("KvUpdateAgent.calls.log")).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

nelto::Json Scenario() {
    std::string text;
    if (!nelto::LoadFileToString(Beside("KvUpdateAgent.scenario.json"), text)) return nelto::Json::object();
    auto parsed = nelto::ParseJsonObject(text);
    return parsed ? *parsed : nelto::Json::object();
}

// The text if it ends within limit bytes.
bool Terminated(const char* text, std::size_t limit, std::string& out) {
    if (!text) return false;
    const void* end = std::memchr(text, '\0', limit);
    if (!end) return false;
    out = nelto::FromAnsi(std::string(text, static_cast<const char*>(end)));
    return true;
}

}  // namespace

extern "C" int __stdcall RegBackgroundUpdate(const char* runningPath, const char* entryNames, const char* libraryPath,
                                             char** parameters) {
    std::string running, entries, library, params;
    const char* violation = nullptr;
    if (!Terminated(runningPath, MAX_PATH * 4, running)) {
        violation = "runningPath";
    } else if (!Terminated(entryNames, MAX_PATH * 4, entries)) {
        violation = "entryNames";
    } else if (!Terminated(libraryPath, MAX_PATH * 4, library)) {
        violation = "libraryPath";
    } else if (!parameters || !*parameters || !Terminated(*parameters, nelto::client::kUpdateParameterSize, params)) {
        violation = "parameters";
    }
    if (violation) {
        Append(std::string("RegBackgroundUpdate\tviolation=") + violation);
        return -2;
    }
    Append("RegBackgroundUpdate\t" + running + "\t" + entries + "\t" + library + "\t" + params +
           "\tpid=" + std::to_string(GetCurrentProcessId()));
    const nelto::Json scenario = Scenario();
    if (nelto::JsonBool(scenario, "raise")) RaiseException(0xE0C1A002, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (!nelto::JsonBool(scenario, "noFile")) {
        const std::string target = nelto::ExtractFilePath(nelto::ModuleFileName(nullptr)) + "KvUpdate.ini";
        const std::string content = "[Update]\r\nRunningPath=" + running + "\r\nFuncParams=" + params + "\r\n";
        const HANDLE file = CreateFileW(nelto::Widen(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string bytes = nelto::ToAnsi(content);
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    if (nelto::JsonBool(scenario, "fillBuffer")) std::memset(*parameters, 'x', nelto::client::kUpdateParameterSize);
    if (const int delay = static_cast<int>(nelto::JsonInt(scenario, "delayMs")); delay > 0) Sleep(delay);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}
