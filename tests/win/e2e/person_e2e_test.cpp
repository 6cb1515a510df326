// Person operations over HTTP through the whole chain: getPersonInfos, savePersonInfos and
// checkPersonInfos with their snapshot, and updatePersonInfos against the stand-in client's
// database.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/client/generated_employees.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

// Company tax number used by every request and installed scenario here; the snapshot file is named
// from it and the companyId, e.g. kId + "_17.json".
constexpr char kId[] = "91330106MA2CF7KX3T";

// An employee in the client scenario's own keys; status defaults to "1", so employees made without
// one all start alike.
Json Employee(const char* name, const char* number, const char* status = "1") {
    return Json{{"xm", name}, {"zzhm", number}, {"ryzt", status}};
}

// A request employee.
Json Person(const char* name, const char* number) {
    // A request employee with identification type fixed at "201" and no employStatus; the tests
    // add employStatus by hand where they need a departure.
    return Json{{"identificationType", "201"}, {"identificationNo", number}, {"name", name}};
}

// "number name" of each employee of a list.
std::vector<std::string> Names(const Json& list) {
    // Strings that compare as a whole vector, so one EXPECT_EQ checks both the names and the order
    // of a reported list.
    std::vector<std::string> names;
    for (const Json& e : list) names.push_back(JsonText(e, "identificationNo") + " " + JsonText(e, "name"));
    return names;
}

// The "employeeList" of a call's argument; empty when there is none.
Json ListOf(const Json& argument) {
    // A missing key and a non-array value both give an empty array, so a case that expects no add
    // or update call compares equal to an empty vector.
    const Json* list = JsonFind(argument, "employeeList");
    return list && list->is_array() ? *list : Json::array();
}

// The argument of the last call of an export.
Json LastArgument(const std::string& client, const std::string& name) {
    // Scans every recorded call so a later call of the same export overwrites an earlier one; an
    // export never called leaves a null Json, which ListOf turns into an empty list.
    Json argument;
    for (const LibraryCall& call : LibraryCalls(client)) {
        if (call.name == name) argument = call.argument;
    }
    return argument;
}

// Starts the host before each test; every client is installed under the fixture's scratch folder.
class PersonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { host.Start(false); }

    // A client whose company kId has these employees.
    std::string Install(const char* name, const std::vector<Json>& employees, const char* version = "V3.0.027",
                        Json scenario = Json::object()) {
        // One subfolder per client, ending in a backslash so paths such as "AppModules\..." can be
        // appended directly.
        const std::string client = clients / (std::string(name) + "\\");
        // The version argument always wins over any version already in the passed scenario.
        scenario["version"] = version;
        // A single company, kId, whose employees the client reports.
        scenario["companies"] = {{{"nsrsbh", kId},
                                  {"kjywrmc", "杭州云帆科技有限公司"},
                                  {"djxh", "10113301000049871234"},
                                  {"employees", employees}}};
        InstallStandInClient(client, scenario.dump());
        return client;
    }
    // The body is taken by value, so the caller's Json is left unchanged; the client folder and
    // kId go both inside rezaPath and at the top level.
    HttpReply Post(const std::string& action, const std::string& client, Json body) {
        body["rezaPath"] = Json{{"path", client}, {"nsrsbh", kId}};
        body["nsrsbh"] = kId;
        return host.Post(action, body);
    }

    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
};

