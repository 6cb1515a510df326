// A click on the running assistant's button, end to end with the mouse: the consultation program
// of the region gets the click's channel record and its named event (at once when it runs, after
// its start when it is only installed), the install prompt offers the tax service centre when it
// is missing (every choice tracked), the uninstall ends the program and its autostart, a second
// click while the first waits does nothing, and the bubble's links reach the application.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assistant/consult_rules.h"
#include "assistant/detection_rules.h"
#include "assistant/forms/biz_hint_form.h"
#include "assistant/forms/main_form.h"
#include "assistant/forms/prompt_forms.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/assistant/siblings.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Where the button stands (kept in the settings file by the fixture) and a point on it.
constexpr POINT kButton = {300, 500};
constexpr POINT kOnButton = {kButton.x + 60, kButton.y + 20};

// The record a click of the running withholding client leaves, as the application reads it.
std::string ExpectedChannelRecord() {
    return std::string("{\"channel\":\"") + kRezaChannel + "\",\"cpdm\":\"" + const_reza_pid + "\"}\r\n";
}

// The guide file: an address and a menu for menu 1001.
constexpr char kGuide[] =
    "{\"1001\":{\"data\":["
    "{\"name\":\"\xE5\xA6\x82\xE4\xBD\x95\xE7\x94\xB3\xE6\x8A\xA5\",\"url\":\"http://127.0.0.1:1/a\"},"
    "{\"name\":\"\xE4\xBA\xBA\xE5\x91\x98\xE4\xBF\xA1\xE6\x81\xAF\xE9\x87\x87\xE9\x9B\x86\",\"url\":\"2002\"}]}}";

// Moves the pointer off and onto the point (a window that came up under a resting pointer has seen
// no motion yet) and clicks there. xdotool runs beside Wine: callers wait for the click's effect.
bool Click(POINT at) {
    return Xdotool("mousemove " + std::to_string(at.x + 200) + " " + std::to_string(at.y + 200) +
                   " sleep 0.2 mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " sleep 0.3 click 1");
}

// Clicks a part of a prompt of the program (found by its window class).
void ClickPrompt(DWORD pid, const wchar_t* className, const PromptRect& part) {
    HWND prompt = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (prompt = FindProcessWindow(pid, className)) && IsWindowVisible(prompt); }, 15000))
        << Narrow(className) << " did not show";
    Sleep(300);  // drawn
    RECT rect = {};
    ASSERT_TRUE(GetWindowRect(prompt, &rect));
    const POINT centre = part.Centre();
    ASSERT_TRUE(Click({rect.left + centre.x, rect.top + centre.y}));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(prompt) || !IsWindowVisible(prompt); }, 10000))
        << Narrow(className) << " stayed after the click";
}

// Whether the named event was signalled since the last look (the test holds it, so the assistant
// signals this very object).
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The "signal" records of a sibling for one event.
std::vector<nlohmann::json> SignalsOf(const Sibling& sibling, const std::string& event) {
    std::vector<nlohmann::json> found;
    for (const auto& record : sibling.Records("signal")) {
        if (record.value("event", "") == event) found.push_back(record);
    }
    return found;
}

// The top-level windows of a process: class names, "(visible)" after the visible ones.
struct Seen {
    DWORD pid;
    std::string text;
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM param) {
    auto& seen = *reinterpret_cast<Seen*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != seen.pid) return TRUE;
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    seen.text += " " + Narrow(name) + (IsWindowVisible(window) ? "(visible)" : "");
    return TRUE;
}

