// The probes of running tax clients and installed products, against the stand-in clients, the
// maker's info files, files beside this test program and the current user's registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assistant/win/assistant_log.h"
#include "assistant/win/host_json.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/tax_client.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// A file relative to this program's folder, saved and removed for the test, put back afterwards.
class ScopedProgramFile {
public:
    explicit ScopedProgramFile(std::string relative) : path_(ProgramFolder() + relative) {
        if (FileExists(path_)) {
            saved_ = ReadBytes(path_);
            EXPECT_TRUE(DeleteFileUtf8(path_)) << path_;
        }
    }
    ~ScopedProgramFile() {
        if (saved_) {
            WriteBytes(path_, *saved_);
        } else if (FileExists(path_)) {
            EXPECT_TRUE(DeleteFileUtf8(path_)) << path_;
        }
    }
    ScopedProgramFile(const ScopedProgramFile&) = delete;
    ScopedProgramFile& operator=(const ScopedProgramFile&) = delete;
    const std::string& path() const { return path_; }
    void Write(const std::string& bytes) const {
        ASSERT_TRUE(ForceDirectories(ExtractFilePath(path_)));
        WriteBytes(path_, bytes);
    }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

// HKEY_CURRENT_USER\Software\Tarvesk\<code>: its values saved, the key removed for the test and
// put back afterwards. A key with subkeys is left alone (the test fails).
class ScopedProductKey {
public:
    explicit ScopedProductKey(const std::string& code) : path_(Widen("Software\\Tarvesk\\" + code)) { Save(); }
    ~ScopedProductKey() { Restore(); }
    ScopedProductKey(const ScopedProductKey&) = delete;
    ScopedProductKey& operator=(const ScopedProductKey&) = delete;

    // Writes a value (REG_SZ unless another type is given).
    void Set(const std::string& name, const std::string& value, DWORD type = REG_SZ) const {
        HKEY raw = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                                  nullptr),
                  ERROR_SUCCESS);
        UniqueKey key(raw);
        if (type == REG_DWORD) {
            const DWORD number = 1;
            ASSERT_EQ(RegSetValueExW(key.get(), Widen(name).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&number), sizeof number),
                      ERROR_SUCCESS);
            return;
        }
        const std::wstring text = Widen(value);
        ASSERT_EQ(RegSetValueExW(key.get(), Widen(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

private:
    void Save() {
        HKEY raw = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return;
        UniqueKey key(raw);
        DWORD subkeys = 0;
        ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(subkeys, 0u) << "the product key has subkeys; not touched";
        existed_ = true;
        for (DWORD i = 0;; ++i) {
            wchar_t name[16384];
            DWORD nameLength = 16384;
            DWORD type = 0;
            DWORD size = 0;
            if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            std::string data(size, '\0');
            nameLength = 16384;
            ASSERT_EQ(RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &size),
                      ERROR_SUCCESS);
            data.resize(size);
            values_.push_back({name, type, data});
        }
        key.reset();
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str()), ERROR_SUCCESS);
        armed_ = true;
    }
    void Restore() {
        if (existed_ && !armed_) return;  // left alone
        RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
        if (!existed_) return;
        HKEY raw = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                                  nullptr),
                  ERROR_SUCCESS);
        UniqueKey key(raw);
        for (const Value& v : values_) {
            EXPECT_EQ(RegSetValueExW(key.get(), v.name.c_str(), 0, v.type,
                                     reinterpret_cast<const BYTE*>(v.data.data()), static_cast<DWORD>(v.data.size())),
                      ERROR_SUCCESS);
        }
    }
    struct Value {
        std::wstring name;
        DWORD type;
        std::string data;
    };
    std::wstring path_;
    bool existed_ = false;
    bool armed_ = false;
    std::vector<Value> values_;
};

std::string Common(const std::string& name) { return ScopedCommonFiles::Folder() + name; }