TEST_F(PersonEndToEnd, CheckReportsWhatChangedSinceTheSnapshot) {
    const std::string client = Install("check", {Employee("张伟", "330106198803150018"),
                                                 Employee("王芳", "330106199107220027"),
                                                 Employee("李娜", "330102199312080046")});
    // companyId "17" selects the snapshot file kId_17.json read below.
    const Json company = {{"companyId", "17"}};
    const std::vector<std::string> everyone = {"330106198803150018 张伟", "330106199107220027 王芳",
                                               "330102199312080046 李娜"};

    // No snapshot yet: the client's whole list.
    HttpReply reply = Post("checkPersonInfos", client, company);
    // ASSERT so that a failing first call stops before its data is compared.
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(Names(reply.json["data"]["employeeList"]), everyone);

    // Saving writes the snapshot and answers with an empty text.
    reply = Post("savePersonInfos", client, company);
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"], (Json{{"text", ""}})) << reply.body;
    const std::string snapshot = client + "AppModules\\RODUD\\TempNelto\\" + kId + "_17.json";
    const std::string stored = ReadBytes(snapshot);
    EXPECT_NE(stored.find("\\u5f20\\u4f1f"), std::string::npos) << "ASCII with escapes: " << stored;

    // Right after saving, the client list equals the snapshot, so nothing is reported.
    reply = Post("checkPersonInfos", client, company);
    EXPECT_EQ(reply.json["data"], (Json{{"employeeList", Json::array()}})) << reply.body;

    // One renamed, one gone (departed): only the renamed one is reported.
    reply = Post("updatePersonInfos", client,
                 Json{{"skipVerify", true},
                      {"employeeList", {Person("张伟伟", "330106198803150018"),
                                        Json{{"identificationType", "201"}, {"identificationNo", "330106199107220027"},
                                             {"name", "王芳"}, {"employStatus", "2"}}}}});
    // The later checks mean something only if this update was applied.
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
    // Snapshot has 张伟, 王芳 and 李娜; the client now has 张伟 renamed, 王芳 with status "2" and 李娜
    // unchanged, so the one reported entry is the renamed one.
    reply = Post("checkPersonInfos", client, company);
    EXPECT_EQ(Names(reply.json["data"]["employeeList"]), (std::vector<std::string>{"330106198803150018 张伟伟"}))
        << reply.body;

    // getPersonInfos replaces the snapshot: nothing changed since.
    reply = Post("getPersonInfos", client, company);
    // The answer no longer lists the departed employee, only the renamed and the unchanged one.
    EXPECT_EQ(Names(reply.json["data"]["employeeList"]),
              (std::vector<std::string>{"330106198803150018 张伟伟", "330102199312080046 李娜"}));
    reply = Post("checkPersonInfos", client, company);
    EXPECT_EQ(reply.json["data"], (Json{{"employeeList", Json::array()}})) << reply.body;
    // The replaced snapshot no longer holds the departed employee's number either.
    EXPECT_EQ(ReadBytes(client + "AppModules\\RODUD\\TempNelto\\" + kId + "_17.json").find("330106199107220027"),
              std::string::npos);

    // A snapshot that is no JSON array.
    WriteBytes(snapshot, "{\"not\": \"a list\"}");
    // The snapshot parses but is an object, not an array: the check fails with its own code
    // instead of answering a list.
    reply = Post("checkPersonInfos", client, company);
    EXPECT_EQ(reply.json["code"], "10009905") << reply.body;
}

// A company of 20 000 employees: the snapshot holds every one, right and in order, and the changes
// an update of 20 000 makes (half renamed, as many new) are reported whole.
TEST_F(PersonEndToEnd, SnapshotAndChangesOfTwentyThousandEmployees) {
    using stub::GeneratedEmployeeName;
    using stub::GeneratedEmployeeNumber;
    // The client generates this many employees itself; GeneratedEmployeeName and
    // GeneratedEmployeeNumber recreate entry i so nothing large is kept in the test.
    constexpr int kEmployees = 20000;
    const std::string client = clients / "twenty thousand\\";
    const Json scenario = {{"version", "V3.0.027"},
                           {"companies",
                            {{{"nsrsbh", kId}, {"kjywrmc", "杭州云帆科技有限公司"}, {"djxh", "10113301000049871234"},
                              {"generatedEmployees", kEmployees}}}}};
    // The scenario gives "generatedEmployees" instead of an employee list.
    InstallStandInClient(client, scenario.dump());
    const Json company = {{"companyId", "20000"}};

    HttpReply reply = Post("savePersonInfos", client, company);
    // Failure output is cut to 300 characters because the body can hold 20 000 entries.
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body.substr(0, 300);
    EXPECT_EQ(reply.json["data"], (Json{{"text", ""}}));
    // Parsing with exceptions off: broken text gives a value that is not an array and fails the
    // check below instead of throwing.
    const Json stored = Json::parse(ReadBytes(client + "AppModules\\RODUD\\TempNelto\\" + kId + "_20000.json"),
                                    nullptr, false);
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kEmployees));
    // Mismatches are counted rather than asserted per entry, so one line reports them; entry i
    // must match generated employee i, which checks the order too.
    int wrong = 0;
    for (int i = 0; i < kEmployees; ++i) {
        const Json& e = stored[static_cast<std::size_t>(i)];
        wrong += JsonText(e, "identificationType") != "201" ||
                 JsonText(e, "identificationNo") != GeneratedEmployeeNumber(i) ||
                 JsonText(e, "name") != GeneratedEmployeeName(i) || JsonText(e, "employStatus") != "1";
    }
    EXPECT_EQ(wrong, 0);
    // Right after saving, nothing is reported.
    reply = Post("checkPersonInfos", client, company);
    EXPECT_EQ(reply.json["data"], (Json{{"employeeList", Json::array()}})) << reply.body.substr(0, 300);

    // Every other employee renamed, and 10 000 new ones.
    Json update = Json::array();
    std::vector<std::string> changed;
    // Even indices 0, 2, …, 19998: 10 000 employees renamed by appending "改".
    for (int i = 0; i < kEmployees; i += 2) {
        update.push_back(Person((GeneratedEmployeeName(i) + "改").c_str(), GeneratedEmployeeNumber(i).c_str()));
        changed.push_back(GeneratedEmployeeNumber(i) + " " + GeneratedEmployeeName(i) + "改");
    }
    // Indices 20000 to 29999: 10 000 employees beyond the company's generated ones, sent as new.
    for (int i = kEmployees; i < kEmployees + kEmployees / 2; ++i) {
        update.push_back(Person(GeneratedEmployeeName(i).c_str(), GeneratedEmployeeNumber(i).c_str()));
        changed.push_back(GeneratedEmployeeNumber(i) + " " + GeneratedEmployeeName(i));
    }
    // With skipVerify set, nothing fails verification, so the reply's list is empty.
    reply = Post("updatePersonInfos", client, Json{{"skipVerify", true}, {"employeeList", update}});
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body.substr(0, 300);
    EXPECT_EQ(reply.json["data"], (Json{{"employeeList", Json::array()}})) << reply.body.substr(0, 300);
    reply = Post("checkPersonInfos", client, company);
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body.substr(0, 300);
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints only the two sizes and not 20 000
    // names.
    EXPECT_TRUE(Names(reply.json["data"]["employeeList"]) == changed)
        << Names(reply.json["data"]["employeeList"]).size() << " reported of " << changed.size();
}

