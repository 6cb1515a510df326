/*
 * Exercises TDaemonLog through an injected clock. Each line is written beside the executable to
 * log\<name without extension>_<yyyymm>.log, stamped in full-width brackets and converted from
 * UTF-8 to the ANSI code page. The file is dropped before the first line written after it has
 * passed 10240 bytes. The tests also cover removing the three previous months, losing lines
 * quietly when the folder cannot exist, two processes writing one file, and the process-wide log
 * and its debug switch read from the configuration file.
 */
#include "common/daemon_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

// The lambda captures this, so the log reads now at every call and sees later changes. The
// FakeClock must therefore outlive the log that uses it.
struct FakeClock {
    // Fields run year, month, day, hour, minute, second, millisecond; 11 milliseconds prints as
    // .011.
    LogTime now{2026, 12, 11, 8, 9, 10, 11};
    TDaemonLog::Clock fn() {
        return [this] { return now; };
    }
};

TEST(DaemonLog, FileNameIsMonthlyBesideTheExecutable) {
    ScratchFolder dir;
    FakeClock clock;
    TDaemonLog log(dir / "Httpd.Nelto.exe", clock.fn());
    // The name is computed from the clock at each call, so changing the month alone switches to
    // another file.
    EXPECT_EQ(log.GetLogFileName(), dir / "log\\Httpd.Nelto_202612.log");
    clock.now.month = 1;
    clock.now.year = 2027;
    EXPECT_EQ(log.GetLogFileName(), dir / "log\\Httpd.Nelto_202701.log");
}

TEST(DaemonLog, LineIsStampedInFullWidthBracketsAndStoredAsGbk) {
    ScratchFolder dir;
    FakeClock clock;
    TDaemonLog log(dir / "Httpd.exe", clock.fn());
    // writeDebugLog and the printf-style writeLogFmt both take UTF-8 and produce the same line
    // format.
    log.writeDebugLog("中文 text");
    log.writeLogFmt("执行相关的代扣代缴服务:[sid:%d] %s", 9, "类");
    // 【 A1BE, 】 A1BF, 中 D6D0, 文 CEC4 in GBK.
    const std::string expected =
        "\xA1\xBE" "2026-12-11 08:09:10.011" "\xA1\xBF" "\xD6\xD0\xCE\xC4 text\r\n" +
        ToAnsi("【2026-12-11 08:09:10.011】执行相关的代扣代缴服务:[sid:9] 类\r\n");
    EXPECT_EQ(ReadBytes(dir / "log\\Httpd_202612.log"), expected);
    // LastLog keeps the last line in UTF-8, while the file holds its ANSI bytes.
    EXPECT_EQ(log.LastLog(), "【2026-12-11 08:09:10.011】执行相关的代扣代缴服务:[sid:9] 类\r\n");
}