void WriteCommon(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(ForceDirectories(ScopedCommonFiles::Folder()));
    WriteBytes(Common(name), bytes);
}

std::string InfoIni(const std::string& pid, const std::string& ver) {
    return "[info]\r\npid=" + pid + "\r\nver=" + ver + "\r\n";
}

TEST(Detection, AreaCodeOfTheRegionFile) {
    const struct {
        const char* file;  // nullptr: no file
        const char* code;
    } cases[] = {
        {"[area]\r\ncode=44\r\n", "440000"},
        {"[area]\r\ncode=4403001\r\n", "440300"},
        {"[area]\r\ncode=440300\r\n", "440300"},
        {"[area]\r\ncode=\r\n", "130000"},
        {"[area]\r\nother=44\r\n", "130000"},
        {"[other]\r\ncode=44\r\n", "130000"},
        {"", "130000"},
        {nullptr, "130000"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        if (c.file) WriteBytes(folder / "version.ini", c.file);
        EXPECT_EQ(AreaCodeOfFolder(folder.path()), c.code) << (c.file ? c.file : "(no file)");
    }
}

TEST(Detection, AreaCodeOfTheProgramIsReadOncePerProcess) {
    ScopedProgramFile version("version.ini");
    gAreCode.clear();
    version.Write("[area]\r\ncode=45\r\n");
    EXPECT_EQ(getAreaCode(), "450000");
    version.Write("[area]\r\ncode=4601\r\n");
    EXPECT_EQ(getAreaCode(), "450000");
    gAreCode.clear();
    EXPECT_EQ(getAreaCode(), "460100");
    gAreCode.clear();
}

TEST(Detection, InfoFileGivesPidAndVersion) {
    ScopedCommonFiles files;
    const struct {
        const char* file;  // nullptr: no file
        bool found;
        int pid;  // 77 when left as it was
        const char* ver;
    } cases[] = {
        {"[info]\r\npid=1234\r\nver=2019\r\n", true, 1234, "2019"},
        {"[info]\r\npid=1234\r\n", true, 1234, ""},
        {"[info]\r\npid=0\r\nver=2019\r\n", false, 0, "2019"},
        {"[info]\r\npid=12abc\r\nver=x\r\n", false, 0, "x"},
        {"[info]\r\npid=99999999999999\r\n", false, 0, ""},
        {"[info]\r\nver=2019\r\n", false, 0, "2019"},
        {"[other]\r\npid=1234\r\nver=2019\r\n", false, 77, ""},
        {"\x01\x02garbage\xFF", false, 77, ""},
        {nullptr, false, 77, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        if (FileExists(Common("dkdjinfo.ini"))) {
            ASSERT_TRUE(DeleteFileUtf8(Common("dkdjinfo.ini")));
        }
        if (c.file) WriteCommon("dkdjinfo.ini", c.file);
        int pid = 77;
        std::string ver = "old";
        EXPECT_EQ(GetREZAPidFromIni("Tarvesk\\Common\\dkdjinfo.ini", pid, ver), c.found);
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(ver, c.ver);
    }
}

TEST(Detection, OtherClientsCountOnlyWhenTheirPidRunsTheirProgram) {
    ScopedCommonFiles files;
    const std::string nbwd = "Tarvesk\\Common\\qvnbwdinfo.ini";
    const std::string qvsb = "Tarvesk\\Common\\qvsbinfo.ini";
    EXPECT_FALSE(TVomdClass::GetOtherExeRuned(nbwd, "AppFrameMain.exe"));
    {
        TaxClient second({"AppFrameMain.exe", "qvnbwdinfo.ini", "1", {}});
        TaxClient third({"DeZazevozor.exe", "qvsbinfo.ini", "1", {}});
        EXPECT_TRUE(TVomdClass::GetOtherExeRuned(nbwd, "AppFrameMain.exe"));
        EXPECT_TRUE(TVomdClass::GetOtherExeRuned(nbwd, "C:\\any\\APPFRAMEMAIN.EXE"));
        EXPECT_TRUE(TVomdClass::GetOtherExeRuned(qvsb, "DeZazevozor.exe"));
        EXPECT_FALSE(TVomdClass::GetOtherExeRuned(qvsb, "AppFrameMain.exe"));
        EXPECT_TRUE(isTargetExeRuning("AppFrameMain.exe", static_cast<int>(second.id())));
        EXPECT_FALSE(isTargetExeRuning("AppFrameMain.exe", static_cast<int>(third.id())));
        EXPECT_FALSE(isTargetExeRuning("AppFrameMain.exe", 0));
        EXPECT_FALSE(isTargetExeRuning("AppFrameMain.exe", -static_cast<int>(second.id())));
    }
    // Stopped: the files are gone. A stale file naming another program's id (this test's).
    EXPECT_FALSE(TVomdClass::GetOtherExeRuned(nbwd, "AppFrameMain.exe"));
    WriteCommon("qvnbwdinfo.ini", InfoIni(std::to_string(GetCurrentProcessId()), ""));
    EXPECT_FALSE(TVomdClass::GetOtherExeRuned(nbwd, "AppFrameMain.exe"));
    // A killed client leaves its file; the id is no longer running.
    TaxClient killed({"AppFrameMain.exe", "qvnbwdinfo.ini", "", {}});
    killed.Kill();
    EXPECT_FALSE(TVomdClass::GetOtherExeRuned(nbwd, "AppFrameMain.exe"));
}

TEST(Detection, WithholdingClientByInfoFileOrByTheMarkersOnItsCommandLine) {
    ScopedCommonFiles files;
    std::string ver = "old";
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver));
    {
        TaxClient client({"DeZazevozor.exe", "dkdjinfo.ini", "2019", {}});
        EXPECT_TRUE(TVomdClass::GetREZAPid(ver));
        EXPECT_EQ(ver, "2019");
        EXPECT_TRUE(TVomdClass::isREZARun(static_cast<int>(client.id())));
    }
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver));
    EXPECT_EQ(ver, "");

    // Without the info file: the first client carrying both markers; the one before it has none.
    TaxClient plain({"DeZazevozor.exe", "", "", {"GSDKDJBEGIN", "only"}});
    int pid = 0;
    EXPECT_FALSE(TVomdClass::GetREZAPidFromCmd(pid));
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver));
    TaxClient marked({"DeZazevozor.exe", "", "", {"GSDKDJBEGIN", "data", "GSDKDJEND"}});
    EXPECT_TRUE(TVomdClass::GetREZAPidFromCmd(pid));
    EXPECT_EQ(pid, static_cast<int>(marked.id()));
    ver = "old";
    EXPECT_TRUE(TVomdClass::GetREZAPid(ver));
    EXPECT_EQ(ver, "");
    // The markers on another program do not count.
    EXPECT_FALSE(TVomdClass::isREZARun(static_cast<int>(GetCurrentProcessId())));

    // An info file naming the id of another program: not detected, and the command line is not
    // searched then.
    WriteCommon("dkdjinfo.ini", InfoIni(std::to_string(GetCurrentProcessId()), "2019"));
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver));
    EXPECT_EQ(ver, "2019");
    // An info file without a usable id: the command line decides.
    WriteCommon("dkdjinfo.ini", InfoIni("none", "2019"));
    EXPECT_TRUE(TVomdClass::GetREZAPid(ver));
}

