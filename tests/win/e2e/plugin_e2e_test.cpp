// The plug-in end to end: HTTP → stand-in host → com.tarvesk.httpd.nelto.dll → a stand-in worker
// through the exchange files → back, with the usage posts seen by a stand-in collector.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/aes.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

// A successful worker result with a small data object, for cases where only success matters.
const Json kOk = Json{{"messageCode", "00000000"}, {"data", {{"rows", 1}}}};

// The request's "testWorker" field steers the test worker: its result, mode and sleep.
Json WorkerSays(const Json& control) { return Json{{"testWorker", control}}; }

// Reads key=value from a tab-separated run line; the value runs to the next tab or the end, and a
// missing key gives "". For "section=9\tshow=5" and key "section": at 0, tab at 9, so substr(8, 1)
// gives "9".
std::string Field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const auto end = line.find('\t', at);
    return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// Starts the host before each test with the default arguments.
class PluginEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { host.Start(); }
    InstalledHost host;
};

// The section each action's worker run must use; callREZAFunc takes funcId as number or text, and
// without one it runs section "0".
TEST_F(PluginEndToEnd, EveryActionReachesItsServiceAndSuccessSaysProcessed) {
    struct Case { const char* action; Json extra; const char* section; };
    const Case cases[] = {
        {"loginREZA", Json::object(), "0"},        {"getDeclareStateInfo", Json::object(), "1"},
        {"getPersonInfos", Json::object(), "2"},   {"checkPersonInfos", Json::object(), "3"},
        {"savePersonInfos", Json::object(), "4"},  {"syncSalaryData", Json::object(), "5"},
        {"startRezaSoft", Json::object(), "6"},    {"getKJSDSBGBInfos", Json::object(), "7"},
        {"existCompany", Json::object(), "8"},     {"getCompanyInfos", Json::object(), "9"},
        {"updatePersonInfos", Json::object(), "11"}, {"callREZAFunc", Json{{"funcId", 13}}, "13"},
        {"callREZAFunc", Json{{"funcId", "16"}}, "16"}, {"callREZAFunc", Json::object(), "0"},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        // The result data echoes the expected section, so the reply shows which run answered.
        Json body = WorkerSays({{"result", {{"messageCode", "00000000"}, {"message", "worker text"}, {"data", {{"n", c.section}}}}}});
        // Adds keys such as funcId to the body.
        body.update(c.extra);
        const HttpReply reply = host.Post(c.action, body);
        EXPECT_EQ(reply.status, 200u) << c.action;
        // On success the worker's "worker text" gives way to the host's fixed message, while code
        // and data pass through.
        EXPECT_EQ(reply.json, (Json{{"code", "00000000"}, {"message", "处理成功"}, {"data", {{"n", c.section}}}}))
            << c.action << ": " << reply.body;
        const auto lines = host.WorkerRuns();
        // runs grows by one per case: each action must start exactly one worker.
        ASSERT_EQ(lines.size(), ++runs) << c.action;
        EXPECT_EQ(Field(lines.back(), "section"), c.section) << c.action;
        EXPECT_EQ(Field(lines.back(), "show"), "5") << c.action << ": shown normally (SW_SHOW)";
    }
}

TEST_F(PluginEndToEnd, FailuresPassTheirOwnCodeMessageAndData) {
    const HttpReply reply = host.Post(
        "getCompanyInfos", WorkerSays({{"result", {{"messageCode", "10009901"}, {"data", {{"text", "未找到"}}}}}}));
    // No message from the worker gives an empty message in the reply.
    EXPECT_EQ(reply.json, (Json{{"code", "10009901"}, {"message", ""}, {"data", {{"text", "未找到"}}}})) << reply.body;
}

