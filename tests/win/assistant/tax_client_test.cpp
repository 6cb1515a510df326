// The stand-in tax clients: what they write, keep and remove.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assistant/win/process_util.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

std::string IniValue(const std::string& path, const char* key) {
    wchar_t buffer[256] = {};
    GetPrivateProfileStringW(L"info", Widen(key).c_str(), L"<none>", buffer, 256, Widen(path).c_str());
    return Narrow(buffer);
}

// Each program and info pair must write its own process id and the given version, be findable by
// image name, end with exit code 0 and remove its file. DeZazevozor.exe is used twice, so the info
// file name comes from the options, not from the program.
TEST(TaxClientStandIn, WritesItsInfoFileAndRemovesItWhenStopped) {
    // Saves and removes any real info files first, so a leftover file cannot satisfy the checks;
    // they are put back at scope end.
    ScopedCommonFiles files;
    struct Case {
        const char* program;
        const char* info;
    };
    for (const Case& c : {Case{"DeZazevozor.exe", "dkdjinfo.ini"}, Case{"AppFrameMain.exe", "qvnbwdinfo.ini"},
                          Case{"DeZazevozor.exe", "qvsbinfo.ini"}}) {
        SCOPED_TRACE(c.info);
        const std::string path = ScopedCommonFiles::Folder() + c.info;
        // The constructor returns only after the info file is written, so the reads below need no
        // wait.
        TaxClient client({c.program, c.info, "2019", {}});
        ASSERT_TRUE(client.running());
        EXPECT_EQ(IniValue(path, "pid"), std::to_string(client.id()));
        EXPECT_EQ(IniValue(path, "ver"), "2019");
        DWORD found = 0;
        // Only whether a process of that image name exists is checked; the id stored in found is
        // not compared.
        EXPECT_TRUE(TProcessUtil::FindFirstProcess(c.program, found));
        // Stop gives nothing when it had to kill the client, so comparing with 0 also proves the
        // client ended on its own.
        EXPECT_EQ(client.Stop(), 0u);
        EXPECT_FALSE(FileExists(path));
    }
}

