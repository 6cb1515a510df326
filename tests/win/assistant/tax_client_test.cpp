// The stand-in tax clients: what they write, keep and remove.
#include <gtest/gtest.h>

#include <string>

#include "assistant/win/process_util.h"
#include "common/win/fs.h"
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

TEST(TaxClientStandIn, WritesItsInfoFileAndRemovesItWhenStopped) {
    ScopedCommonFiles files;
    struct Case {
        const char* program;
        const char* info;
    };
    for (const Case& c : {Case{"DeZazevozor.exe", "dkdjinfo.ini"}, Case{"AppFrameMain.exe", "qvnbwdinfo.ini"},
                          Case{"DeZazevozor.exe", "qvsbinfo.ini"}}) {
        SCOPED_TRACE(c.info);
        const std::string path = ScopedCommonFiles::Folder() + c.info;
        TaxClient client({c.program, c.info, "2019", {}});
        ASSERT_TRUE(client.running());
        EXPECT_EQ(IniValue(path, "pid"), std::to_string(client.id()));
        EXPECT_EQ(IniValue(path, "ver"), "2019");
        DWORD found = 0;
        EXPECT_TRUE(TProcessUtil::FindFirstProcess(c.program, found));
        EXPECT_EQ(client.Stop(), 0u);
        EXPECT_FALSE(FileExists(path));
    }
}

TEST(TaxClientStandIn, KeepsAnInfoFileThatNamesAnotherProcessOrWhenKilled) {
    ScopedCommonFiles files;
    const std::string path = ScopedCommonFiles::Folder() + "dkdjinfo.ini";
    {
        TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
        ASSERT_TRUE(WritePrivateProfileStringW(L"info", L"pid", L"4", Widen(path).c_str()));
        EXPECT_EQ(client.Stop(), 0u);
        EXPECT_EQ(IniValue(path, "pid"), "4");
    }
    TaxClient killed({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
    killed.Kill();
    EXPECT_EQ(IniValue(path, "pid"), std::to_string(killed.id()));
}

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

TEST(TaxClientStandIn, SavedInfoFilesAndFoldersArePutBack) {
    const bool hadFolder = DirectoryExists(ScopedCommonFiles::Folder());
    {
        ScopedCommonFiles outer;
        const std::string path = ScopedCommonFiles::Folder() + "dkdjinfo.ini";
        ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
        WriteBytes(path, "[info]\r\npid=8\r\n");
        {
            ScopedCommonFiles inner;
            EXPECT_FALSE(FileExists(path));
            TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "", {}});
            client.Kill();
            EXPECT_TRUE(FileExists(path));
        }
        EXPECT_EQ(ReadBytes(path), "[info]\r\npid=8\r\n");
    }
    EXPECT_EQ(DirectoryExists(ScopedCommonFiles::Folder()), hadFolder);
}

TEST(TaxClientStandIn, RejectsAnInfoNameWithAFolder) {
    const ProcessResult result = RunProcess("\"" + TaxClientFolder() + "AppFrameMain.exe\" --info ..\\x.ini");
    EXPECT_EQ(result.exitCode, 1u);
}

}  // namespace
}  // namespace nelto::test
