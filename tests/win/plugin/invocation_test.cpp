// Starting and waiting for a program the way CallREZAServ does, with the stand-in client.
#include "plugin/worker_invocation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

// The stand-in client (test_worker.exe named DeZazevozor.exe) in a scratch folder, running for
// about runMs after its start.
std::string LayOutSlowProgram(const test::ScratchFolder& folder, int runMs) {
    const std::string exe = folder / "DeZazevozor.exe";
    EXPECT_TRUE(CopyFileW(Widen(test::ProgramFolder() + "test_worker.exe").c_str(), Widen(exe).c_str(), FALSE));
    test::WriteBytes(folder / "testClient.json", "{\"sleepMs\":" + std::to_string(runMs) + "}");
    return exe;
}

TEST(ShellExecuteAndWait, QuitTakenDuringTheWaitIsPostedAgainAfterIt) {
    struct Case { const char* name; bool fromOtherThread; int waitMode; };
    const Case cases[] = {
        {"posted before the wait", false, 1},
        {"posted by another thread during the wait", true, 1},
        {"posted before an idle wait", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder folder;
        const std::string exe = LayOutSlowProgram(folder, 1000);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread has a message queue from here on
        const DWORD self = GetCurrentThreadId();
        std::thread poster;
        if (c.fromOtherThread) {
            poster = std::thread([self] {
                Sleep(300);
                PostThreadMessageW(self, WM_QUIT, 42, 0);
            });
        } else {
            PostQuitMessage(42);
        }
        UniqueHandle process;
        DWORD exitCode = 0;
        EXPECT_TRUE(ShellExecuteAndWait(exe, "", folder.path(), process, exitCode, 10000, SW_SHOW, c.waitMode));
        if (poster.joinable()) poster.join();
        if (c.waitMode == 1) {
            EXPECT_EQ(exitCode, 0u) << "the wait lasted until the program ended";
        }
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is there again";
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 42u);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "and only once";
        if (process) WaitForSingleObject(process.get(), 10000);
    }
}

TEST(ShellExecuteAndWait, TheProgramGetsTheShowCommand) {
    for (int show : {SW_SHOW, SW_HIDE}) {
        test::ScratchFolder folder;
        const std::string exe = LayOutSlowProgram(folder, 0);
        UniqueHandle process;
        DWORD exitCode = 0;
        EXPECT_TRUE(ShellExecuteAndWait(exe, "", folder.path(), process, exitCode, 10000, show, 1));
        const std::string log = test::ReadBytes(folder / "launches.log");
        EXPECT_NE(log.find("\tshow=" + std::to_string(show) + "\r\n"), std::string::npos) << log;
    }
}

// Input that keeps coming restarts each wait, but not the whole one: it ends at its total limit.
// (Before, a thread that kept getting messages waited as long as the program ran.)
TEST(ShellExecuteAndWait, InputThatKeepsComingCannotProlongTheWaitBeyondItsTotal) {
    test::ScratchFolder folder;
    const std::string exe = LayOutSlowProgram(folder, 20000);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> waiting{true};
    std::thread poster([&] {
        while (waiting) {
            PostThreadMessageW(self, WM_USER, 0, 0);
            Sleep(100);
        }
    });
    UniqueHandle process;
    DWORD exitCode = 0;
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_TRUE(ShellExecuteAndWait(exe, "", folder.path(), process, exitCode, 1000, SW_SHOW, 1, 3000));
    const ULONGLONG waited = GetTickCount64() - t0;
    waiting = false;
    poster.join();
    EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE)) << "the program still runs";
    EXPECT_GE(waited, 2900u);
    EXPECT_LT(waited, 15000u) << "the wait went on while input came";
    while (PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) {
    }
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
}

// The wait of one run for its "timeOut": the Part's values as they were, anything beyond the
// bound (a negative number is an unsigned wait, -1 had none at all) the bound.
TEST(WaitLimit, TimeOutUpToTheBound) {
    ASSERT_EQ(WaitBound(), kWaitBoundMs) << "the program's own bound (no test control)";
    const struct {
        Json params;
        DWORD wait;
    } cases[] = {
        {Json::object(), 300000},
        {{{"timeOut", ""}}, 300000},
        {{{"timeOut", nullptr}}, 300000},
        {{{"timeOut", 0}}, 0},
        {{{"timeOut", "0"}}, 0},
        {{{"timeOut", 60000}}, 60000},
        {{{"timeOut", "60000"}}, 60000},
        {{{"timeOut", 1500.7}}, 1500},
        {{{"timeOut", 330000}}, 330000},
        {{{"timeOut", 330001}}, 330000},
        {{{"timeOut", -1}}, 330000},
        {{{"timeOut", "-1"}}, 330000},
        {{{"timeOut", -330000}}, 330000},
        {{{"timeOut", 4294967295.0}}, 330000},
        {{{"timeOut", 5000000000}}, 330000},
        {{{"timeOut", "999999999999999999999"}}, 330000},
        {{{"timeOut", "-999999999999999999999"}}, 330000},
        {{{"timeOut", "abc"}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(WaitLimit(c.params), c.wait) << c.params.dump();
}

}  // namespace
}  // namespace nelto
