// The install and uninstall prompts in this process: each shown modally while a helper thread has
// xdotool click one of its controls at the window's place plus the control's offset; the hover
// colour on the screen; the download address lookup against the stand-in configuration server
// (the request, what is opened, the message box when nothing is); the tracking of the choices.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assistant/http/download_details_rules.h"
#include "assistant/forms/download_prompt.h"
#include "assistant/forms/prompt_forms.h"
#include "assistant/remote_config_rules.h"
#include "assistant/win/kv_env_update.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Input to MatchWindow: the class and an optional caption. found is set to the first match, or
// stays nullptr.
struct WindowSearch {
    const wchar_t* className;
    const wchar_t* caption;
    HWND found;
};

// EnumWindows callback. It accepts only visible windows of this process whose class matches
// exactly and, when a caption is given, whose text matches too. Returning FALSE stops the
// enumeration at the first match. Names of 64 characters or more are cut short by the buffers, so
// they cannot match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM lParam) {
    auto& s = *reinterpret_cast<WindowSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64] = {}, text[64] = {};
    GetClassNameW(window, name, 64);
    GetWindowTextW(window, text, 64);
    if (pid == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring_view(name) == s.className &&
        (!s.caption || std::wstring_view(text) == s.caption)) {
        s.found = window;
        return FALSE;
    }
    return TRUE;
}