TEST_F(PersonEndToEnd, IdsThatWouldNameAnotherFileTouchNoSnapshot) {
    const std::string client = Install("ids", {Employee("张伟", "330106198803150018")});
    // Two levels above the snapshot folder TempNelto.
    const std::string planted = client + "AppModules\\evil.json";
    const std::string plantedText =
        R"([{"identificationType":"201","identificationNo":"330106198803150018","name":"张伟"}])";
    // Ids with backslash or slash parent steps, a colon, a control character, or ".." alone. For
    // the first, "TempNelto\<kId>_\..\..\..\evil.json" would lead to AppModules\evil.json, the
    // planted file.
    for (const char* companyId : {"\\..\\..\\..\\evil", "/../../../evil", "a:b", "x\x01y", ".."}) {
        // A file where the name would lead: holding the client's list, so a check that read it
        // would report no change.
        WriteBytes(planted, plantedText);
        // Get and save still answer success for such an id.
        HttpReply reply = Post("getPersonInfos", client, Json{{"companyId", companyId}});
        EXPECT_EQ(reply.json["code"], "00000000") << companyId << ": " << reply.body;
        reply = Post("savePersonInfos", client, Json{{"companyId", companyId}});
        EXPECT_EQ(reply.json["code"], "00000000") << companyId << ": " << reply.body;
        // Rewritten on every pass, so each id is checked against the same content.
        EXPECT_EQ(ReadBytes(planted), plantedText) << companyId << ": the planted file was replaced";
        // The full client list is reported, as with no snapshot at all, so the planted file was
        // not read as a snapshot.
        reply = Post("checkPersonInfos", client, Json{{"companyId", companyId}});
        EXPECT_EQ(Names(reply.json["data"]["employeeList"]), (std::vector<std::string>{"330106198803150018 张伟"}))
            << companyId << ": " << reply.body;
    }
    // Nothing was written into the snapshot folder or next to it.
    WIN32_FIND_DATAW found;
    // Counts only files, not directories; a snapshot folder that does not exist counts as zero
    // files.
    const HANDLE find = FindFirstFileW(Widen(client + "AppModules\\RODUD\\TempNelto\\*.*").c_str(), &found);
    int files = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(files, 0);
    // One level further up, the client folder itself, must not hold such a file either.
    EXPECT_FALSE(FileExists(client + "evil.json"));
}