TEST_F(PluginEndToEnd, TransportFailuresGiveTheirCodes) {
    // The one answer all three failures below must give.
    const Json timeoutAnswer = {{"code", "10009998"},
                                {"message", ""},
                                {"data", {{"text", "请求超时，请稍候再试或联系软件服务商协助解决。"}}}};
    struct Case { const char* name; Json body; };
    // No result written; a 4000 ms sleep against a 1500 ms limit given as text; a funcId outside
    // the table.
    const Case cases[] = {
        {"no result", WorkerSays({{"mode", "none"}})},
        {"time-out", [] {
             Json b = WorkerSays({{"mode", "sleep"}, {"sleepMs", 4000}});
             b["timeOut"] = "1500";
             return b;
         }()},
        {"function not in the table", Json{{"funcId", 99}, {"testWorker", {{"mode", "none"}}}}},
    };
    for (const Case& c : cases) {
        const HttpReply reply = host.Post("callREZAFunc", c.body);
        EXPECT_EQ(reply.json, timeoutAnswer) << c.name << ": " << reply.body;
    }
    // Failed runs keep their request folders.
    EXPECT_EQ(host.RequestFolders().size(), 3u);
}

// Global because the case table holds capture-less lambdas as function pointers; it keeps the INI
// handle open from spoil to repair.
UniqueFile iniHolder;

