// The chain under load and under a worker that dies midway: concurrent requests each get their
// own answer, and a worker killed at any step of writing its result never yields a partial or
// foreign result.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/win/fs.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

// Eight client installations with one company each, asked at the same time: every answer lists
// exactly its own client's company. All requests share one INI section, so any mix-up between
// runs shows as another client's company or as a lost answer.
TEST(LoadEndToEnd, ConcurrentRequestsEachGetTheirOwnCompany) {
    constexpr int kClients = 8;
    InstalledHost host("Httpd.Nelto.exe");
    ScratchFolder clients;
    std::vector<std::string> folders;
    std::vector<std::string> ids;
    for (int i = 0; i < kClients; ++i) {
        const std::string id = "9133010600000000" + std::string(1, static_cast<char>('A' + i)) + "X";
        const Json company{{"nsrsbh", id},
                           {"kjywrmc", "负载测试公司" + std::to_string(i)},
                           {"djxh", "1011330100000000000" + std::to_string(i)},
                           {"zgswjg", "13301060000"},
                           {"zgswjgmc", "国家税务总局杭州市西湖区税务局"}};
        folders.push_back(clients / ("client" + std::to_string(i) + "\\"));
        ids.push_back(id);
        InstallStandInClient(folders.back(), Json{{"companies", Json::array({company})}}.dump());
    }
    host.Start(false);

    std::vector<HttpReply> replies(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            replies[i] = host.Post("getCompanyInfos", Json{{"nsrsbh", ids[i]},
                                                           {"rezaPath", {{"path", folders[i]}, {"nsrsbh", ids[i]}}}});
        });
    }
    for (auto& t : threads) t.join();

    for (int i = 0; i < kClients; ++i) {
        ASSERT_EQ(replies[i].json["code"], "00000000") << i << ": " << replies[i].body;
        const Json& list = replies[i].json["data"]["companyList"];
        ASSERT_EQ(list.size(), 1u) << i << ": " << replies[i].body;
        EXPECT_EQ(list[0]["nsrsbh"], ids[i]) << i;
        EXPECT_EQ(list[0]["kjywrmc"], "负载测试公司" + std::to_string(i)) << i;
    }
    EXPECT_TRUE(host.RequestFolders().empty());
}

// A first run leaves its result behind (debug switch on: its folder stays, and the INI still
// names it with Return "0"). Then workers die at each step of writing a new result: the answer
// is the time-out result, never the earlier run's data and never the dead run's partial one.
TEST(LoadEndToEnd, KilledWorkerNeverYieldsAPartialOrForeignResult) {
    InstalledHost host;
    host.Start(false, "debugswitch=1\r\n");
    const Json earlier{{"messageCode", "00000000"}, {"data", {{"who", "earlier run"}}}};
    HttpReply reply = host.Post("getCompanyInfos", Json{{"testWorker", {{"mode", "write"}, {"result", earlier}}}});
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
    ASSERT_EQ(reply.json["data"]["who"], "earlier run") << reply.body;

    for (const char* at : {"beforeResponse", "afterResponseFile", "betweenIniKeys"}) {
        const Json dead{{"messageCode", "00000000"}, {"data", {{"who", "dead run"}}}};
        reply = host.Post("getCompanyInfos",
                          Json{{"timeOut", "20000"}, {"testWorker", {{"mode", "die"}, {"at", at}, {"result", dead}}}});
        EXPECT_EQ(reply.json["code"], "10009998") << at << ": " << reply.body;
        EXPECT_EQ(reply.body.find("run"), std::string::npos) << at << ": " << reply.body;
    }
    // The dead runs did run: two left their Response.json behind, and none lived to log its end.
    int deadResults = 0;
    for (const std::string& folder : host.RequestFolders()) {
        const std::string path = host.S() + "Temp\\" + folder + "\\Response.json";
        if (FileExists(path) && ReadBytes(path).find("dead run") != std::string::npos) ++deadResults;
    }
    EXPECT_EQ(deadResults, 2);
    EXPECT_EQ(host.WorkerRuns().size(), 1u);
}

}  // namespace
}  // namespace nelto::test
