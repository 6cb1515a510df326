// Company operations over HTTP through the whole chain: getAllCompanyInfos (13), getAreaCode (10)
// and getREZAVer (15) through callREZAFunc, and the action existCompany with the stand-in device.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

constexpr char kCredit[] = "91330106MA2CF7KX3T";
constexpr char kTaxId[] = "330106000000001";

// Drops the trailing backslash. On an empty string, size() - 1 wraps to npos and the empty string
// comes back unchanged.
std::string WithoutBackslash(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

// A database item as the installed client returns it; djrq defaults to a readable time, and a
// non-date in it makes reading raise.
Json Company(const char* nsrsbh, const char* name, const char* djrq = "2020-03-01 00:00:00") {
    return Json{{"nsrsbh", nsrsbh}, {"kjywrmc", name}, {"djxh", "1"}, {"zgswjg", "13301060000"},
                {"zgswjgmc", "西湖"}, {"djrq", djrq}};
}

// "nsrsbh kjywrmc" of each listed company, in order.
std::vector<std::string> Listed(const HttpReply& reply) {
    // Reply order is kept so tests can check which installation won a duplicated id.
    std::vector<std::string> companies;
    for (const Json& company : reply.json["data"]["companyList"]) {
        companies.push_back(company["nsrsbh"].get<std::string>() + " " + company["kjywrmc"].get<std::string>());
    }
    return companies;
}

class CompanyEndToEnd : public ::testing::Test {
protected:
    // Each test starts a fresh host. state, host and clients are built in declaration order and
    // destroyed in reverse, so the host stops before the state goes.
    void SetUp() override { host.Start(false); }
    HttpReply Func(int funcId, Json body) {
        // body is taken by value, so adding funcId leaves the caller's Json unchanged.
        body["funcId"] = funcId;
        return host.Post("callREZAFunc", body);
    }
    static Json Installation(const std::vector<Json>& companies, Json extra = Json::object()) {
        // companies overwrites any such key already in extra.
        extra["companies"] = companies;
        return extra;
    }
    void Install(const std::string& folder, const Json& scenario) { InstallStandInClient(folder, scenario.dump()); }
    // Keys of [KvPortalPath_GS] in the company file.
    static std::size_t IniSectionKeysCount() {
        wchar_t keys[4096] = {};
        // With a null key name the buffer receives every key, each ended by NUL, and the count
        // excludes the final terminator. For a\0b\0\0 the size is 4 and the loop counts 2 keys.
        const DWORD size = GetPrivateProfileStringW(L"KvPortalPath_GS", nullptr, L"", keys, 4096,
                                                    Widen(ScopedLocatingState::CompanyIni()).c_str());
        std::size_t count = 0;
        for (DWORD i = 0; i < size; ++i) count += keys[i] == L'\0';
        return count;
    }

    ScopedLocatingState state;
    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
};

TEST_F(CompanyEndToEnd, AllCompaniesFirstInstallationWinsUnreadableOnesAreSkipped) {
    // With nothing registered the list is empty but the call still succeeds.
    HttpReply reply = Func(13, Json::object());
    EXPECT_EQ(reply.json, (Json{{"code", "00000000"}, {"message", "处理成功"}, {"data", {{"companyList", Json::array()}}}}))
        << reply.body;

    const std::string first = clients / "first\\", noDatabase = clients / "no database\\",
                      raising = clients / "raising\\", second = clients / "second\\", registered = clients / "registry\\",
                      notClient = clients / "not a client\\";
    Install(first, Installation({Company("9133A", "甲一"), Company("9133B", "乙一")}));
    Install(noDatabase, Installation({Company("9133N", "无库")}, {{"omit", {"AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc"}}}));
    // Reading its registration date raises inside the database library.
    Install(raising, Installation({Company("9133R", "异常", "not a date")}));
    Install(second, Installation({Company("9133B", "乙二"), Company("9133C", "丙二")}));
    Install(registered, Installation({Company("9133C", "丙三"), Company("9133E", "戊三")}));
    ASSERT_TRUE(ForceDirectories(notClient));

    const std::string ini = ScopedLocatingState::CompanyIni();
    struct Entry {
        const char* section;
        const char* name;
        std::string folder;
    };
    // The unusable entries (a missing folder, a folder without a client, an empty value, a client
    // without the database file, and one whose database raises) must each be skipped without
    // failing the call. First and Second come without and with a trailing backslash.
    const Entry entries[] = {
        {"KvPortalPath_GS", "Missing", clients / "nowhere"},
        {"KvPortalPath_GS", "NotClient", WithoutBackslash(notClient)},
        {"KvPortalPath_GS", "Empty", ""},
        {"KvPortalPath_GS", "First", WithoutBackslash(first)},
        {"KvPortalPath_GS", "NoDatabase", noDatabase},
        {"KvPortalPath_GS", "Raising", raising},
        {"KvPortalPath_DS", "Second", second},
    };
    for (const Entry& e : entries) ScopedLocatingState::WriteIni(ini, e.section, e.name, e.folder);
    ScopedLocatingState::WriteRegistry("SOFTWARE\\Tarvesk\\KvPortal3.0", "InstalledPath", WithoutBackslash(registered));

    reply = Func(13, Json::object());
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    // 9133B keeps the name from First, read before Second, and 9133C keeps Second's name over the
    // registry folder's. The GS section, then DS, then the registry folder are read in that order.
    EXPECT_EQ(Listed(reply), (std::vector<std::string>{"9133A 甲一", "9133B 乙一", "9133C 丙二", "9133E 戊三"}))
        << reply.body;
    // Each listed company is the database's item.
    const Json& item = reply.json["data"]["companyList"][0];
    EXPECT_EQ(item["djrq"], "2020-03-01 00:00:00") << item.dump();
    EXPECT_EQ(item["nsrs"], "0") << item.dump();
    // Each folder whose database was used must leave no violation in its call log.
    for (const std::string& folder : {first, raising, second, registered}) {
        const std::string log = ReadBytes(folder + "DBManager.calls.log");
        EXPECT_EQ(log.find("violation"), std::string::npos) << folder << log;
    }
}

TEST_F(CompanyEndToEnd, AllCompaniesReadsAFolderNamedByManyKeysOnce) {
    // The installer keys the installation by each company's taxpayer id: three keys, one folder,
    // which the registry names once more (in other letter case, without the backslash).
    const std::string client = clients / "many keys\\";
    Install(client, Installation({Company("9133A", "甲"), Company("9133B", "乙"), Company("9133C", "丙")},
                                 {{"commonIni", true}}));
    std::string upper = WithoutBackslash(client);
    // Only ASCII letters are raised, so non-ASCII bytes in the path stay as they are.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    ScopedLocatingState::WriteRegistry("SOFTWARE\\Tarvesk\\KvPortal3.0", "InstalledPath", upper);
    // Precondition: the installation wrote one key per company, all naming the same folder.
    ASSERT_EQ(IniSectionKeysCount(), 3u);

    const HttpReply reply = Func(13, Json::object());
    EXPECT_EQ(Listed(reply), (std::vector<std::string>{"9133A 甲", "9133B 乙", "9133C 丙"})) << reply.body;
    const std::string log = ReadBytes(client + "DBManager.calls.log");
    std::size_t loads = 0;
    // Searching from at + 1 moves past each match, counting every LoadDBConfig entry once.
    for (std::size_t at = log.find("LoadDBConfig\t"); at != std::string::npos; at = log.find("LoadDBConfig\t", at + 1)) {
        ++loads;
    }
    // One load shows that the three keys and the registry value, despite different case and the
    // missing backslash, are taken as one folder.
    EXPECT_EQ(loads, 1u) << log;
}

TEST_F(CompanyEndToEnd, AreaCodeAndVersionOfAClientFolder) {
    const std::string client = clients / "client\\", noStatic = clients / "no static\\",
                      noVersion = clients / "no version\\";
    // registry also records this folder, which the empty path below relies on.
    Install(client, Json{{"areaCode", "3301"}, {"version", "V3.0.014"}, {"registry", true}});
    Install(noStatic, Json{{"omit", {"AppComs\\Main\\KvStatic.cfg"}}});
    Install(noVersion, Json{{"omit", {"AppComs\\Main\\RODUDAppComs.app"}}});
    struct Case {
        int funcId;
        std::string path;
        const char* code;
        Json data;
    };
    const Case cases[] = {
        {10, client, "00000000", {{"areaCode", "3301"}}},
        {10, "", "00000000", {{"areaCode", "3301"}}},  // located through the registry
        {10, noStatic, "10009908", {{"text", "个税申报软件已损坏，请联系服务商协助解决。"}}},
        {10, clients / "nowhere\\", "10009901",
         {{"text", "未找到个税申报软件，请检查是否插入安全U盾或当前电脑是否安装个税申报软件。"}}},
        {15, client, "00000000", {{"rezaVersion", "V3.0.014"}}},
        {15, noVersion, "00000000", {{"rezaVersion", ""}}},
        {15, clients / "nowhere\\", "10009901",
         {{"text", "未找到个税申报软件，请检查是否插入安全U盾或当前电脑是否安装个税申报软件。"}}},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Func(c.funcId, Json{{"rezaPath", {{"path", c.path}}}, {"localReza", true}});
        EXPECT_EQ(reply.json["code"], c.code) << c.funcId << " " << c.path << ": " << reply.body;
        EXPECT_EQ(reply.json["data"], c.data) << c.funcId << " " << c.path << ": " << reply.body;
    }
}

TEST_F(CompanyEndToEnd, ExistCompanyAsksTheDevice) {
    // No device anywhere.
    HttpReply reply = host.Post("existCompany", Json{{"nsrsbh", kTaxId}});
    EXPECT_EQ(reply.json["code"], "10000204") << reply.body;
    EXPECT_EQ(reply.json["data"], (Json{{"text", "请插入安全U盾"}})) << reply.body;

    const std::string onDevice = clients / "device\\";
    Install(onDevice, Json::object());
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The validity runs from the first day of last year to the last day of next year, so it covers
    // the day the test runs.
    const std::string valid = std::to_string(now.wYear - 1) + "0101" + std::to_string(now.wYear + 1) + "1231";
    const std::string taxpayerFile = clients / "taxpayers.json";
    // The credit code is listed in lower case. The expired entry's span lies wholly in the past,
    // and kTaxId has an empty validity yet counts as present.
    WriteBytes(taxpayerFile, Json{{"taxpayers",
                                   {{{"nsrsbh", "91330106ma2cf7kx3t"}, {"yxq", valid}},
                                    {{"nsrsbh", "91330108EXPIRED00X"}, {"yxq", "2000010120001231"}},
                                    {{"nsrsbh", kTaxId}, {"yxq", ""}}}}}
                                 .dump());
    const Json device = {{"inserted", true},
                         {"version", "2.1.0"},
                         {"appPaths", {{"03350100030000", onDevice}}},
                         {"taxpayer", "taxpayerfile=" + taxpayerFile}};
    ScratchFolder layout;
    WriteBytes(layout / "device.json", Json{{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}}, {"device", device}}.dump());
    const ProcessResult installed = RunProcess("\"" + ProgramFolder() + "device_install.exe\" \"" +
                                               (layout / "device.json") + "\" \"" + WithoutBackslash(host.S()) + "\"");
    ASSERT_EQ(installed.exitCode, 0u) << installed.output;

    const std::string listFailed = "获取诺途盒企业列表失败，请稍候再试或联系软件服务商协助解决。";
    const std::string notJson = clients / "not-json.json";
    // Truncated JSON, which cannot be parsed.
    WriteBytes(notJson, "{\"taxpayers\": [");
    const std::string noList = clients / "no-list.json";
    // The key is taxpayer, not taxpayers, so the file has no list.
    WriteBytes(noList, "{\"taxpayer\": []}");
    struct Case {
        const char* name;
        Json request;
        Json deviceChanges;
        const char* code;
        Json data;
    };
    const Case cases[] = {
        {"credit code first, without case", {{"shxydm", "91330106MA2CF7KX3T"}, {"nsrsbh", kTaxId}}, {}, "00000000",
         {{"exist", true}, {"rezaPath", {{"path", onDevice}, {"nsrsbh", kCredit}}}}},
        {"credit code before the same id", {{"shxydm", "91330106MA2CF7KX3T"}, {"nsrsbh", "91330106Ma2CF7KX3T"}}, {},
         "00000000", {{"exist", true}, {"rezaPath", {{"path", onDevice}, {"nsrsbh", kCredit}}}}},
        {"taxpayer id when the credit code is not listed", {{"shxydm", "91330000NOBODY0000"}, {"nsrsbh", kTaxId}}, {},
         "00000000", {{"exist", true}, {"rezaPath", {{"path", onDevice}, {"nsrsbh", kTaxId}}}}},
        {"validity over", {{"nsrsbh", "91330108EXPIRED00X"}}, {}, "00000000",
         {{"exist", false}, {"rezaPath", {{"path", onDevice}, {"nsrsbh", ""}}}}},
        {"version high enough", {{"nsrsbh", kTaxId}, {"nltVersion", "2.1"}}, {}, "00000000",
         {{"exist", true}, {"rezaPath", {{"path", onDevice}, {"nsrsbh", kTaxId}}}}},
        {"device too old", {{"nsrsbh", kTaxId}, {"nltVersion", "2.10"}}, {}, "10000208",
         {{"text", "诺途盒版本号过低，导致客户端方法无法正常识别。"}}},
        {"taxpayer call fails", {{"nsrsbh", kTaxId}}, {{"results", {{"ZRMGetTaxpayer", 3}}}}, "10000207",
         {{"text", listFailed}}},
        {"no local copy", {{"nsrsbh", kTaxId}}, {{"appPaths", Json::object()}}, "10000207", {{"text", listFailed}}},
        // The device named a taxpayer file that tells nothing: not that the company is missing.
        {"taxpayer file missing", {{"nsrsbh", kTaxId}}, {{"taxpayer", "taxpayerfile=" + (clients / "gone.json")}},
         "10000207", {{"text", listFailed}}},
        {"taxpayer file not JSON", {{"nsrsbh", kTaxId}}, {{"taxpayer", "taxpayerfile=" + notJson}}, "10000207",
         {{"text", listFailed}}},
        {"taxpayer file without a list", {{"nsrsbh", kTaxId}}, {{"taxpayer", "taxpayerfile=" + noList}}, "10000207",
         {{"text", listFailed}}},
        {"no taxpayer file named", {{"nsrsbh", kTaxId}}, {{"taxpayer", "Nsrsbh=91330106MA2CF7KX3T"}}, "10000207",
         {{"text", listFailed}}},
        {"device taken out", {{"nsrsbh", kTaxId}}, {{"inserted", false}}, "10000204", {{"text", "请插入安全U盾"}}},
    };
    for (const Case& c : cases) {
        Json scenario = device;
        // An empty {} in a case leaves the Json null, so is_object skips it. update replaces whole
        // top-level keys, e.g. appPaths becomes empty.
        if (c.deviceChanges.is_object()) scenario.update(c.deviceChanges);
        // The device's scenario file is rewritten before every request, so each case sees only its
        // own changes.
        WriteBytes(host.S() + "Zarmoly\\ZRMDevice.scenario.json", scenario.dump());
        Json request = c.request;
        request["rezaPath"] = "";  // the answer then names the folder and the taxpayer id used
        reply = host.Post("existCompany", request);
        EXPECT_EQ(reply.json["code"], c.code) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.json["data"], c.data) << c.name << ": " << reply.body;
    }
    // The device's call log must record no violation across all the cases.
    const std::string log = ReadBytes(host.S() + "Zarmoly\\ZRMDevice.calls.log");
    EXPECT_EQ(log.find("violation"), std::string::npos) << log;
}

}  // namespace
}  // namespace nelto::test