TEST_F(PluginEndToEnd, WithoutItsRequestFilesTheWorkerIsNotStarted) {
    // The last request named in the INI (kept: it failed) must not run again as this one.
    host.Post("getCompanyInfos", WorkerSays({{"result", {{"messageCode", "10009902"}, {"data", Json::object()}}}}));
    // The failed run keeps its request folder and INI entry, which the spoiled requests below must
    // not reuse.
    ASSERT_EQ(host.WorkerRuns().size(), 1u);
    // spoil breaks the service folder before the request; repair restores it afterwards.
    struct Case {
        const char* name;
        void (*spoil)(const std::string& service);
        void (*repair)(const std::string& service);
    };
    const Case cases[] = {
        {"no request folder (Temp is a file)",
         [](const std::string& service) {
             // A file with the folder's name, so no request folder can be made in it.
             RemoveTree(service + "Temp");
             WriteBytes(service + "Temp", "a file where the request folders go");
         },
         // Give the folder back before the host stops: its shutdown under Wine stalls without it.
         [](const std::string& service) {
             (void)DeleteFileUtf8(service + "Temp");
             EXPECT_TRUE(ForceDirectories(service + "Temp"));
         }},
        {"NeltoParam.ini cannot be written",
         [](const std::string& service) {
             // Read-only, and held open without write sharing: Wine run by root writes read-only files.
             SetFileAttributesW(Widen(service + "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_READONLY);
             // FILE_SHARE_READ only: any other open for writing fails while this handle is open.
             iniHolder.reset(CreateFileW(Widen(service + "NeltoParam.ini").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
             EXPECT_TRUE(iniHolder);
         },
         [](const std::string& service) {
             // The handle is closed before the read-only attribute is cleared.
             iniHolder.reset();
             SetFileAttributesW(Widen(service + "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
         }},
    };
    // repair runs right after the post, before any check, so the folder is whole again for the
    // next case.
    for (const Case& c : cases) {
        c.spoil(host.S());
        const HttpReply reply = host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
        c.repair(host.S());
        EXPECT_EQ(reply.json["code"], "10009998") << c.name << ": " << reply.body;
        // Still one run: neither spoiled request started a worker.
        EXPECT_EQ(host.WorkerRuns().size(), 1u) << c.name;
    }
}

// "isWRPA" chooses the variant worker: a Boolean, a non-zero number or any non-empty text (also
// "false") is true.
TEST_F(PluginEndToEnd, IsWrpaChoosesTheVariantWorker) {
    // The test worker copied under the variant name, so a variant run can start.
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "test_worker.exe").c_str(),
                          Widen(host.S() + "Httpd.WRPA.Nelto.exe").c_str(), FALSE));
    struct Case {
        Json isWRPA;  // null: absent
        bool variant;
    };
    // Absent, Booleans, text "false" and "", and the numbers 1 and 0.
    const Case cases[] = {
        {nullptr, false}, {true, true}, {false, false}, {"false", true}, {"", false}, {1, true}, {0, false},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        Json body = WorkerSays({{"result", kOk}});
        // Null cases leave the key out of the body.
        if (!c.isWRPA.is_null()) body["isWRPA"] = c.isWRPA;
        const HttpReply reply = host.Post("getCompanyInfos", body);
        EXPECT_EQ(reply.json["code"], "00000000") << c.isWRPA.dump() << ": " << reply.body;
        const auto lines = host.WorkerRuns();
        ASSERT_EQ(lines.size(), ++runs) << c.isWRPA.dump();
        const std::string cmd = Field(lines.back(), "cmd");
        // The command line must name exactly one of the two workers.
        EXPECT_EQ(cmd.find("\\Httpd.WRPA.Nelto.exe") != std::string::npos, c.variant) << c.isWRPA.dump() << ": " << cmd;
        EXPECT_EQ(cmd.find("\\Httpd.Nelto.exe") != std::string::npos, !c.variant) << c.isWRPA.dump() << ": " << cmd;
    }
}

// "timeOut" 0 waits for nothing; "60000" as text waits as the number does.
TEST_F(PluginEndToEnd, TimeOutZeroAndAsText) {
    struct Case {
        Json timeOut;
        const char* code;
    };
    // The worker sleeps 1500 ms: a 0 limit, number or text, times out; 60000, number or text,
    // waits long enough.
    const Case cases[] = {{0, "10009998"}, {"0", "10009998"}, {"60000", "00000000"}, {60000, "00000000"}};
    std::size_t runs = 0;
    for (const Case& c : cases) {
        // The worker still returns kOk after its sleep.
        Json body = WorkerSays({{"mode", "sleep"}, {"sleepMs", 1500}, {"result", kOk}});
        body["timeOut"] = c.timeOut;
        const HttpReply reply = host.Post("getCompanyInfos", body);
        EXPECT_EQ(reply.json["code"], c.code) << c.timeOut.dump() << ": " << reply.body;
        // A worker given up on still writes its result into the section later: the next case
        // starts after it, so that a late write cannot take the place of the next one's answer.
        ASSERT_EQ(host.WaitForWorkerRuns(++runs).size(), runs) << c.timeOut.dump();
    }
}

TEST_F(PluginEndToEnd, ResultThatIsNotJsonEndsInTheErrorAnswer) {
    // Mode "invalid" leaves a result that cannot be parsed, which ends in the fixed error answer.
    const HttpReply reply = host.Post("existCompany", WorkerSays({{"mode", "invalid"}}));
    EXPECT_EQ(reply.json, (Json{{"code", "99999999"},
                                {"message", "处理异常"},
                                {"data", {{"detail", "调用组件功能点异常,请稍后重试"}}}}))
        << reply.body;
}

// A plain TEST because it builds its own host with the shipped build.
TEST(PluginPause, TheShippedPlugInWaitsASecondAfterEveryRunBeforeReadingTheResult) {
    // Every other test here runs the tests' build with its short pause; this one keeps the real one.
    InstalledHost host("test_worker.exe", PluginBuild::Shipped);
    host.Start(false);
    for (int i = 0; i < 2; ++i) {
        // GetTickCount counts milliseconds; the unsigned DWORD subtraction stays right across a
        // wrap.
        const DWORD start = GetTickCount();
        const HttpReply reply = host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
        EXPECT_GE(elapsed, 1000u) << "the pause after the run";
    }
    // Two posts, two runs: each post started one worker.
    EXPECT_EQ(host.WorkerRuns().size(), 2u);
}

TEST_F(PluginEndToEnd, RequestFolderIsRemovedAfterSuccessOnly) {
    host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
    // After a success, no request folder is left.
    EXPECT_TRUE(host.RequestFolders().empty());
    host.Post("getCompanyInfos", WorkerSays({{"result", {{"messageCode", "10009902"}, {"data", Json::object()}}}}));
    // A failed run leaves its folder with both the request and the response file.
    ASSERT_EQ(host.RequestFolders().size(), 1u);
    const std::string folder = host.S() + "Temp\\" + host.RequestFolders()[0] + "\\";
    EXPECT_TRUE(FileExists(folder + "Request.json"));
    EXPECT_TRUE(FileExists(folder + "Response.json"));
}

TEST_F(PluginEndToEnd, DebugSwitchKeepsSuccessfulRequestFolders) {
    // A second Start, with the debug switch text, before the run.
    host.Start(true, "debugswitch=1\r\n");
    host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
    // A successful run now keeps its folder.
    EXPECT_EQ(host.RequestFolders().size(), 1u);
}

TEST_F(PluginEndToEnd, LateWorkerOfAnEarlierRequestCannotAnswerTheNextOne) {
    // The first run gives up after 1.5 s; its worker writes a result for section 9 later, while
    // the next request of section 9 is waiting.
    Json late = WorkerSays({{"mode", "late"},
                            {"sleepMs", 2500},
                            {"result", {{"messageCode", "00000000"}, {"data", {{"company", "another"}}}}}});
    // 1500 ms limit against a 2500 ms sleep: the first call times out.
    late["timeOut"] = 1500;
    EXPECT_EQ(host.Post("getCompanyInfos", late).json["code"], "10009998");
    // This worker sleeps 2500 ms and writes nothing, so the late result of the first worker
    // appears during its wait.
    Json next = WorkerSays({{"mode", "sleep"}, {"sleepMs", 2500}, {"then", "none"}});
    const HttpReply reply = host.Post("getCompanyInfos", next);
    EXPECT_EQ(reply.json["code"], "10009998") << reply.body;
    // No part of the late result may show up in the reply.
    EXPECT_EQ(reply.body.find("another"), std::string::npos);
}

TEST_F(PluginEndToEnd, ConcurrentRequestsAreAllAnsweredOneWorkerAtATime) {
    // Eight requests posted at once, each with its own data "i".
    constexpr int kRequests = 8;
    std::vector<HttpReply> replies(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        // i captured by value; each thread writes only its own slot of replies, so no lock is
        // needed.
        threads.emplace_back([&, i] {
            replies[i] = host.Post("getCompanyInfos",
                                   WorkerSays({{"mode", "sleep"},
                                               {"sleepMs", 100},
                                               {"result", {{"messageCode", "00000000"}, {"data", {{"i", i}}}}}}));
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kRequests; ++i) {
        // Each reply carries its own i, so no answer went to the wrong request.
        EXPECT_EQ(replies[i].json, (Json{{"code", "00000000"}, {"message", "处理成功"}, {"data", {{"i", i}}}}));
    }
    const auto runs = host.WorkerRuns();
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kRequests));
    std::vector<std::pair<unsigned long, unsigned long>> spans;
    // Start and end of each run; sorted by start, every start must be at or after the previous
    // end.
    for (const auto& line : runs) spans.emplace_back(std::stoul(Field(line, "start")), std::stoul(Field(line, "end")));
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].first, spans[i - 1].second) << "runs overlap";
}

TEST_F(PluginEndToEnd, UsagePostOfEveryActionCarriesItsOwnMark) {
    const char* actions[] = {"loginREZA", "getDeclareStateInfo", "getPersonInfos", "checkPersonInfos",
                             "savePersonInfos", "syncSalaryData", "startRezaSoft", "getKJSDSBGBInfos",
                             "callREZAFunc", "existCompany", "getCompanyInfos", "updatePersonInfos"};
    for (const char* action : actions) {
        // Every action fails with 10000001, so every post has status "fail".
        Json body = WorkerSays({{"result", {{"messageCode", "10000001"}, {"data", {{"text", "失败"}}}}}});
        // Copied into the post: nsrsbh as is, mobile as accountName, code and companyName into
        // otherParameters beside messageCode.
        body["nsrsbh"] = "91330100MA2B";
        body["mobile"] = "13800000000";
        body["code"] = "12";
        body["companyName"] = "测试公司";
        host.Post(action, body);
    }
    // Waits for one post per action before checking.
    const auto posts = host.WaitForUsagePosts(std::size(actions));
    ASSERT_EQ(posts.size(), std::size(actions));
    std::map<std::string, Json> byMark;
    // Keyed by mark, so the check below does not depend on the order of the posts.
    for (const Json& post : posts) byMark[post.value("mark", "")] = post;
    for (const char* action : actions) {
        const std::string mark = std::string("nelto/rezaManager/") + action;
        ASSERT_TRUE(byMark.count(mark)) << mark;
        const Json& post = byMark[mark];
        EXPECT_EQ(post["status"], "fail");
        // reason is the failure data as compact JSON text with non-ASCII characters escaped.
        EXPECT_EQ(post["reason"], R"({"text":"\u5931\u8d25"})");
        EXPECT_EQ(post["nsrsbh"], "91330100MA2B");
        EXPECT_EQ(post["accountName"], "13800000000");
        EXPECT_EQ(post["otherParameters"],
                  (Json{{"code", "12"}, {"messageCode", "10000001"}, {"companyName", "测试公司"}}));
    }
    // One success afterwards: the last post says "succeed" with an empty reason.
    host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
    const auto more = host.WaitForUsagePosts(std::size(actions) + 1);
    ASSERT_EQ(more.size(), std::size(actions) + 1);
    EXPECT_EQ(more.back()["status"], "succeed");
    EXPECT_EQ(more.back()["reason"], "");
}

// The plug-in's test build with a wait bound of 3 s (NELTO_TEST_WAIT_BOUND_MS of the host).
class PluginWaitBound : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before Start, so the started host sees the 3 s bound.
        SetEnvironmentVariableW(L"NELTO_TEST_WAIT_BOUND_MS", L"3000");
        host.Start(false);
    }
    // Cleared so later tests run without the bound.
    void TearDown() override { SetEnvironmentVariableW(L"NELTO_TEST_WAIT_BOUND_MS", nullptr); }
    InstalledHost host{"test_worker.exe", PluginBuild::Test};
};

