#include "tests/win/assistant/assistant_test_util.h"

#include <objidl.h>
#include <gdiplus.h>

#include <string_view>
#include <vector>

#include "common/win/handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "assistant/autostart_rules.h"
#include "assistant/remote_config_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/autostart.h"
#include "assistant/win/kv_env_update.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> ReadRunValueWide() {
    HKEY raw = nullptr;
    // Nothing when the Run key cannot be opened for reading; this read never creates the key,
    // unlike WriteRunValueWide.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return std::nullopt;
    UniqueKey key(raw);
    const std::wstring name = Widen(kRunValueName);
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size in bytes; an absent value fails
    // here and reads as nothing.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // One zeroed wchar_t more than the reported size, so the text ends even when the stored data
    // has no terminator; 20 bytes give 11 characters.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    // Only REG_SZ counts; a value of any other type under this name reads as absent.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    // Cut at the first zero, dropping the terminator that the stored size includes and the spare
    // character.
    data.resize(wcsnlen(data.c_str(), data.size()));
    return data;
}

void WriteRunValueWide(const std::optional<std::wstring>& value) {
    HKEY raw = nullptr;
    // Creates the Run key when it is missing; a failing ASSERT here returns from this helper and
    // records the failure.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    UniqueKey key(raw);
    const std::wstring name = Widen(kRunValueName);
    // Nothing means the value is deleted; a failing delete, as for a value already absent, is
    // ignored.
    if (!value) {
        RegDeleteValueW(key.get(), name.c_str());
        return;
    }
    // The byte count includes the terminating zero: "ab" is written as 6 bytes.
    ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                             static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

}  // namespace

// Starts without a window and without inherited handles; when starting fails, the test fails but
// the object remains, with started() false and id 0.
StartedProcess::StartedProcess(const std::string& commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = Widen(commandLine);
    // CreateProcessW may write into its command line, hence the mutable wide copy passed through
    // data().
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
        return;
    }
    // Only the process handle is kept; the primary thread's handle is closed at once.
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    id_ = pi.dwProcessId;
}

StartedProcess::~StartedProcess() {
    // A process that has already ended is left alone; a running one is ended with exit code 1 and
    // waited for up to 10 seconds.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 10000);
    }
}