// The first visible top-level window of this process with the class (and caption when given).
HWND FindOwnWindow(const wchar_t* className, const wchar_t* caption = nullptr) {
    WindowSearch search{className, caption, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Reads the screen DC (a null window), so the pixel is what the display shows, including anything
// lying over the window.
COLORREF ScreenPixel(POINT p) {
    WindowDC screen(nullptr);
    return GetPixel(screen.get(), p.x, p.y);
}

// Each channel may differ by at most 8, which allows for small differences in rendering. For
// example, (250,130,60) is near (255,128,64).
bool Near(COLORREF c, int r, int g, int b) {
    return std::abs(GetRValue(c) - r) <= 8 && std::abs(GetGValue(c) - g) <= 8 && std::abs(GetBValue(c) - b) <= 8;
}

// On its own thread: waits for the prompt window, runs before(window) and has xdotool click the
// control; a window still there 20 s later is closed, so that no test hangs.
class Clicker {
public:
    // Everything is captured by value, so className, control and before outlive the constructor.
    // The thread waits up to 20 s for the window and gives up early if Finish came first. It then
    // waits 300 ms, runs before and clicks at the window's top-left plus the control's centre: a
    // window at (500,300) with centre (40,20) is clicked at (540,320). If the window is still
    // there after another 20 s, WM_CLOSE ends the modal loop.
    Clicker(const wchar_t* className, PromptRect control, std::function<void(HWND)> before = {}) {
        thread_ = std::thread([=, this] {
            HWND window = nullptr;
            if (!WaitUntil([&] { return done_ || (window = FindOwnWindow(className)) != nullptr; }, 20000) || done_) {
                return;
            }
            Sleep(300);  // drawn
            if (before) before(window);
            RECT rect = {};
            GetWindowRect(window, &rect);
            const POINT at = control.Centre();
            clicked_ = Xdotool("mousemove " + std::to_string(rect.left + at.x) + " " + std::to_string(rect.top + at.y) +
                               " sleep 0.3 click 1");
            if (!WaitUntil([&] { return done_ || !IsWindow(window); }, 20000)) PostMessageW(window, WM_CLOSE, 0, 0);
        });
    }
    ~Clicker() { Finish(); }
    // Called by the destructor too. The joinable check makes a second call do nothing.
    void Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool clicked() const { return clicked_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> clicked_{false};
    std::thread thread_;
};

struct ClickCase {
    const char* name;
    int (*show)(HWND);
    const wchar_t* className;
    SIZE size;
    PromptRect control;
    int result;
    const char* screenshot;  // kept beside the test program, or nullptr
};

// Each prompt runs modally on this thread with the owner. before() runs on the clicker thread
// while the prompt is up. It records whether the owner is disabled and where the window is, and
// checks the caption and the topmost style. Afterwards the test checks the result and that the
// owner is enabled again. No window of the class may remain, and the place must be
// PromptOrigin(size) with exactly that size.
TEST(Prompts, ClickedControlsGiveTheirResults) {
    const ClickCase cases[] = {
        {"install", ShowSetupAsk, kSetupAskClass, kSetupAskSize, kSetupAskInstall, kPromptInstall, "setup_ask_screenshot.png"},
        {"uninstall", ShowSetupAsk, kSetupAskClass, kSetupAskSize, kSetupAskUninstall, kPromptUninstall, nullptr},
        {"install close", ShowSetupAsk, kSetupAskClass, kSetupAskSize, kSetupAskClose, kPromptClose, nullptr},
        {"confirm", ShowConfirm, kConfirmClass, kLastHintSize, kConfirmOk, kPromptInstall, "confirm_screenshot.png"},
        {"cancel", ShowConfirm, kConfirmClass, kLastHintSize, kConfirmCancel, kPromptClose, nullptr},
        {"confirm close", ShowConfirm, kConfirmClass, kLastHintSize, kLastHintClose, kPromptClose, nullptr},
        {"understood", ShowLastHint, kLastHintClass, kLastHintSize, kLastHintOk, kPromptInstall, "last_hint_screenshot.png"},
        {"hint close", ShowLastHint, kLastHintClass, kLastHintSize, kLastHintClose, kPromptClose, nullptr},
    };
    // An owner that is disabled while a prompt shows.
    UniqueWindow owner(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, nullptr));
    ASSERT_TRUE(owner);
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the clicker thread writes it while this thread reads it later. place is
        // read only after Finish has joined that thread.
        std::atomic<bool> ownerEnabled{true};
        RECT place = {};
        Clicker clicker(c.className, c.control, [&](HWND window) {
            ownerEnabled = IsWindowEnabled(owner.get()) != FALSE;
            GetWindowRect(window, &place);
            wchar_t caption[16] = {};
            GetWindowTextW(window, caption, 16);
            EXPECT_EQ(std::wstring(caption), kPromptCaption);
            EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
            if (c.screenshot) {
                EXPECT_TRUE(SaveScreenshot(ProgramFolder() + c.screenshot));
            }
        });
        EXPECT_EQ(c.show(owner.get()), c.result);
        // Joins the clicker thread before anything that before() wrote is read.
        clicker.Finish();
        EXPECT_TRUE(clicker.clicked());
        EXPECT_FALSE(ownerEnabled.load());
        EXPECT_TRUE(IsWindowEnabled(owner.get()));
        EXPECT_EQ(FindOwnWindow(c.className), nullptr);
        const POINT centred = PromptOrigin(c.size);
        EXPECT_EQ(place.left, centred.x);
        EXPECT_EQ(place.top, centred.y);
        EXPECT_EQ(place.right - place.left, c.size.cx);
        EXPECT_EQ(place.bottom - place.top, c.size.cy);
    }
}

// A WM_CLOSE posted from another thread, with no owner and no control clicked, must end
// ShowSetupAsk as kPromptClose.
TEST(Prompts, ClosedAnyOtherWayIsClose) {
    std::thread closer([] {
        HWND window = nullptr;
        if (WaitUntil([&] { return (window = FindOwnWindow(kSetupAskClass)) != nullptr; }, 20000)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    });
    EXPECT_EQ(ShowSetupAsk(nullptr), kPromptClose);
    closer.join();
}

// Before the click, a pixel 6 px inside the button's left edge at mid-height must be near
// (255,128,64). The pointer then moves onto that pixel, and within 10 s the pixel must darken to
// near (225,86,22). The Clicker then clicks the centre, so ShowConfirm returns kPromptInstall.
TEST(Prompts, HoverRedrawsTheButton) {
    // The confirmation's "确定": orange, darker under the pointer; a point of the fill left of the caption.
    const PromptRect ok = kConfirmOk;
    std::atomic<bool> normalSeen{false}, hoverSeen{false};
    Clicker clicker(kConfirmClass, ok, [&](HWND window) {
        RECT rect = {};
        GetWindowRect(window, &rect);
        const POINT fill = {rect.left + ok.x + 6, rect.top + ok.y + ok.height / 2};
        normalSeen = Near(ScreenPixel(fill), 255, 128, 64);
        Xdotool("mousemove " + std::to_string(fill.x) + " " + std::to_string(fill.y));
        hoverSeen = WaitUntil([&] { return Near(ScreenPixel(fill), 225, 86, 22); }, 10000);
    });
    EXPECT_EQ(ShowConfirm(nullptr), kPromptInstall);
    clicker.Finish();
    EXPECT_TRUE(normalSeen.load());
    EXPECT_TRUE(hoverSeen.load());
}

// The settings beside the test program for one test, removed afterwards.
class ScopedProgramSettings {
public:
    // Writes the origin file beside the test program, plus the debug file only when text is given.
    // The destructor deletes both either way; deleting a missing file just fails.
    ScopedProgramSettings(const std::string& origin, const std::string& debugConfig) {
        WriteBytes(ProgramFolder() + kConfigOriginFile, "[server]\r\nConfigOrigin=" + origin + "\r\n");
        if (!debugConfig.empty()) WriteBytes(ProgramFolder() + kDebugConfigFile, debugConfig);
    }
    ~ScopedProgramSettings() {
        DeleteFileW(Widen(ProgramFolder() + kConfigOriginFile).c_str());
        DeleteFileW(Widen(ProgramFolder() + kDebugConfigFile).c_str());
    }
};

// Records what openDownloadUrl opens, closes its message box and remembers that it came.
class DownloadWatch {
public:
    // The opener records URLs under the mutex, so it may be called from any thread. The polling
    // thread checks every 50 ms for a visible dialog of this process with that caption. It counts
    // the box, posts IDOK and waits up to 5 s for it to close, so one box is counted once.
    DownloadWatch() {
        SetDownloadUrlOpener([this](const std::string& url) {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_.push_back(url);
        });
        thread_ = std::thread([this] {
            while (!done_) {
                // "提示"
                if (HWND box = FindOwnWindow(L"#32770", L"\x63D0\x793A")) {
                    boxes_++;
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                    WaitUntil([&] { return !IsWindow(box); }, 5000);
                }
                Sleep(50);
            }
        });
    }
    // Stops the polling thread, then clears the opener again.
    ~DownloadWatch() {
        done_ = true;
        thread_.join();
        SetDownloadUrlOpener({});
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }
    int Boxes() const { return boxes_; }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::atomic<int> boxes_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// rfind at position 0 is a prefix test, so only requests to the details path are kept and any
// others in the log are ignored.
std::vector<nlohmann::json> DetailsRequests(const ConfigServer& server) {
    std::vector<nlohmann::json> found;
    for (const auto& request : server.Log()) {
        if (request.value("path", "").rfind(kDetailsPath, 0) == 0) found.push_back(request);
    }
    return found;
}

// Built unencoded, e.g. kDetailsPath + "?appCode=X&userInfo={\"locationCode\":\"" + area + "\"}".
// It must equal the logged path byte for byte.
std::string ExpectedQuery(const char* appCode) {
    return std::string(kDetailsPath) + "?appCode=" + appCode + "&userInfo={\"locationCode\":\"" + getAreaCode() + "\"}";
}

class Download : public ::testing::Test {
protected:
    // Load fails when the server is not running. Reset clears the recorded requests and answers
    // before each test and after it.
    void SetUp() override {
        ASSERT_TRUE(server.Load()) << "the configuration server is not running";
        server.Reset();
    }
    void TearDown() override { server.Reset(); }
    ConfigServer server;
};

// Absolute http and https addresses open exactly as given, keeping their case. An empty or missing
// appUrl, a local path and text that is not JSON open nothing and show one box. Each case resets
// the server and uses a fresh watch, so exactly one details request is checked.
TEST_F(Download, AnswerDecidesWhatOpens) {
    struct Case {
        const char* answer;
        const char* opened;  // nullptr: nothing, the message box instead
    };
    const Case cases[] = {
        {R"({"body":{"appUrl":"http://127.0.0.1/rimtal_setup.exe"}})", "http://127.0.0.1/rimtal_setup.exe"},
        {R"({"code":"0","body":{"appUrl":"HTTPS://d.example.com/s.exe"}})", "HTTPS://d.example.com/s.exe"},
        {R"({"body":{"appUrl":""}})", nullptr},
        {R"({"body":{}})", nullptr},
        {R"({"body":{"appUrl":"C:\\Windows\\notepad.exe"}})", nullptr},
        {"this is no JSON {", nullptr},
    };
    ScopedProgramSettings settings(server.HttpBase(), "");
    // No debug file is written, so the normal app code is expected in the query.
    EXPECT_FALSE(isDebug());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server.Reset();
        server.Details(c.answer);
        DownloadWatch watch;
        // The box count is read right after this call, so the box must be shown and dismissed by
        // the watch thread before openDownloadUrl returns.
        openDownloadUrl();
        const auto opened = watch.Opened();
        if (c.opened) {
            EXPECT_EQ(opened, std::vector<std::string>{c.opened});
            EXPECT_EQ(watch.Boxes(), 0);
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(watch.Boxes(), 1);
        }
        const auto requests = DetailsRequests(server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["method"], "GET");
        EXPECT_EQ(requests[0]["path"], ExpectedQuery(kDetailsAppCode));
        EXPECT_EQ(requests[0]["headers"].value("User-Agent", ""), kDetailsUserAgent);
    }
}

// Nothing answers at ClosedBase, so the failed request must show the box and open nothing.
TEST_F(Download, UnreachableServiceShowsTheMessage) {
    ScopedProgramSettings settings(server.ClosedBase(), "");
    DownloadWatch watch;
    openDownloadUrl();
    EXPECT_TRUE(watch.Opened().empty());
    EXPECT_EQ(watch.Boxes(), 1);
}

// Only the host named in the debug file can answer, and the query must carry the debug app code.
TEST_F(Download, DebugModeAsksTheTestHost) {
    // The normal host is closed: only the test host of config.ini can answer.
    ScopedProgramSettings settings(server.ClosedBase(), "[system]\r\ndebug=1\r\nhost=" + server.HttpBase() + "\r\n");
    EXPECT_TRUE(isDebug());
    server.Details(R"({"body":{"appUrl":"http://127.0.0.1/debug.exe"}})");
    DownloadWatch watch;
    openDownloadUrl();
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{"http://127.0.0.1/debug.exe"});
    const auto requests = DetailsRequests(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], ExpectedQuery(kDetailsDebugAppCode));
}

// Only debug=1 in the [system] section turns debug on. At the end the file is deleted, and a
// missing file means no debug.
TEST(DebugSwitch, OnlyDebugOneTurnsItOn) {
    const std::pair<const char*, bool> cases[] = {
        {"[system]\r\ndebug=1\r\n", true}, {"[system]\r\ndebug=0\r\n", false}, {"[system]\r\ndebug=yes\r\n", false},
        {"[other]\r\ndebug=1\r\n", false}, {"", false},
    };
    for (const auto& [text, debug] : cases) {
        WriteBytes(ProgramFolder() + kDebugConfigFile, text);
        EXPECT_EQ(isDebug(), debug) << text;
    }
    DeleteFileW(Widen(ProgramFolder() + kDebugConfigFile).c_str());
    EXPECT_FALSE(isDebug());
}

struct Step {
    const wchar_t* className;
    PromptRect control;
};

// Runs CheckDownLoadRIMTAS while the steps' prompts are clicked one after the other, each once it
// shows; its result.
bool CheckDownloadClicking(const std::vector<Step>& steps) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (const Step& step : steps) {
            Clicker clicker(step.className, step.control);
            WaitUntil([&] { return done.load() || FindOwnWindow(step.className) != nullptr; }, 20000);
            WaitUntil([&] { return done.load() || FindOwnWindow(step.className) == nullptr; }, 25000);
        }
    });
    const bool result = CheckDownLoadRIMTAS();
    done = true;
    driver.join();
    return result;
}