// "timeOut" -1 (once: no limit) for a worker that does not end: the plug-in gives up at its bound,
// and a request queued behind it is answered while that worker still runs. (Before, the first
// held every later request for as long as its worker ran: for good, with a worker blocked in a
// client library.)
TEST_F(PluginWaitBound, NoRequestHoldsTheNextBeyondTheBound) {
    // Written by the thread and read only after join.
    HttpReply stuck;
    std::thread first([&] {
        Json body = WorkerSays({{"mode", "sleep"}, {"sleepMs", 15000}, {"result", kOk}});
        // -1 lifts the time-out for this call; only the plug-in's bound ends the wait.
        body["timeOut"] = -1;
        stuck = host.Post("getCompanyInfos", body);
    });
    // The second once the first's request is written and its worker started.
    for (int i = 0; i < 300 && host.RequestFolders().empty(); ++i) Sleep(50);
    // Posted once the first request's folder exists; the loop before polls up to 300 × 50 ms = 15
    // s.
    const HttpReply next = host.Post("getCompanyInfos", WorkerSays({{"result", kOk}}));
    // Taken at once: 1 means only this request's own run had ended while the first worker still
    // slept.
    const std::size_t runsWhenAnswered = host.WorkerRuns().size();
    first.join();
    EXPECT_EQ(next.json["code"], "00000000") << next.body;
    EXPECT_EQ(stuck.json["code"], "10009998") << stuck.body;
    EXPECT_EQ(runsWhenAnswered, 1u) << "the next request waited for the first one's worker to end";
    // The first worker ends by itself; nothing stays running after the test.
    EXPECT_EQ(host.WaitForWorkerRuns(2).size(), 2u);
}

