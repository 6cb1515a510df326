// Stand-in for the maker's sibling applications rimtal.exe and qanu.exe as the assistant sees them
// from outside (one source, two programs): a process of that name with a workbench window (class
// "TfrmWorkBench") and its embedded browser window (class "TfrmCefWebCore"), waiting on the named
// events that carry the assistant's requests and recording every signal with the bytes of its data
// file. See README.md.
//
//   <program> [--workbench-delay <ms>] [--browser-delay <ms>] [--no-workbench] [--no-browser]
//             [--lifetime <ms>] [--log-folder <folder>] [--stop-event <name>] [--show]
//   <program> --register <product code> | --unregister <product code>
//
// The same settings come from "<program name>.scenario.json" beside the program (the assistant
// starts it without parameters); the command line wins. Every line of "<program name>.events.log"
// (in the log folder, default beside the program) is one JSON object; see README.md.
// Exit codes: 0 done (also for a second start), 1 bad options or scenario, 2 the log cannot be
// written or the events cannot be made, 3 the registry cannot be written.

#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "testbed/common/standin_log.h"

namespace {

using nelto::Json;

// Order counts: the wait list puts the stop event first, so the event at index i here is wait slot
// i + 1.
constexpr const char* kEvents[] = {"WELB_VOMD_CLICK_NEW", "WELB_VOMD_CLICK_ZS3", "taxAssistant_openUrl",
                                   "taxAssistant_openWorkbench"};
constexpr std::size_t kEventCount = sizeof kEvents / sizeof kEvents[0];
// Data files above 16 MiB are logged with readError instead of their bytes.
constexpr std::size_t kMaxDataBytes = 16 * 1024 * 1024;
// A lifetime of kNever sets no end; parsed values are digits only, so they never reach -1.
constexpr long long kNever = -1;

struct Options {
    long long workbenchDelay = 0;
    long long browserDelay = 0;  // counted from the workbench window's appearance
    bool noWorkbench = false;
    bool noBrowser = false;
    long long lifetime = kNever;
    std::string logFolder;
    std::string stopEvent;
    bool show = false;
    std::string registerCode;
    std::string unregisterCode;
};

// Taken at start-up, before the options are read: the workbench delay and the lifetime count from
// here, and every record's "ms" is measured from it.
const ULONGLONG g_start = GetTickCount64();

std::string ProgramName() { return nelto::ExtractFileName(nelto::ModuleFileName(nullptr)); }
// "rimtal.exe" gives "rimtal", which names the scenario, the log, the mutex and the default stop
// event.
std::string BaseName() { return nelto::ChangeFileExt(ProgramName(), ""); }

// ASCII only; it keeps the mutex and stop event names the same however the program file's name is
// cased.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// Appends one record; false when the line could not be written whole.
bool Log(const std::string& folder, Json record) {
    // The fixed fields come first and the caller's "what" is taken over; the caller's other keys
    // are added after, so one named "time", "ms" or "pid" replaces the fixed value.
    Json line{{"what", record["what"]}, {"time", Now()}, {"ms", GetTickCount64() - g_start},
              {"pid", GetCurrentProcessId()}};
    for (auto& [key, value] : record.items()) {
        if (key != "what") line[key] = value;
    }
    const std::string path = nelto::IncludeTrailingBackslash(folder) + BaseName() + ".events.log";
    // Opened per record with OPEN_ALWAYS, so the first record creates the file; FILE_APPEND_DATA
    // puts each line at the end, and the sharing flags let the log be read while the program runs.
    nelto::UniqueFile file(CreateFileW(nelto::Widen(path).c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && nelto::WriteAll(file.get(), line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

bool ParseMs(const std::string& text, long long& ms) {
    // Ten digits at most keeps stoll within range; signs, spaces and units are refused, so "-5", "
    // 5" and "5s" all fail.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    ms = std::stoll(text);
    return true;
}

// The scenario beside the program; its keys are those of the command line.
bool ApplyScenario(Options& options, std::string& problem) {
    const std::string name = BaseName() + ".scenario.json";
    const nelto::Json scenario = nelto::standin::ReadScenario(name, problem);
    // A reading problem ends the parse; Run logs that text and exits 1.
    if (!problem.empty()) return false;
    for (const auto& [key, value] : scenario.items()) {
        // Sets problem and returns false, so "return wrong(...)" ends the parse with a message
        // naming the key.
        const auto wrong = [&](const char* kind) {
            problem = name + ": \"" + key + "\" must be " + kind;
            return false;
        };
        if (key == "workbenchDelay" || key == "browserDelay" || key == "lifetime") {
            // Only non-negative whole numbers pass: 1.5 and -1 are refused.
            if (!value.is_number_unsigned()) return wrong("a number of milliseconds");
            const long long ms = value.get<long long>();
            (key == "workbenchDelay" ? options.workbenchDelay
                                     : key == "browserDelay" ? options.browserDelay : options.lifetime) = ms;
        } else if (key == "noWorkbench" || key == "noBrowser" || key == "show") {
            if (!value.is_boolean()) return wrong("true or false");
            (key == "noWorkbench" ? options.noWorkbench : key == "noBrowser" ? options.noBrowser : options.show) =
                value.get<bool>();
        } else if (key == "logFolder" || key == "stopEvent") {
            // An empty text is refused, as an empty value is on the command line.
            if (!value.is_string() || value.get<std::string>().empty()) return wrong("a text");
            (key == "logFolder" ? options.logFolder : options.stopEvent) = value.get<std::string>();
        } else {
            // A misspelled key fails the start rather than being ignored.
            problem = name + ": unknown key \"" + key + "\"";
            return false;
        }
    }
    return true;
}

// Runs after the scenario, so its values win key by key; flags only switch things on, so a
// scenario's true cannot be turned off here.
bool ParseCommandLine(const std::vector<std::string>& args, Options& options, std::string& problem) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-workbench") {
            options.noWorkbench = true;
        } else if (a == "--no-browser") {
            options.noBrowser = true;
        } else if (a == "--show") {
            options.show = true;
        } else if (a == "--workbench-delay" || a == "--browser-delay" || a == "--lifetime" || a == "--log-folder" ||
                   a == "--stop-event" || a == "--register" || a == "--unregister") {
            // The value is the next argument; a missing one ("--lifetime" given last) or an empty
            // one is an error.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                problem = a + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            long long ms = 0;
            if (a == "--workbench-delay" || a == "--browser-delay" || a == "--lifetime") {
                if (!ParseMs(value, ms)) {
                    problem = a + " needs a number of milliseconds, not \"" + value + "\"";
                    return false;
                }
            }
            if (a == "--workbench-delay") options.workbenchDelay = ms;
            else if (a == "--browser-delay") options.browserDelay = ms;
            else if (a == "--lifetime") options.lifetime = ms;
            else if (a == "--log-folder") options.logFolder = value;
            else if (a == "--stop-event") options.stopEvent = value;
            else if (a == "--register") options.registerCode = value;
            else options.unregisterCode = value;
        } else {
            problem = "unknown option \"" + a + "\"";
            return false;
        }
    }
    // Picks whichever code was given; the check below refuses both at once.
    const std::string& code = options.registerCode.empty() ? options.unregisterCode : options.registerCode;
    if (!options.registerCode.empty() && !options.unregisterCode.empty()) {
        problem = "--register and --unregister exclude each other";
        return false;
    }
    // Keeps the code a single key name under Software\Tarvesk.
    if (!code.empty() && code.find_first_of("\\/") != std::string::npos) {
        problem = "a product code holds no \\ or /";
        return false;
    }
    return true;
}

std::wstring ProductKey(const std::string& code) { return nelto::Widen("Software\\Tarvesk\\" + code); }

bool SetText(HKEY key, const wchar_t* name, const std::string& value) {
    const std::wstring wide = nelto::Widen(value);
    // The size counts the terminating NUL: "C:\" is 3 characters, 4 with it, so 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// HKEY_CURRENT_USER\Software\Tarvesk\<code>: InstalledPath (own folder, ending in "\") and FileName.
bool Register(const std::string& code, Json& record) {
    HKEY raw = nullptr;
    // Creates the key when missing and opens it otherwise, asking only for the right to set
    // values.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ProductKey(code).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    nelto::UniqueKey key(raw);
    const std::string folder = nelto::ExtractFilePath(nelto::ModuleFileName(nullptr));
    record["installedPath"] = folder;
    record["fileName"] = ProgramName();
    // InstalledPath is written first; when it fails, FileName is not tried.
    return SetText(key.get(), L"InstalledPath", folder) && SetText(key.get(), L"FileName", ProgramName());
}

// Removes the two values, and the key when nothing else is left in it. A missing key is no error.
bool Unregister(const std::string& code) {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, ProductKey(code).c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                                      &raw);
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    nelto::UniqueKey key(raw);
    for (const wchar_t* name : {L"InstalledPath", L"FileName"}) {
        const LONG removed = RegDeleteValueW(key.get(), name);
        // A value already missing counts as removed, so unregistering twice succeeds.
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return false;
    }
    DWORD subkeys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The handle is released before the key is deleted by its path from HKEY_CURRENT_USER.
    key.reset();
    // Only an empty key goes; one holding other values or subkeys stays, and the call still
    // succeeds.
    if (subkeys == 0 && values == 0) return RegDeleteKeyW(HKEY_CURRENT_USER, ProductKey(code).c_str()) == ERROR_SUCCESS;
    return true;
}

Json SignalRecord(const char* event) {
    // For "WELB_VOMD_CLICK_NEW" the file is "<system
    // drive>Tarvesk\Common\Data\WELB_VOMD_CLICK_NEW.dat", read at the moment the signal is seen.
    const std::string path = nelto::SystemDriveRoot() + "Tarvesk\\Common\\Data\\" + event + ".dat";
    Json record{{"what", "signal"}, {"event", event}, {"file", path}};
    const bool exists = nelto::FileExists(path);
    record["exists"] = exists;
    // A signal with no file is still recorded, with exists false.
    if (!exists) return record;
    const std::optional<std::string> bytes = nelto::ReadFileBounded(path, kMaxDataBytes);
    if (!bytes) {
        record["readError"] = "unreadable or larger than " + std::to_string(kMaxDataBytes) + " bytes";
        return record;
    }
    record["bytes"] = bytes->size();
    record["hex"] = nelto::HexUpper(*bytes);
    record["text"] = nelto::FromAnsi(*bytes);
    return record;
}

HWND MakeWindow(const wchar_t* className, const wchar_t* title, bool show) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // DefWindowProcW gives a plain window; closing it destroys it without posting WM_QUIT, so the
    // program keeps waiting.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassExW(&wc);  // a second registration of the class fails harmlessly
    HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 480, 320,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    // SW_SHOWNOACTIVATE shows the window without taking focus; without show it stays hidden but
    // still exists under its class.
    if (window && show) ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

int Run(const std::vector<std::string>& args) {
    const std::string ownFolder = nelto::ExtractFilePath(nelto::ModuleFileName(nullptr));
    Options options;
    std::string problem;
    // The scenario is applied first and the command line second; on failure the error goes to any
    // log folder set before it, else beside the program, and nothing else starts.
    if (!ApplyScenario(options, problem) || !ParseCommandLine(args, options, problem)) {
        Log(options.logFolder.empty() ? ownFolder : options.logFolder, Json{{"what", "error"}, {"message", problem}});
        return 1;
    }
    const std::string logFolder = options.logFolder.empty() ? ownFolder : options.logFolder;

    // Registry mode does its one job and exits without mutex, events or windows.
    if (!options.registerCode.empty() || !options.unregisterCode.empty()) {
        const bool registering = !options.registerCode.empty();
        Json record{{"what", registering ? "registered" : "unregistered"},
                    {"code", registering ? options.registerCode : options.unregisterCode}};
        const bool done = registering ? Register(options.registerCode, record) : Unregister(options.unregisterCode);
        if (!done) record["error"] = "the registry could not be written";
        Log(logFolder, record);
        return done ? 0 : 3;
    }

    // One instance per program, as the application keeps itself.
    nelto::UniqueHandle running(CreateMutexW(nullptr, FALSE, nelto::Widen("NeltoSiblingRunning_" + Lower(BaseName())).c_str()));
    // Another process of the same base name holds the mutex: this start only logs its arguments
    // and exits 0, or 2 when the log fails.
    if (running && GetLastError() == ERROR_ALREADY_EXISTS) {
        return Log(logFolder, Json{{"what", "started again"}, {"arguments", args}}) ? 0 : 2;
    }

    if (options.stopEvent.empty()) options.stopEvent = "NeltoSiblingStop_" + Lower(BaseName());
    // Manual reset: a stop asked for before the wait began is not lost.
    nelto::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nelto::Widen(options.stopEvent).c_str()));
    std::vector<nelto::UniqueHandle> events;
    // Auto-reset: each wait consumes one signal, so a request set twice before the wait wakes is
    // recorded once.
    for (const char* name : kEvents) events.emplace_back(CreateEventW(nullptr, FALSE, FALSE, nelto::Widen(name).c_str()));
    // The mutex, the stop event and all four request events must exist, or the start ends with 2.
    bool made = running && stop;
    for (const auto& e : events) made = made && e;
    if (!made) {
        Log(logFolder, Json{{"what", "error"}, {"message", "the named events cannot be made"}});
        return 2;
    }
    // A log that cannot be written ends the program with 2 before any window is made.
    if (!Log(logFolder, Json{{"what", "started"},
                             {"program", nelto::ModuleFileName(nullptr)},
                             {"arguments", args},
                             {"stopEvent", options.stopEvent}})) {
        return 2;
    }