TEST_F(PersonEndToEnd, UpdateSendsKnownEmployeesToUpdateNewOnesToAddAndLeavesOutFailures) {
    // One update request, with the library calls and lists it must produce.
    struct Case {
        const char* name;
        const char* version;
        Json request;
        std::vector<std::string> calls;  // after the login's two
        // Names strings for the add call's list, the update call's list and the reply's list of
        // failed employees.
        std::vector<std::string> added, updated, reported;
        const char* employStatus;  // on the calls, "" for none
    };
    // Matches the client's one employee.
    const Json known = Person("张伟", "330106198803150018");
    // Same number as known, new name.
    const Json renamed = Person("张大伟", "330106198803150018");
    // A number the client does not have, so it goes to the add call.
    const Json fresh = Person("孙丽", "330106199501010028");
    // Fails verification: the second case expects it in the reply and in neither call.
    const Json invalid = Person("钱多", "12345");
    const std::vector<std::string> login = {"initREZARunEnvironment", "companyLogin"};
    // In the second case the number of known appears twice; only the earlier entry, renamed,
    // reaches the update call. The empty-list case still logs in, reads and verifies, then makes
    // no further call.
    const Case cases[] = {
        {"everyone known, no verification", "V3.0.027",
         Json{{"skipVerify", true}, {"employeeList", {known}}},
         {"getPersonInfos", "updatePersonInfos"}, {}, {"330106198803150018 张伟"}, {}, "0"},
        {"a new one, a known one twice, a failing one", "V3.0.027",
         Json{{"employeeList", {invalid, renamed, fresh, known}}},
         {"getPersonInfos", "verifyPersonInfos", "addPersonInfos", "updatePersonInfos"},
         {"330106199501010028 孙丽"}, {"330106198803150018 张大伟"}, {"12345 钱多"}, "0"},
        {"an older client gets no employment status", "V3.0.020",
         Json{{"employeeList", {fresh}}},
         {"getPersonInfos", "verifyPersonInfos", "addPersonInfos"}, {"330106199501010028 孙丽"}, {}, {}, ""},
        {"nobody at all", "V3.0.027", Json{{"employeeList", Json::array()}},
         {"getPersonInfos", "verifyPersonInfos"}, {}, {}, {}, "0"},
    };
    // Numbers the clients update1 to update4, so each case gets a fresh installation.
    int n = 0;
    for (const Case& c : cases) {
        const std::string client = Install(("update" + std::to_string(++n)).c_str(),
                                           {Employee("张伟", "330106198803150018")}, c.version);
        const HttpReply reply = Post("updatePersonInfos", client, c.request);
        EXPECT_EQ(reply.json["code"], "00000000") << c.name << ": " << reply.body;
        std::vector<std::string> expected = login;
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        // The whole call sequence, including the two login calls, must match in order.
        EXPECT_EQ(LibraryCallNames(client), expected) << c.name;
        EXPECT_EQ(Names(ListOf(LastArgument(client, "addPersonInfos"))), c.added) << c.name;
        EXPECT_EQ(Names(ListOf(LastArgument(client, "updatePersonInfos"))), c.updated) << c.name;
        // The update call's skipVerify mirrors the request's; checked only where an update call is
        // expected.
        if (!c.updated.empty()) {
            EXPECT_EQ(LastArgument(client, "updatePersonInfos")["skipVerify"], JsonBool(c.request, "skipVerify"))
                << c.name;
        }
        EXPECT_EQ(Names(reply.json["data"]["employeeList"]), c.reported) << c.name << ": " << reply.body;
        // Client V3.0.020 gets no employStatus on the read call; the V3.0.027 cases get "0".
        EXPECT_EQ(JsonText(LastArgument(client, "getPersonInfos"), "employStatus"), c.employStatus) << c.name;
    }
}

TEST_F(PersonEndToEnd, LibraryFailuresEndTheUpdate) {
    // The client refuses the additions: its own code and text, and no update call after it.
    const std::string client =
        Install("failing", {Employee("张伟", "330106198803150018")}, "V3.0.027",
                Json{{"scenario", {{"addPersonInfos", {{"fail", {{"messageCode", "10000311"}, {"message", "人员信息保存失败"}}}}}}}});
    // 孙丽 is new and goes to the failing add; 张伟 is known and would go to the update.
    HttpReply reply = Post("updatePersonInfos", client,
                           Json{{"skipVerify", true},
                                {"employeeList", {Person("孙丽", "330106199501010028"), Person("张伟", "330106198803150018")}}});
    // Code and text of the reply are the client's own.
    EXPECT_EQ(reply.json["code"], "10000311") << reply.body;
    EXPECT_EQ(reply.json["data"]["text"], "人员信息保存失败") << reply.body;
    const std::vector<std::string> names = LibraryCallNames(client);
    // Counts update calls anywhere in the sequence, not just after the add.
    EXPECT_EQ(std::count(names.begin(), names.end(), "updatePersonInfos"), 0);

    // A request without a list while the client has employees.
    reply = Post("updatePersonInfos", client, Json{{"skipVerify", true}});
    // Same failure code as the snapshot that is not an array.
    EXPECT_EQ(reply.json["code"], "10009905") << reply.body;
}

}  // namespace
}  // namespace nelto::test
