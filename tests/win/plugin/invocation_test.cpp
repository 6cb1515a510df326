// Starting and waiting for a program the way CallREZAServ does, with the stand-in client.
#include "plugin/worker_invocation.h"

#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nelto
