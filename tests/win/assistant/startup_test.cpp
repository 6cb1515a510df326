// qanuVomd.exe started as a whole: a second start of the same file ends at once and leaves
// autostart alone; a start from another folder replaces the running copy, moves its file away and
// registers itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "assistant/autostart_rules.h"
#include "assistant/win/single_instance.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

class Startup : public ::testing::Test {
protected:
    // A copy of the built program in a scratch folder of its own.
    std::string CopyProgram(const ScratchFolder& folder) { return CopyAssistant(folder.path()); }
    // Whether the last call the library received is a clean AddService for program.
    bool RegisteredLast(const std::string& program) {
        const auto calls = host_.Calls();
        return !calls.empty() && calls.back()["call"] == "AddService" &&
               calls.back()["param"] == ServiceParameterText(program) && ReadRunValue() == RunValueText(program);
    }

    ScopedRunValue run_;
    ScopedServiceHost host_;
};

TEST_F(Startup, ASecondStartOfTheSameFileEndsAtOnceAndLeavesAutostartAlone) {
    ScratchFolder folder;
    const std::string program = CopyProgram(folder);
    StartedProcess first("\"" + program + "\"");
    ASSERT_TRUE(WaitUntil([&] { return RegisteredLast(program); })) << host_.RawLog();
    ASSERT_EQ(host_.Calls().size(), 1u) << host_.RawLog();
    EXPECT_EQ(host_.Calls()[0]["violations"], nlohmann::json::array());

    // Changed behind the running copy's back: the second start must not put it right again.
    WriteRunValue("marker");
    StartedProcess second("\"" + program + "\"");
    EXPECT_EQ(second.WaitForExit(30000), 0u);
    EXPECT_EQ(ReadRunValue(), "marker");
    EXPECT_EQ(host_.Calls().size(), 1u) << host_.RawLog();
    EXPECT_EQ(first.WaitForExit(0), std::nullopt) << "the first copy runs on";
    EXPECT_TRUE(FileExists(program));
}

TEST_F(Startup, AStartFromAnotherFolderReplacesTheRunningCopy) {
    ScratchFolder oldFolder;
    ScratchFolder newFolder;
    const std::string oldProgram = CopyProgram(oldFolder);
    const std::string newProgram = CopyProgram(newFolder);
    StartedProcess old("\"" + oldProgram + "\"");
    ASSERT_TRUE(WaitUntil([&] { return RegisteredLast(oldProgram); })) << host_.RawLog();

    StartedProcess replacing("\"" + newProgram + "\"");
    EXPECT_EQ(old.WaitForExit(30000), 0xFFFFFFFFu) << "ended by the new copy";
    ASSERT_TRUE(WaitUntil([&] { return RegisteredLast(newProgram); })) << host_.RawLog();
    EXPECT_FALSE(FileExists(oldProgram));
    EXPECT_FALSE(FileExists(oldProgram + "DEL"));
    EXPECT_EQ(replacing.WaitForExit(0), std::nullopt) << "the new copy runs";

    // Removed and added again: AddService(old), DeleteService, AddService(new), all clean.
    const auto calls = host_.Calls();
    ASSERT_EQ(calls.size(), 3u) << host_.RawLog();
    EXPECT_EQ(calls[1]["call"], "DeleteService");
    EXPECT_EQ(calls[1]["svcId"], kServiceId);
    for (const auto& call : calls) EXPECT_EQ(call["violations"], nlohmann::json::array()) << call.dump();
    EXPECT_EQ(ReadRunValue(), RunValueText(newProgram));
}

TEST_F(Startup, WhenTheMutexStaysTakenStartUpGoesOnAfterTheWait) {
    // This test holds the mutex; the copy found elsewhere (a stand-in that ends when told to)
    // does not give it up by ending, so the new copy waits its full time and then starts anyway.
    varMutex.reset();
    ASSERT_FALSE(IsRunning());
    ScratchFolder oldFolder;
    ScratchFolder newFolder;
    const std::string oldProgram = oldFolder / "qanuVomd.exe";
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "proc_probe.exe").c_str(), Widen(oldProgram).c_str(), FALSE));
    StartedProcess old("\"" + oldProgram + "\" \"" + oldFolder / "ready" + "\"");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(oldFolder / "ready"); }));
    const std::string newProgram = CopyProgram(newFolder);

    StartedProcess replacing("\"" + newProgram + "\"");
    EXPECT_EQ(old.WaitForExit(30000), 0xFFFFFFFFu);
    ASSERT_TRUE(WaitUntil([&] { return RegisteredLast(newProgram); })) << host_.RawLog();
    EXPECT_FALSE(FileExists(oldProgram)) << "the ended copy's file is moved away and deleted";
    EXPECT_FALSE(FileExists(oldProgram + "DEL"));
    EXPECT_EQ(replacing.WaitForExit(0), std::nullopt) << "the new copy runs without the mutex";
    EXPECT_TRUE(IsRunning()) << "the mutex is still this test's";
    varMutex.reset();
}

}  // namespace
}  // namespace nelto::test