class PluginWithoutWorker : public ::testing::Test {
protected:
    void SetUp() override { host.Start(false); }
    // An empty worker name: no worker is installed, which the tests below rely on.
    InstalledHost host{""};
};

TEST_F(PluginWithoutWorker, MissingWorkerAnswersMissingComponent) {
    const HttpReply reply = host.Post("getCompanyInfos", Json::object());
    // Fixed answer with its own code, different from the time-out answer.
    EXPECT_EQ(reply.json, (Json{{"code", "99999998"},
                                {"message", "处理失败"},
                                {"data", {{"text", "Httpd基础组件没有找到，请联系软件服务商协助解决。"}}}}))
        << reply.body;
}

// No usage server configured (the host runs without the collector): the host's log says so once,
// however many actions run.
TEST_F(PluginWithoutWorker, WithoutAUsageServerTheLogSaysSoOnce) {
    // Three actions, one log line about the missing usage server.
    for (int i = 0; i < 3; ++i) host.Post("getCompanyInfos", Json::object());
    // The host is stopped before its log is read.
    host.StopHost();
    WIN32_FIND_DATAW data;
    // Only the first file matching Httpd_*.log is read.
    HANDLE find = FindFirstFileW(Widen(host.S() + "log\\Httpd_*.log").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const std::string log = ReadBytes(host.S() + "log\\" + Narrow(data.cFileName));
    const std::string line = "UsagePost:no usage server configured, no usage records are sent";
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // A second search from after the first match finds nothing: the line appears once.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    std::size_t actions = 0;
    // One leave entry per action: the three posts all ran.
    for (auto at = log.find("LogLeave[TQvProfilerAction.getCompanyInfos]"); at != std::string::npos;
         at = log.find("LogLeave[TQvProfilerAction.getCompanyInfos]", at + 1)) {
        ++actions;
    }
    EXPECT_EQ(actions, 3u) << log;
}

TEST_F(PluginWithoutWorker, WorkerThatCannotStartGivesTheTimeoutResult) {
    // A worker file that is no program cannot start; the answer is the time-out code.
    WriteBytes(host.S() + "Httpd.Nelto.exe", "this is not a program");
    const HttpReply reply = host.Post("getCompanyInfos", Json::object());
    EXPECT_EQ(reply.json["code"], "10009998") << reply.body;
}

// A client folder as the plug-in's client path needs it: the stand-in as DeZazevozor.exe and,
// with the mark, the client's component list.
void LayOutClient(const std::string& folder, bool withMark = true) {
    // The folder that holds the mark file, made even when no mark is written.
    ASSERT_TRUE(ForceDirectories(folder + "AppComs\\Main"));
    ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "test_worker.exe").c_str(), Widen(folder + "DeZazevozor.exe").c_str(),
                          FALSE));
    // Without the mark the folder holds only the program.
    if (withMark) WriteBytes(folder + "AppComs\\Main\\RODUDAppComs.app", "component list");
}

