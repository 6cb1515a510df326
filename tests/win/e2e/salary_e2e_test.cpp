// Salary sync and declaration state over HTTP through the whole chain, against the stand-in
// client's database: syncSalaryData on the three client generations, the salary call alone
// (addGZXJInfos), the income item records (getSDXMInfos), the declaration state and reports, and
// the salary months read from the database.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/win/fs.h"
#include "testbed/client/generated_employees.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

constexpr char kId[] = "91330106MA2CF7KX3T";
constexpr char kMonth[] = "202411";

// The client's employees: A and B on the payroll, C and E with income records of the month
// ("0101" and "0401"), D departed.
constexpr char kA[] = "330106198803150018";
constexpr char kB[] = "330106199107220027";
constexpr char kC[] = "330102199312080046";
constexpr char kE[] = "330106198511300035";
constexpr char kD[] = "330103199606190024";
// Someone the client does not know.
constexpr char kN[] = "330106199501010028";

Json Person(const char* name, const char* number, int amount) {
    return Json{{"identificationType", "201"}, {"identificationNo", number}, {"name", name}, {"sre", amount}};
}

std::vector<std::string> Numbers(const Json& list) {
    std::vector<std::string> numbers;
    if (list.is_array()) {
        for (const Json& e : list) numbers.push_back(JsonText(e, "identificationNo"));
    }
    return numbers;
}

// The calls after the login's two.
std::vector<LibraryCall> CallsAfterLogin(const std::string& client) {
    std::vector<LibraryCall> calls = LibraryCalls(client);
    calls.erase(calls.begin(), calls.begin() + std::min<std::size_t>(2, calls.size()));
    return calls;
}

std::vector<std::string> NamesOf(const std::vector<LibraryCall>& calls) {
    std::vector<std::string> names;
    for (const LibraryCall& call : calls) names.push_back(call.name);
    return names;
}

const LibraryCall* Find(const std::vector<LibraryCall>& calls, const std::string& name) {
    for (const LibraryCall& call : calls) {
        if (call.name == name) return &call;
    }
    return nullptr;
}

class SalaryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { host.Start(false); }

    std::string Install(const std::string& name, const char* version, Json scenario = Json::object()) {
        const std::string client = clients / (name + "\\");
        scenario["version"] = version;
        scenario["companies"] = {
            {{"nsrsbh", kId},
             {"kjywrmc", "杭州云帆科技有限公司"},
             {"djxh", "10113301000049871234"},
             {"employees",
              {{{"xm", "张伟"}, {"zzhm", kA}}, {{"xm", "王芳"}, {"zzhm", kB}}, {{"xm", "李娜"}, {"zzhm", kC}},
               {{"xm", "刘洋"}, {"zzhm", kE}}, {{"xm", "陈静"}, {"zzhm", kD}, {"ryzt", "2"}}}},
             {"declarations",
              {{{"sdyf", "202410"}, {"sbsj", "2024-11-10 09:12:33"}, {"nsrs", 4}, {"sjynse", "1856.40"}}}},
             {"salaries",
              {{{"sdyf", "202410"}, {"sdxm", "0101"}, {"zzhm", kA}, {"sre", 8000}},
               {{"sdyf", kMonth}, {"sdxm", "0101"}, {"zzhm", kC}, {"sre", 7000}},
               {{"sdyf", kMonth}, {"sdxm", "0401"}, {"zzhm", kE}, {"sre", 3000}}}}}};
        InstallStandInClient(client, scenario.dump());
        return client;
    }
    HttpReply Post(const std::string& action, const std::string& client, Json body) {
        body["rezaPath"] = Json{{"path", client}, {"nsrsbh", kId}};
        body["nsrsbh"] = kId;
        if (!body.contains("sdyf")) body["sdyf"] = kMonth;
        return host.Post(action, body);
    }
    HttpReply Func(int funcId, const std::string& client, Json body) {
        body["funcId"] = funcId;
        return Post("callREZAFunc", client, body);
    }

    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
};

