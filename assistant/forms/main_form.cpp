#include "assistant/forms/main_form.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assistant/biz_hint_rules.h"
#include "assistant/consult_rules.h"
#include "assistant/forms/biz_hint_form.h"
#include "assistant/forms/download_prompt.h"
#include "assistant/forms/form_window.h"
#include "assistant/placement_rules.h"
#include "assistant/remote_config_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/event_manager.h"
#include "assistant/win/autostart.h"
#include "assistant/win/host_json.h"
#include "assistant/win/kv_env_update.h"
#include "assistant/widgets/picture.h"
#include "assistant/win/program_config.h"
#include "assistant/win/process_util.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {

namespace {

constexpr UINT_PTR kTimer2 = 2;
constexpr UINT kTimer2Interval = 2000;
// The area configuration is fetched again after this many milliseconds.
constexpr DWORD kAreaRefreshInterval = 1800000;
// A press held this long before the mouse moves starts a drag; a shorter one stays a click.
constexpr DWORD kDragDelay = 70;
// The system's move loop, driven by the mouse as if the caption were held (SC_MOVE | HTCAPTION).
// Windows takes any non-zero low digit as a mouse-driven move; Wine's loop moves the window only
// for the caption's hit-test code, so that is the one sent.
constexpr WPARAM kMouseMove = SC_MOVE | HTCAPTION;
// The button pictures built into the program.
constexpr wchar_t kNormalPicture[] = L"BUTTON_NORMAL";
constexpr wchar_t kHoverPicture[] = L"BUTTON_HOVER";
// Carries a hide request of the bubble from the event thread to the main thread.
constexpr UINT WM_VOMD_HIDE_BIZ_HINT = WM_APP + 1;

// The form's own state (one window per process).
struct TfrmMain : TFormWindow {
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    bool bIsClickIng = false;
    DWORD iMoveTick = 0;
    std::string sQanu3Path;
    UniqueHandle EventHandle;
    std::string Fchannel;
    std::string FCurPid;
    DWORD FpreDownloadTme = 0;
    std::string FLastBizFile;
    TMutiEventMgnt* FMutiEventMgnt = nullptr;  // stopped (and freed) before the window goes
    std::optional<LocalStamp> Flastdt;  // empty: not yet read
    bool Flastkill = false;
    // The show request re-signalled for a bubble left open: done once per process; pending until
    // the next tick tells whether it showed.
    bool reshowSignalled = false;
    bool reshowPending = false;
    // Failed guide downloads in a row, and when the next one may start (tick count).
    int guideFailures = 0;
    DWORD guideRetryAt = 0;
    // How often the ticks search the command lines for the withholding client.
    CommandLineSearchPace commandLineSearch;

    // imgNor (the normal state) and imgHover; imgNormal is whichever is on show.
    LayeredPicture imgNor;
    LayeredPicture imgHover;
    bool hovering = false;
    bool tracking = false;  // a WM_MOUSELEAVE is asked for
    bool pressed = false;   // a press inside the window that may still become a click
};

TfrmMain* frmMain = nullptr;
bool isFirstRun = true;
// Which program a click goes to: decided on the first click of the process.
ConsultMode iIsNeedRunQANU3 = ConsultMode::Undecided;

// How long the program's end waits for configuration fetches still running (they touch nothing
// that goes away with the program when they run on).
constexpr DWORD kFetchEndWait = 3000;

// How long a started program gets for its workbench window, and then for its browser window.
constexpr DWORD kWorkBenchWait = 15000;
constexpr DWORD kCefWebCoreWait = 5000;

LocalStamp Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {{now.wYear, now.wMonth, now.wDay}, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

ScreenSize Screen() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

std::string loadAreaConfigUrl() { return AreaConfigUrl(ConfiguredOrigin()); }
std::string loadGuideConfigUrl() { return GuideConfigUrl(ConfiguredOrigin()); }

// Whether the guide file is to be fetched now: when it is missing, or a day after the last fetch
// (kept in the settings file, read once per process). The stamp is written when a fetch brought a
// new guide (GuideFetched): a failed one leaves it, and is retried after a pause.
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
            form.Flastdt = ParseStampText(ReadIniValue(settings, "bizJson", "dt").value_or("1971-01-01 00:00:00"));
            if (!form.Flastdt) form.Flastdt = ParseStampText("1971-01-01 00:00:00");
        }
        due = WholeDaysBetween(*form.Flastdt, Now()) >= 1;
    }
    return due;
}