TEST_F(PluginWithoutWorker, ClientPathStartsTheClientWithTheEncipheredParameter) {
    ScratchFolder client;
    LayOutClient(client.path());
    struct Case { const char* action; Json body; };
    // funcId 20 as number or text; only callREZAFunc runs in section 20, getCompanyInfos stays in
    // 9.
    const Case cases[] = {
        {"callREZAFunc", Json{{"funcId", 20}, {"timeOut", 5000}, {"rezaPath", {{"path", client.path()}}}}},
        {"getCompanyInfos", Json{{"funcId", "20"}, {"timeOut", 5000}, {"rezaPath", {{"path", client.path()}}}}},
    };
    // The parameter in plain text: plug-in DLL path, handler names and service path.
    const std::string plain = "plugindll=" + host.S() + "Httpd.WRPA.dll;businessHandler=NeltoHttpPost;"
                              "exceptHandler=UpgradeProcess;servicepath=" + host.S() + ";";
    // Converted to ANSI and enciphered to hex; the client's command line must contain "data="
    // followed by it.
    const std::string expected = "data=" + EncryptStringToHex(ToAnsi(plain), "Tc8vRo2KmYw5sPz=", true, 0);
    for (const Case& c : cases) {
        const HttpReply reply = host.Post(c.action, c.body);
        // The client writes no result, so both calls time out.
        EXPECT_EQ(reply.json["code"], "10009998") << reply.body;
    }
    std::vector<std::string> launches;
    // Splits launches.log on CRLF; a last line without CRLF is still taken, and a trailing CRLF
    // adds no empty line.
    for (const std::string& line : [&] {
             std::vector<std::string> v;
             std::string text = ReadBytes(client / "launches.log");
             std::size_t pos = 0;
             while (pos < text.size()) {
                 auto end = text.find("\r\n", pos);
                 v.push_back(text.substr(pos, end - pos));
                 pos = end == std::string::npos ? text.size() : end + 2;
             }
             return v;
         }()) {
        launches.push_back(line);
    }
    // One launch per call.
    ASSERT_EQ(launches.size(), 2u);
    for (const std::string& line : launches) {
        EXPECT_NE(Field(line, "cmd").find(expected), std::string::npos) << line;
        // Run in the service folder; a trailing backslash is added so it compares with S().
        EXPECT_EQ(IncludeTrailingBackslash(Field(line, "cwd")), host.S()) << line;
        EXPECT_EQ(Field(line, "show"), "5") << line;
    }
    // The section of each run is the action's own number: 20 for callREZAFunc, 9 otherwise.
    const std::string ini = ReadBytes(host.S() + "NeltoParam.ini");
    EXPECT_NE(ini.find("[20]"), std::string::npos);
    EXPECT_NE(ini.find("[9]"), std::string::npos);
}