class Consult : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Load());
        server_.Reset();
        ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
        WriteButtonSettings(QanuVomdSettingsFile(), kButton.x, kButton.y);
        ASSERT_TRUE(ForceDirectories(folder_.path() + "app\\data"));
        // The program logs only into a folder that is there.
        ASSERT_TRUE(ForceDirectories(folder_.path() + "app\\Temp"));
        WriteBytes(folder_.path() + "app\\data\\bizJson.dat", kGuide);
        program_ = CopyAssistant(folder_.path() + "app\\", server_.HttpBase());
    }
    void TearDown() override {
        if (HasFailure()) {
            const std::string logs = AssistantLogs(folder_.path() + "app\\");
            if (!logs.empty()) ADD_FAILURE() << logs;
        }
        if (HasFailure() && assistant_) {
            // What the program showed at the end.
            Seen seen{Pid(), {}};
            EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&seen));
            ADD_FAILURE() << "windows of the program:" << seen.text;
            SaveScreenshot(ProgramFolder() + "consult_failure_screenshot.png");
        }
        if (assistant_) Stop();
    }

    // The region the program reads beside itself ("" leaves the file out: "130000").
    void Area(const std::string& code) {
        const std::string file = folder_.path() + "app\\version.ini";
        if (code.empty()) {
            DeleteFileW(Widen(file).c_str());
        } else {
            WriteBytes(file, "[area]\r\ncode=" + code + "\r\n");
        }
    }

    // Starts the assistant and waits until its button shows for the running client.
    void Start() {
        assistant_ = std::make_unique<StartedProcess>("\"" + program_ + "\"");
        ASSERT_TRUE(assistant_->started());
        ASSERT_TRUE(WaitUntil([&] { return (main_ = FindProcessWindow(assistant_->id(), kMainFormClass)) != nullptr; }));
        // Shown for the client: the window is also visible for a moment at its creation, before
        // its first show hides it again, so it has to stay visible past a tick.
        DWORD since = GetTickCount();
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (!IsWindowVisible(main_)) since = GetTickCount();
                return GetTickCount() - since >= 2500;
            },
            20000));
    }
    void Stop() {
        TerminateProcess(assistant_->handle(), 0);
        EXPECT_TRUE(assistant_->WaitForExit(30000));
        assistant_.reset();
    }
    DWORD Pid() const { return assistant_->id(); }

    // How often the program's logs name text.
    int LogLinesWith(const std::string& text) {
        const std::string logs = AssistantLogs(folder_.path() + "app\\");
        int count = 0;
        for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++count;
        return count;
    }

    ConfigServer server_;
    ScopedRunValue run_;
    ScopedCommonFiles files_{{"qanuvomd.ini", "dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini",
                              "Data\\QV_SHOW_BIZ_HINT.dat", "Data\\WELB_VOMD_CLICK_NEW.dat",
                              "Data\\WELB_VOMD_CLICK_ZS3.dat", "Data\\taxAssistant_openUrl.dat",
                              "Data\\taxAssistant_openWorkbench.dat"}};
    ScratchFolder folder_;
    std::string program_;
    TaxClient client_{TaxClientOptions{"DeZazevozor.exe", "dkdjinfo.ini", "", {}}};
    std::unique_ptr<StartedProcess> assistant_;
    HWND main_ = nullptr;
};

TEST_F(Consult, ClickReachesTheRunningApplicationWithTheChannelRecord) {
    ScopedServiceHost host(false);
    Sibling rimtal(folder_.path() + "rimtal\\", "rimtal.exe");
    ASSERT_TRUE(rimtal.Start());
    ASSERT_TRUE(rimtal.WaitFor("started"));
    Start();
    ASSERT_TRUE(Click(kOnButton));
    ASSERT_TRUE(rimtal.WaitFor("signal"));
    const auto signals = SignalsOf(rimtal, kClickEventNew);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].value("text", ""), ExpectedChannelRecord());
    // Running already: not started again.
    EXPECT_TRUE(rimtal.Records("started again").empty());
}