TEST_F(SalaryEndToEnd, SyncOnEachClientGeneration) {
    // Someone on the payroll, someone new, and someone the client has as departed coming back.
    const Json request = {{"employeeList", {Person("张伟", kA, 8000), Person("孙丽", kN, 6000), Person("陈静", kD, 5000)}}};
    struct Case {
        const char* version;
        std::vector<std::string> calls;
        const char* code;
        std::vector<std::string> added;      // the add call's list
        std::vector<std::string> updated;    // the update call's list
        std::vector<std::string> answered;   // "data"."employeeList"
        std::vector<std::string> answeredAdd;  // "data"."employeeListAdd"
    };
    const Case cases[] = {
        // The older sync knows no departed employees: the client refuses to add one it has.
        {"V3.0.010", {"getPersonInfos", "addPersonInfos"}, "10000302", {kN, kD}, {}, {kD}, {}},
        // The departed one is moved to the updates, which this generation never gets: the salary
        // call then refuses that row.
        {"V3.0.020",
         {"getPersonInfos", "getPersonInfos", "getSDXMInfos", "getSDXMInfos", "addPersonInfos", "addGZXJInfos"},
         "10000403", {kN}, {}, {kD}, {}},
        {"V3.0.030",
         {"getPersonInfos", "getPersonInfos", "getSDXMInfos", "getSDXMInfos", "addPersonInfos", "updatePersonInfos",
          "addGZXJInfos"},
         "00000000", {kN}, {kA, kD}, {kB}, {kN}},
    };
    for (const Case& c : cases) {
        const std::string client = Install(std::string("sync ") + c.version, c.version);
        const HttpReply reply = Post("syncSalaryData", client, request);
        EXPECT_EQ(reply.json["code"], c.code) << c.version << ": " << reply.body;
        const std::vector<LibraryCall> calls = CallsAfterLogin(client);
        EXPECT_EQ(NamesOf(calls), c.calls) << c.version;
        const LibraryCall* add = Find(calls, "addPersonInfos");
        EXPECT_EQ(Numbers(add ? add->argument["employeeList"] : Json()), c.added) << c.version;
        const LibraryCall* update = Find(calls, "updatePersonInfos");
        EXPECT_EQ(Numbers(update ? update->argument["employeeList"] : Json()), c.updated) << c.version;
        if (update) {
            EXPECT_EQ(update->argument["skipVerify"], true);
            // Known ones set employed again; the departed one taken out of the additions.
            EXPECT_EQ(update->argument["employeeList"],
                      (Json{{{"identificationType", "201"}, {"identificationNo", kA}, {"name", "张伟"},
                             {"employStatus", "1"}, {"hired", "1"}},
                            {{"employStatus", "1"}, {"hired", "1"}, {"name", "陈静"}, {"identificationNo", kD},
                             {"identificationType", "201"}}}));
        }
        if (c.calls.size() > 2) {
            // The departed are asked for with status "2"; the item records of both items.
            EXPECT_EQ(JsonText(calls[1].argument, "employStatus"), "2") << c.version;
            EXPECT_EQ(JsonText(calls[2].argument, "sdxm"), "0101") << c.version;
            EXPECT_EQ(JsonText(calls[3].argument, "sdxm"), "0401") << c.version;
        }
        if (const LibraryCall* salary = Find(calls, "addGZXJInfos")) {
            EXPECT_EQ(JsonText(salary->argument, "sdxm"), "0401") << c.version;
            EXPECT_TRUE(salary->argument.contains("employStatus")) << c.version;
            EXPECT_EQ(JsonText(salary->argument, "employStatus"), "") << c.version;
            EXPECT_EQ(Numbers(salary->argument["employeeList"]), (std::vector<std::string>{kA, kN, kD}));
        }
        EXPECT_EQ(Numbers(reply.json["data"]["employeeList"]), c.answered) << c.version << ": " << reply.body;
        EXPECT_EQ(Numbers(reply.json["data"]["employeeListAdd"]), c.answeredAdd) << c.version << ": " << reply.body;
    }
}

