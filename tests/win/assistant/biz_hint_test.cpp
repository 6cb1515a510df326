// The running assistant's guidance bubble: a tax client signals "QV_SHOW_BIZ_HINT" with its data
// file, and the bubble shows beside the button with the menu's first three links; it stands right
// or left of the button and follows the top-third rule; "QV_HIDE_BIZ_HINT" hides it; a user close
// keeps it away until the month changes (the month given through the program's environment); a
// bubble left open comes back at the next start, and a left-open flag that cannot bring it back is
// cleared. "[close] kill" follows all of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "assistant/biz_hint_rules.h"
#include "assistant/forms/biz_hint_form.h"
#include "assistant/forms/main_form.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// The guide file (UTF-8 without a mark): five links for 1001, one for 1002.
constexpr char kGuide[] =
    "{\"1001\":{\"data\":["
    "{\"name\":\"\xE5\xA6\x82\xE4\xBD\x95\xE7\x94\xB3\xE6\x8A\xA5\",\"url\":\"http://127.0.0.1:1/a\"},"
    "{\"name\":\"\xE4\xBA\xBA\xE5\x91\x98\xE4\xBF\xA1\xE6\x81\xAF\xE9\x87\x87\xE9\x9B\x86\",\"url\":\"2002\"},"
    "{\"name\":\"\xE4\xB8\x93\xE9\xA1\xB9\xE9\x99\x84\xE5\x8A\xA0\xE6\x89\xA3\xE9\x99\xA4\",\"url\":\"2003\"},"
    "{\"name\":\"four\",\"url\":\"2004\"},{\"name\":\"five\",\"url\":\"2005\"}]},"
    "\"1002\":{\"data\":[{\"name\":\"\xE5\x8F\xAA\xE6\x9C\x89\xE4\xB8\x80\xE4\xB8\xAA\",\"url\":\"3001\"}]}}";

std::string Settings(const wchar_t* section, const wchar_t* key) {
    wchar_t value[64] = {};
    GetPrivateProfileStringW(section, key, L"", value, 64, Widen(QanuVomdSettingsFile()).c_str());
    return Narrow(value);
}

void Signal(const std::string& event, const std::string& data = {}) {
    if (!data.empty()) {
        ASSERT_TRUE(SaveContent(event, data));
    }
    UniqueHandle handle(CreateEventW(nullptr, FALSE, FALSE, Widen(event).c_str()));
    ASSERT_TRUE(handle);
    SetEvent(handle.get());
    Sleep(200);  // the kernel object outlives the waiter's next slice
}

std::string Request(const std::string& menu) {
    return "{\"menuCode\":\"" + menu + "\",\"entType\":\"1\",\"softVer\":\"3.0\"}";
}

// Pixels of the link colour in the rows of label i (0-based) of the bubble on the screen.
int LinkPixels(const RECT& bubble, int i) {
    WindowDC screen(nullptr);
    int count = 0;
    for (int y = bubble.top + 70 + 30 * i; y < bubble.top + 86 + 30 * i; ++y) {
        for (int x = bubble.left + 30; x < bubble.left + 200; ++x) {
            const COLORREF c = GetPixel(screen.get(), x, y);
            const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
            if (std::abs(r - 80) < 40 && std::abs(g - 127) < 40 && std::abs(b - 242) < 30) ++count;
        }
    }
    return count;
}

RECT Rect(HWND window) {
    RECT rect = {};
    EXPECT_TRUE(GetWindowRect(window, &rect));
    return rect;
}