// What the stand-in client does after its start (testbed/worker: testClient.json).
void ControlClient(const std::string& client, Json control) {
    // Section 20, the section of callREZAFunc with funcId 20 that Call uses.
    control["section"] = "20";
    WriteBytes(client + "testClient.json", control.dump());
}

// A success result naming where it came from, so the reply shows which result was read.
Json ClientResult(const char* from) { return Json{{"messageCode", "00000000"}, {"data", {{"from", from}}}}; }

// The Response.json files left in request folders.
std::vector<std::string> ResultsInRequestFolders(const InstalledHost& host) {
    // Only folders that still hold a Response.json count.
    std::vector<std::string> results;
    for (const std::string& folder : host.RequestFolders()) {
        const std::string file = host.S() + "Temp\\" + folder + "\\Response.json";
        if (FileExists(file)) results.push_back(ReadBytes(file));
    }
    return results;
}

class ClientPathResults : public PluginWithoutWorker {
protected:
    // Each test gets a client folder laid out as the client path needs.
    void SetUp() override {
        PluginWithoutWorker::SetUp();
        LayOutClient(client.path());
    }
    // The client always runs in section 20.
    HttpReply Call(int timeOut) {
        return host.Post("callREZAFunc",
                         Json{{"funcId", 20}, {"timeOut", timeOut}, {"rezaPath", {{"path", client.path()}}}});
    }
    ScratchFolder client;
    // A folder outside the service folder where the client can write results.
    ScratchFolder elsewhere;
};