TEST_F(SalaryEndToEnd, SyncWithoutEmployeesReportsTheClientsOwnAndSendsNoSalaries) {
    struct Case {
        const char* version;
        std::vector<std::string> answered;
    };
    // The newer sync leaves out the departed and those with an item record of the month.
    const Case cases[] = {{"V3.0.010", {kA, kB, kC, kE}}, {"V3.0.030", {kA, kB}}};
    for (const Case& c : cases) {
        const std::string client = Install(std::string("empty ") + c.version, c.version);
        const HttpReply reply = Post("syncSalaryData", client, Json{{"employeeList", Json::array()}});
        EXPECT_EQ(reply.json["code"], "00000000") << c.version << ": " << reply.body;
        EXPECT_EQ(Numbers(reply.json["data"]["employeeList"]), c.answered) << c.version << ": " << reply.body;
        EXPECT_FALSE(reply.json["data"].contains("employeeListAdd")) << reply.body;
        const std::vector<std::string> names = NamesOf(CallsAfterLogin(client));
        EXPECT_EQ(std::count(names.begin(), names.end(), "addGZXJInfos"), 0) << c.version;
        EXPECT_EQ(std::count(names.begin(), names.end(), "addPersonInfos"), 0) << c.version;
    }
}

// A sync of 20 000 employees on a client of 20 000: 16 000 known, 4 000 new; of the client's 4 000
// left out, the 2 000 with an income record of the month are not reported. Every list of the
// answer and every salary stored is checked.
TEST_F(SalaryEndToEnd, SyncOfTwentyThousandEmployeesIsCompleteAndRight) {
    using stub::GeneratedEmployeeName;
    using stub::GeneratedEmployeeNumber;
    constexpr int kClient = 20000, kKnown = 16000, kTaxed = 18000, kNew = 4000;
    Json recorded = Json::array();
    for (int i = kTaxed; i < kClient; ++i) {
        recorded.push_back({{"sdyf", kMonth}, {"sdxm", "0101"}, {"zzhm", GeneratedEmployeeNumber(i)}, {"sre", 1}});
    }
    const std::string client = clients / "sync 20000\\";
    const Json scenario = {{"version", "V3.0.030"},
                           {"companies",
                            {{{"nsrsbh", kId}, {"kjywrmc", "杭州云帆科技有限公司"}, {"djxh", "10113301000049871234"},
                              {"generatedEmployees", kClient}, {"generatedSalaryMonth", "202410"},
                              {"salaries", recorded}}}}};
    InstallStandInClient(client, scenario.dump());
    auto person = [](int i) {
        return Json{{"identificationType", "201"}, {"identificationNo", GeneratedEmployeeNumber(i)},
                    {"name", GeneratedEmployeeName(i)}, {"sre", stub::GeneratedSalary(i) + 1}};
    };
    Json employees = Json::array();
    Json added = Json::array();
    for (int i = 0; i < kKnown; ++i) employees.push_back(person(i));
    for (int i = kClient; i < kClient + kNew; ++i) {
        employees.push_back(person(i));
        added.push_back(person(i));
    }
    Json leftOut = Json::array();
    for (int i = kKnown; i < kTaxed; ++i) {
        leftOut.push_back({{"identificationType", "201"}, {"identificationNo", GeneratedEmployeeNumber(i)},
                           {"name", GeneratedEmployeeName(i)}});
    }

    HttpReply reply = Post("syncSalaryData", client, Json{{"employeeList", employees}});
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body.substr(0, 300);
    EXPECT_TRUE(reply.json["data"] == (Json{{"employeeList", leftOut}, {"employeeListAdd", added}}))
        << reply.json["data"]["employeeList"].size() << " left out, " << reply.json["data"]["employeeListAdd"].size()
        << " added";

    // The salaries went in under the item the newer sync ends with, each with its own amount.
    reply = Func(16, client, Json{{"sdxm", "0401"}});
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body.substr(0, 300);
    const Json& taxList = reply.json["data"]["taxList"];
    ASSERT_EQ(taxList.size(), employees.size());
    int wrong = 0;
    for (std::size_t k = 0; k < taxList.size(); ++k) {
        wrong += JsonText(taxList[k], "identificationNo") != JsonText(employees[k], "identificationNo") ||
                 JsonText(taxList[k], "name") != JsonText(employees[k], "name") ||
                 JsonInt(taxList[k], "sre") != JsonInt(employees[k], "sre");
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SalaryEndToEnd, RefusedEmployeesStopTheSyncBeforeTheSalaries) {
    const std::string client = Install("refused", "V3.0.030");
    // A new employee the client refuses (no valid id number).
    const HttpReply reply = Post("syncSalaryData", client,
                                 Json{{"employeeList", {Person("张伟", kA, 8000), Person("钱多", "12345", 100)}}});
    EXPECT_EQ(reply.json["code"], "10000302") << reply.body;
    EXPECT_EQ(Numbers(reply.json["data"]["employeeList"]), (std::vector<std::string>{"12345"})) << reply.body;
    const std::vector<std::string> names = NamesOf(CallsAfterLogin(client));
    EXPECT_EQ(std::count(names.begin(), names.end(), "addGZXJInfos"), 0);

    // A request without a list while the client has employees.
    const HttpReply broken = Post("syncSalaryData", client, Json::object());
    EXPECT_EQ(broken.json["code"], "10009905") << broken.body;
}

TEST_F(SalaryEndToEnd, SalariesItemRecordsDeclarationsAndMonths) {
    const std::string client = Install("thin", "V3.0.027");

    // The salary call alone: rows of employees on the payroll go in, others come back.
    HttpReply reply = Func(17, client, Json{{"sdxm", "0101"}, {"employeeList", {Person("张伟", kA, 9000)}}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"], (Json{{"employeeList", Json::array()}})) << reply.body;
    reply = Func(17, client, Json{{"sdxm", "0101"}, {"employeeList", {Person("张伟", kA, 9000), Person("陈静", kD, 1)}}});
    EXPECT_EQ(reply.json["code"], "10000403") << reply.body;
    EXPECT_EQ(Numbers(reply.json["data"]["employeeList"]), (std::vector<std::string>{kD})) << reply.body;

    reply = Func(16, client, Json{{"sdxm", "0101"}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    std::vector<std::string> taxed = Numbers(reply.json["data"]["taxList"]);
    std::sort(taxed.begin(), taxed.end());
    EXPECT_EQ(taxed, (std::vector<std::string>{kC, kA})) << reply.body;

    reply = Post("getDeclareStateInfo", client, Json{{"sdyf", "202410"}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"]["rezaVersion"], "V3.0.027") << reply.body;

    reply = Post("getKJSDSBGBInfos", client, Json{{"sdyf", "202410"}, {"companyId", 17}, {"operatorId", "op-9"}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"]["companyId"], "17") << reply.body;
    EXPECT_EQ(reply.json["data"]["operatorId"], "op-9") << reply.body;

    // The months with salary rows, from the database.
    struct Month {
        const char* asked;
        const char* last;
        bool has;
    };
    for (const Month& m : {Month{kMonth, "202410", true}, Month{"202501", kMonth, false}, Month{"202410", "", true}}) {
        reply = Func(14, client, Json{{"sdyf", m.asked}, {"sdxm", "0101"}});
        EXPECT_EQ(reply.json["code"], "00000000") << m.asked << ": " << reply.body;
        EXPECT_EQ(reply.json["data"], (Json{{"lastSdyf", m.last}, {"hasZCGZXJ", m.has}})) << m.asked;
    }
    reply = Func(14, client, Json{{"rezaVersion", "V3.1.000"}});
    EXPECT_EQ(reply.json["code"], "10009907") << reply.body;
}

// The two operations that read the client's database themselves: a database that does not open
// answers "10009999", also when the database library faults while opening it (before, the fault
// left the worker without a result: the time-out "10009998").
TEST_F(SalaryEndToEnd, DatabaseThatDoesNotOpenIsTheComponentFault) {
    struct Case {
        const char* name;
        Json dbManagerScenario;
    };
    const Case cases[] = {
        {"configuration refused", {{"configFails", true}}},
        {"library faults loading the configuration", {{"configRaises", true}}},
    };
    const char* text = "申报软件组件异常，请稍候再试或联系软件服务商协助解决。";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string client =
            Install("database " + std::to_string(n++), "V3.0.030", Json{{"dbManagerScenario", c.dbManagerScenario}});
        HttpReply reply = Func(14, client, Json{{"sdxm", "0101"}});
        EXPECT_EQ(reply.json["code"], "10009999") << reply.body;
        EXPECT_EQ(reply.json["data"], (Json{{"text", text}})) << reply.body;
        reply = Post("startRezaSoft", client, Json{{"code", "1"}});
        EXPECT_EQ(reply.json["code"], "10009999") << reply.body;
        EXPECT_EQ(reply.json["data"], (Json{{"text", text}})) << reply.body;
        EXPECT_FALSE(FileExists(client + "launches.log")) << "nothing is started";
    }
}

}  // namespace
}  // namespace nelto::test