// A fetch of the guide ended: a new guide stamps the settings file; a failure pauses the next try
// (GuideRetryDelayMs), the last good guide staying in place.
void GuideFetched(TfrmMain& form, bool replaced) {
    if (!replaced) {
        ++form.guideFailures;
        form.guideRetryAt = GetTickCount() + GuideRetryDelayMs(form.guideFailures);
        return;
    }
    form.guideFailures = 0;
    form.Flastdt = Now();
    (void)IniWriteString(QanuVomdSettingsFile(), "bizJson", "dt", StampText(*form.Flastdt));
}

void StartGuideDownload(TfrmMain& form) {
    // A fetch still in flight is left to finish: no second one is started beside it.
    if (TGetHostJson::IsRunning(form.FLastBizFile)) return;
    if (const auto replaced = TGetHostJson::TakeResult(form.FLastBizFile)) GuideFetched(form, *replaced);
    if (form.guideFailures > 0 && static_cast<LONG>(GetTickCount() - form.guideRetryAt) < 0) return;
    if (isUpdateDownBiz(form)) (void)TGetHostJson::Create({}, loadGuideConfigUrl(), nullptr, form.FLastBizFile);
}

// The window's position from the settings file (see PlacementFromSettings), and whether the
// guidance popup was left open.
void SetLocationFromIni(TfrmMain& form) {
    const std::string settings = QanuVomdSettingsFile();
    const bool exists = FileExists(settings);
    std::optional<std::string> left, top;
    if (exists) {
        left = ReadIniValue(settings, "location", "left");
        top = ReadIniValue(settings, "location", "top");
        const auto kill = ReadIniInteger(settings, "close", "kill");
        form.Flastkill = kill && *kill != 0;
    }
    const ButtonPlacement at = PlacementFromSettings(exists, left, top, Screen());
    SetWindowPos(form.Window(), nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SaveLocationToIni(const TfrmMain& form) {
    RECT rect;
    if (!GetWindowRect(form.Window(), &rect)) return;
    // The folder is not created: without it the position is simply not kept.
    const std::string settings = QanuVomdSettingsFile();
    (void)IniWriteString(settings, "location", "left", std::to_string(rect.left));
    (void)IniWriteString(settings, "location", "top", std::to_string(rect.top));
}

// Puts the normal or the hover picture on show.
void ShowPicture(TfrmMain& form, bool hover) {
    form.hovering = hover;
    const LayeredPicture& picture = hover && form.imgHover ? form.imgHover : form.imgNor;
    if (!PresentLayered(form.Window(), picture)) {
        // Without pictures the window keeps a plain face of the button's size.
        SetLayeredWindowAttributes(form.Window(), 0, 255, LWA_ALPHA);
    }
}

void InitForm(TfrmMain& form) {
    form.bIsClickIng = false;
    form.EventHandle.reset();
    SetLocationFromIni(form);
}

// Called on the event manager's thread: a show request is handed to the main thread with the
// text of its data file (synchronously, so the text outlives the call; its size in bytes in
// LParam), a hide request is posted. Nothing is logged here: the log is the main thread's.
void OnEventCall(const std::string& Sevent, const std::string& /*sRegFun*/) {
    const HWND window = MainFormWindow();
    if (!window) return;
    if (EqualsNoCaseUtf8(Sevent, kShowBizHintEvent)) {
        const std::string text = TMutiEventMgnt::LoadDataFromFile(EventDataFolder() + Sevent + ".dat");
        const std::wstring wide = Widen(text);
        SendMessageW(window, WM_VOMD_SHOW_BIZ_HINT, reinterpret_cast<WPARAM>(wide.c_str()),
                     static_cast<LPARAM>(ToAnsi(text).size()));
    } else if (EqualsNoCaseUtf8(Sevent, kHideBizHintEvent)) {
        PostMessageW(window, WM_VOMD_HIDE_BIZ_HINT, 0, 0);
    }
}

void FormCreate(TfrmMain& form) {
    form.Flastkill = false;
    InitForm(form);
    form.FpreDownloadTme = GetTickCount();
    form.FLastBizFile = ProgramFolder() + "data\\bizJson.dat";
    form.Flastdt.reset();
    (void)TGetHostJson::Create({}, loadAreaConfigUrl(), nullptr, {});
    StartGuideDownload(form);
    form.FMutiEventMgnt = TMutiEventMgnt::Create(false, SendEvent);
    if (form.FMutiEventMgnt) {
        form.FMutiEventMgnt->SetOnEventCall(OnEventCall);
        form.FMutiEventMgnt->RegEvent(kShowBizHintEvent, "OnEventCall");
        form.FMutiEventMgnt->RegEvent(kHideBizHintEvent, "OnEventCall");
    }
}

// Every show: the button at rest, the drag delay restarted; the very first one hides the window
// again through a posted message, so the button appears only when a tick finds a client.
void FormShow(TfrmMain& form) {
    ShowPicture(form, false);
    form.iMoveTick = GetTickCount();
    if (isFirstRun) {
        isFirstRun = false;
        PostMessageW(form.Window(), WM_VOMD_HIDE_FIRST, 0, 0);
    }
}

// Shows the window on top of all others without taking the focus.
void ShowNoActivate(TfrmMain& form) {
    ShowWindow(form.Window(), SW_SHOWNOACTIVATE);
    SetWindowPos(form.Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// A bubble left open (at the last run, or now) is asked for again through its own event, whose
// thread re-reads the last request. That is done once per process, and only once there is a guide
// file (the guide may arrive some ticks after the start): when it does not bring the bubble back
// by the next tick (no request file, the guide has no links for the menu any more, a close of this
// month), the bubble counts as closed.
void ReshowBizHint(TfrmMain& form) {
    if (form.reshowPending) {
        form.reshowPending = false;
        if (form.Flastkill && !isBizHintActive()) {
            form.Flastkill = false;
            (void)IniWriteBool(QanuVomdSettingsFile(), "close", "kill", false);
        }
        return;
    }
    if (!form.Flastkill || isBizHintActive() || form.reshowSignalled || !FileExists(form.FLastBizFile)) return;
    form.reshowSignalled = true;
    form.reshowPending = true;
    SendEvent(kShowBizHintEvent);
}

void Timer2Timer(TfrmMain& form) {
    // Ticks never overlap: the timer is off while one runs, and on again however it ends.
    KillTimer(form.Window(), kTimer2);
    try {
        const DWORD now = GetTickCount();
        if (now - form.FpreDownloadTme > kAreaRefreshInterval) {
            form.FpreDownloadTme = now;
            (void)TGetHostJson::Create({}, loadAreaConfigUrl(), nullptr, {});
        }
        StartGuideDownload(form);
        const ClientDetection clients = DetectRunningClients(form.commandLineSearch);
        form.Fchannel = clients.Fchannel;
        form.FCurPid = clients.FCurPid;
        if (clients.shown) {
            if (!IsWindowVisible(form.Window())) ShowNoActivate(form);
            ReshowBizHint(form);
        } else {
            if (IsWindowVisible(form.Window())) ShowWindow(form.Window(), SW_HIDE);
            HideBizHintBox();
        }
    } catch (...) {
    }
    SetTimer(form.Window(), kTimer2, kTimer2Interval, nullptr);
}

// The mouse moved over the button: hover picture on entering, and the drag once the press is old
// enough. The system's move loop runs until the button is released; the place is then kept.
void imgBackMouseMove(TfrmMain& form, WPARAM keys) {
    if (!form.tracking) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, form.Window(), 0};
        form.tracking = TrackMouseEvent(&track) != FALSE;
    }
    if (!form.hovering) ShowPicture(form, true);  // imgNormalMouseEnter
    if (!(keys & MK_LBUTTON)) return;
    if (GetTickCount() - form.iMoveTick < kDragDelay) return;
    form.pressed = false;
    ReleaseCapture();
    SendMessageW(form.Window(), WM_SYSCOMMAND, kMouseMove, 0);
    SaveLocationToIni(form);
    AdjustBizHintPos();
}

void imgNormalClick(TfrmMain& form) {
    ShowPicture(form, false);
    PostMessageW(form.Window(), WM_VOMD_OPEN, 0, 0);
}

// A show request of the bubble (JSON text of dataBytes bytes in its file); malformed requests are
// ignored. The log names the event and the size of its data, not what it says.
void OnNeedShowBizHint(const wchar_t* text, LPARAM dataBytes) {
    try {
        epWriteLog(std::string(kShowBizHintEvent) + ": " + std::to_string(dataBytes) + " bytes", "evt");
        if (!text || !*text) return;
        const auto request = ParseBizHintRequest(Narrow(text));
        if (request) (void)ShowBizHintBox(request->menuCode, request->entType, request->softVer);
    } catch (...) {
    }
}

// Clears the click flag on every way out of a click.
class ClickGuard {
public:
    explicit ClickGuard(TfrmMain& form) : form_(form) { form_.bIsClickIng = true; }
    ~ClickGuard() { form_.bIsClickIng = false; }
    ClickGuard(const ClickGuard&) = delete;
    ClickGuard& operator=(const ClickGuard&) = delete;

private:
    TfrmMain& form_;
};

// Takes the messages waiting for this thread, as the program's loop would; false when the
// program is to end (the quit request is left in the queue for the loop).
bool PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        ApplicationEvents1Message(msg);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

bool TopWindowExists(const wchar_t* className) { return FindWindowW(className, nullptr) != nullptr; }

// Starts sRunExeName and waits for its workbench window; then signals EventID (when given) once
// its browser window is there, or a few times while it comes up. False when there is no such
// file (nothing started). The main thread stays here, taking messages while it waits.
bool RunAndOpen(const std::string& EventID, const std::string& sRunExeName) {
    if (sRunExeName.empty() || !FileExists(sRunExeName)) return false;
    TProcessUtil::ShellInThread(sRunExeName, "", 1, SW_SHOWNORMAL);
    epWriteLog("find TfrmCefWebCore in", "evt");
    bool found = false;
    bool running = true;
    const DWORD start = GetTickCount();
    while (running && GetTickCount() - start < kWorkBenchWait) {
        Sleep(10);
        if (TopWindowExists(kWorkBenchClass)) {
            found = true;
            epWriteLog("find TfrmCefWebCore 找到", "evt");
            break;
        }
        running = PumpMessages();
    }
    epWriteLog("find TfrmCefWebCore out", "evt");
    if (EventID.empty() || !running) return true;
    if (TopWindowExists(kCefWebCoreClass)) {
        Sleep(2000);
        SendEvent(EventID);
    } else if (found) {
        Sleep(1500);
        const DWORD signalStart = GetTickCount();
        while (GetTickCount() - signalStart < kCefWebCoreWait) {
            if (!PumpMessages()) break;
            SendEvent(EventID);
            if (!PumpMessages()) break;
            Sleep(1000);
            if (TopWindowExists(kCefWebCoreClass)) break;
        }
    }
    return true;
}

// The tax service centre application is asked through EventID: signalled at once when it runs,
// else started (or, when it is not installed, offered for installation) first.
void AskRimtal(const std::string& EventID, const std::function<void()>& signal) {
    if (TVomdClass::RimtalExist()) {
        signal();
        return;
    }
    const std::string path = FindRimtalExeByReg(kRimtalPid, kRimtalExe);
    if (RunAndOpen(EventID, path)) {
        if (EventID.empty()) signal();
        return;
    }
    if (CheckDownLoadRIMTAS()) signal();
}

void NotifyEvent(TfrmMain& form, const std::string& EventID) {
    if (form.bIsClickIng) return;
    ClickGuard guard(form);
    // The program reads the record when it sees the signal: without a fresh record it would act on
    // the last click's, so nothing is signalled then.
    if (!SaveContent(EventID, ChannelRecord(form.Fchannel, form.FCurPid))) {
        epWriteLog("写入" + EventID + ".dat失败", "evt");
        return;
    }
    if (iIsNeedRunQANU3 == ConsultMode::Qanu) {
        if (TVomdClass::QanuExist()) {
            (void)RunAndOpen("", form.sQanu3Path);
            SendEvent(EventID);
        } else {
            (void)RunAndOpen(EventID, form.sQanu3Path);
        }
        return;
    }
    AskRimtal(EventID, [&EventID] { SendEvent(EventID); });
}

// The button was clicked: the consultation page of the region's program is asked for.
void OnOpenVOMD(TfrmMain& form) {
    if (iIsNeedRunQANU3 == ConsultMode::Undecided) {
        if (AreaUsesRimtalOnly(getAreaCode())) {
            iIsNeedRunQANU3 = ConsultMode::Rimtal;
        } else {
            form.sQanu3Path = FindRimtalExeByReg(kQanuPid, kQanuExe);
            iIsNeedRunQANU3 = !form.sQanu3Path.empty() && FileExists(form.sQanu3Path) ? ConsultMode::Qanu
                                                                                      : ConsultMode::Rimtal;
        }
    }
    if (form.sQanu3Path.empty() || !FileExists(form.sQanu3Path)) iIsNeedRunQANU3 = ConsultMode::Rimtal;
    NotifyEvent(form, iIsNeedRunQANU3 == ConsultMode::Rimtal ? kClickEventNew : kClickEventZs3);
}

// Writes the link's request as its event's data file and signals the event.
void CallLinkEvent(TfrmMain& form, const LinkRequest& request) {
    if (form.FMutiEventMgnt) {
        (void)form.FMutiEventMgnt->CallEvent(request.json, request.event);
    } else {
        TMutiEventMgnt::SaveDataToFile(request.json, EventDataFolder() + request.event + ".dat");
        SendEvent(request.event);
    }
}

// A link of the bubble was clicked: an address or a menu for the tax service centre application.
// A menu is asked for at once and again once the application is known to run (a program that just
// started may have missed the first signal).
void OnUserUrlClick(TfrmMain& form, const std::string& link) {
    // A link clicked while a click still waits for its program starts nothing beside it.
    if (form.bIsClickIng) return;
    ClickGuard guard(form);
    const LinkRequest request = LinkRequestFor(link);
    if (!request.isUrl) CallLinkEvent(form, request);
    AskRimtal("", [&form, &request] { CallLinkEvent(form, request); });
}

LRESULT MainFormMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TfrmMain* form = frmMain && frmMain->Window() == window ? frmMain : nullptr;
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
        if (wParam == kTimer2) Timer2Timer(*form);
        return 0;
    case WM_SHOWWINDOW:
        if (wParam) FormShow(*form);
        break;
    case WM_VOMD_HIDE_FIRST:  // OnWMEvent
        ShowWindow(window, SW_HIDE);
        return 0;
    case WM_VOMD_HIDE_BIZ_HINT:
        epWriteLog(kHideBizHintEvent, "evt");
        HideBizHintBox();
        return 0;
    case WM_VOMD_SHOW_BIZ_HINT:  // OnNeedShowBizHint
        OnNeedShowBizHint(reinterpret_cast<const wchar_t*>(wParam), lParam);
        return 0;
    case WM_ENDSESSION:
        // The user logs off: the process ends once this returns.
        if (wParam) FinishProgram();
        return 0;
    case WM_VOMD_OPEN:
        OnOpenVOMD(*form);
        return 0;
    case WM_VOMD_USER_URL: {  // the link's record is freed on every way out
        std::unique_ptr<TEventDatas> record(reinterpret_cast<TEventDatas*>(wParam));
        if (record) OnUserUrlClick(*form, record->sUrl);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
        imgBackMouseMove(*form, wParam);
        return 0;
    case WM_MOUSELEAVE:
        form->tracking = false;
        ShowPicture(*form, false);  // imgNormalMouseLeave
        return 0;
    case WM_LBUTTONDOWN:
        form->pressed = true;
        SetCapture(window);
        return 0;
    case WM_LBUTTONUP: {
        const bool click = form->pressed;
        form->pressed = false;
        if (GetCapture() == window) ReleaseCapture();
        POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT client;
        GetClientRect(window, &client);
        if (click && PtInRect(&client, at)) imgNormalClick(*form);
        return 0;
    }
    case WM_CAPTURECHANGED:
        form->pressed = false;
        return 0;
    case WM_DESTROY:
        KillTimer(window, kTimer2);
        // The event thread calls into this window: it ends first.
        if (form->FMutiEventMgnt) {
            form->FMutiEventMgnt->Terminate();
            form->FMutiEventMgnt = nullptr;
        }
        form->ForgetWindow();
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TfrmMain::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return MainFormMessage(window, message, wParam, lParam);
}

}  // namespace

std::string QanuVomdSettingsFile() { return GetWindowsDrivPath() + "Tarvesk\\Common\\qanuvomd.ini"; }

bool SaveContent(const std::string& evName, const std::string& sData) {
    const std::string folder = EventDataFolder();
    if (!ForceDirectories(folder)) return false;
    return ReplaceFileContent(folder + evName + ".dat", ToAnsi(CrlfLines(sData)));
}

void SendEvent(const std::string& EventID) {
    if (!frmMain) return;
    frmMain->EventHandle.reset(CreateEventW(nullptr, FALSE, FALSE, Widen(EventID).c_str()));
    epWriteLog(EventID, "evt");
    if (frmMain->EventHandle) SetEvent(frmMain->EventHandle.get());
}

bool Flastkill() { return frmMain && frmMain->Flastkill; }

void SetFlastkill(bool open) {
    if (frmMain) frmMain->Flastkill = open;
}

RECT GetBtnRect() {
    RECT rect = {0, 0, 0, 0};
    if (!frmMain || !frmMain->Window()) return rect;
    GetWindowRect(frmMain->Window(), &rect);
    const SIZE size = frmMain->imgNor ? frmMain->imgNor.size : SIZE{rect.right - rect.left, rect.bottom - rect.top};
    rect.right = rect.left + size.cx;
    rect.bottom = rect.top + size.cy;
    return rect;
}

void ApplicationEvents1Message(const MSG& msg) {
    if (msg.message == WM_LBUTTONDOWN && frmMain) frmMain->iMoveTick = GetTickCount();
}

bool CreateMainForm(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND, over the whole window
    wc.hbrBackground = GetSysColorBrush(COLOR_GRAYTEXT);
    wc.lpszClassName = kMainFormClass;
    if (!TFormWindow::RegisterFormClass(wc)) return false;
    // Lives until the program ends (its window may outlive the message loop).
    static TfrmMain& form = *new TfrmMain;
    form.imgNor = LoadPictureResource(instance, kNormalPicture);
    form.imgHover = LoadPictureResource(instance, kHoverPicture);
    const SIZE size = form.imgNor ? form.imgNor.size : SIZE{139, 45};
    // Layered (per-pixel alpha: only the button shows), topmost, no taskbar button, never active.
    if (!form.CreateFormWindow(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kMainFormClass,
                               L"frmMain", WS_POPUP, 0, 0, size.cx, size.cy, instance)) {
        return false;
    }
    frmMain = &form;
    FormCreate(form);
    SetTimer(form.Window(), kTimer2, kTimer2Interval, nullptr);
    // Created visible, as the form is designed; its first show hides it again.
    ShowNoActivate(form);
    return true;
}

HWND MainFormWindow() { return frmMain ? frmMain->Window() : nullptr; }

void StopMainForm() {
    if (!frmMain || !frmMain->Window()) return;
    KillTimer(frmMain->Window(), kTimer2);
    ShowWindow(frmMain->Window(), SW_HIDE);
    HideBizHintBox();
}

void CloseMainForm() {
    if (frmMain && frmMain->Window()) DestroyWindow(frmMain->Window());
}

void FinishProgram() {
    static bool finished = false;
    if (finished) return;
    finished = true;
    try {
        // The last records reach the library, which is finalised before it is unloaded.
        TCustomHotspotService::WaitForHotspotFinished();
        FreeKvEnvUpdate();
        (void)TGetHostJson::WaitForFetches(kFetchEndWait);
        FreeQVSvcAPIHelper();
    } catch (...) {
        // The program ends all the same.
    }
}

}  // namespace nelto