    HWND windows[2] = {nullptr, nullptr};  // workbench, browser
    std::optional<ULONGLONG> workbenchDue;
    // Due at an absolute tick: g_start 10000 and a delay of 2000 make the workbench due at 12000.
    if (!options.noWorkbench) workbenchDue = g_start + static_cast<ULONGLONG>(options.workbenchDelay);
    std::optional<ULONGLONG> browserDue;
    std::optional<ULONGLONG> end;
    // The end likewise counts from g_start, not from this line.
    if (options.lifetime != kNever) end = g_start + static_cast<ULONGLONG>(options.lifetime);

    // Slot 0 is stop; slots 1 to 4 are the request events in kEvents order.
    std::vector<HANDLE> waits{stop.get()};
    for (const auto& e : events) waits.push_back(e.get());
    std::string reason;
    while (reason.empty()) {
        const ULONGLONG now = GetTickCount64();
        // Cleared so each window is made at most once.
        if (workbenchDue && now >= *workbenchDue) {
            workbenchDue.reset();
            windows[0] = MakeWindow(L"TfrmWorkBench", nelto::Widen(BaseName() + " workbench").c_str(), options.show);
            Log(logFolder, Json{{"what", "window"}, {"class", "TfrmWorkBench"}, {"made", windows[0] != nullptr}});
            // Counted from the window's appearance (making the first window may take a while).
            if (windows[0] && !options.noBrowser) {
                // With the workbench made at tick 12150 and a browser delay of 500, the browser is
                // due at 12650.
                browserDue = GetTickCount64() + static_cast<ULONGLONG>(options.browserDelay);
            }
        }
        if (browserDue && now >= *browserDue) {
            browserDue.reset();
            windows[1] = MakeWindow(L"TfrmCefWebCore", nelto::Widen(BaseName() + " browser").c_str(), options.show);
            Log(logFolder, Json{{"what", "window"}, {"class", "TfrmCefWebCore"}, {"made", windows[1] != nullptr}});
        }
        // Checked after the windows, so a window due on the same tick as the end is still made.
        if (end && now >= *end) {
            reason = "lifetime";
            break;
        }
        // Earliest pending deadline; with none left, the wait has no timeout.
        ULONGLONG next = ~0ull;
        for (const auto& due : {workbenchDue, browserDue, end}) {
            if (due && *due < next) next = *due;
        }
        const ULONGLONG later = GetTickCount64();
        // A fresh tick, since making windows takes time: with next at 12000, tick 11700 waits 300
        // ms, while tick 12150 waits 0 and the loop runs again at once.
        const DWORD timeout = next == ~0ull ? INFINITE : static_cast<DWORD>(next > later ? next - later : 0);
        const DWORD woke = MsgWaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout,
                                                     QS_ALLINPUT);
        // With several handles signalled the lowest slot is reported, so stop wins over a request
        // arriving at the same time.
        if (woke == WAIT_OBJECT_0) {
            reason = "stop event";
        } else if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + waits.size()) {
            // Slot to name: slot 2 is kEvents[1], "WELB_VOMD_CLICK_ZS3".
            Log(logFolder, SignalRecord(kEvents[woke - WAIT_OBJECT_0 - 1]));
        } else if (woke == WAIT_OBJECT_0 + waits.size()) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) reason = "quit";
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        } else if (woke == WAIT_FAILED) {
            // A wait failure ends the loop; a timeout matches no branch, and the loop simply
            // recomputes its deadlines.
            reason = "wait failed";
        }
    }
    // IsWindow skips a window that was already closed.
    for (HWND window : windows) {
        if (window && IsWindow(window)) DestroyWindow(window);
    }
    // The reason is "lifetime", "stop event", "quit" or "wait failed".
    Log(logFolder, Json{{"what", "stopped"}, {"reason", reason}});
    return 0;
}

}  // namespace

// Takes the arguments after the program name, converted to narrow text; a std::exception from Run
// ends the program with 2 and no log line.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; raw && i < argc; ++i) args.push_back(nelto::Narrow(raw[i]));
    if (raw) LocalFree(raw);
    try {
        return Run(args);
    } catch (const std::exception&) {
        return 2;
    }
}