// At the tick's pace a client without an info file is seen at the next search, one found is
// looked for at every tick; the info file is read at every tick.
TEST(Detection, TheTickSearchesCommandLinesAtItsPace) {
    ScopedCommonFiles files;
    std::string ver;
    CommandLineSearchPace pace;
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver, &pace));  // searched: nothing
    TaxClient marked({"DeZazevozor.exe", "", "", {"GSDKDJBEGIN", "GSDKDJEND"}});
    for (int i = 1; i < CommandLineSearchPace::kIdleEvery; ++i) {
        EXPECT_FALSE(TVomdClass::GetREZAPid(ver, &pace)) << "tick " << i;
    }
    EXPECT_TRUE(TVomdClass::GetREZAPid(ver, &pace));
    EXPECT_TRUE(TVomdClass::GetREZAPid(ver, &pace));
    marked.Stop();
    EXPECT_FALSE(TVomdClass::GetREZAPid(ver, &pace));  // searched: gone
    // Between searches the info file is still read.
    TaxClient withFile({"DeZazevozor.exe", "dkdjinfo.ini", "2019", {}});
    EXPECT_TRUE(TVomdClass::GetREZAPid(ver, &pace));
    EXPECT_EQ(ver, "2019");
}

TEST(Detection, AreaSwitchesFromTheAreaFileParsedOnlyWhenChanged) {
    ScopedProgramFile area("data\\regionClient.dat");
    TVomdClass::ResetAreaConfigCache();
    bisUpdaedAreaConfig = false;
    const auto switches = [](const char* code) {
        const TAreaSoftInf* p = TVomdClass::getAreaConfig(code);
        EXPECT_EQ(p, &pubDataInfo);
        return *p;
    };
    EXPECT_EQ(switches("440300"), (TAreaSoftInf{false, false}));  // no file

    area.Write("{\"4400\": {\"sbClient\": {\"publish\": true, \"bought\": false}}}\r\n");
    EXPECT_EQ(switches("440300"), (TAreaSoftInf{true, false}));
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, false}));

    // A new file is not read until the download says so.
    area.Write(
        "{\"4400\": {\"sbClient\": {\"publish\": true, \"bought\": true}}, \"4403\": {\"note\": \"x\"},\r\n"
        " \"4500\": {\"sbClient\": {\"publish\": false, \"bought\": true}}}\r\n");
    EXPECT_EQ(switches("440300"), (TAreaSoftInf{true, false}));
    bisUpdaedAreaConfig = true;
    EXPECT_EQ(switches("440300"), (TAreaSoftInf{false, false}));  // 4403 wins without sbClient
    EXPECT_FALSE(bisUpdaedAreaConfig.load());
    EXPECT_EQ(switches("440100"), (TAreaSoftInf{true, true}));
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, true}));

    // Files that do not parse, one beyond the size bound and one nested deeper than any parse
    // allows give no switches; a good file after them is read again.
    for (const std::string& bad : {std::string("{\"4400\": "), std::string("\xFF\xFE{}"),
                                   "{\"4500\": {\"sbClient\": {\"bought\": true}}, \"pad\": \"" +
                                       std::string(kMaxAreaConfigBytes, 'x') + "\"}",
                                   std::string(kMaxAreaConfigBytes / 2, '[') +
                                       std::string(kMaxAreaConfigBytes / 2, ']')}) {
        area.Write(bad);
        bisUpdaedAreaConfig = true;
        EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, false})) << bad.substr(0, 20);
        EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, false})) << bad.substr(0, 20);
    }
    const std::string good = "{\"4500\": {\"sbClient\": {\"publish\": true, \"bought\": true}}}";
    area.Write(good);
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{true, true}));

    // JSON that is no object, nested as deep as the bound allows: parsed, kept, no switches.
    area.Write(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
    bisUpdaedAreaConfig = true;
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, false}));
    area.Write(good);
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{false, false}));
    bisUpdaedAreaConfig = true;
    EXPECT_EQ(switches("450000"), (TAreaSoftInf{true, true}));
    TVomdClass::ResetAreaConfigCache();
}

