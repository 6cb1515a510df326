// loginREZA (0) and startRezaSoft (6) over HTTP through the whole chain: the worker locates and
// checks the stand-in client, logs the company in through its interface library or checks it in
// its database, and starts its programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"
#include "worker/invoker/start_rules.h"

namespace nelto::test {
namespace {

constexpr char kId[] = "91330106MA2CF7KX3T";


// Extracts the value of a tab-separated key=value field. The key must follow a tab, so the first
// field is never matched. Example: in "program=x\tshow=1\tcwd=C:\\" the key "show" is found at 9,
// begin is 9+4+2=15, end is the tab at 16, giving "1". A missing key gives an empty string; the
// last field runs to the end of the line.
std::string Field(const std::string& line, const std::string& key) {
    const auto at = line.find("\t" + key + "=");
    if (at == std::string::npos) return {};
    const auto begin = at + key.size() + 2;
    const auto end = line.find('\t', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}


// The current local time as the token's seconds.
std::int64_t NowSeconds() {
    // Milliseconds are passed as 0, so the value changes once per second. The start test therefore
    // tries each second in a range instead of one exact value.
    SYSTEMTIME t;
    GetLocalTime(&t);
    return StartTokenSeconds(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0);
}

// Each test starts the host without a collector. WithClient sets rezaPath to the given folder with
// kId, and adds kId as nsrsbh only when the body has none.
class LoginEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { host.Start(false); }
    Json WithClient(const std::string& client, Json body) {
        body["rezaPath"] = Json{{"path", client}, {"nsrsbh", kId}};
        if (!body.contains("nsrsbh")) body["nsrsbh"] = kId;
        return body;
    }
    // Reads the launches.log in the client folder; each non-empty line records one program start.
    std::vector<std::string> Launches(const std::string& client) { return TextLines(ReadBytes(client + "launches.log")); }

    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
};

TEST_F(LoginEndToEnd, LogsTheCompanyInWithTheInstalledVersion) {
    const std::string client = clients / "client\\";
    InstallStandInClient(client, "{}");
    const HttpReply reply = host.Post("loginREZA", WithClient(client, Json::object()));
    EXPECT_EQ(reply.json, (Json{{"code", "00000000"},
                                {"message", "处理成功"},
                                {"data",
                                 {{"nsrsbh", kId},
                                  {"kjywrmc", "杭州云帆科技有限公司"},
                                  {"djxh", "10113301000049871234"},
                                  {"rezaVersion", "V3.0.027"}}}}))
        << reply.body;
    // Compares the full ordered list, so an extra, missing or reordered export call fails the
    // check.
    EXPECT_EQ(LibraryCallNames(client), (std::vector<std::string>{"initREZARunEnvironment", "companyLogin"}));

    // A company the client does not know: its own code, 10000202 outside device mode.
    const HttpReply unknown =
        host.Post("loginREZA", Json{{"nsrsbh", "91330000NOBODY0000"}, {"rezaPath", {{"path", client}}}});
    EXPECT_EQ(unknown.json["code"], "10000202") << unknown.body;
}

TEST_F(LoginEndToEnd, InstallationFaultsAndTheSpecialCode) {
    const std::string onlyProgram = clients / "only program\\";
    // A hand-made folder holding the client program and nothing else.
    ASSERT_TRUE(ForceDirectories(onlyProgram));
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "DeZazevozor.exe").c_str(),
                          Widen(onlyProgram + "DeZazevozor.exe").c_str(), FALSE));
    struct Case {
        const char* name;
        std::string folder;
        const char* scenario;
        const char* code;
    };
    const Case cases[] = {
        {"missing folder", clients / "nowhere\\", nullptr, "10009901"},
        {"a folder with only the program", onlyProgram, nullptr, "10009901"},
        {"client program missing", clients / "noexe\\", R"({"omit": ["DeZazevozor.exe"]})", "10009908"},
        {"library missing", clients / "nolib\\", R"({"omit": ["AppModules\\RODUD\\REZAInterface.dll"]})", "10009902"},
        {"library export missing", clients / "noexport\\", R"({"missingExports": ["getCompanyInfos"]})", "10009904"},
    };
    for (const Case& c : cases) {
        // Cases without a scenario install nothing, so their folder stays missing or as built
        // above.
        if (c.scenario) InstallStandInClient(c.folder, c.scenario);
        const HttpReply reply = host.Post("loginREZA", WithClient(c.folder, Json::object()));
        EXPECT_EQ(reply.json["code"], c.code) << c.name << ": " << reply.body;
    }
    // "99" only locates: nothing is checked, loaded or recorded.
    const HttpReply special = host.Post("loginREZA", WithClient(clients / "nowhere\\", Json{{"code", "99"}}));
    EXPECT_EQ(special.json["code"], "") << special.body;
    EXPECT_EQ(special.json["data"], Json::object()) << special.body;
}

