#include "worker/database/db_manager.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/win/bstr.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "worker/database/dbmanager_contract.h"

namespace nelto {
namespace {

using test::ScratchFolder;

// "yyyymm" of the month `offset` months from the current local one.
std::string MonthFromNow(int offset, const char* format = "%04d%02d") {
    // Months are counted as one index, year*12 + month-1, so offsets cross year boundaries. For
    // example, in 2024-01 an offset of -2 gives 24286, which is year 24286/12 = 2023 and month
    // 24286%12+1 = 11, so "202311". The format receives year then month, which is why a date
    // format with a fixed day also works.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    int index = now.wYear * 12 + (now.wMonth - 1) + offset;
    char text[32];
    std::snprintf(text, sizeof text, format, index / 12, index % 12 + 1);
    return text;
}

// Splits on LF, drops a trailing CR and skips empty lines, so "a\r\n\r\nb" gives {"a","b"}. The
// same splitter reads the probe's output, whose log part keeps its CR LF.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A suffix match, because each daemon log line starts with a time stamp before the message.
bool HasLineEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
    for (const std::string& line : lines) {
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// One entry run in a probe process against an installed stand-in client.
struct EntryRun {
    std::string line;                  // result as compact JSON, "none" or "error\t..."
    std::optional<Json> result;        // the object, when one came back
    std::vector<std::string> log;      // daemon log lines of the run (time stamps included)
    // Filled from the record's lines that start with "sql\t", with those four characters removed.
    std::vector<std::string> sql;      // statements the library was given
    std::vector<std::string> calls;    // every line of the library's call record
};

class Client {
public:
    // scratch_ is declared before client_, so it is constructed first and client_ can be built
    // from it.
    explicit Client(const std::string& overridesJson) : client_(scratch_ / "client\\") {
        test::InstallStandInClient(client_, overridesJson);
    }
    // Ends with a backslash, so tests append relative paths directly.
    const std::string& folder() const { return client_; }

    // Runs the entry; fails the test when the library saw a contract violation, a leak or a
    // double release, or wrote no report at unload.
    // clearRecord false: the library's call record is kept (a call beside a running one).
    EntryRun Call(const std::string& entry, const Json& request, bool clearRecord = true) const {
        const std::string callLog = client_ + "DBManager.calls.log";
        // Removing the record makes run.calls hold only this run's lines. With clearRecord false,
        // a run started beside another keeps that run's record, and its own lines are added to it.
        if (clearRecord) (void)DeleteFileUtf8(callLog);
        // The counter gives each request its own file, so two Calls from different threads on one
        // Client don't overwrite each other. It is atomic and mutable because Call is const and
        // runs concurrently in the side-by-side test.
        const std::string requestFile = scratch_ / ("request" + std::to_string(requests_++) + ".json");
        test::WriteBytes(requestFile, request.dump());
        // The folder is passed without its trailing backslash (substr drops the last character);
        // the probe adds it back.
        const test::ProcessResult process = test::RunProcess("\"" + test::ProgramFolder() + "db_manager_probe.exe\" " +
                                                             entry + " \"" + client_.substr(0, client_.size() - 1) + "\" \"" +
                                                             requestFile + "\"");
        EntryRun run;
        // The probe exits 0 for results, "none" and "error" lines alike; only bad arguments or an
        // unknown entry give another code.
        EXPECT_EQ(process.exitCode, 0u) << process.output;
        std::vector<std::string> out = Lines(process.output);
        // The probe prints the result first, then the log lines of the call.
        if (!out.empty()) {
            run.line = out.front();
            run.log.assign(out.begin() + 1, out.end());
        }
        // rfind(prefix, 0) == 0 is a starts-with test. Only a line that is neither "none" nor an
        // error is parsed as the result object.
        if (run.line != "none" && run.line.rfind("error", 0) != 0) run.result = ParseJsonObject(run.line);
        // No record exists when the library never loaded, for example when the DLL is omitted.
        // Then calls stays empty and the unload check below is skipped.
        if (FileExists(callLog)) run.calls = Lines(test::ReadBytes(callLog));
        bool unloaded = false;
        for (const std::string& line : run.calls) {
            if (line.rfind("sql\t", 0) == 0) run.sql.push_back(line.substr(4));
            EXPECT_EQ(line.find("violation="), std::string::npos) << line;
            EXPECT_EQ(line.find("leak="), std::string::npos) << line;
            EXPECT_EQ(line.find("doubleRelease="), std::string::npos) << line;
            if (line.rfind("unload\t", 0) == 0) {
                unloaded = true;
                // The unload line must report zero leaks and zero double releases, not merely be
                // present.
                EXPECT_NE(line.find("\tleaks=0\tdoubleReleases=0"), std::string::npos) << line;
            }
        }
        // A library that was loaded reports at unload.
        if (!run.calls.empty()) {
            EXPECT_TRUE(unloaded) << "no report at unload";
        }
        return run;
    }

private:
    ScratchFolder scratch_;
    std::string client_;
    // Mutable so that the const Call can number request files.
    mutable std::atomic<int> requests_{0};
};

// Derives every name from the tax id so expected values can be written down. Company("A4403", z)
// has kjywrmc "公司A4403", djxh "1011A4403" and zgswjgmc "税务局"+z. Members of extra are merged in
// last with update, so they replace these defaults.
Json Company(const std::string& nsrsbh, const std::string& zgswjg, Json extra = Json::object()) {
    Json company = {{"nsrsbh", nsrsbh}, {"kjywrmc", "公司" + nsrsbh}, {"djxh", "1011" + nsrsbh}, {"zgswjg", zgswjg},
                    {"zgswjgmc", "税务局" + zgswjg}};
    company.update(extra);
    return company;
}

// The listed tax ids in result order; empty when no object came back.
std::vector<std::string> TaxIdsOf(const EntryRun& run) {
    std::vector<std::string> ids;
    if (!run.result) return ids;
    for (const Json& item : (*run.result)["companyList"]) ids.push_back(item["nsrsbh"].get<std::string>());
    return ids;
}

// Three companies whose office codes start 14403, 14401 and 13301.
Json CompaniesInThreeAreas() {
    return Json::array({Company("A4403", "14403000000"), Company("B4401", "14401000000"),
                        Company("C3301", "13301000000")});
}

// The cases give the filter's rules. With the configured area "44", only the office 14401000000 is
// kept, not 14403000000. A four-digit request area keeps offices by plain prefix, and a request
// area replaces the configured one. The switch is off only when missing, false, 0, "" or null;
// text "false", 2, an object and an array all turn it on. An empty configured area, or no
// KvStatic.cfg, lists everyone even when the request gives an area.
TEST(DBManager_GetCompanyList, AreaFilterFollowsTheSwitchAndTheAreaCode) {
    const Client withArea(Json{{"areaCode", "44"}, {"companies", CompaniesInThreeAreas()}}.dump());
    const Client emptyArea(Json{{"areaCode", ""}, {"companies", CompaniesInThreeAreas()}}.dump());
    const Client noStatic(Json{{"omit", Json::array({"AppComs\\Main\\KvStatic.cfg"})}, {"companies", CompaniesInThreeAreas()}}.dump());
    const std::vector<std::string> all = {"A4403", "B4401", "C3301"};
    struct Case {
        const char* name;
        const Client& client;
        Json request;
        std::vector<std::string> listed;
    } cases[] = {
        {"switch true, configured 44", withArea, {{"filterAreaCode", true}}, {"B4401"}},
        {"request area 4403: prefix rule only", withArea, {{"filterAreaCode", true}, {"areaCode", "4403"}}, {"A4403"}},
        {"request area 33 over configured 44", withArea, {{"filterAreaCode", true}, {"areaCode", "33"}}, {"C3301"}},
        {"switch missing", withArea, Json::object(), all},
        {"switch false", withArea, {{"filterAreaCode", false}}, all},
        {"switch 0", withArea, {{"filterAreaCode", 0}}, all},
        {"switch empty text", withArea, {{"filterAreaCode", ""}}, all},
        {"switch null", withArea, {{"filterAreaCode", nullptr}}, all},
        {"switch text false counts as on", withArea, {{"filterAreaCode", "false"}}, {"B4401"}},
        {"switch 2", withArea, {{"filterAreaCode", 2}}, {"B4401"}},
        {"switch object", withArea, {{"filterAreaCode", Json::object()}}, {"B4401"}},
        {"switch array", withArea, {{"filterAreaCode", Json::array()}}, {"B4401"}},
        {"empty area code", emptyArea, {{"filterAreaCode", true}}, all},
        {"no KvStatic.cfg: request area unused", noStatic, {{"filterAreaCode", true}, {"areaCode", "44"}}, all},
    };
    // Each case is a separate probe process, so nothing carries over between cases sharing a
    // client.
    for (const Case& c : cases) {
        const EntryRun run = c.client.Call("GetCompanyList", c.request);
        EXPECT_EQ(TaxIdsOf(run), c.listed) << c.name << ": " << run.line;
    }
}

TEST(DBManager_GetCompanyList, MonthCountKeepsCompaniesWithRecentDeclarations) {
    // Builds a company with one declaration: sdyf is the month before monthOffset, and sbsj is
    // 08:00 on the first day of the monthOffset month. THIS declared this month, TWOBACK two
    // months back, THREEBACK three back, and NONE never.
    auto declared = [](int monthOffset) {
        return Json{{"declarations", {{{"sdyf", MonthFromNow(monthOffset - 1)},
                                       {"sbsj", MonthFromNow(monthOffset, "%04d-%02d-01 08:00:00")},
                                       {"nsrs", 1},
                                       {"sjynse", "1.00"}}}}};
    };
    const Client client(
        Json{{"companies",
              {Company("THIS", "14401000000", declared(0)), Company("TWOBACK", "14401000000", declared(-2)),
               Company("THREEBACK", "14401000000", declared(-3)), Company("NONE", "14401000000")}}}
            .dump());
    // The window holds monthCount months counting the current one, so its first day is
    // MonthFromNow(-(n-1)). For example, with n = 3 in 2024-05 it starts at "2024-03": THIS (05)
    // and TWOBACK (03) stay, THREEBACK (02) goes. Unparsable, zero and negative counts act as 1.
    // Counts above 1200 are cut to 1200, the -1199 start. A number and a numeric text work alike.
    // An empty count asks no statement and lists everyone, NONE included.
    const std::vector<std::string> onlyThis = {"THIS"};
    struct Case {
        Json monthCount;
        std::vector<std::string> listed;
        std::string since;  // the first day in the statement, "" when none is asked
    } cases[] = {
        {"1", onlyThis, MonthFromNow(0, "%04d-%02d")},
        {"3", {"THIS", "TWOBACK"}, MonthFromNow(-2, "%04d-%02d")},
        {3, {"THIS", "TWOBACK"}, MonthFromNow(-2, "%04d-%02d")},
        {"abc", onlyThis, MonthFromNow(0, "%04d-%02d")},
        {"0", onlyThis, MonthFromNow(0, "%04d-%02d")},
        {"-2", onlyThis, MonthFromNow(0, "%04d-%02d")},
        // More months than the limit: the limit, a hundred years.
        {"99999999999", {"THIS", "TWOBACK", "THREEBACK"}, MonthFromNow(-1199, "%04d-%02d")},
        {"1201", {"THIS", "TWOBACK", "THREEBACK"}, MonthFromNow(-1199, "%04d-%02d")},
        {"", {"THIS", "TWOBACK", "THREEBACK", "NONE"}, ""},
    };
    // One probe run per count against the same client.
    for (const Case& c : cases) {
        const EntryRun run = client.Call("GetCompanyList", {{"monthCount", c.monthCount}});
        EXPECT_EQ(TaxIdsOf(run), c.listed) << c.monthCount << ": " << run.line;
        bool asked = false;
        for (const std::string& sql : run.sql) {
            // Statements with this prefix are the per-company declaration checks. Each must
            // compare SBSJ with one second past midnight on the window's first day, so TWOBACK's
            // 08:00 declaration falls inside.
            if (sql.rfind("SELECT * from SBZB where SBSJ > '", 0) == 0) {
                asked = true;
                EXPECT_EQ(sql.rfind("SELECT * from SBZB where SBSJ > '" + c.since + "-01 00:00:01' and KJYWRID = ", 0), 0u)
                    << c.monthCount << ": " << sql;
            }
        }
        // A check statement runs exactly when the case expects a start date.
        EXPECT_EQ(asked, !c.since.empty()) << c.monthCount;
    }
}

// One full item must have its members in this order. nsrsbh is upper-cased ("91440300abc" becomes
// "91440300ABC"), while djxh keeps the case given. innerver comes from KvStatic.cfg as a number.
// nsrs and se are text from the latest declaration in the last twelve months with SBBZ=2. Here the
// current month's declaration has sbbz 1 and is left out, so month -1 gives nsrs "7" and se
// "1234.5" printed with two decimals, "1234.50". The -13 declaration is outside the window.
TEST(DBManager_GetCompanyList, ItemsHaveTheirKeysInOrderWithUpperCaseIdsDatesAndLatestDeclaration) {
    const Json full = {{"cwfzr", "周"},         {"fddbr", "陈"},         {"address", "路1号"},    {"yzbm", "310000"},
                       {"lxdh", "0571"},        {"dzyx", "a@b.c"},       {"jjlx", "173"},         {"jjlxmc", "私营"},
                       {"hy", "6510"},          {"hymc", "软件"},        {"zgswskfj_dm", "F1"},   {"zgswskfj_mc", "一分局"},
                       {"kzztdjlx_dm", "K1"},   {"kzztdjlx_mc", "单位"}, {"djrq", "2018-05-16 13:45:09"},
                       {"jdxzdm", "330106001"}};
    Json first = Company("91440300abc", "14403000000", full);
    first["declarations"] = {
        {{"sdyf", MonthFromNow(-2)}, {"sbsj", "x"}, {"nsrs", 5}, {"sjynse", "10.00"}},
        {{"sdyf", MonthFromNow(-1)}, {"sbsj", "x"}, {"nsrs", 7}, {"sjynse", "1234.5"}},
        {{"sdyf", MonthFromNow(0)}, {"sbsj", "x"}, {"nsrs", 9}, {"sjynse", "9.99"}, {"sbbz", 1}},
        {{"sdyf", MonthFromNow(-13)}, {"sbsj", "x"}, {"nsrs", 3}, {"sjynse", "3.00"}}};
    Json old = Company("OLD", "14401000000");
    old["declarations"] = {{{"sdyf", MonthFromNow(-12)}, {"sbsj", "x"}, {"nsrs", 3}, {"sjynse", "3.00"}}};
    const Client client(
        Json{{"companies", {first, Company("PLAIN", "14401000000"), Company("MIN", "14401000000", {{"djrq", "0100-01-01 00:00:00"}}),
                            Company("DAYZERO", "14401000000", {{"djrq", "1899-12-30 00:00:00"}}),
                            Company("EARLY", "14401000000", {{"djrq", "1899-12-29 06:00:00"}}), old}}}
            .dump());
    // Stops the test if the value can't be written, since innerver 3 is expected below.
    ASSERT_TRUE(IniWriteString(client.folder() + "AppComs\\Main\\KvStatic.cfg", "StaticInfo", "InnerVerType", "3"));
    const EntryRun run = client.Call("GetCompanyList", Json::object());
    ASSERT_TRUE(run.result) << run.line;
    const Json& list = (*run.result)["companyList"];
    // Six companies in, six items out, none dropped for missing data.
    ASSERT_EQ(list.size(), 6u) << run.line;

    const Json expected = {{"kjywrmc", "公司91440300abc"},
                           {"nsrsbh", "91440300ABC"},
                           {"djxh", "101191440300abc"},
                           {"zgswjg", "14403000000"},
                           {"zgswjgmc", "税务局14403000000"},
                           {"cwfzr", "周"},
                           {"fddbr", "陈"},
                           {"address", "路1号"},
                           {"yzbm", "310000"},
                           {"lxdh", "0571"},
                           {"dzyx", "a@b.c"},
                           {"jjlx", "173"},
                           {"jjlxmc", "私营"},
                           {"hy", "6510"},
                           {"hymc", "软件"},
                           {"zgswskfj_dm", "F1"},
                           {"zgswskfj_mc", "一分局"},
                           {"kzztdjlx_dm", "K1"},
                           {"kzztdjlx_mc", "单位"},
                           {"djrq", "2018-05-16 13:45:09"},
                           {"jdxzdm", "330106001"},
                           {"innerver", 3},
                           {"nsrs", "7"},
                           {"se", "1234.50"}};
    // Json compares the members of objects in order too.
    EXPECT_EQ(list[0], expected);
    // A company with no data gets "" for text members, "0" for nsrs and "0.00" for se.
    EXPECT_EQ(list[1]["djrq"], "");
    EXPECT_EQ(list[1]["nsrs"], "0");
    EXPECT_EQ(list[1]["se"], "0.00");
    EXPECT_EQ(list[1]["fddbr"], "");
    // Registration dates of 0100-01-01 and 1899-12-30 00:00 come back empty, while 1899-12-29
    // 06:00 is kept as written.
    EXPECT_EQ(list[2]["djrq"], "");
    EXPECT_EQ(list[3]["djrq"], "");
    EXPECT_EQ(list[4]["djrq"], "1899-12-29 06:00:00");
    EXPECT_EQ(list[5]["nsrs"], "0") << "twelve months back is outside the last twelve";
    bool asked = false;
    for (const std::string& sql : run.sql) {
        // Picks the status statement for KJYWRID 1. The asserted text fixes the twelve-month
        // range, MonthFromNow(-11) to MonthFromNow(0) inclusive, and the newest-first order.
        if (sql.find("FROM SBZB WHERE KJYWRID = 1 ") != std::string::npos) {
            asked = true;
            EXPECT_EQ(sql, "SELECT SDYF, NSRS, SJYNSE FROM SBZB WHERE KJYWRID = 1 AND SBBZ=2 AND BBLB='SB0603' AND "
                           "SDYF >= '" + MonthFromNow(-11) + "' AND SDYF <= '" + MonthFromNow(0) +
                               "' ORDER BY SDYF DESC");
        }
    }
    EXPECT_TRUE(asked);
}

// One valid company; a second whose yxbz is "0", which the check must not find; and an id
// containing a quote, which must still match after quoting.
Json RegisteredCompanies() {
    return Json::array({Company("91330106MA2CF7KX3T", "13301060000"),
                        Company("91330108MA27WQ5N8P", "13301080000", {{"yxbz", "0"}}),
                        Company("O'HARA", "13301080000")});
}

// The message expected with code 10000201 when no registered row is found.
constexpr char kNotRegistered[] =
    "申报软件中还未注册当前企业，请确认是否插入正确的安全U盾。如需将企业注册至申报软件中请点击【自动注册】。";

// The NUL is part of the value. Below, the string is built with sizeof - 1 characters, so the text
// after the NUL is kept rather than cut at it.
constexpr char kWithNul[] = "91330106MA2CF7KX3T\0' or '1'='1";

// Each check runs exactly one statement ending in (a.KJYWRBM='<nsrsbh>' or a.KJYWRBM='<shxydm>'),
// where a missing member becomes '' and every quote in a value is doubled. A match answers with
// the registered id found, which in the shxydm case is the shxydm value. The NUL case expects
// U+FFFD's UTF-8 bytes EF BF BD in place of the NUL, with the rest still quoted.
TEST(DBManager_CheckCompanyRegistered, FindsRegisteredCompaniesAndQuotesEveryValue) {
    const Client client(Json{{"companies", RegisteredCompanies()}}.dump());
    const Json found = {{"nsrsbh", "91330106MA2CF7KX3T"}, {"messageCode", "00000000"}, {"message", ""}};
    const Json missing = {{"messageCode", "10000201"}, {"message", kNotRegistered}};
    struct Case {
        const char* name;
        Json request;
        Json expected;
        std::string where;  // the end of the statement
    } cases[] = {
        {"by nsrsbh", {{"nsrsbh", "91330106MA2CF7KX3T"}}, found, "(a.KJYWRBM='91330106MA2CF7KX3T' or a.KJYWRBM='')"},
        {"by shxydm", {{"nsrsbh", "X"}, {"shxydm", "91330106MA2CF7KX3T"}}, found,
         "(a.KJYWRBM='X' or a.KJYWRBM='91330106MA2CF7KX3T')"},
        {"not valid", {{"nsrsbh", "91330108MA27WQ5N8P"}}, missing, "(a.KJYWRBM='91330108MA27WQ5N8P' or a.KJYWRBM='')"},
        {"quote in nsrsbh", {{"nsrsbh", "x' or '1'='1"}}, missing, "(a.KJYWRBM='x'' or ''1''=''1' or a.KJYWRBM='')"},
        {"quote in shxydm", {{"shxydm", "') or ('1'='1"}}, missing, "(a.KJYWRBM='' or a.KJYWRBM=''') or (''1''=''1')"},
        {"a quote that belongs to the id",
         {{"nsrsbh", "O'HARA"}},
         {{"nsrsbh", "O'HARA"}, {"messageCode", "00000000"}, {"message", ""}},
         "(a.KJYWRBM='O''HARA' or a.KJYWRBM='')"},
        {"NUL inside", {{"nsrsbh", std::string(kWithNul, sizeof kWithNul - 1)}}, missing,
         "(a.KJYWRBM='91330106MA2CF7KX3T\xEF\xBF\xBD'' or ''1''=''1' or a.KJYWRBM='')"},
    };
    for (const Case& c : cases) {
        const EntryRun run = client.Call("CheckCompanyRegistered", c.request);
        ASSERT_TRUE(run.result) << c.name << ": " << run.line;
        EXPECT_EQ(*run.result, c.expected) << c.name;
        ASSERT_EQ(run.sql.size(), 1u) << c.name;
        EXPECT_EQ(run.sql[0],
                  "SELECT a.KJYWRBM from KJYWRXXB a, KJYWRXXBMFB b where a.KJYWRBM = b.KJYWRBM and a.KJYWRID = "
                  "b.KJYWRID and b.YXBZ='1' and " + c.where)
            << c.name;
        // The not-found log line appears exactly for the 10000201 answers.
        EXPECT_EQ(HasLineEndingWith(run.log, "查询企业不存在！"), c.expected["messageCode"] == "10000201") << c.name;
    }
}

TEST(DBManager_GetLastMonthByFilledInSalary, LatestMonthBeforeTheAskedOneAndWhetherItWasFilled) {
    // Each company gets the given months under the default item, plus 202312 under item "0400".
    // The default item shows as SDXM='0101' in the statements.
    auto with = [](const std::string& id, std::vector<const char*> months) {
        Json salaries = Json::array();
        for (const char* month : months) salaries.push_back({{"sdyf", month}});
        salaries.push_back({{"sdyf", "202312"}, {"sdxm", "0400"}});
        return Company(id, "14401000000", {{"salaries", salaries}});
    };
    // The cases give the rules. lastSdyf is the latest filled month strictly before the asked one:
    // for 202405 it is 202403 when 202406, 202405 and 202403 are filled, and 202404 when 202406
    // and 202404 are. hasZCGZXJ is true only when the asked month itself was filled. sdxm picks
    // the item, so "0400" finds 202312. Quoted values are doubled. A request without nsrsbh runs
    // no statement and answers 10000001 with an empty lastSdyf.
    const Client client(Json{{"companies",
                              {with("AFTER_AT_TWOBACK", {"202406", "202405", "202403"}),
                               with("AFTER_BEFORE", {"202406", "202404"}), with("NONE", {})}}}
                            .dump());
    struct Case {
        const char* name;
        Json request;
        Json expected;
        std::string values;  // the quoted values of the statement, "" when none runs
    } cases[] = {
        {"filled after, at and two before",
         {{"nsrsbh", "AFTER_AT_TWOBACK"}, {"sdyf", "202405"}},
         {{"lastSdyf", "202403"}, {"hasZCGZXJ", true}},
         "KJYWRBM='AFTER_AT_TWOBACK' and SDXM='0101'"},
        {"filled after and before",
         {{"nsrsbh", "AFTER_BEFORE"}, {"sdyf", "202405"}},
         {{"lastSdyf", "202404"}, {"hasZCGZXJ", false}},
         "KJYWRBM='AFTER_BEFORE' and SDXM='0101'"},
        {"nothing filled", {{"nsrsbh", "NONE"}, {"sdyf", "202405"}}, {{"lastSdyf", ""}, {"hasZCGZXJ", false}},
         "KJYWRBM='NONE' and SDXM='0101'"},
        {"another income item",
         {{"nsrsbh", "NONE"}, {"sdyf", "202405"}, {"sdxm", "0400"}},
         {{"lastSdyf", "202312"}, {"hasZCGZXJ", false}},
         "KJYWRBM='NONE' and SDXM='0400'"},
        {"quote in nsrsbh",
         {{"nsrsbh", "x' or '1'='1"}, {"sdyf", "202405"}},
         {{"lastSdyf", ""}, {"hasZCGZXJ", false}},
         "KJYWRBM='x'' or ''1''=''1' and SDXM='0101'"},
        {"quote in sdxm",
         {{"nsrsbh", "NONE"}, {"sdyf", "202405"}, {"sdxm", "0101' or '1'='1"}},
         {{"lastSdyf", ""}, {"hasZCGZXJ", false}},
         "KJYWRBM='NONE' and SDXM='0101'' or ''1''=''1'"},
        {"no nsrsbh",
         {{"sdyf", "202405"}},
         {{"lastSdyf", ""},
          {"messageCode", "10000001"},
          {"message", "当前系统参数异常，请重启软件再试或联系软件服务商协助解决。"}},
         ""},
    };
    // Exactly one statement when a lookup happens, none otherwise.
    for (const Case& c : cases) {
        const EntryRun run = client.Call("GetLastMonthByFilledInSalary", c.request);
        ASSERT_TRUE(run.result) << c.name << ": " << run.line;
        EXPECT_EQ(*run.result, c.expected) << c.name;
        if (c.values.empty()) {
            EXPECT_TRUE(run.sql.empty()) << c.name;
        } else {
            ASSERT_EQ(run.sql.size(), 1u) << c.name;
            EXPECT_EQ(run.sql[0], "SELECT distinct(SDYF) from ZCGZXJMXB a, KJYWRXXB b where a.KJYWRID = b.KJYWRID and " +
                                      c.values + " ORDER BY SDYF DESC")
                << c.name;
        }
    }
}

// With queryFails, GetCompanyList still returns an object, an empty list, and logs the failure.
// The other two answer 10009909 inside their object, and CheckCompanyRegistered logs the same
// company-list failure line.
TEST(DBManager, QueriesThatFailAnswerInsideTheObject) {
    Json company = Company("ONE", "14401000000", {{"salaries", {{{"sdyf", "202401"}}}}});
    company["declarations"] = {{{"sdyf", MonthFromNow(-1)}, {"sbsj", "9999"}, {"nsrs", 4}, {"sjynse", "2.00"}}};
    const Client fails(Json{{"companies", {company}}, {"dbManagerScenario", {{"queryFails", true}}}}.dump());
    const Json failed = {{"messageCode", "10009909"}, {"message", "查询数据库操作失败！"}};
    EntryRun run = fails.Call("GetCompanyList", Json::object());
    EXPECT_EQ(run.line, R"({"companyList":[]})");
    EXPECT_TRUE(HasLineEndingWith(run.log, "查询企业列表数据库操作失败！"));
    run = fails.Call("CheckCompanyRegistered", {{"nsrsbh", "ONE"}});
    ASSERT_TRUE(run.result) << run.line;
    EXPECT_EQ(*run.result, failed);
    EXPECT_TRUE(HasLineEndingWith(run.log, "查询企业列表数据库操作失败！"));
    run = fails.Call("GetLastMonthByFilledInSalary", {{"nsrsbh", "ONE"}});
    ASSERT_TRUE(run.result) << run.line;
    EXPECT_EQ(*run.result, (Json{{"lastSdyf", ""}, {"messageCode", "10009909"}, {"message", "查询数据库操作失败！"}}));

    // A library that raises inside the declaration check or the salary status: the company is
    // left out, or listed with no declaration, and the run goes on.
    const Client raisesInCheck(
        Json{{"companies", {company}}, {"dbManagerScenario", {{"queryRaises", "SELECT * from SBZB"}}}}.dump());
    run = raisesInCheck.Call("GetCompanyList", {{"monthCount", "1"}});
    EXPECT_EQ(run.line, R"({"companyList":[]})");
    EXPECT_TRUE(HasLineEndingWith(run.log, "[TDKDJManager.IsDeclare]OpenSQL: exception 0xE0C1A0DB"));
    const Client raisesInStatus(
        Json{{"companies", {company}}, {"dbManagerScenario", {{"queryRaises", "FROM SBZB WHERE"}}}}.dump());
    run = raisesInStatus.Call("GetCompanyList", Json::object());
    ASSERT_TRUE(run.result) << run.line;
    EXPECT_EQ((*run.result)["companyList"][0]["nsrs"], "0");
    EXPECT_EQ((*run.result)["companyList"][0]["se"], "0.00");
    EXPECT_TRUE(HasLineEndingWith(run.log, "[TDKDJManager.GetLastSalaryStatus]OpenSQL: exception 0xE0C1A0DB"));
    // Without the fault the same company has its declaration.
    const Client normal(Json{{"companies", {company}}}.dump());
    run = normal.Call("GetCompanyList", Json::object());
    ASSERT_TRUE(run.result) << run.line;
    EXPECT_EQ((*run.result)["companyList"][0]["nsrs"], "4");
}

TEST(DBManager, DatabaseThatDoesNotOpenGivesNoObject) {
    // Relative to the client folder, which ends with a backslash.
    const std::string dbc = "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc";
    struct Case {
        const char* name;
        Json overrides;
        std::string logged;  // a line before "InitSqlite初始化失败！"; "<client>" stands for the folder
        // Each case stops the database from opening. Every entry then answers "none", the last log
        // line is the init failure, and at most one specific line precedes it, so the log has one
        // or two lines and no statement runs.
        bool corrupt = false;
    } cases[] = {
        {"no .dbc", {{"omit", Json::array({dbc})}}, "<client>" + dbc + "文件不存在"},
        {"corrupt .dbc", Json::object(), "", true},
        {"no DBManager.dll", {{"omit", Json::array({"DBManager.dll"})}}, "<client>DBManager.dll文件不存在"},
        {"library without the export", {{"dbManagerNoExport", true}}, ""},
        {"configuration fails to load", {{"dbManagerScenario", {{"configFails", true}}}}, "调用LoadDBConfig失败！"},
        {"no mechanism", {{"dbManagerScenario", {{"noMechanism", true}}}}, "IDBMechanism创建失败！"},
        {"connection raises", {{"dbManagerScenario", {{"activeRaises", true}}}}, ""},
        {"database file missing", {{"omit", Json::array({"AppModules\\RODUD\\AppComs\\DB\\RODUD.db"})}}, ""},
    };
    for (const Case& c : cases) {
        Json overrides = c.overrides;
        overrides["companies"] = RegisteredCompanies();
        const Client client(overrides.dump());
        // Replaces the installed .dbc with bytes that are not an enciphered file.
        if (c.corrupt) test::WriteBytes(client.folder() + dbc, std::string(32, '0') + "not enciphered at all");
        for (const char* entry : {"GetCompanyList", "CheckCompanyRegistered", "GetLastMonthByFilledInSalary"}) {
            const EntryRun run = client.Call(entry, {{"nsrsbh", "91330106MA2CF7KX3T"}});
            EXPECT_EQ(run.line, "none") << c.name << " " << entry;
            ASSERT_FALSE(run.log.empty()) << c.name;
            EXPECT_TRUE(HasLineEndingWith({run.log.back()}, "InitSqlite初始化失败！")) << c.name;
            std::string logged = c.logged;
            // "<client>" is eight characters; it is replaced by the folder, which already ends
            // with a backslash.
            if (logged.rfind("<client>", 0) == 0) logged = client.folder() + logged.substr(8);
            if (!logged.empty()) {
                EXPECT_TRUE(HasLineEndingWith(run.log, logged)) << c.name << ": " << logged;
            }
            EXPECT_EQ(run.log.size(), logged.empty() ? 1u : 2u) << c.name;
            EXPECT_TRUE(run.sql.empty()) << c.name;
        }
    }
}

// The deciphered configuration files in the client's database folder.
std::vector<std::string> PlainConfigs(const std::string& client) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(client + "AppModules\\RODUD\\AppComs\\DB\\*.xml").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(Narrow(data.cFileName));
    while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// The file the library was given to load, from its call record.
std::string LoadedConfig(const EntryRun& run) {
    for (const std::string& line : run.calls) {
        if (line.rfind("LoadDBConfig\t", 0) != 0) continue;
        const auto start = line.find('\t', 13) + 1;
        return line.substr(start, line.find('\t', start) - start);
    }
    return {};
}

// Twice in one client: the library is given a file in the database folder that ends in
// "_GRSDSDB.xml" but is not GRSDSDB.xml itself. The record starts with the load and SetActive 1,
// and its second-to-last line is SetActive 0. No .xml is left after the run, and the two runs use
// different names.
TEST(DBManager, LibraryGetsADecipheredConfigurationOfItsOwnWhichIsRemovedAfterwards) {
    const Client client(Json{{"companies", RegisteredCompanies()}}.dump());
    const std::string folder = client.folder() + "AppModules\\RODUD\\AppComs\\DB\\";
    std::vector<std::string> loaded;
    for (int run = 0; run < 2; ++run) {
        const EntryRun result = client.Call("CheckCompanyRegistered", {{"nsrsbh", "91330106MA2CF7KX3T"}});
        ASSERT_TRUE(result.result) << result.line;
        EXPECT_EQ((*result.result)["messageCode"], "00000000");
        const std::string plain = LoadedConfig(result);
        ASSERT_EQ(plain.rfind(folder, 0), 0u) << plain;
        const std::string name = plain.substr(folder.size());
        // Compares the last twelve characters; a shorter name is compared whole and fails.
        EXPECT_EQ(name.size() > 12 ? name.substr(name.size() - 12) : name, "_GRSDSDB.xml") << name;
        EXPECT_NE(name, "GRSDSDB.xml");
        loaded.push_back(plain);
        const std::vector<std::string> expectedStart = {
            "LoadDBConfig\t" + client.folder() + "AppModules\\RODUD\t" + plain + "\t1\t0", "SetActive\t1"};
        // At least the two opening lines and the two closing ones checked below.
        ASSERT_GE(result.calls.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(result.calls.begin(), result.calls.begin() + 2), expectedStart);
        EXPECT_EQ(result.calls[result.calls.size() - 2], "SetActive\t0") << "the connection is closed at the end";
        EXPECT_EQ(PlainConfigs(client.folder()), std::vector<std::string>()) << "nothing deciphered stays";
    }
    EXPECT_NE(loaded[0], loaded[1]) << "each call has a file of its own";
    // Also when the library faults while loading it, and when it refuses it.
    for (const char* fault : {"configRaises", "configFails"}) {
        const Client failing(Json{{"companies", RegisteredCompanies()}, {"dbManagerScenario", {{fault, true}}}}.dump());
        const EntryRun result = failing.Call("CheckCompanyRegistered", {{"nsrsbh", "91330106MA2CF7KX3T"}});
        EXPECT_FALSE(LoadedConfig(result).empty()) << fault;
        EXPECT_EQ(PlainConfigs(failing.folder()), std::vector<std::string>()) << fault;
    }
}

// Two workers reading one client's database at once: neither removes the file the other's
// library is about to read. (With one shared file the first to finish removed it, and the other's
// library found nothing to load: no database.)
TEST(DBManager, WorkersSideBySideEachLoadTheirOwnConfiguration) {
    // configDelayMs holds each library for three seconds while loading, so the two runs overlap.
    const Client client(Json{{"companies", RegisteredCompanies()}, {"dbManagerScenario", {{"configDelayMs", 3000}}}}.dump());
    const Json request = {{"nsrsbh", "91330106MA2CF7KX3T"}};
    EntryRun first;
    // The thread writes first, which is read only after join.
    std::thread early([&] { first = client.Call("CheckCompanyRegistered", request); });
    // The second starts once the first one's library waits to read its file.
    const std::string callLog = client.folder() + "DBManager.calls.log";
    // Polls for up to 300 × 100 ms, 30 s, until the first run's library has recorded its load.
    for (int i = 0; i < 300 && test::ReadBytes(callLog).find("LoadDBConfig\t") == std::string::npos; ++i) Sleep(100);
    // clearRecord false, so the first run's record is not deleted under it.
    const EntryRun second = client.Call("CheckCompanyRegistered", request, false);
    early.join();
    // The cast gives both pointers one type, which the braced list needs: &first is EntryRun*,
    // while &second is const EntryRun*.
    for (const EntryRun* run : {static_cast<const EntryRun*>(&first), &second}) {
        ASSERT_TRUE(run->result) << run->line;
        EXPECT_EQ((*run->result)["messageCode"], "00000000") << run->line;
    }
    EXPECT_EQ(PlainConfigs(client.folder()), std::vector<std::string>());
}

// What a worker ended between deciphering and removing leaves (its file) goes with the next
// database call in that folder; a file of a process that still runs stays.
TEST(DBManager, ConfigurationLeftByAnEndedWorkerIsRemovedByTheNext) {
    // Names follow "<process id>_<n>_GRSDSDB.xml". The run must remove the file of a process that
    // doesn't exist and log its path, and keep the one naming this still-running test process.
    const Client client(Json{{"companies", RegisteredCompanies()}}.dump());
    const std::string folder = client.folder() + "AppModules\\RODUD\\AppComs\\DB\\";
    // An id no process has (ids are multiples of four), and this test program's own, whose file
    // is made after it started.
    const std::string ended = "4294967294_0_GRSDSDB.xml";
    const std::string running = std::to_string(GetCurrentProcessId()) + "_900_GRSDSDB.xml";
    test::WriteBytes(folder + ended, "<secret/>");
    test::WriteBytes(folder + running, "<secret/>");
    const EntryRun run = client.Call("CheckCompanyRegistered", {{"nsrsbh", "91330106MA2CF7KX3T"}});
    ASSERT_TRUE(run.result) << run.line;
    EXPECT_EQ(PlainConfigs(client.folder()), std::vector<std::string>{running});
    EXPECT_TRUE(HasLineEndingWith(run.log, "removed a deciphered configuration left behind:" + folder + ended));
    (void)DeleteFileUtf8(folder + running);
}

// The library driven through the plain method tables: the positions the worker's interfaces are
// declared at are the ones the library implements.
template <typename Vtbl, typename Interface>
const Vtbl& Table(Interface* object) {
    // Reads the object's first pointer as a pointer to its method table, the layout COM objects
    // share.
    return **reinterpret_cast<Vtbl* const*>(object);
}

// Deciphers the .dbc with clientfile.exe into GRSDSDB.xml, loads the library in this process, and
// walks service → mechanism "RODUDMainCon" → connection → query through the worker's table
// declarations. Every call must land on the method the library implements at that position.
TEST(DBManager, ContractPositionsMatchThePlainMethodTables) {
    const Client client(
        Json{{"companies", {Company("POS", "14401000000", {{"djrq", "2020-02-29 12:00:00"}})}}}.dump());
    const std::string plain = client.folder() + "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.xml";
    ASSERT_EQ(test::RunProcess("\"" + test::ProgramFolder() + "clientfile.exe\" decrypt \"" + client.folder() +
                               "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc\" \"" + plain + "\"")
                  .exitCode,
              0u);
    UniqueModule library(LoadLibraryW(Widen(client.folder() + "DBManager.dll").c_str()));
    ASSERT_TRUE(library);
    auto entry = ProcAddress<NewDBServiceFn>(library.get(), "NewDBService");
    ASSERT_NE(entry, nullptr);
    IDBService* service = nullptr;
    // The entry fills service; the assert below catches a null.
    entry(&service);
    ASSERT_NE(service, nullptr);
    UniqueBstr folder(AllocBstrUtf8(client.folder() + "AppModules\\RODUD"));
    UniqueBstr file(AllocBstrUtf8(plain));
    EXPECT_NE(Table<IDBServiceVtbl>(service).LoadDBConfig(service, folder.get(), file.get(), 1, 0), 0);
    UniqueBstr name(AllocBstr(L"RODUDMainCon"));
    IDBMechanism* mechanism = nullptr;
    ASSERT_EQ(Table<IDBServiceVtbl>(service).GetMechanism(service, name.get(), &mechanism), S_OK);
    ASSERT_NE(mechanism, nullptr);
    IDBConnection* connection = nullptr;
    ASSERT_EQ(Table<IDBMechanismVtbl>(mechanism).GetConnection(mechanism, &connection), S_OK);
    EXPECT_EQ(Table<IDBConnectionVtbl>(connection).SetActive(connection, 1), S_OK);
    IDBQuery* query = nullptr;
    ASSERT_EQ(Table<IDBMechanismVtbl>(mechanism).NewQuery(mechanism, 0, &query), S_OK);
    // Computed columns test each getter: KJYWRID + 41 must read 42, so the one company's KJYWRID
    // is 1.
    UniqueBstr sql(AllocBstr(L"SELECT KJYWRBM, KJYWRID + 41, 2.5, DJRQ FROM KJYWRXXB"));
    const auto& q = Table<IDBQueryVtbl>(query);
    EXPECT_EQ(q.SetSQL(query, sql.get()), S_OK);
    EXPECT_NE(q.Open(query), 0);
    EXPECT_EQ(q.RecordCount(query), 1);
    EXPECT_EQ(q.First(query), S_OK);
    EXPECT_EQ(q.Eof(query), 0);
    IDBFields* fields = nullptr;
    ASSERT_EQ(q.GetFields(query, &fields), S_OK);
    IDBField* byName = nullptr;
    UniqueBstr column(AllocBstr(L"KJYWRBM"));
    ASSERT_EQ(Table<IDBFieldsVtbl>(fields).FieldByName(fields, column.get(), &byName), S_OK);
    UniqueBstr text;
    EXPECT_EQ(Table<IDBFieldVtbl>(byName).AsString(byName, text.put()), S_OK);
    EXPECT_EQ(BstrToUtf8(text.get()), "POS");
    IDBField* byIndex[3] = {};
    // Indexes 1 to 3 are the second to fourth columns, so index 0 is the first column, KJYWRBM,
    // read by name above.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Table<IDBFieldsVtbl>(fields).FieldByIndex(fields, i + 1, &byIndex[i]), S_OK);
    EXPECT_EQ(Table<IDBFieldVtbl>(byIndex[0]).AsInteger(byIndex[0]), 42);
    EXPECT_EQ(Table<IDBFieldVtbl>(byIndex[1]).AsFloat(byIndex[1]), 2.5);
    // An OLE automation date: whole days since 1899-12-30, with .5 for noon.
    EXPECT_EQ(Table<IDBFieldVtbl>(byIndex[2]).AsDateTime(byIndex[2]), 43890.5);  // 2020-02-29 12:00
    EXPECT_EQ(q.Next(query), S_OK);
    EXPECT_NE(q.Eof(query), 0);
    UniqueBstr again(AllocBstr(L"SELECT 1 WHERE 0"));
    // OpenSQL reuses the same query for a statement that returns no rows.
    EXPECT_NE(q.OpenSQL(query, again.get()), 0);
    EXPECT_EQ(q.RecordCount(query), 0);
    EXPECT_EQ(Table<IDBConnectionVtbl>(connection).SetActive(connection, 0), S_OK);
    // Children are released before the objects they came from. Each Release must return 0, so the
    // test holds the only reference.
    for (IUnknown* object : std::vector<IUnknown*>{byIndex[0], byIndex[1], byIndex[2], byName, fields, query,
                                                   connection, mechanism, service}) {
        EXPECT_EQ(object->Release(), 0u);
    }
    // The library is unloaded only when library leaves scope, so no unload report exists yet; only
    // violations are checked.
    const std::vector<std::string> calls = Lines(test::ReadBytes(client.folder() + "DBManager.calls.log"));
    for (const std::string& line : calls) EXPECT_EQ(line.find("violation="), std::string::npos) << line;
    (void)DeleteFileUtf8(plain);
}

}  // namespace
}  // namespace nelto
