#include "assistant/forms/main_form.h"

#include <optional>
#include <string>

#include "assistant/remote_config_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/host_json.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

constexpr wchar_t kClassName[] = L"TfrmMain";
constexpr UINT_PTR kTimer2 = 2;
constexpr UINT kTimer2Interval = 2000;
// The area configuration is fetched again after this many milliseconds.
constexpr DWORD kAreaRefreshInterval = 1800000;

// The form's own state (one window per process).
struct TfrmMain {
    HWND window = nullptr;
    DWORD FpreDownloadTme = 0;
    std::string FLastBizFile;
    std::optional<LocalStamp> Flastdt;  // empty: not yet read
};

TfrmMain* frmMain = nullptr;

std::string ProgramFolder() { return ExtractFilePath(ModuleFileName(nullptr)); }

std::string ReadIni(const std::string& file, const wchar_t* section, const wchar_t* key, const wchar_t* fallback) {
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(section, key, fallback, value, 1024, Widen(file).c_str());
    return Narrow(value);
}

LocalStamp Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {{now.wYear, now.wMonth, now.wDay}, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// The configuration server's origin, from the setting beside the program.
std::string ConfiguredOrigin() {
    return ConfigOrigin(ReadIni(ProgramFolder() + kConfigOriginFile, Widen(kConfigOriginSection).c_str(),
                                Widen(kConfigOriginKey).c_str(), L""));
}

std::string loadAreaConfigUrl() { return AreaConfigUrl(ConfiguredOrigin()); }
std::string loadGuideConfigUrl() { return GuideConfigUrl(ConfiguredOrigin()); }

// Whether the guide file is to be fetched now: when it is missing, or a day after the last fetch
// (kept in the settings file, read once per process). Deciding so stamps the fetch.
bool isUpdateDownBiz(TfrmMain& form) {
    const std::string settings = QanuVomdSettingsFile();
    bool due = false;
    if (!FileExists(form.FLastBizFile)) {
        due = true;
    } else if (!form.Flastdt && !FileExists(settings)) {
        // Without a settings file the first decision of the process fetches; later ones go by the
        // stamp kept in memory, as the file may not be writable at all.
        due = true;
    } else {
        if (!form.Flastdt) {
            form.Flastdt = ParseStampText(ReadIni(settings, L"bizJson", L"dt", L"1971-01-01 00:00:00"));
            if (!form.Flastdt) form.Flastdt = ParseStampText("1971-01-01 00:00:00");
        }
        due = WholeDaysBetween(*form.Flastdt, Now()) >= 1;
    }
    if (due) {
        form.Flastdt = Now();
        WritePrivateProfileStringW(L"bizJson", L"dt", Widen(StampText(*form.Flastdt)).c_str(), Widen(settings).c_str());
    }
    return due;
}

void StartGuideDownload(TfrmMain& form) {
    // A fetch still in flight is left to finish: no second one is started beside it.
    if (TGetHostJson::IsRunning(form.FLastBizFile)) return;
    if (isUpdateDownBiz(form)) (void)TGetHostJson::Create({}, loadGuideConfigUrl(), nullptr, form.FLastBizFile);
}

void FormCreate(TfrmMain& form) {
    form.FpreDownloadTme = GetTickCount();
    form.FLastBizFile = ProgramFolder() + "data\\bizJson.dat";
    form.Flastdt.reset();
    (void)TGetHostJson::Create({}, loadAreaConfigUrl(), nullptr, {});
    StartGuideDownload(form);
}

void Timer2Timer(TfrmMain& form) {
    // Ticks never overlap: the timer is off while one runs, and on again however it ends.
    KillTimer(form.window, kTimer2);
    try {
        const DWORD now = GetTickCount();
        if (now - form.FpreDownloadTme > kAreaRefreshInterval) {
            form.FpreDownloadTme = now;
            (void)TGetHostJson::Create({}, loadAreaConfigUrl(), nullptr, {});
        }
        StartGuideDownload(form);
    } catch (...) {
    }
    SetTimer(form.window, kTimer2, kTimer2Interval, nullptr);
}

LRESULT CALLBACK MainFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kTimer2 && frmMain) Timer2Timer(*frmMain);
        return 0;
    case WM_DESTROY:
        if (frmMain) frmMain->window = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

std::string QanuVomdSettingsFile() { return GetWindowsDrivPath() + "Tarvesk\\Common\\qanuvomd.ini"; }

bool CreateMainForm(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = MainFormProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
    wc.hbrBackground = GetSysColorBrush(COLOR_GRAYTEXT);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    static TfrmMain form;
    form.window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"frmMain", WS_POPUP, 0, 0, 139, 45,
                                  nullptr, nullptr, instance, nullptr);
    if (!form.window) return false;
    frmMain = &form;
    FormCreate(form);
    SetTimer(form.window, kTimer2, kTimer2Interval, nullptr);
    return true;
}

HWND MainFormWindow() { return frmMain ? frmMain->window : nullptr; }

}  // namespace nelto