TEST_F(LoginEndToEnd, TooOldClientStartsItsUpdaterOnce) {
    const std::string client = clients / "old\\";
    InstallStandInClient(client, R"({"version": "V3.0.014", "updateAgent": true})");
    ASSERT_TRUE(ForceDirectories(client + "Update\\partial\\"));
    WriteBytes(client + "Update\\partial\\piece.bin", "x");
    HttpReply reply = host.Post("loginREZA", WithClient(client, Json{{"rezaVersion", "V3.0.027"}}));
    EXPECT_EQ(reply.json, (Json{{"code", "10009907"},
                                {"message", ""},
                                {"data",
                                 {{"text", "个税申报软件需要升级，可能需要几分钟，请稍后重试..."},
                                  {"REZAVerLower", true},
                                  {"REZAVersion", "V3.0.014"},
                                  {"CheckUpdateEnvironment", true},
                                  {"UpdateReza", true}}}}))
        << reply.body;
    // Besides the reply, the update leaves KvUpdate.ini behind and removes the whole Update folder
    // together with the partial piece.
    EXPECT_TRUE(FileExists(client + "KvUpdate.ini"));
    EXPECT_FALSE(DirectoryExists(client + "Update\\"));
    std::vector<std::string> launches = Launches(client);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].substr(0, launches[0].find('\t')), "program=Tarveskbgup.exe");
    EXPECT_EQ(Field(launches[0], "show"), "1") << launches[0];  // visible
    EXPECT_EQ(LibraryCallNames(client), std::vector<std::string>{});

    // While an updater runs, none is started; the settings file is there already.
    ScratchFolder running;
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "Tarveskbgup.exe").c_str(),
                          Widen(running / "Tarveskbgup.exe").c_str(), FALSE));
    // Starts a separate copy of the updater with --stay, so it keeps running while the second
    // login is sent.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command = Widen("\"" + (running / "Tarveskbgup.exe") + "\" --stay");
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Waits up to 200 × 25 ms = 5 s for the copy to write its launches.log, then a zero-wait check
    // confirms it is still running.
    for (int i = 0; i < 200 && !FileExists(running / "launches.log"); ++i) Sleep(25);  // it runs
    ASSERT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    reply = host.Post("loginREZA", WithClient(client, Json{{"rezaVersion", "V3.0.027"}}));
    // Ends the copy as soon as the reply has arrived, so it does not outlive the test.
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 5000);
    EXPECT_EQ(reply.json["code"], "10009907") << reply.body;
    EXPECT_EQ(reply.json["data"]["UpdateReza"], false) << reply.body;
    EXPECT_EQ(reply.json["data"]["CheckUpdateEnvironment"], false) << reply.body;
    // Still one line: the second login started no updater of its own.
    EXPECT_EQ(Launches(client).size(), 1u);

    // No version asked for: no check, the login goes on.
    EXPECT_EQ(host.Post("loginREZA", WithClient(client, Json::object())).json["code"], "00000000");

    // An updater that does not start is not reported as started.
    const std::string noUpdater = clients / "no updater\\";
    // omit leaves Tarveskbgup.exe out of the installation, so starting the updater fails.
    InstallStandInClient(noUpdater, R"({"version": "V3.0.014", "omit": ["Tarveskbgup.exe"]})");
    reply = host.Post("loginREZA", WithClient(noUpdater, Json{{"rezaVersion", "V3.0.027"}}));
    EXPECT_EQ(reply.json["code"], "10009907") << reply.body;
    EXPECT_EQ(reply.json["data"]["UpdateReza"], false) << reply.body;
    EXPECT_EQ(reply.json["data"]["REZAVerLower"], true) << reply.body;
}