class BizHint : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
        WriteButtonSettings(QanuVomdSettingsFile(), 300, 500);
        ASSERT_TRUE(ForceDirectories(folder_.path() + "data"));
        // The program logs only into a folder that is there.
        ASSERT_TRUE(ForceDirectories(folder_.path() + "Temp"));
        WriteBytes(folder_.path() + "data\\bizJson.dat", kGuide);
        program_ = CopyAssistant(folder_.path());
        SetEnvironmentVariableW(L"NELTO_ASSISTANT_MONTH", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"NELTO_ASSISTANT_MONTH", nullptr);
        // The program's log tells what it made of the requests.
        if (HasFailure()) {
            const std::string logs = AssistantLogs(folder_.path());
            if (!logs.empty()) ADD_FAILURE() << logs;
        }
    }

    // Starts the assistant and waits until its button shows for the running client.
    void Start() {
        assistant_ = std::make_unique<StartedProcess>("\"" + program_ + "\"");
        ASSERT_TRUE(assistant_->started());
        ASSERT_TRUE(WaitUntil([&] { return (main_ = FindProcessWindow(assistant_->id(), kMainFormClass)) != nullptr; }));
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(main_) != FALSE; }));
    }
    void Stop() {
        TerminateProcess(assistant_->handle(), 0);
        ASSERT_TRUE(assistant_->WaitForExit(30000));
        assistant_.reset();
    }
    HWND Bubble() { return FindProcessWindow(assistant_->id(), kBizHintFormClass); }
    bool Showing() {
        HWND bubble = Bubble();
        return bubble && IsWindowVisible(bubble);
    }

    ScopedRunValue run_;
    ScopedServiceHost host_{false};
    ScopedCommonFiles files_{{"qanuvomd.ini", "dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini",
                              "Data\\QV_SHOW_BIZ_HINT.dat"}};
    ScratchFolder folder_;
    std::string program_;
    TaxClient client_{TaxClientOptions{"DeZazevozor.exe", "dkdjinfo.ini", "", {}}};
    std::unique_ptr<StartedProcess> assistant_;
    HWND main_ = nullptr;
};

TEST_F(BizHint, ShownBesideTheButtonWithTheFirstThreeLinksAndHiddenAgain) {
    Start();
    Signal(kShowBizHintEvent, Request("1001"));
    ASSERT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    const RECT button = Rect(main_), bubble = Rect(Bubble());
    // Left half, below the top third: right of the button, centred on it.
    EXPECT_EQ(bubble.left, button.right);
    EXPECT_EQ(bubble.top, (button.top + button.bottom) / 2 - kBizHintHeight / 2);
    EXPECT_EQ(bubble.right - bubble.left, kBizHintWidth);
    EXPECT_EQ(Settings(L"close", L"kill"), "1");
    // The picture reaches the display a moment after the window shows.
    WaitUntil([&] {
        for (int i = 0; i < kBizHintLabels; ++i) {
            if (LinkPixels(bubble, i) <= 10) return false;
        }
        return true;
    }, 10000);
    EXPECT_TRUE(SaveScreenshot(ProgramFolder() + "biz_hint_screenshot.png"));
    for (int i = 0; i < kBizHintLabels; ++i) EXPECT_GT(LinkPixels(bubble, i), 10) << "label " << i + 1;
    EXPECT_EQ(LinkPixels(bubble, 3), 0);

    // One link: only the first label.
    Signal(kShowBizHintEvent, Request("1002"));
    ASSERT_TRUE(WaitUntil([&] { return LinkPixels(Rect(Bubble()), 1) == 0; }, 10000));
    EXPECT_GT(LinkPixels(Rect(Bubble()), 0), 10);
    EXPECT_EQ(LinkPixels(Rect(Bubble()), 2), 0);

    Signal(kHideBizHintEvent);
    ASSERT_TRUE(WaitUntil([&] { return !Showing(); }, 10000));
    EXPECT_EQ(Settings(L"close", L"kill"), "0");

    // No client any more: every tick hides the hidden bubble again, and writes nothing for it (a
    // value the program did not write stays).
    client_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(main_); }, 10000));
    WritePrivateProfileStringW(L"close", L"kill", L"1", Widen(QanuVomdSettingsFile()).c_str());
    Sleep(4500);
    EXPECT_EQ(Settings(L"close", L"kill"), "1");

    // The log is the main thread's, and names the events with the size of their data only.
    const DWORD mainThread = GetWindowThreadProcessId(main_, nullptr);
    Stop();
    const std::string logs = AssistantLogs(folder_.path());
    int lines = 0;
    for (std::size_t at = logs.find("[Trd:"); at != std::string::npos; at = logs.find("[Trd:", at + 1)) {
        ++lines;
        EXPECT_EQ(std::strtoul(logs.c_str() + at + 5, nullptr, 10), mainThread) << logs;
    }
    EXPECT_GE(lines, 3) << logs;
    // The request's data file ends its line with CR LF.
    EXPECT_NE(logs.find(std::string(kShowBizHintEvent) + ": " + std::to_string(Request("1001").size() + 2) + " bytes"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find(kHideBizHintEvent), std::string::npos) << logs;
    EXPECT_EQ(logs.find("menuCode"), std::string::npos) << logs;
}