TEST_F(Consult, FirstClickChoosesTheRegionsProgramAndStartsIt) {
    const struct {
        const char* area;
        bool older;  // the older assistant gets the click
    } cases[] = {{"440100", false}, {"440300", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("area ") + c.area);
        ScopedServiceHost host(false);
        Area(c.area);
        // Both installed, neither running; each shows its browser window a moment after its
        // workbench, which comes late enough for the program to be waiting for it.
        const std::string at = folder_.path() + (*c.area ? c.area : "none");
        Sibling rimtal(at + "\\rimtal\\", "rimtal.exe", {{"workbenchDelay", 1500}, {"browserDelay", 1000}});
        Sibling qanu(at + "\\qanu\\", "qanu.exe", {{"workbenchDelay", 1500}, {"browserDelay", 1000}});
        rimtal.Register();
        qanu.Register();
        Start();
        ASSERT_TRUE(Click(kOnButton));
        const Sibling& chosen = c.older ? qanu : rimtal;
        const Sibling& other = c.older ? rimtal : qanu;
        const std::string event = c.older ? kClickEventZs3 : kClickEventNew;
        ASSERT_TRUE(chosen.WaitFor("signal", 1, 40000));
        const auto signals = SignalsOf(chosen, event);
        ASSERT_FALSE(signals.empty());
        EXPECT_EQ(signals[0].value("text", ""), ExpectedChannelRecord());
        // Signalled once the started program's workbench was there.
        const auto windows = chosen.Records("window");
        ASSERT_FALSE(windows.empty());
        EXPECT_LE(windows[0].value("ms", 0.0), signals[0].value("ms", 0.0));
        EXPECT_TRUE(other.Records("started").empty());
        Stop();
    }
}

// The region's older assistant already runs: it is started once more (it brings its window up),
// and signalled once its workbench is there.
TEST_F(Consult, ClickReachesTheRunningOlderAssistant) {
    ScopedServiceHost host(false);
    Area("440300");
    Sibling qanu(folder_.path() + "qanu\\", "qanu.exe");
    qanu.Register();
    ASSERT_TRUE(qanu.Start());
    ASSERT_TRUE(qanu.WaitFor("window"));
    Start();
    ASSERT_TRUE(Click(kOnButton));
    ASSERT_TRUE(qanu.WaitFor("signal", 1, 40000));
    const auto signals = SignalsOf(qanu, kClickEventZs3);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].value("text", ""), ExpectedChannelRecord());
    // The second start comes up beside the first and ends at once (waited for: a start arriving
    // after the stop would run on).
    EXPECT_TRUE(qanu.WaitFor("started again"));
}

TEST_F(Consult, SecondClickWhileTheFirstWaitsDoesNothing) {
    ScopedServiceHost host(false);
    Area("440100");
    Sibling rimtal(folder_.path() + "rimtal\\", "rimtal.exe", {{"workbenchDelay", 3000}, {"browserDelay", 500}});
    rimtal.Register();
    Start();
    ASSERT_TRUE(Click(kOnButton));
    ASSERT_TRUE(rimtal.WaitFor("started"));
    ASSERT_TRUE(Click(kOnButton));  // the first one still waits for the workbench
    ASSERT_TRUE(rimtal.WaitFor("signal", 1, 40000));
    Sleep(3000);  // a second signal would be here by now
    EXPECT_EQ(SignalsOf(rimtal, kClickEventNew).size(), 1u);
    EXPECT_TRUE(rimtal.Records("started again").empty());
    // Done waiting, the next click goes through to the running application.
    ASSERT_TRUE(Click(kOnButton));
    EXPECT_TRUE(rimtal.WaitFor("signal", 2));
}