TEST_F(LoginEndToEnd, DeviceModeSwitchesToTheCreditCodeOnlyWhenItDiffers) {
    const std::string client = clients / "device\\";
    InstallStandInClient(client, R"({"execDeviceType": "1"})");
    // The company logs in under its credit code when the client lists it.
    HttpReply reply = host.Post("loginREZA", Json{{"nsrsbh", "330106000000001"},
                                                  {"shxydm", kId},
                                                  {"rezaPath", {{"path", client}}}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    // The company was asked for as 330106000000001 but answers under kId, and rezaPath in the
    // reply carries the switched number.
    EXPECT_EQ(reply.json["data"]["nsrsbh"], kId) << reply.body;
    EXPECT_EQ(reply.json["data"]["rezaPath"], (Json{{"path", client}, {"nsrsbh", kId}})) << reply.body;
    EXPECT_EQ(LibraryCallNames(client),
              (std::vector<std::string>{"initREZARunEnvironment", "getCompanyInfos", "companyLogin"}));
    const std::string calls = ReadBytes(client + "AppModules\\RODUD\\REZAInterface.calls.log");
    EXPECT_NE(calls.find("companyLogin\t{\"nsrsbh\":\"" + std::string(kId)), std::string::npos) << calls;

    (void)DeleteFileUtf8(client + "AppModules\\RODUD\\REZAInterface.calls.log");
    reply = host.Post("loginREZA", Json{{"nsrsbh", kId}, {"shxydm", kId}, {"rezaPath", {{"path", client}}}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(LibraryCallNames(client), (std::vector<std::string>{"initREZARunEnvironment", "companyLogin"}));
}

TEST_F(LoginEndToEnd, DeviceModeReadsTheDatabaseInTheDevicesDataFolder) {
    const std::string client = clients / "device\\";
    InstallStandInClient(client, R"({"execDeviceType": "1"})");
    const std::string userData = clients / "user data\\";
    // The device's data folder holds the database; the client folder's copy is gone.
    ASSERT_TRUE(ForceDirectories(userData + "AppModules\\RODUD\\DB\\"));
    // Moving the database out of the client folder means the login can only find the company
    // through the device's user data folder.
    ASSERT_TRUE(MoveFileW(Widen(client + "AppModules\\RODUD\\AppComs\\DB\\RODUD.db").c_str(),
                          Widen(userData + "AppModules\\RODUD\\DB\\RODUD.db").c_str()));
    ScratchFolder layout;
    WriteBytes(layout / "device.json",
               Json{{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}},
                    {"device", {{"inserted", true}, {"userDataPaths", {{"03350100030000", userData}}}}}}
                   .dump());
    // Installs the device layout the same way InstallDevice does, passing the host folder without
    // its trailing backslash.
    const ProcessResult installed = RunProcess("\"" + ProgramFolder() + "device_install.exe\" \"" +
                                               (layout / "device.json") + "\" \"" +
                                               host.S().substr(0, host.S().size() - 1) + "\"");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;
    const HttpReply reply = host.Post("loginREZA", WithClient(client, Json::object()));
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"]["kjywrmc"], "杭州云帆科技有限公司") << reply.body;
}

TEST_F(LoginEndToEnd, StartsTheClientHiddenWithItsParameterString) {
    const std::string client = clients / "start\\";
    InstallStandInClient(client, R"({"companies": [{"nsrsbh": "91330106MA2CF7KX3T", "kjywrmc": "杭州云帆科技有限公司",
        "djxh": "1", "zgswjg": "13301060000", "zgswjgmc": "西湖", "payTaxModel": "YHD"},
        {"nsrsbh": "91330108MA27WQ5N8P", "kjywrmc": "青松", "djxh": "2", "zgswjg": "13301080000",
         "zgswjgmc": "滨江"}]})");
    struct Case {
        const char* code;
        const char* id;
        const char* menu;
    };
    // Each case pairs a code and a company with the menu string its parameters must carry; code 7
    // expects an empty menu.
    const Case cases[] = {
        {"1", kId, "ERVNU-REZA|93101-01-00-00-00"},
        {"41", kId, "ERVNU-REZA|93104-04-00-00-00|93104-04-03-00-00"},
        {"41", "91330108MA27WQ5N8P", "ERVNU-REZA|93104-04-00-00-00|93104-04-01-00-00"},
        {"7", kId, ""},
    };
    std::size_t started = 0;
    for (const Case& c : cases) {
        // before and after bracket the request. after is one second later, so a token built in the
        // second that turns over while the reply is produced still matches.
        const std::int64_t before = NowSeconds();
        const HttpReply reply = host.Post(
            "startRezaSoft", Json{{"nsrsbh", c.id}, {"code", c.code}, {"sdyf", "202405"}, {"rezaPath", {{"path", client}}}});
        const std::int64_t after = NowSeconds() + 1;
        ASSERT_EQ(reply.json["code"], "00000000") << c.code << ": " << reply.body;
        const std::vector<std::string> launches = Launches(client);
        // Each successful start adds exactly one line, so the count must equal the number of cases
        // so far.
        ASSERT_EQ(launches.size(), ++started) << c.code;
        const std::string& line = launches.back();
        EXPECT_EQ(Field(line, "show"), "0") << line;  // hidden
        EXPECT_EQ(IncludeTrailingBackslash(Field(line, "cwd")), client) << line;
        const std::string cmd = Field(line, "cmd");
        const std::string program = "\"" + client + "DeZazevozor.exe\" ";
        // rfind at position 0 is a starts-with test: the command must begin with the quoted
        // program path and a space.
        ASSERT_EQ(cmd.rfind(program, 0), 0u) << cmd;
        const std::string parameters = cmd.substr(program.size());
        // The token is the start token of a second between the request and its answer.
        bool matched = false;
        // Tries every second from before-1 to after, because the worker builds its token at some
        // second inside that range. Example: before 100 and after 102 try seconds 99 to 102.
        for (std::int64_t s = before - 1; s <= after && !matched; ++s) {
            matched = parameters == BuildStartParameters(c.menu, c.id, "202405", "A01", "93",
                                                         StartTokenFromPlain(StartTokenPlain(s)));
        }
        EXPECT_TRUE(matched) << c.code << ": " << parameters;
    }

    // A month that would add its own pairs starts nothing.
    const HttpReply bad = host.Post(
        "startRezaSoft", Json{{"nsrsbh", kId}, {"code", "1"}, {"sdyf", "202405;menuPath=x"}, {"rezaPath", {{"path", client}}}});
    // The month value is refused with its own code, and nothing is launched.
    EXPECT_EQ(bad.json["code"], "10009906") << bad.body;
    // A company the database does not know.
    const HttpReply unknown = host.Post(
        "startRezaSoft", Json{{"nsrsbh", "x' or '1'='1"}, {"code", "1"}, {"rezaPath", {{"path", client}}}});
    EXPECT_EQ(unknown.json["code"], "10000202") << unknown.body;
    // The client folder comes as "rezaPath"."path"; a plain text there names none.
    const HttpReply text = host.Post("startRezaSoft", Json{{"nsrsbh", kId}, {"code", "1"}, {"rezaPath", client}});
    EXPECT_EQ(text.json["code"], "10009901") << text.body;
    // None of the three refused requests added a launch.
    EXPECT_EQ(Launches(client).size(), started);
}