TEST_F(BizHint, PlacedRightOrLeftOfTheButtonAndByTheTopThird) {
    Start();
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const struct {
        POINT button;
        bool right;  // the bubble right of the button
        int top;     // the bubble's top
    } cases[] = {
        {{300, 500}, true, 500 + 22 - kBizHintHeight / 2},
        {{width / 2 + 50, 500}, false, 500 + 22 - kBizHintHeight / 2},
        {{300, height / 3 - 100}, true, height / 3 - 140},
        {{width - 200, 10}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.button.x) + "," + std::to_string(c.button.y));
        ASSERT_TRUE(SetWindowPos(main_, nullptr, c.button.x, c.button.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
        Signal(kShowBizHintEvent, Request("1001"));
        const RECT button = Rect(main_);
        ASSERT_TRUE(WaitUntil([&] {
            if (!Showing()) return false;
            const RECT bubble = Rect(Bubble());
            return bubble.left == (c.right ? button.right : button.left - kBizHintWidth) && bubble.top == c.top;
        }, 10000)) << Rect(Bubble()).left << "," << Rect(Bubble()).top;
    }
    Stop();
}

TEST_F(BizHint, AUserCloseHoldsUntilTheMonthChanges) {
    SetEnvironmentVariableW(L"NELTO_ASSISTANT_MONTH", L"202403");
    Start();
    Signal(kShowBizHintEvent, Request("1001"));
    ASSERT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    Sleep(300);
    // The close button at (width - 35, 39), 16 x 16.
    const RECT bubble = Rect(Bubble());
    const int x = bubble.left + kBizHintWidth - 35 + 8, y = bubble.top + 39 + 8;
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 click 1"));
    ASSERT_TRUE(WaitUntil([&] { return !Showing(); }, 10000));
    EXPECT_EQ(Settings(L"close", L"dt"), "202403");
    EXPECT_EQ(Settings(L"close", L"kill"), "0");
    // Asked again in March: nothing, also after a restart.
    Signal(kShowBizHintEvent, Request("1001"));
    Sleep(2500);
    EXPECT_FALSE(Showing());
    Stop();
    Start();
    Signal(kShowBizHintEvent, Request("1001"));
    Sleep(2500);
    EXPECT_FALSE(Showing());
    Stop();
    // April.
    SetEnvironmentVariableW(L"NELTO_ASSISTANT_MONTH", L"202404");
    Start();
    Signal(kShowBizHintEvent, Request("1001"));
    EXPECT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    Stop();
}

TEST_F(BizHint, LeftOpenComesBackAtStartOrIsClearedOnce) {
    // Left open with a request the guide still has: the bubble is back without a new signal.
    Start();
    Signal(kShowBizHintEvent, Request("1002"));
    ASSERT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    Stop();
    EXPECT_EQ(Settings(L"close", L"kill"), "1");
    Start();
    EXPECT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    Stop();
    // Left open, but the menu is no longer listed: the flag is cleared, and stays so.
    ASSERT_TRUE(SaveContent(kShowBizHintEvent, Request("9999")));
    Start();
    EXPECT_TRUE(WaitUntil([&] { return Settings(L"close", L"kill") == "0"; }, 10000));
    EXPECT_FALSE(Showing());
    Stop();
    // Left open while the guide is not there yet (its download comes later in the day): the bubble
    // is asked for again once the guide is there, not given up at the first tick.
    ASSERT_TRUE(SaveContent(kShowBizHintEvent, Request("1002")));
    WritePrivateProfileStringW(L"close", L"kill", L"1", Widen(QanuVomdSettingsFile()).c_str());
    ASSERT_TRUE(DeleteFileUtf8(folder_.path() + "data\\bizJson.dat"));
    Start();
    Sleep(4500);  // two more ticks without a guide
    EXPECT_EQ(Settings(L"close", L"kill"), "1");
    EXPECT_FALSE(Showing());
    WriteBytes(folder_.path() + "data\\bizJson.dat", kGuide);
    EXPECT_TRUE(WaitUntil([&] { return Showing(); }, 10000));
    Stop();
}

}  // namespace
}  // namespace nelto::test