std::optional<DWORD> StartedProcess::WaitForExit(DWORD timeoutMs) {
    // Nothing for a program never started or one still running after timeoutMs; a timeout of 0
    // only polls.
    if (!process_ || WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

std::optional<std::string> ReadRunValue() {
    const auto value = ReadRunValueWide();
    if (!value) return std::nullopt;
    return Narrow(*value);
}

void WriteRunValue(const std::string& value) { WriteRunValueWide(Widen(value)); }

// The value is saved before it is deleted; the destructor writes the saved text back, or deletes
// again when there was none.
ScopedRunValue::ScopedRunValue() : saved_(ReadRunValueWide()) { WriteRunValueWide(std::nullopt); }

ScopedRunValue::~ScopedRunValue() { WriteRunValueWide(saved_); }

// The drive root ends with a backslash already, so "C:\" gives C:\Tarvesk\KvEnvUpdate\.
std::string ScopedServiceHost::Folder() { return GetWindowsDrivPath() + "Tarvesk\\KvEnvUpdate\\"; }

ScopedServiceHost::ScopedServiceHost(bool install) {
    // Checked even when install is false, so a test of the absent library runs with none there.
    EXPECT_FALSE(FileExists(Folder() + "QVService.dll")) << "a service host library is installed already";
    if (!install) return;
    // Read before ForceDirectories can make the folder, so the destructor removes the parent only
    // when this object made it.
    madeParent_ = !DirectoryExists(GetWindowsDrivPath() + "Tarvesk");
    EXPECT_TRUE(ForceDirectories(Folder()));
    EXPECT_TRUE(CopyFileW(Widen(ProgramFolder() + "QVService.dll").c_str(), Widen(Folder() + "QVService.dll").c_str(),
                          FALSE));
    // A log from an earlier run is removed, so Calls() sees only this test's calls.
    DeleteFileW(Widen(Folder() + "QVService.calls.log").c_str());
}

ScopedServiceHost::~ScopedServiceHost() {
    FreeQVSvcAPIHelper();  // a loaded library cannot be deleted
    for (const char* name : {"QVService.dll", "QVService.calls.log", "QVService.scenario.json"}) {
        DeleteFileW(Widen(Folder() + name).c_str());
    }
    RemoveDirectoryW(Widen(Folder()).c_str());
    if (madeParent_) RemoveDirectoryW(Widen(GetWindowsDrivPath() + "Tarvesk").c_str());
}

void ScopedServiceHost::Scenario(const nlohmann::json& scenario) {
    WriteBytes(Folder() + "QVService.scenario.json", scenario.dump());
}

std::string ScopedServiceHost::RawLog() const { return ReadBytes(Folder() + "QVService.calls.log"); }

// One value per nonempty line; a line that fails to parse becomes a discarded value, which the
// expectation reports together with the line.
std::vector<nlohmann::json> ScopedServiceHost::Calls() const {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(RawLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        calls.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_TRUE(calls.back().is_object()) << line;
    }
    return calls;
}

// Beside the copy goes an INI-style file of one section and one key, in CR LF lines, giving the
// configuration origin.
std::string CopyAssistant(const std::string& folder, const std::string& origin) {
    const std::string path = folder + "qanuVomd.exe";
    EXPECT_TRUE(CopyFileW(Widen(ProgramFolder() + "qanuVomd.exe").c_str(), Widen(path).c_str(), FALSE));
    WriteBytes(folder + kConfigOriginFile,
               std::string("[") + kConfigOriginSection + "]\r\n" + kConfigOriginKey + "=" + origin + "\r\n");
    return path;
}


namespace {

// Shared by FindProcessWindow and the EnumWindows callback through the LPARAM.
struct WindowSearch {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // TRUE lets the enumeration go on; FALSE stops it at the first window that matches both the
    // owner process and the class.
    if (owner != search->pid || std::wstring_view(name) != search->className) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

// Only top-level windows are visited, in the order EnumWindows gives; nullptr when none matches.
HWND FindProcessWindow(DWORD pid, const wchar_t* className) {
    WindowSearch search{pid, className, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void WriteButtonSettings(const std::string& settingsFile, int left, int top) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    // The local time as "YYYY-MM-DD HH:MM:SS", 19 characters, which fit in the 32-byte buffer.
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    WriteBytes(settingsFile, "[location]\r\nleft=" + std::to_string(left) + "\r\ntop=" + std::to_string(top) +
                                 "\r\n[bizJson]\r\ndt=" + stamp + "\r\n");
}

// Walks folder\Temp, skipping subfolders; a missing or empty folder gives an empty text. Each file
// is read as ANSI bytes and converted with FromAnsi.
std::string AssistantLogs(const std::string& folder) {
    std::string logs;
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW(Widen(folder + "Temp\\*").c_str(), &found));
    if (!find) return logs;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = Narrow(found.cFileName);
        logs += "log " + name + ":\n" + FromAnsi(ReadBytes(folder + "Temp\\" + name)) + "\n";
    } while (FindNextFileW(find.get(), &found));
    return logs;
}

// Copies the screen into a compatible bitmap with BitBlt, then has GDI+ encode that bitmap; GDI+
// is started and shut down within this call.
bool SaveScreenshot(const std::string& path) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    WindowDC screen(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen.get()));
    UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), width, height));
    if (!memory || !bitmap) return false;
    // BitBlt draws into whatever bitmap is selected into the memory DC; the old object is selected
    // back before GDI+ reads the bitmap.
    HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
    // CAPTUREBLT also copies layered windows.
    const bool copied = BitBlt(memory.get(), 0, 0, width, height, screen.get(), 0, 0, SRCCOPY | CAPTUREBLT) != FALSE;
    SelectObject(memory.get(), old);
    if (!copied) return false;
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
    bool saved = false;
    {
        UINT count = 0, size = 0;
        // GDI+ first reports the size of the encoder list as a byte block; a size of zero means no
        // encoders, and nothing is saved.
        Gdiplus::GetImageEncodersSize(&count, &size);
        std::vector<BYTE> buffer(size);
        auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
        if (size && Gdiplus::GetImageEncoders(count, size, encoders) == Gdiplus::Ok) {
            for (UINT i = 0; i < count; ++i) {
                // Only the PNG encoder is used; without one, saved stays false.
                if (std::wstring_view(encoders[i].MimeType) != L"image/png") continue;
                // Lives inside the inner block, so it is destroyed before GdiplusShutdown.
                Gdiplus::Bitmap image(bitmap.get(), nullptr);
                saved = image.Save(Widen(path).c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
                break;
            }
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

// Starts X's xdotool with these arguments. Wine runs a Unix program beside itself and hands back
// no process to wait for, so callers wait for its effect.
bool Xdotool(const std::string& arguments) {
    std::wstring command = L"Z:\\usr\\bin\\xdotool " + Widen(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    // For a Unix program Wine answers with no process handle and leaves no thread handle either:
    // what stands in hThread then is no handle of ours (closing it would close another one).
    if (info.hProcess) {
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    return true;
}

// The folder of the path from which the assistant loads the tracking library.
std::string ScopedTracker::Folder() { return ExtractFilePath(TKvEnvUpdate::FixedLibraryPath()); }

ScopedTracker::ScopedTracker(bool install, const nlohmann::json& scenario) {
    // Frees any loaded tracking library first, so the check below and later loads see this test's
    // files.
    FreeKvEnvUpdate();
    EXPECT_FALSE(FileExists(TKvEnvUpdate::FixedLibraryPath())) << "a tracking library is installed already";
    if (!install) return;
    madeParent_ = !DirectoryExists(GetWindowsDrivPath() + "Tarvesk");
    EXPECT_TRUE(ForceDirectories(Folder()));
    EXPECT_TRUE(CopyFileW(Widen(ProgramFolder() + "ZaVurEduderIRO.dll").c_str(),
                          Widen(TKvEnvUpdate::FixedLibraryPath()).c_str(), FALSE));
    // Written on every install; the scenario is an empty object by default.
    WriteBytes(Folder() + "ZaVurEduderIRO.scenario.json", scenario.dump());
}

ScopedTracker::~ScopedTracker() {
    FreeKvEnvUpdate();
    for (const char* name : {"ZaVurEduderIRO.dll", "ZaVurEduderIRO.calls.log", "ZaVurEduderIRO.scenario.json",
                             "ZaVurEduderIRO.finished"}) {
        DeleteFileW(Widen(Folder() + name).c_str());
    }
    RemoveDirectoryW(Widen(Folder()).c_str());
    if (madeParent_) RemoveDirectoryW(Widen(GetWindowsDrivPath() + "Tarvesk").c_str());
}

// Unlike ScopedServiceHost::Calls, lines that fail to parse are kept without a test failure;
// Acts() passes over them.
std::vector<nlohmann::json> ScopedTracker::Calls() const {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(ReadBytes(Folder() + "ZaVurEduderIRO.calls.log"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) calls.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return calls;
}

std::vector<std::string> ScopedTracker::Acts() const {
    std::vector<std::string> acts;
    for (const auto& call : Calls()) {
        // Only objects whose call is TrackCustomData count; other calls and unparsable lines add
        // nothing.
        if (!call.is_object() || call.value("call", "") != "TrackCustomData") continue;
        const std::string param = call.value("param", "");
        // Parses the param after its first 11 characters, or nothing when it is shorter; a
        // remainder that is not an object still adds an empty act, so there is one entry per call.
        const auto envelope = nlohmann::json::parse(param.substr(std::min<std::size_t>(param.size(), 11)), nullptr, false);
        // Read through a JSON pointer with a default, so a missing path gives an empty act.
        const auto act = envelope.is_object() ? envelope.value(nlohmann::json::json_pointer("/body/params/param/0/value/act"),
                                                               std::string())
                                              : std::string();
        acts.push_back(act);
    }
    return acts;
}

}  // namespace nelto::test