TEST(DaemonLog, CharacterOutsideTheCodePageIsReplacedNotDropped) {
    ScratchFolder dir;
    FakeClock clock;
    TDaemonLog log(dir / "Httpd.exe", clock.fn());
    log.writeDebugLog("a\xF0\x9F\x98\x80z 结束");  // U+1F600 has no GBK form
    const std::string bytes = ReadBytes(dir / "log\\Httpd_202612.log");
    // The character with no GBK form becomes a question mark, and the text after it still arrives.
    EXPECT_NE(bytes.find("a?"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("z \xBD\xE1\xCA\xF8\r\n"), std::string::npos) << bytes;  // 结束
}

TEST(DaemonLog, FileIsDroppedAtTheLineAfterItPassesTheLimit) {
    ScratchFolder dir;
    FakeClock clock;
    TDaemonLog log(dir / "Httpd.exe", clock.fn());
    const std::string file = dir / "log\\Httpd_202612.log";
    // The 27 are the 23-character stamp plus two full-width brackets of 2 bytes each.
    const std::string message(100, 'x');  // 27 + 100 + 2 = 129 bytes a line
    std::uint64_t size = 0;
    int lines = 0;
    // The loop stops at the first size above 10240, so exactly one line crosses the limit.
    while (size <= 10240) {
        log.writeDebugLog(message);
        size = *FileSize(file);
        ++lines;
    }
    // The line that crossed the limit stays.
    EXPECT_EQ(size, 129u * lines);
    EXPECT_GT(size, 10240u);
    // The next line, through the same cached object, first drops the file.
    log.writeDebugLog("next");
    // 33 bytes: the file was dropped and restarted with only the stamped next line.
    EXPECT_EQ(*FileSize(file), 27u + 4 + 2);
}

// Two processes write one log at once (a worker that timed out beside the next one).
TEST(DaemonLog, TwoProcessesWritingAtOnceLoseAndTearNoLine) {
    struct Case { int perProcess; bool allKept; };
    // 120 lines per process stay under the limit, so every line must be present. 1000 per process
    // passes it, so lines are lost to the drop and only wholeness, uniqueness and the size bound
    // are checked.
    for (const Case c : {Case{120, true}, Case{1000, false}}) {
        SCOPED_TRACE(c.perProcess);
        ScratchFolder dir;
        const std::string exe = dir / "Httpd.Nelto.exe";
        // The name carries the process id and count, so the second case or a parallel test run
        // never opens an event already signaled.
        const std::wstring eventName = L"NeltoLogTestStart." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                       std::to_wstring(c.perProcess);
        // A manual-reset event that starts unsignaled; one SetEvent releases both writers
        // together.
        UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        ASSERT_TRUE(start);
        std::vector<UniqueHandle> writers;
        for (const char* tag : {"A", "B"}) {
            // Arguments: executable path, line count, tag and the event name to wait on.
            std::wstring cmd = Widen("\"" + test::ProgramFolder() + "log_writer.exe\" \"" + exe + "\" " +
                                     std::to_string(c.perProcess) + " " + tag + " ") + eventName;
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
            // Only the process handle is needed, to wait for exit and read the exit code.
            CloseHandle(pi.hThread);
            writers.emplace_back(pi.hProcess);
        }
        SetEvent(start.get());
        for (UniqueHandle& writer : writers) {
            ASSERT_EQ(WaitForSingleObject(writer.get(), 120000), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeProcess(writer.get(), &code);
            EXPECT_EQ(code, 0u);
        }
        const std::string text = ReadBytes(dir / "log\\Httpd.Nelto_202605.log");
        // Every line whole: stamp, tag, number, padding, CR LF; and each at most once.
        const std::string padding(4, '.');
        std::set<std::string> seen;
        std::size_t longest = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << "torn last line";
            // Converted back to UTF-8 so the full-width brackets can be found.
            const std::string line = FromAnsi(text.substr(pos, end - pos));
            // longest counts the CR LF too, for the size bound below.
            longest = std::max(longest, end + 2 - pos);
            pos = end + 2;
            const auto close = line.find("】");
            ASSERT_TRUE(line.rfind("【", 0) == 0 && close != std::string::npos) << line;
            const std::string message = line.substr(close + std::string("】").size());
            const auto space = message.find(' ');
            ASSERT_NE(space, std::string::npos) << line;
            const std::string tag = message.substr(0, space);
            ASSERT_TRUE(tag == "A" || tag == "B") << line;
            const auto last = message.rfind(' ');
            ASSERT_EQ(message.substr(last + 1), padding) << line;
            const std::string number = message.substr(space + 1, last - space - 1);
            ASSERT_FALSE(number.empty()) << line;
            ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
            ASSERT_LT(std::stoi(number), c.perProcess) << line;
            // The key of tag and number catches a line written twice.
            EXPECT_TRUE(seen.insert(tag + number).second) << "twice: " << line;
        }
        // The file can exceed the limit by at most one line, because a line is written before the
        // next write checks the size.
        EXPECT_LE(text.size(), 10240u + longest);
        if (c.allKept) {
            EXPECT_EQ(seen.size(), 2u * c.perProcess);
        }
    }
}

TEST(DaemonLog, CleanUpRemovesExactlyTheThreePreviousMonths) {
    ScratchFolder dir;
    FakeClock clock;
    // On the first day of a month, the three months before it are removed across the year
    // boundary. The fourth and fifth months back and another program's file stay.
    clock.now = LogTime{2026, 2, 1, 0, 0, 0, 0};
    ASSERT_TRUE(ForceDirectories(dir / "log"));
    const char* kept[] = {"Httpd_202510.log", "Httpd_202509.log", "Other_202601.log"};
    const char* dropped[] = {"Httpd_202601.log", "Httpd_202512.log", "Httpd_202511.log"};
    for (const char* name : kept) WriteBytes(dir / "log\\" + name, "old");
    for (const char* name : dropped) WriteBytes(dir / "log\\" + name, "old");
    TDaemonLog log(dir / "Httpd.exe", clock.fn());
    log.CleanOldLogs();
    for (const char* name : kept) EXPECT_TRUE(FileExists(dir / "log\\" + name)) << name;
    for (const char* name : dropped) EXPECT_FALSE(FileExists(dir / "log\\" + name)) << name;
}

TEST(DaemonLog, FolderThatCannotBeCreatedLosesTheLineQuietly) {
    ScratchFolder dir;
    FakeClock clock;
    // A plain file named log blocks creating the folder. Neither cleanup nor writing may fail
    // loudly, and the file must stay untouched.
    WriteBytes(dir / "log", "a file where the folder should be");
    TDaemonLog log(dir / "Httpd.exe", clock.fn());
    log.CleanOldLogs();
    log.writeDebugLog("lost");
    EXPECT_FALSE(FileExists(dir / "log\\Httpd_202612.log"));
    EXPECT_EQ(ReadBytes(dir / "log"), "a file where the folder should be");
}

// DaemonLog() is the process-wide log on the real clock; only the prefix up to the month is
// compared.
TEST(DaemonLog, ProcessLogGoesBesideTheRunningProgram) {
    DaemonLog().writeDebugLog("process log line");
    const std::string expected = ExtractFilePath(ModuleFileName(nullptr)) + "log\\" +
                                 ChangeFileExt(ExtractFileName(ModuleFileName(nullptr)), "") + "_";
    const std::string name = DaemonLog().GetLogFileName();
    EXPECT_EQ(name.substr(0, expected.size()), expected);
    EXPECT_NE(ReadBytes(name).find("process log line\r\n"), std::string::npos);
}

TEST(DaemonLog, DebugSwitchFollowsKvConfig) {
    const std::string config = KvConfigFileName();
    EXPECT_EQ(config, SystemDriveRoot() + "Tarvesk\\Common\\KvConfig.ini");
    // The existing file is saved and restored after the cases, and the module is initialized again
    // so later tests see the original switch.
    const std::string saved = FileExists(config) ? ReadBytes(config) : std::string();
    const bool existed = FileExists(config);

    struct Case {
        const char* content;  // nullptr: no file
        bool expected;
    };
    const Case cases[] = {
        {nullptr, false},
        {"[system]\r\ndebugswitch=1\r\n", true},
        {"[system]\r\ndebugswitch=0\r\n", false},
        {"[system]\r\ndebugswitch=yes\r\n", false},
        {"[other]\r\ndebugswitch=1\r\n", false},
    };
    for (const Case& c : cases) {
        (void)DeleteFileUtf8(config);
        // RemoveDirectoryW fails on a folder that is not empty, so the folder goes only when the
        // file was its last content.
        RemoveDirectoryW(Widen(ExtractFilePath(config)).c_str());
        if (c.content) {
            ASSERT_TRUE(ForceDirectories(ExtractFilePath(config)));
            WriteBytes(config, c.content);
        }
        // The switch is read here, and only debugswitch=1 under [system] turns it on.
        DaemonLogModuleInit();
        EXPECT_EQ(DebugSwitch(), c.expected) << (c.content ? c.content : "(no file)");
        // The folder of the configuration file is created at every load.
        EXPECT_TRUE(DirectoryExists(ExtractFilePath(config)));
    }
    (void)DeleteFileUtf8(config);
    if (existed) WriteBytes(config, saved);
    DaemonLogModuleInit();
}

}  // namespace
}  // namespace nelto
