// The assistant's process operations against real processes: finding a program by its name,
// reading another process's command line and image path, the debug privilege, the shell thread,
// the single-instance mutex and the replacement of a copy that runs from another folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/win/process_util.h"
#include "assistant/win/single_instance.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// A copy of the probe program under the given name in folder, started with a ready file and
// extra arguments; running() once it has written its ready file.
class Probe {
public:
    // Copies proc_probe.exe from beside the test program to folder + name and starts it with the
    // quoted ready-file path as its first argument. It then waits for the ready file. The probe
    // writes that file under a temporary name and moves it into place, so once the file exists it
    // is complete. Failures are only EXPECTs, so a test can go on with a probe that never started.
    Probe(const std::string& folder, const std::string& name, const std::string& arguments = {})
        : path_(folder + name), ready_(folder + name + ".ready") {
        EXPECT_TRUE(CopyFileW(Widen(ProgramFolder() + "proc_probe.exe").c_str(), Widen(path_).c_str(), FALSE));
        // The extra arguments are appended right after the closing quote, so callers begin them
        // with a space, as the command-line test does.
        process_ = std::make_unique<StartedProcess>("\"" + path_ + "\" \"" + ready_ + "\"" + arguments);
        EXPECT_TRUE(WaitUntil([&] { return FileExists(ready_); })) << "the probe did not start: " << path_;
    }
    const std::string& path() const { return path_; }
    StartedProcess& process() { return *process_; }
    // What the probe wrote: its process id and its own command line.
    std::string ReadyText() const { return ReadBytes(ready_); }

private:
    std::string path_;
    std::string ready_;
    std::unique_ptr<StartedProcess> process_;
};

// The process id and tick count keep the name apart from probes of other runs. For example, stem
// "NeltoFindMe", pid 4120 and tick 987654 give "NeltoFindMe4120_987654.exe".
std::string UniqueName(const char* stem) {
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount()) + ".exe";
}

// Upper-cases ASCII letters only. The cast to unsigned char keeps toupper defined for bytes above
// 127. Callers use it to show that name matching ignores case.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The probe runs from here, but the search gets the same file name, upper-cased, under elsewhere.
// A hit therefore shows that only the file name counts. The id is preset to 123, so the miss must
// actively reset it to 0.
TEST(ProcessUtil, FindFirstProcessMatchesTheFileNameFromAnyFolderIgnoringCase) {
    ScratchFolder here;
    ScratchFolder elsewhere;
    const std::string name = UniqueName("NeltoFindMe");
    Probe probe(here.path(), name);
    DWORD id = 123;
    EXPECT_TRUE(TProcessUtil::FindFirstProcess(elsewhere / Upper(name), id));
    EXPECT_EQ(id, probe.process().id());
    id = 123;
    EXPECT_FALSE(TProcessUtil::FindFirstProcess(elsewhere / UniqueName("NeltoNobody"), id));
    EXPECT_EQ(id, 0u);
}

