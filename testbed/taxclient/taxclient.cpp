// Stand-in for the maker's tax clients as the assistant sees them from outside: a running process
// named DeZazevozor.exe or AppFrameMain.exe (one source, two programs) that announces itself in an
// info file of the maker's common folder. See README.md.
//
//   <program> [--info <file name>] [--ver <text>] [--stop-event <name>] [--ready-event <name>]
//             [--lifetime <ms>] [--biz-hint <text>] [--hide-biz-hint]
//             [anything else, e.g. GSDKDJBEGIN ... GSDKDJEND]
//
// --info: writes "<system drive>Tarvesk\Common\<file name>" (ANSI INI), section "info", keys "pid"
// (own process id) and "ver"; the folder is created when missing. --biz-hint: then writes the text
// in the ANSI code page to "<system drive>Tarvesk\Common\Data\QV_SHOW_BIZ_HINT.dat" (created or
// cut; the folder is created when missing) and signals the named event "QV_SHOW_BIZ_HINT"
// (auto-reset, made when missing), once. --hide-biz-hint: then signals "QV_HIDE_BIZ_HINT" the same
// way. --ready-event: a named event set once all of this is done. The program then waits for the
// named event of --stop-event (default "NeltoTaxClientStop_<own pid>") or for the end of
// --lifetime (default: no end), removes its info file when the file still names its own id, and
// exits 0. Killed, it leaves its info file behind, as a crashed client would.
// Exit codes: 0 done, 1 bad arguments, 2 the info file could not be written, 3 the bubble's data
// file could not be written or its event could not be signalled.

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace {

struct Options {
    std::wstring info;
    std::wstring ver;
    std::wstring stopEvent;
    std::wstring readyEvent;
    DWORD lifetime = INFINITE;
    bool bizHint = false;
    std::wstring bizHintText;
    bool hideBizHint = false;
};

bool ParseOptions(Options& options) {
    int argc = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (raw == nullptr) return false;
    std::vector<std::wstring> args(raw, raw + argc);
    LocalFree(raw);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (a == L"--hide-biz-hint") {
            options.hideBizHint = true;
            continue;
        }
        const bool takesValue = a == L"--info" || a == L"--ver" || a == L"--stop-event" ||
                                a == L"--ready-event" || a == L"--lifetime" || a == L"--biz-hint";
        if (!takesValue) continue;  // the client's own parameters, markers included
        if (i + 1 >= args.size()) return false;
        const std::wstring& value = args[++i];
        if (a == L"--info") {
            if (value.empty() || value.find_first_of(L"\\/:") != std::wstring::npos) return false;
            options.info = value;
        } else if (a == L"--ver") {
            options.ver = value;
        } else if (a == L"--stop-event") {
            options.stopEvent = value;
        } else if (a == L"--ready-event") {
            options.readyEvent = value;
        } else if (a == L"--biz-hint") {
            options.bizHint = true;
            options.bizHintText = value;
        } else {
            wchar_t* end = nullptr;
            const unsigned long ms = std::wcstoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0) return false;
            options.lifetime = static_cast<DWORD>(ms);
        }
    }
    return true;
}

std::wstring InfoPath(const std::wstring& name) {
    return nelto::Widen(nelto::SystemDriveRoot() + "Tarvesk\\Common\\") + name;
}

bool WriteInfo(const std::wstring& path, const std::wstring& ver) {
    if (!nelto::ForceDirectories(nelto::Narrow(path.substr(0, path.find_last_of(L'\\'))))) return false;
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    return WritePrivateProfileStringW(L"info", L"pid", pid.c_str(), path.c_str()) &&
           WritePrivateProfileStringW(L"info", L"ver", ver.c_str(), path.c_str());
}

bool Signal(const wchar_t* name) {
    nelto::UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
    return event && SetEvent(event.get());
}

// The request for the assistant's bubble: its data file, then its event.
bool ShowBizHint(const std::wstring& text) {
    const std::string folder = nelto::SystemDriveRoot() + "Tarvesk\\Common\\Data\\";
    if (!nelto::ForceDirectories(folder)) return false;
    nelto::UniqueFile file(CreateFileW(nelto::Widen(folder + "QV_SHOW_BIZ_HINT.dat").c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const std::string bytes = nelto::WideToAnsi(text);
    if (!bytes.empty() && !nelto::WriteAll(file.get(), bytes)) return false;
    file.reset();
    return Signal(L"QV_SHOW_BIZ_HINT");
}

// Removes the info file only while it still names this process: a client started later may have
// taken it over.
void RemoveInfo(const std::wstring& path) {
    const UINT pid = GetPrivateProfileIntW(L"info", L"pid", 0, path.c_str());
    if (pid == GetCurrentProcessId()) DeleteFileW(path.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    Options options;
    if (!ParseOptions(options)) return 1;
    if (options.stopEvent.empty()) options.stopEvent = L"NeltoTaxClientStop_" + std::to_wstring(GetCurrentProcessId());
    // Manual reset: a stop asked for before the wait began is not lost.
    nelto::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str()));
    if (!stop) return 1;

    const std::wstring info = options.info.empty() ? std::wstring() : InfoPath(options.info);
    if (!info.empty() && !WriteInfo(info, options.ver)) return 2;
    if (options.bizHint && !ShowBizHint(options.bizHintText)) return 3;
    if (options.hideBizHint && !Signal(L"QV_HIDE_BIZ_HINT")) return 3;

    if (!options.readyEvent.empty()) {
        nelto::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, options.readyEvent.c_str()));
        if (ready) SetEvent(ready.get());
    }
    WaitForSingleObject(stop.get(), options.lifetime);
    if (!info.empty()) RemoveInfo(info);
    return 0;
}