TEST_F(Consult, MissingApplicationIsOfferedAndEveryChoiceTracked) {
    // Held by the test: a signal of the assistant shows here.
    UniqueHandle click(CreateEventW(nullptr, FALSE, FALSE, Widen(kClickEventNew).c_str()));
    ASSERT_TRUE(click);
    const struct {
        const char* name;
        bool tracker;
        std::vector<std::pair<const wchar_t*, PromptRect>> clicks;
        std::vector<std::string> acts;
        bool messageBox;  // the installer's address cannot be had
        bool signalled;
    } cases[] = {
        {"close", true, {{kSetupAskClass, kSetupAskClose}}, {"act_click_closeWindow"}, false, false},
        {"close without tracking", false, {{kSetupAskClass, kSetupAskClose}}, {}, false, false},
        {"install without an address", true, {{kSetupAskClass, kSetupAskInstall}}, {"act_click_install"}, true, true},
        {"uninstall cancelled",
         true,
         {{kSetupAskClass, kSetupAskUninstall}, {kConfirmClass, kConfirmCancel}},
         {"act_click_unInstall", "act_click_unInstall_Cancel"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedServiceHost host(false);
        ScopedTracker tracker(c.tracker);
        Start();
        (void)Signalled(click.get());
        ASSERT_TRUE(Click(kOnButton));
        if (std::string(c.name) == "close") {
            HWND prompt = nullptr;
            ASSERT_TRUE(WaitUntil([&] { return (prompt = FindProcessWindow(Pid(), kSetupAskClass)) != nullptr; }, 15000));
            Sleep(500);
            EXPECT_TRUE(SaveScreenshot(ProgramFolder() + "install_prompt_screenshot.png"));
        }
        for (const auto& [className, part] : c.clicks) ClickPrompt(Pid(), className, part);
        if (c.messageBox) {
            HWND box = nullptr;
            // The box shows once its dialog is set up, caption included.
            ASSERT_TRUE(WaitUntil(
                [&] { return (box = FindProcessWindow(Pid(), L"#32770")) != nullptr && IsWindowVisible(box); }, 20000));
            wchar_t caption[32] = {};
            GetWindowTextW(box, caption, 32);
            EXPECT_EQ(Narrow(caption), "\xE6\x8F\x90\xE7\xA4\xBA");  // 提示
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 10000));
            // The address was asked for at the download-details service.
            bool asked = false;
            for (const auto& request : server_.Log()) {
                asked = asked || request.value("path", "").find("/pruk-basic-web/basic/app/details?appCode=rimtal&") == 0;
            }
            EXPECT_TRUE(asked) << server_.Log().dump();
        }
        // Records reach the library once the prompt has gone; the click's end follows them.
        if (c.tracker) {
            EXPECT_TRUE(WaitUntil([&] { return tracker.Acts() == c.acts; }, 10000)) << testing::PrintToString(tracker.Acts());
        } else {
            Sleep(2000);
        }
        if (c.signalled) {
            EXPECT_TRUE(WaitUntil([&] { return Signalled(click.get()); }, 10000));
        } else {
            Sleep(500);
            EXPECT_FALSE(Signalled(click.get()));
        }
        // The assistant goes on.
        EXPECT_FALSE(assistant_->WaitForExit(0).has_value());
        Stop();
        server_.Reset();
    }
}

TEST_F(Consult, ConfirmedUninstallRemovesTheAutostartAndEndsTheProgram) {
    ScopedServiceHost host(true);
    ScopedTracker tracker(true);
    WriteRunValue("\"" + program_ + "\"");
    Start();
    ASSERT_TRUE(Click(kOnButton));
    ClickPrompt(Pid(), kSetupAskClass, kSetupAskUninstall);
    ClickPrompt(Pid(), kConfirmClass, kConfirmOk);
    ClickPrompt(Pid(), kLastHintClass, kLastHintOk);
    const auto code = assistant_->WaitForExit(30000);
    EXPECT_TRUE(code.has_value());
    // Ended here either way, before the service host library goes.
    if (code) {
        assistant_.reset();
    } else {
        Stop();
    }
    EXPECT_FALSE(ReadRunValue().has_value());
    bool removed = false;
    for (const auto& call : host.Calls()) removed = removed || call.value("call", "") == "DeleteService";
    EXPECT_TRUE(removed) << host.RawLog();
    EXPECT_EQ(tracker.Acts(), (std::vector<std::string>{"act_click_unInstall", "act_click_unInstall_Enter"}))
        << testing::PrintToString(tracker.Acts());
    // The program waited for the library and finalised both records before it unloaded it: none
    // was lost.
    std::vector<std::string> after;
    bool tracked = false;
    for (const auto& call : tracker.Calls()) {
        const std::string name = call.value("call", "");
        if (name == "TrackCustomData") {
            tracked = true;
            after.clear();
            continue;
        }
        if (!tracked) continue;
        after.push_back(name);
        if (name == "FinalizaKvEnvUpdate") {
            EXPECT_EQ(call.value("records", -1), 2) << call.dump();
        }
        if (name == "unloaded") {
            EXPECT_EQ(call.value("lost", -1), 0) << call.dump();
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"isFinished", "FinalizaKvEnvUpdate", "unloaded"}))
        << testing::PrintToString(after);
}