// Choosing install opens the configured address and tracks only act_click_install.
TEST_F(Download, InstallChoiceOpensTheAddress) {
    ScopedProgramSettings settings(server.HttpBase(), "");
    server.Details(R"({"body":{"appUrl":"http://127.0.0.1/rimtal_setup.exe"}})");
    ScopedTracker tracker(true);
    DownloadWatch watch;
    EXPECT_TRUE(CheckDownloadClicking({{kSetupAskClass, kSetupAskInstall}}));
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{"http://127.0.0.1/rimtal_setup.exe"});
    EXPECT_EQ(tracker.Acts(), std::vector<std::string>{"act_click_install"});
}

// Each path returns false. Closing the confirmation with its close control is tracked the same way
// as cancel.
TEST(CheckDownload, ChoicesAreTracked) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> acts;
    };
    const Case cases[] = {
        {"close", {{kSetupAskClass, kSetupAskClose}}, {"act_click_closeWindow"}},
        {"uninstall, cancel",
         {{kSetupAskClass, kSetupAskUninstall}, {kConfirmClass, kConfirmCancel}},
         {"act_click_unInstall", "act_click_unInstall_Cancel"}},
        {"uninstall, close",
         {{kSetupAskClass, kSetupAskUninstall}, {kConfirmClass, kLastHintClose}},
         {"act_click_unInstall", "act_click_unInstall_Cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTracker tracker(true);
        EXPECT_FALSE(CheckDownloadClicking(c.steps));
        EXPECT_EQ(tracker.Acts(), c.acts);
    }
}

}  // namespace
}  // namespace nelto::test