TEST_F(ClientPathResults, OwnFolderAndFreshResultsElsewhereCountOtherRequestFoldersNever) {
    const Json success = {{"code", "00000000"}, {"message", "处理成功"}, {"data", {{"from", "x"}}}};
    // An old result where the client keeps its results: named again, but not written by this call.
    ASSERT_TRUE(ForceDirectories(elsewhere / "old"));
    // An old result, written before the timestamp is set back below.
    WriteBytes(elsewhere / "old\\Response.json", ToCompactJson(ClientResult("old")) + "\r\n");
    {
        // Opened only to change its timestamps, without sharing.
        UniqueFile file(CreateFileW(Widen(elsewhere / "old\\Response.json").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME hourAgo;
        GetSystemTimeAsFileTime(&hourAgo);
        ULARGE_INTEGER t{{hourAgo.dwLowDateTime, hourAgo.dwHighDateTime}};
        // FILETIME counts 100 ns units: one hour is 3600 × 10 000 000 = 36 000 000 000.
        t.QuadPart -= 36000000000ull;
        hourAgo = {t.LowPart, t.HighPart};
        // Only the last-write time is set back; the other two times stay.
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &hourAgo));
    }
    struct Case { const char* name; Json control; const char* from; const char* left; };
    // Own folder: read, then removed after success. Fresh elsewhere: read and kept. Old elsewhere:
    // too old, so a time-out. Another request folder: never read.
    const Case cases[] = {
        {"own request folder", {{"mode", "own"}, {"result", ClientResult("own")}}, "own", nullptr},
        {"fresh result elsewhere", {{"mode", "elsewhere"}, {"folder", elsewhere / "new\\"}, {"result", ClientResult("new")}},
         "new", "new"},
        {"old result elsewhere", {{"mode", "name"}, {"folder", elsewhere / "old\\"}}, nullptr, "old"},
        {"another request folder", {{"mode", "other"}, {"result", ClientResult("other")}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ControlClient(client.path(), c.control);
        // A 10 s limit, so every case that fails does so by what it reads, not by time.
        const HttpReply reply = Call(10000);
        if (c.from) {
            Json want = success;
            want["data"]["from"] = c.from;
            EXPECT_EQ(reply.json, want) << c.name << ": " << reply.body;
        } else {
            EXPECT_EQ(reply.json["code"], "10009998") << c.name << ": " << reply.body;
        }
        if (c.left) {
            EXPECT_TRUE(FileExists(elsewhere / (std::string(c.left) + "\\Response.json"))) << c.name << ": never deleted";
        }
    }
    // The own folder went after its success; the other request folder's result was left alone.
    const auto left = ResultsInRequestFolders(host);
    // After all cases only the "other" case's result is left in a request folder.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("other"), std::string::npos) << left[0];
}

// A client that outlives its call writes its result while the next call waits.
TEST_F(ClientPathResults, LateResultCountsOnlyOutsideTheRequestFolders) {
    struct Case { const char* mode; bool counts; };
    // A late result in the own or another request folder does not count; one elsewhere does.
    const Case cases[] = {{"own", false}, {"other", false}, {"elsewhere", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Counted before, so only this case's growth is checked.
        const std::size_t leftBefore = ResultsInRequestFolders(host).size();
        // Used only by the "elsewhere" mode.
        const std::string folder = elsewhere / (std::string(c.mode) + "\\");
        ControlClient(client.path(), {{"mode", c.mode}, {"sleepMs", 3000}, {"folder", folder}, {"result", ClientResult(c.mode)}});
        // 1 s limit against a 3 s sleep: the call times out.
        EXPECT_EQ(Call(1000).json["code"], "10009998");
        // The next call's client ends after 2.5 s without a result; the late one writes at about 3 s.
        ControlClient(client.path(), {{"mode", "none"}, {"sleepMs", 2500}});
        // Waits up to 10 s, long enough for the late write at about 3 s.
        const HttpReply reply = Call(10000);
        if (c.counts) {
            EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
            EXPECT_EQ(reply.json["data"]["from"], c.mode) << reply.body;
            EXPECT_TRUE(FileExists(folder + "Response.json"));
        } else {
            EXPECT_EQ(reply.json["code"], "10009998") << reply.body;
            // The late result lands in a request folder and stays there, one more than before.
            EXPECT_EQ(ResultsInRequestFolders(host).size(), leftBefore + 1) << "the late result stays where it is";
        }
    }
}

TEST_F(PluginWithoutWorker, ClientFolderThatIsNoLocalClientInstallationStartsNothing) {
    using namespace std::string_literals;
    ScratchFolder folders;
    const std::string client = folders / "client\\";
    LayOutClient(client);
    // A batch file that leaves started.txt if it is ever run.
    WriteBytes(client + "x.bat", "@echo started > started.txt\r\n");
    // What a browser can leave in a download folder: the program, not the client around it.
    const std::string downloads = folders / "Downloads\\";
    // The program without the mark file.
    LayOutClient(downloads, false);
    ScratchFolder share;
    // A client layout on a share, reached through a network drive mapped for the test.
    LayOutClient(share / "KvPortal\\");
    ScopedNetworkDrive network(share.path());
    // A mapping that failed would make the drive case below test nothing.
    ASSERT_FALSE(network.root().empty());
    // UNC, extended-length prefix, relative, empty, an embedded NUL, a trailing CRLF, a folder
    // without the mark, and a network drive.
    const std::string paths[] = {
        "\\\\server\\share\\KvPortal\\", "\\\\?\\C:\\KvPortal\\", "KvPortal\\", "",
        // Checked as <client>x.bat NUL DeZazevozor.exe, used by the system as <client>x.bat.
        client + "x.bat\0"s,
        client + "\r\n",
        downloads,
        network.root() + "KvPortal\\",
    };
    for (const std::string& path : paths) {
        const HttpReply reply =
            host.Post("callREZAFunc", Json{{"funcId", 20}, {"timeOut", 3000}, {"rezaPath", {{"path", path}}}});
        // Every path is refused with the same code as the missing worker.
        EXPECT_EQ(reply.json["code"], "99999998") << path << ": " << reply.body;
    }
    // Nothing was launched and the batch file never ran, in any folder.
    for (const std::string& folder : {client, downloads, share / "KvPortal\\"}) {
        EXPECT_FALSE(FileExists(folder + "launches.log")) << folder;
        EXPECT_FALSE(FileExists(folder + "started.txt")) << folder;
    }
    // Not in the service folder either, where a started process would run.
    EXPECT_FALSE(FileExists(host.S() + "started.txt"));
    // The check itself still lets the client start.
    const HttpReply reply =
        host.Post("callREZAFunc", Json{{"funcId", 20}, {"timeOut", 3000}, {"rezaPath", {{"path", client}}}});
    // The client starts but writes no result, so the call still times out.
    EXPECT_EQ(reply.json["code"], "10009998") << reply.body;
    // The launch shows the plain client folder was accepted.
    EXPECT_TRUE(FileExists(client + "launches.log"));
}

}  // namespace
}  // namespace nelto::test