// The client removes its info file only while the file still names its own process; a killed
// client leaves its file behind.
TEST(TaxClientStandIn, KeepsAnInfoFileThatNamesAnotherProcessOrWhenKilled) {
    ScopedCommonFiles files;
    const std::string path = ScopedCommonFiles::Folder() + "dkdjinfo.ini";
    {
        TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
        // Overwrites the pid while the client runs, so at Stop the file names another process and
        // must stay.
        ASSERT_TRUE(WritePrivateProfileStringW(L"info", L"pid", L"4", Widen(path).c_str()));
        EXPECT_EQ(client.Stop(), 0u);
        EXPECT_EQ(IniValue(path, "pid"), "4");
    }
    TaxClient killed({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
    killed.Kill();
    // id() stays readable after Kill, and the file still holds that id.
    EXPECT_EQ(IniValue(path, "pid"), std::to_string(killed.id()));
}

// Further arguments are appended in order, separated by single spaces. An empty info name must
// leave all three info files absent.
TEST(TaxClientStandIn, CarriesTheMarkersOnItsCommandLineAndWritesNothingWithoutInfo) {
    ScopedCommonFiles files;
    TaxClient client({"DeZazevozor.exe", "", "", {"GSDKDJBEGIN", "x", "GSDKDJEND"}});
    ASSERT_TRUE(client.running());
    const std::string cmd = TProcessUtil::GetProcessCmdLine(client.id());
    EXPECT_NE(cmd.find("GSDKDJBEGIN x GSDKDJEND"), std::string::npos) << cmd;
    for (const char* name : {"dkdjinfo.ini", "qvnbwdinfo.ini", "qvsbinfo.ini"}) {
        EXPECT_FALSE(FileExists(ScopedCommonFiles::Folder() + name)) << name;
    }
}

// Nested scopes. The outer one saves the real file and the test writes its own bytes. The inner
// one saves those and removes the file, and a killed client leaves a new one. Leaving the inner
// scope must bring back the outer bytes, and leaving the outer one must bring back the starting
// folder state.
TEST(TaxClientStandIn, SavedInfoFilesAndFoldersArePutBack) {
    // Taken before any ScopedCommonFiles exists, so the last check compares against the machine's
    // state before the test.
    const bool hadFolder = DirectoryExists(ScopedCommonFiles::Folder());
    {
        ScopedCommonFiles outer;
        const std::string path = ScopedCommonFiles::Folder() + "dkdjinfo.ini";
        // The outer scope removed the file and may have left no folder, so the folder is created
        // before writing.
        ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
        WriteBytes(path, "[info]\r\npid=8\r\n");
        {
            ScopedCommonFiles inner;
            EXPECT_FALSE(FileExists(path));
            TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
            // Kill keeps the client's info file, so the inner destructor has to remove what the
            // test left.
            client.Kill();
            EXPECT_TRUE(FileExists(path));
        }
        EXPECT_EQ(ReadBytes(path), "[info]\r\npid=8\r\n");
    }
    EXPECT_EQ(DirectoryExists(ScopedCommonFiles::Folder()), hadFolder);
}

// The bubble's request: the data file in the ANSI code page, then its event; the hide event alike.
TEST(TaxClientStandIn, AsksForTheBubbleThroughItsDataFileAndEvent) {
    // The data file sits in the Data subfolder, so it is saved and put back like an info file.
    ScopedCommonFiles files({"dkdjinfo.ini", "Data\\QV_SHOW_BIZ_HINT.dat"});
    const std::string path = ScopedCommonFiles::Folder() + "Data\\QV_SHOW_BIZ_HINT.dat";
    // Auto-reset as the assistant makes them; made before the client so that its signal stays set.
    UniqueHandle show(CreateEventW(nullptr, FALSE, FALSE, L"QV_SHOW_BIZ_HINT"));
    UniqueHandle hide(CreateEventW(nullptr, FALSE, FALSE, L"QV_HIDE_BIZ_HINT"));
    ASSERT_TRUE(show && hide);
    struct Case {
        std::optional<std::string> text;
        bool hideToo;
    };
    const std::string request = "{\"menuCode\":\"M\\\\01\",\"entType\":\"1\",\"softVer\":\"2019 \u5e74\"}";
    // Three cases. A request with no hide. No request but hide. An empty request with hide, which
    // still writes an empty data file and signals the show event.
    for (const Case& c : {Case{request, false}, Case{std::nullopt, true}, Case{"", true}}) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        // Clears any signal left over from the previous client, so each wait below sees only this
        // client's signals.
        ResetEvent(show.get());
        ResetEvent(hide.get());
        // Removes the previous case's data file, so the existence check reflects only this client.
        if (FileExists(path)) {
            ASSERT_TRUE(DeleteFileUtf8(path));
        }
        TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}}, BizHintRequest{c.text, c.hideToo});
        ASSERT_TRUE(client.running());
        // A zero timeout only polls; the constructor returns after the request is made, so the
        // signal must already be set. A successful wait also resets the auto-reset event.
        EXPECT_EQ(WaitForSingleObject(show.get(), 0), c.text ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(WaitForSingleObject(hide.get(), 0), c.hideToo ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(FileExists(path), c.text.has_value());
        if (c.text) {
            // The request holds a non-ASCII character, so a UTF-8 copy would differ from the
            // expected ANSI bytes.
            EXPECT_EQ(ReadBytes(path), ToAnsi(*c.text));
        }
        EXPECT_EQ(client.Stop(), 0u);
    }
}

// Run directly rather than through TaxClient, whose constructor would fail waiting for an info
// file that is never written.
TEST(TaxClientStandIn, RejectsAnInfoNameWithAFolder) {
    const ProcessResult result = RunProcess("\"" + TaxClientFolder() + "AppFrameMain.exe\" --info ..\\x.ini");
    EXPECT_EQ(result.exitCode, 1u);
}

}  // namespace
}  // namespace nelto::test