// Asks for the size of this process's token privileges with a null buffer, then reads them. LUIDs
// are compared part by part because LUID has no ==. It returns false when the token cannot be read
// or the privilege is not listed.
bool DebugPrivilegeEnabled() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    LUID luid{};
    LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &luid);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
        if (p.Luid.LowPart == luid.LowPart && p.Luid.HighPart == luid.HighPart) {
            return (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    return false;
}

// Switching the privilege off and on is checked against the token itself. LacksDebugPrivilege
// stays false in both states, so it depends on holding the privilege, not on enabling it. The
// final call restores the enabled state.
TEST(ProcessUtil, EnabledDebugPrivilegeSwitchesThePrivilegeOfTheOwnToken) {
    ASSERT_TRUE(TProcessUtil::EnabledDebugPrivilege(false));
    EXPECT_FALSE(DebugPrivilegeEnabled());
    ASSERT_TRUE(TProcessUtil::EnabledDebugPrivilege(true)) << "the signed-in test user holds the privilege";
    EXPECT_TRUE(DebugPrivilegeEnabled());
    // Held, whether on or off: the command-line search of the tick goes on.
    EXPECT_FALSE(TProcessUtil::LacksDebugPrivilege());
    ASSERT_TRUE(TProcessUtil::EnabledDebugPrivilege(false));
    EXPECT_FALSE(TProcessUtil::LacksDebugPrivilege());
    ASSERT_TRUE(TProcessUtil::EnabledDebugPrivilege(true));
}

// The markers cover a plain option, a quoted argument with a space and non-ASCII text. The line
// that is read must keep the quotes and carry the Chinese text as UTF-8.
TEST(ProcessUtil, GetProcessCmdLineReadsTheMarkersOfAnotherProcess) {
    ScratchFolder here;
    Probe probe(here.path(), UniqueName("NeltoCmdLine"), " --marker=alpha \"second marker\" 标记");
    const std::string line = TProcessUtil::GetProcessCmdLine(probe.process().id());
    EXPECT_NE(line.find("--marker=alpha"), std::string::npos) << line;
    EXPECT_NE(line.find("\"second marker\""), std::string::npos) << line;
    EXPECT_NE(line.find("标记"), std::string::npos) << line;
    // Exactly what the probe sees as its own command line.
    const std::string ready = probe.ReadyText();
    // ReadyText is "pid\ncommand line\n". The part after the first newline is the command line
    // with its trailing newline, hence line + "\n".
    EXPECT_EQ(ready.substr(ready.find('\n') + 1), line + "\n");
}

TEST(ProcessUtil, GetProcessCmdLineOfNoProcessIsEmpty) {
    // Neither id names a readable process, and both must give an empty string rather than an
    // error.
    for (DWORD id : {0u, 0xFFFFFFF0u}) EXPECT_EQ(TProcessUtil::GetProcessCmdLine(id), "") << id;
}

// Any name starting with "http" in any case opens, even the bare "HtTp", while "htt" and "" do
// not. An existing file opens; a folder, a missing file and an ftp address do not.
TEST(ProcessUtil, ShellOpensExistingFilesAndHttpAddressesOnly) {
    ScratchFolder scratch;
    WriteBytes(scratch / "file.txt", "x");
    const struct {
        std::string name;
        bool opens;
    } cases[] = {
        {"http://example.invalid/", true}, {"HTTPS://example.invalid/", true}, {"HtTp", true},
        {"htt", false},                     {"", false},                        {scratch / "file.txt", true},
        {scratch.path(), false},            {scratch / "missing.exe", false},   {"ftp://example.invalid/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TProcessUtil::ShellOpens(c.name), c.opens) << c.name;
}

// With scratch as the current folder, the bare name "proc_probe.exe" names no file there. Only the
// third call names an existing program, so only found.ready may appear.
TEST(ProcessUtil, ShellInThreadStartsAnExistingFileAndLeavesAMissingOneAlone) {
    ScratchFolder scratch;
    // The probe by its bare name would be found beside this program by the shell; as a file name
    // it does not exist in the current folder, so nothing may start it.
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(Widen(scratch.path()).c_str()));
    TProcessUtil::ShellInThread("proc_probe.exe", "\"" + scratch / "missing.ready" + "\"", 1, SW_SHOWNORMAL);
    TProcessUtil::ShellInThread(scratch / "missing.exe", "\"" + scratch / "missing2.ready" + "\"", 1, SW_SHOWNORMAL);
    TProcessUtil::ShellInThread(ProgramFolder() + "proc_probe.exe", "\"" + scratch / "found.ready" + "\"", 1,
                                SW_SHOWNORMAL);
    // The current folder is put back only once found.ready exists.
    EXPECT_TRUE(WaitUntil([&] { return FileExists(scratch / "found.ready"); }));
    SetCurrentDirectoryW(previous);
    EXPECT_FALSE(FileExists(scratch / "missing.ready"));
    EXPECT_FALSE(FileExists(scratch / "missing2.ready"));
    // Cleanup. Any ready file that exists begins with the started probe's process id; stoul reads
    // the digits up to the newline. missing.ready is included in case a probe did start from it.
    for (const char* ready : {"found.ready", "missing.ready"}) {
        const std::string text = ReadBytes(scratch / ready);
        if (text.empty()) continue;
        UniqueHandle started(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(text)));
        if (started) {
            TerminateProcess(started.get(), 1);
            WaitForSingleObject(started.get(), 10000);
        }
    }
}

// varMutex is reset first so that no handle is held. The first IsRunning creates and keeps the
// mutex and reports false. The second finds it, reports true and closes its own handle, which
// empties varMutex. With no handle left, opening the name fails.
TEST(SingleInstance, TheFirstCallOwnsTheMutexAndLaterOnesSeeItRunning) {
    varMutex.reset();
    EXPECT_FALSE(IsRunning());
    EXPECT_TRUE(varMutex);
    EXPECT_TRUE(IsRunning());
    EXPECT_FALSE(varMutex) << "the handle of a call that found it running is closed";
    UniqueHandle other(OpenMutexW(SYNCHRONIZE, FALSE, L"tarvesk.bepo.qanuvomd"));
    EXPECT_FALSE(other) << "no handle is left open: the mutex is gone";
}

// Paths are compared with IsSameFile rather than as text, since the same image can be named in
// different forms. An id with no process gives "".
TEST(SingleInstance, GetProcessFileNamesTheImageOrNothing) {
    ScratchFolder here;
    Probe probe(here.path(), UniqueName("NeltoImage"));
    EXPECT_TRUE(IsSameFile(GetProcessFile(probe.process().id()), probe.path())) << GetProcessFile(probe.process().id());
    EXPECT_TRUE(IsSameFile(GetProcessFile(GetCurrentProcessId()), ModuleFileName(nullptr)));
    EXPECT_EQ(GetProcessFile(0xFFFFFFF0u), "");
}

// A path in another folder with the probe's file name finds the probe and reports its real image.
// The probe's own path, even upper-cased, counts as the same file and clears id and file. This
// program's own path is skipped.
TEST(SingleInstance, FindOtherProcessFindsACopyInAnotherFolderOnly) {
    ScratchFolder here;
    ScratchFolder elsewhere;
    const std::string name = UniqueName("NeltoCopy");
    Probe probe(here.path(), name);
    DWORD id = 0;
    std::string file = "x";
    EXPECT_TRUE(FindOtherProcess(elsewhere / Upper(name), id, file));
    EXPECT_EQ(id, probe.process().id());
    EXPECT_TRUE(IsSameFile(file, probe.path())) << file;
    // The running copy is the same file: none other.
    EXPECT_FALSE(FindOtherProcess(Upper(probe.path()), id, file));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(file, "");
    // This program itself is passed over.
    EXPECT_FALSE(FindOtherProcess(ModuleFileName(nullptr), id, file));
}

// A leftover "DEL" file is planted beside the probe. varMutex is reset before the call and after
// it. After the call the probe has ended and both its file and the DEL file are gone.
TEST(SingleInstance, ReplaceOtherProcessEndsItThenMovesAndDeletesItsFile) {
    ScratchFolder here;
    Probe probe(here.path(), UniqueName("NeltoOld"));
    WriteBytes(probe.path() + "DEL", "left from an earlier replacement");
    varMutex.reset();
    EXPECT_TRUE(ReplaceOtherProcess(probe.process().id(), probe.path()));
    EXPECT_EQ(probe.process().WaitForExit(0), 0xFFFFFFFFu);
    EXPECT_FALSE(FileExists(probe.path()));
    EXPECT_FALSE(FileExists(probe.path() + "DEL"));
    varMutex.reset();
}

// The probe runs, but the given path names a different file. The call returns false, the probe
// keeps running and no DEL file appears.
TEST(SingleInstance, ReplaceOtherProcessLeavesAProcessWhoseImageIsAnotherFileAlone) {
    ScratchFolder here;
    Probe probe(here.path(), UniqueName("NeltoNotOld"));
    const std::string other = here / "qanuVomd.exe";
    WriteBytes(other, "the file a process of this id once ran");
    varMutex.reset();
    EXPECT_FALSE(ReplaceOtherProcess(probe.process().id(), other));
    EXPECT_FALSE(probe.process().WaitForExit(0)) << "still running";
    EXPECT_TRUE(FileExists(other));
    EXPECT_FALSE(FileExists(other + "DEL"));
    EXPECT_TRUE(FileExists(probe.path()));
    varMutex.reset();
}

}  // namespace
}  // namespace nelto::test