TEST_F(LoginEndToEnd, SpecialCodeStartsTheServiceProgramOfAClientFolderOnly) {
    const std::string client = clients / "client\\";
    InstallStandInClient(client, "{}");
    // Code 99 needs no nsrsbh. It starts KvEvenue_SH.exe, and the command line must not contain
    // lookForPath.
    HttpReply reply = host.Post("startRezaSoft", Json{{"code", "99"}, {"rezaPath", {{"path", client}}}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    const std::vector<std::string> launches = Launches(client);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].substr(0, launches[0].find('\t')), "program=KvEvenue_SH.exe");
    EXPECT_EQ(Field(launches[0], "cmd").find("lookForPath"), std::string::npos) << launches[0];

    // A folder that holds the program but is no client installation: nothing starts.
    const std::string dropped = clients / "Downloads\\";
    ASSERT_TRUE(ForceDirectories(dropped));
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "KvEvenue_SH.exe").c_str(),
                          Widen(dropped + "KvEvenue_SH.exe").c_str(), FALSE));
    reply = host.Post("startRezaSoft", Json{{"code", "99"}, {"rezaPath", {{"path", dropped}}}});
    EXPECT_EQ(reply.json["code"], "10009901") << reply.body;
    // No launches.log in the dropped folder shows that the program there never ran.
    EXPECT_FALSE(FileExists(dropped + "launches.log"));
}

}  // namespace
}  // namespace nelto::test