TEST(Detection, TickReportsTheRunningClients) {
    ScopedCommonFiles files;
    ScopedProgramFile area("data\\regionClient.dat");
    area.Write(
        "{\"4400\": {\"sbClient\": {\"publish\": true, \"bought\": false}},"
        " \"4500\": {\"sbClient\": {\"publish\": false, \"bought\": true}}}");
    TVomdClass::ResetAreaConfigCache();
    const std::string savedArea = gAreCode;

    const auto expect = [](const char* channels, const char* pids, bool shown) {
        CommandLineSearchPace firstTick;
        const ClientDetection d = DetectRunningClients(firstTick);
        EXPECT_EQ(d.Fchannel, channels);
        EXPECT_EQ(d.FCurPid, pids);
        EXPECT_EQ(d.shown, shown);
    };
    gAreCode = "440300";  // publishes the third client, has not bought it
    expect("", "", false);
    {
        TaxClient reza({"DeZazevozor.exe", "dkdjinfo.ini", "2019", {}});
        TaxClient second({"AppFrameMain.exe", "qvnbwdinfo.ini", "", {}});
        expect("33,32", "22660100010000,22620100010000", true);
        TaxClient third({"DeZazevozor.exe", "qvsbinfo.ini", "", {}});
        expect("33,32,34", "22660100010000,22620100010000,22500100010000", true);
        second.Stop();
        expect("33,34", "22660100010000,22500100010000", true);
        gAreCode = "450000";  // bought, not published
        expect("33", "22660100010000", true);
    }
    {
        TaxClient third({"DeZazevozor.exe", "qvsbinfo.ini", "", {}});
        expect("34", "22500100010000", true);
        gAreCode = "440300";
        expect("", "", false);
        TaxClient reza({"DeZazevozor.exe", "dkdjinfo.ini", "V3", {}});
        expect("33,34", "03210100020000,22500100010000", true);
    }
    expect("", "", false);
    gAreCode = savedArea;
    TVomdClass::ResetAreaConfigCache();
}