// The user logs off: the program, told so, waits for the library and finalises the record before
// the system ends it.
TEST_F(Consult, LoggingOffFinalisesTheTrackedRecords) {
    ScopedServiceHost host(false);
    ScopedTracker tracker(true);
    Start();
    ASSERT_TRUE(Click(kOnButton));
    ClickPrompt(Pid(), kSetupAskClass, kSetupAskClose);
    ASSERT_TRUE(WaitUntil([&] { return tracker.Acts() == std::vector<std::string>{"act_click_closeWindow"}; }, 10000));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(main_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 15000, &answer));
    EXPECT_TRUE(answer);
    ASSERT_TRUE(SendMessageTimeoutW(main_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 15000, &answer));
    std::vector<std::string> names;
    for (const auto& call : tracker.Calls()) {
        names.push_back(call.value("call", ""));
        if (names.back() == "FinalizaKvEnvUpdate") {
            EXPECT_EQ(call.value("records", -1), 1) << call.dump();
        }
        if (names.back() == "unloaded") {
            EXPECT_EQ(call.value("lost", -1), 0) << call.dump();
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"InitializeKvEnvUpdate", "TrackCustomData", "isFinished",
                                               "FinalizaKvEnvUpdate", "unloaded"}))
        << testing::PrintToString(names);
    Stop();  // as the system does once the message is answered
}

TEST_F(Consult, BubbleLinksReachTheApplicationAddressOnceMenuTwice) {
    ScopedServiceHost host(false);
    Sibling rimtal(folder_.path() + "rimtal\\", "rimtal.exe");
    ASSERT_TRUE(rimtal.Start());
    ASSERT_TRUE(rimtal.WaitFor("started"));
    Start();
    TaxClient asking(TaxClientOptions{"AppFrameMain.exe", "", "", {}},
                     BizHintRequest{"{\"menuCode\":\"1001\",\"entType\":\"1\",\"softVer\":\"3.0\"}", false});
    HWND bubble = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (bubble = FindProcessWindow(Pid(), kBizHintFormClass)) && IsWindowVisible(bubble); },
                          15000));
    Sleep(500);
    RECT rect = {};
    ASSERT_TRUE(GetWindowRect(bubble, &rect));
    // The first label (the address), then the second (a menu).
    ASSERT_TRUE(Click({rect.left + 60, rect.top + 78}));
    ASSERT_TRUE(rimtal.WaitFor("signal", 1));
    ASSERT_TRUE(Click({rect.left + 60, rect.top + 108}));
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(kOpenWorkbenchEvent) >= 2; }, 15000));
    Sleep(1000);
    // Signals as the program sent them, and what the application read.
    EXPECT_EQ(LogLinesWith(kOpenUrlEvent), 1);
    EXPECT_EQ(LogLinesWith(kOpenWorkbenchEvent), 2);
    const auto url = SignalsOf(rimtal, kOpenUrlEvent);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(url[0].value("text", ""), "{\"url\":\"http://127.0.0.1:1/a\"}");
    const auto menu = SignalsOf(rimtal, kOpenWorkbenchEvent);
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu[0].value("text", ""), "{\"menuCode\":\"2002\"}");
}

}  // namespace
}  // namespace nelto::test
