// The assistant's diagnostic log on a real file system: ANSI lines appended to the day's file, the
// old files of the first line's suffix cleared once, nothing written without the folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "assistant/log_rules.h"
#include "assistant/win/assistant_log.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

CivilDate Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
}

TEST(AssistantLog, AppendsAnsiLinesAndClearsTheFirstSuffixsOldFilesOnce) {
    ScratchFolder scratch;
    const std::string folder = scratch / "Temp";
    ASSERT_TRUE(ForceDirectories(folder));
    const CivilDate today = Today();
    auto file = [&](const char* suffix, int daysBack) {
        return AssistantLogFile(folder, suffix, DaysBefore(today, daysBack));
    };
    for (int days : {6, 7, 10, 14, 15}) WriteBytes(file("evt", days), "old\r\n");
    WriteBytes(file("", 8), "old\r\n");

    AssistantLog log(folder);
    log.Write("设置事件:QV_SHOW_BIZ_HINT", "evt");
    for (int days : {7, 10, 14}) EXPECT_FALSE(FileExists(file("evt", days))) << days;
    for (int days : {6, 15}) EXPECT_TRUE(FileExists(file("evt", days))) << days;
    EXPECT_TRUE(FileExists(file("", 8))) << "another suffix stays";

    // Only the first line clears: a file of 9 days back made now stays.
    WriteBytes(file("evt", 9), "old\r\n");
    log.Write("second", "evt");
    log.Write("", "");
    EXPECT_TRUE(FileExists(file("evt", 9)));
    EXPECT_TRUE(FileExists(file("", 8)));

    const std::string text = ReadBytes(file("evt", 0));
    EXPECT_NE(text.find(ToAnsi("]设置事件:QV_SHOW_BIZ_HINT\r\n")), std::string::npos) << FromAnsi(text);
    EXPECT_NE(text.find("[Trd:" + std::to_string(GetCurrentThreadId()) + "]second\r\n"), std::string::npos);
    EXPECT_EQ(text.size() - text.find("second"), 8u) << "the second line is the last";
    // Stamp and thread of an empty message: "YYYY-MM-DD HH:MM:SS.zzz: [Trd:<id>]" and CR LF.
    const std::string empty = ReadBytes(file("", 0));
    const std::string thread = "[Trd:" + std::to_string(GetCurrentThreadId()) + "]\r\n";
    EXPECT_EQ(empty.size(), 25 + thread.size()) << empty;
    EXPECT_EQ(empty.substr(23), ": " + thread) << empty;
}

TEST(AssistantLog, WithoutTheFolderTheLineIsLost) {
    ScratchFolder scratch;
    AssistantLog log(scratch / "Temp");
    log.Write("lost", "evt");
    EXPECT_FALSE(DirectoryExists(scratch / "Temp"));
}

TEST(AssistantLog, TheSystemDriveRoot) {
    const std::string root = GetWindowsDrivPath();
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.substr(1), ":\\");
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(Widen(root.substr(0, 1))[0], system[0]);
}

}  // namespace
}  // namespace nelto::test
