// The running assistant's floating button on the display: hidden without a tax client, shown at
// its stored place while one runs (a screenshot is kept in the build folder), hidden again when it
// stops, moved by a mouse drag with the new place kept, and a stored place beyond the right edge
// brought back onto the screen.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/forms/main_form.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// The assistant's main window in process pid, or nullptr.
HWND FindMainWindow(DWORD pid) { return FindProcessWindow(pid, kMainFormClass); }

POINT TopLeft(HWND window) {
    RECT rect = {};
    EXPECT_TRUE(GetWindowRect(window, &rect));
    return {rect.left, rect.top};
}

std::optional<POINT> StoredPosition() {
    const std::wstring file = Widen(QanuVomdSettingsFile());
    wchar_t left[32] = {}, top[32] = {};
    GetPrivateProfileStringW(L"location", L"left", L"", left, 32, file.c_str());
    GetPrivateProfileStringW(L"location", L"top", L"", top, 32, file.c_str());
    if (!*left || !*top) return std::nullopt;
    return POINT{_wtol(left), _wtol(top)};
}

void StorePosition(const std::string& left, const std::string& top) {
    ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
    WriteBytes(QanuVomdSettingsFile(), "[location]\r\nleft=" + left + "\r\ntop=" + top + "\r\n");
}

bool CursorAt(POINT p) {
    POINT at = {};
    return GetCursorPos(&at) && at.x == p.x && at.y == p.y;
}

class MainWindow : public ::testing::Test {
protected:
    ScopedRunValue run_;
    ScopedServiceHost host_{false};
    ScopedCommonFiles files_{{"qanuvomd.ini", "dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini"}};
    ScratchFolder folder_;
};

TEST_F(MainWindow, ShownWhileAClientRunsAtItsPlaceAndDraggedElsewhere) {
    StorePosition("300", "200");
    StartedProcess assistant("\"" + CopyAssistant(folder_.path()) + "\"");
    ASSERT_TRUE(assistant.started());
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = FindMainWindow(assistant.id())) != nullptr; }));
    // A few ticks without a client: the button stays hidden.
    Sleep(4500);
    EXPECT_FALSE(IsWindowVisible(window));

    auto client = std::make_unique<TaxClient>(TaxClientOptions{"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
    ASSERT_TRUE(client->running());
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    const POINT at = TopLeft(window);
    EXPECT_EQ(at.x, 300);
    EXPECT_EQ(at.y, 200);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE),
              WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    EXPECT_NE(GetForegroundWindow(), window);
    Sleep(300);  // the first picture reaches the display
    EXPECT_TRUE(SaveScreenshot(ProgramFolder() + "main_window_screenshot.png"));

    // Pressed and moved at once, within the drag delay, and released off the button: neither a drag
    // (the button stays, no place is stored) nor a click.
    const POINT away = {at.x + 40, at.y + 150};
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(at.x + 60) + " " + std::to_string(at.y + 20) +
                        " sleep 0.3 mousedown 1 mousemove " + std::to_string(away.x) + " " + std::to_string(away.y) +
                        " mouseup 1"));
    ASSERT_TRUE(WaitUntil([&] { return CursorAt(away); }));
    Sleep(1000);
    EXPECT_EQ(TopLeft(window).x, at.x);
    EXPECT_EQ(TopLeft(window).y, at.y);
    EXPECT_EQ(StoredPosition().value_or(POINT{-1, -1}).x, 300);
    EXPECT_EQ(StoredPosition().value_or(POINT{-1, -1}).y, 200);

    // Pressed, held beyond the drag delay, moved in small steps and released: the button follows
    // the mouse and its new place is in the settings file. (The steps stay inside the moving
    // button: without a window manager X reports the pointer only over the window.) The move is
    // measured from the first motion, which starts the drag.
    const POINT press = {at.x + 60, at.y + 20};
    const POINT start = {press.x + 1, press.y + 1};
    std::string drag = "mousemove " + std::to_string(press.x) + " " + std::to_string(press.y) +
                       " sleep 0.3 mousedown 1 sleep 0.3 mousemove " + std::to_string(start.x) + " " +
                       std::to_string(start.y) + " sleep 0.2";
    for (int step = 1; step <= 10; ++step) {
        drag += " mousemove " + std::to_string(start.x + 10 * step) + " " + std::to_string(start.y + 8 * step) +
                " sleep 0.1";
    }
    const POINT rest = {start.x + 107, start.y + 83};
    drag += " sleep 0.3 mouseup 1 sleep 0.3 mousemove " + std::to_string(rest.x) + " " + std::to_string(rest.y);
    ASSERT_TRUE(Xdotool(drag));
    ASSERT_TRUE(WaitUntil([&] { return CursorAt(rest); }));
    const POINT moved = {at.x + 100, at.y + 80};
    EXPECT_TRUE(WaitUntil([&] {
        const auto stored = StoredPosition();
        return stored && stored->x == moved.x && stored->y == moved.y;
    })) << StoredPosition().value_or(POINT{-1, -1}).x << "," << StoredPosition().value_or(POINT{-1, -1}).y;
    const POINT after = TopLeft(window);
    EXPECT_EQ(after.x, moved.x);
    EXPECT_EQ(after.y, moved.y);

    // The client ends: the button goes.
    EXPECT_EQ(client->Stop(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }));
}

TEST_F(MainWindow, StoredPlaceIsBroughtBackOntoTheScreen) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const struct {
        const char* left;
        const char* top;
        POINT at;
    } cases[] = {
        {"99999", "40", {width - 33, 40}},
        {"-70", "-9", {0, 0}},
        {"2147483647", "3000", {width - 33, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + "," + c.top);
        StorePosition(c.left, c.top);
        StartedProcess assistant("\"" + CopyAssistant(folder_.path()) + "\"");
        ASSERT_TRUE(assistant.started());
        HWND window = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (window = FindMainWindow(assistant.id())) != nullptr; }));
        // The window may be seen between its creation and its placement: wait for the place.
        POINT at{};
        WaitUntil([&] {
            at = TopLeft(window);
            return at.x == c.at.x && at.y == c.at.y;
        }, 10000);
        EXPECT_EQ(at.x, c.at.x);
        EXPECT_EQ(at.y, c.at.y);
        TerminateProcess(assistant.handle(), 0);
        ASSERT_TRUE(assistant.WaitForExit(30000));
    }
}

}  // namespace
}  // namespace nelto::test
