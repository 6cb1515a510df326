/*
 * Tests the process lookup helpers against this test program, which is surely running.
 * IsProcessRunning looks up a program by file name, and ProcessRunsProgram asks about a given
 * process id. Both ignore letter case, since the upper-cased name also matches. An unknown name,
 * an empty name and process id 0 answer false. A cmd.exe that has already exited also answers
 * false, while its open handle keeps its id from being reused.
 */
#include "common/win/processes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cwctype>
#include <optional>
#include <string>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

TEST(IsProcessRunning, ThisProgramAndOneThatDoesNotRun) {
    // Only the file name of this program's own path, such as "x.exe", is looked up.
    const std::string self = ExtractFileName(ModuleFileName(nullptr));
    std::string upper = self;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsProcessRunning(self));
    EXPECT_TRUE(IsProcessRunning(upper));
    EXPECT_FALSE(IsProcessRunning("no_such_program_4711.exe"));
    EXPECT_FALSE(IsProcessRunning(""));
}

TEST(ProcessRunsProgram, AskedOfTheProcessItself) {
    const std::wstring self = Widen(ExtractFileName(ModuleFileName(nullptr)));
    std::wstring upper = self;
    // The wide-character upper-casing mirrors the narrow one above, so the check ignores case for
    // wide names too.
    for (wchar_t& ch : upper) ch = static_cast<wchar_t>(towupper(ch));
    EXPECT_EQ(ProcessRunsProgram(GetCurrentProcessId(), self), std::optional<bool>(true));
    EXPECT_EQ(ProcessRunsProgram(GetCurrentProcessId(), upper), std::optional<bool>(true));
    EXPECT_EQ(ProcessRunsProgram(GetCurrentProcessId(), L"no_such_program_4711.exe"), std::optional<bool>(false));
    EXPECT_EQ(ProcessRunsProgram(0, self), std::optional<bool>(false));

    // A program that has ended, its id still held by the handle kept here: no longer runs.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    // Waits until the program has surely ended before asking, so a false answer cannot come from
    // timing.
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(ProcessRunsProgram(pi.dwProcessId, L"cmd.exe"), std::optional<bool>(false));
}

}  // namespace
}  // namespace nelto