TEST(Detection, InstalledProductProgramPrefersTheCopyBesideThisProgram) {
    ScopedProductKey key("22510100010000");
    ScopedProgramFile beside("rimtal.exe");
    ScratchFolder installed;
    WriteBytes(installed / "rimtal.exe", "MZ");

    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), "");  // no key, no copy
    key.Set("InstalledPath", installed.path());
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), "");  // no FileName
    key.Set("FileName", "rimtal.exe");
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), installed / "rimtal.exe");
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "other.exe"), installed / "rimtal.exe");
    EXPECT_EQ(FindRimtalExeByReg("09730100030000", "rimtal.exe"), "");
    key.Set("FileName", "missing.exe");
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), "");
    key.Set("FileName", "rimtal.exe", REG_DWORD);
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), "");
    key.Set("FileName", "rimtal.exe", REG_EXPAND_SZ);
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), installed / "rimtal.exe");
    key.Set("InstalledPath", "");
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), "");

    key.Set("InstalledPath", installed.path());
    beside.Write("MZ");
    EXPECT_EQ(FindRimtalExeByReg("22510100010000", "rimtal.exe"), beside.path());
}

TEST(Detection, TargetProgramsRunningByName) {
    ScratchFolder folder;
    for (const char* name : {"rimtal.exe", "qanu.exe"}) {
        ASSERT_TRUE(CopyFileW(Widen(TaxClientFolder() + "AppFrameMain.exe").c_str(), Widen(folder / name).c_str(),
                              FALSE));
    }
    EXPECT_FALSE(TVomdClass::RimtalExist());
    EXPECT_FALSE(TVomdClass::QanuExist());
    {
        TaxClient rimtal({folder / "rimtal.exe", "", "", {}});
        EXPECT_TRUE(TVomdClass::RimtalExist());
        EXPECT_FALSE(TVomdClass::QanuExist());
        TaxClient qanu({folder / "qanu.exe", "", "", {}});
        EXPECT_TRUE(TVomdClass::QanuExist());
    }
    EXPECT_FALSE(TVomdClass::RimtalExist());
    EXPECT_FALSE(TVomdClass::QanuExist());
}

}  // namespace
}  // namespace nelto::test
