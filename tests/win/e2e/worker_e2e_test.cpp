// getCompanyInfos through the whole chain: HTTP → stand-in host → plug-in → Httpd.Nelto.exe →
// the stand-in client's interface library → back.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

void InstallClient(const std::string& folder, const Json& overrides) { InstallStandInClient(folder, overrides.dump()); }

class WorkerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { host.Start(false); }
    HttpReply GetCompanyInfos(const std::string& path) {
        return host.Post("getCompanyInfos", Json{{"rezaPath", {{"path", path}, {"nsrsbh", "91330106MA2CF7KX3T"}}}});
    }
    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
};

TEST_F(WorkerEndToEnd, AnswersTheClientsCompanies) {
    const std::string client = clients / "Kv Portal\\";
    InstallClient(client, Json::object());
    const HttpReply reply = GetCompanyInfos(client);
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["message"], "处理成功");
    const Json& list = reply.json["data"]["companyList"];
    ASSERT_EQ(list.size(), 3u) << reply.body;
    EXPECT_EQ(list[0]["nsrsbh"], "91330106MA2CF7KX3T");
    EXPECT_EQ(list[0]["kjywrmc"], "杭州云帆科技有限公司");
    // A success removes the request folder.
    EXPECT_TRUE(host.RequestFolders().empty());
}

TEST_F(WorkerEndToEnd, InstallationFaultsGiveTheirCodes) {
    struct Case { const char* name; Json scenario; const char* code; };
    const Case cases[] = {
        {"client program missing", Json{{"omit", {"DeZazevozor.exe"}}}, "10009908"},
        {"library missing", Json{{"omit", {"AppModules\\RODUD\\REZAInterface.dll"}}}, "10009902"},
        {"library corrupt", Json{{"corruptLibrary", true}}, "10009903"},
        {"dependency missing", Json{{"missingDependency", true}}, "10009903"},
        {"export missing", Json{{"missingExports", {"getCompanyInfos"}}}, "10009904"},
        {"export raises", Json{{"scenario", {{"getCompanyInfos", {{"raise", true}}}}}}, "10009905"},
        {"export crashes", Json{{"scenario", {{"initREZARunEnvironment", {{"crash", true}}}}}}, "10009905"},
        {"output not JSON", Json{{"scenario", {{"getCompanyInfos", {{"notJson", true}}}}}}, "10009905"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string client = clients / ("c" + std::to_string(n++) + "\\");
        InstallClient(client, c.scenario);
        const HttpReply reply = GetCompanyInfos(client);
        EXPECT_EQ(reply.json["code"], c.code) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.json["message"], "") << c.name;
        EXPECT_TRUE(reply.json["data"]["text"].is_string()) << c.name;
    }
}

// The worker's guard sees only what the library does not handle itself.
TEST_F(WorkerEndToEnd, ExceptionTheLibraryHandlesItselfIsNoFailure) {
    const std::string client = clients / "handles\\";
    InstallClient(client, Json{{"scenario", {{"getCompanyInfos", {{"raiseHandled", true}}}}}});
    const HttpReply reply = GetCompanyInfos(client);
    ASSERT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"]["companyList"].size(), 3u) << reply.body;
}

TEST_F(WorkerEndToEnd, LibraryFailurePassesItsOwnCodeAndMessage) {
    const std::string client = clients / "fail\\";
    InstallClient(client, Json{{"scenario", {{"getCompanyInfos", {{"fail", {{"messageCode", "10000301"}, {"message", "企业列表读取失败"}}}}}}}});
    HttpReply reply = GetCompanyInfos(client);
    EXPECT_EQ(reply.json, (Json{{"code", "10000301"}, {"message", ""}, {"data", {{"text", "企业列表读取失败"}}}}))
        << reply.body;
    // Outside device mode a company the client does not know is reported as 10000202.
    InstallClient(client, Json{{"scenario", {{"getCompanyInfos", {{"fail", {{"messageCode", "10000201"}, {"message", "未注册"}}}}}}}});
    reply = GetCompanyInfos(client);
    EXPECT_EQ(reply.json["code"], "10000202") << reply.body;
}

TEST_F(WorkerEndToEnd, ClientFolderMustBeOnALocalDrive) {
    using namespace std::string_literals;
    const std::string missing = clients / "nobody here\\";
    EXPECT_EQ(GetCompanyInfos(missing).json["code"], "10009901");
    // Installed clients the worker must not load from: behind a NUL, and on a network drive.
    const std::string client = clients / "local\\";
    InstallClient(client, Json::object());
    ScratchFolder share;
    InstallClient(share / "KvPortal\\", Json::object());
    ScopedNetworkDrive network(share.path());
    ASSERT_FALSE(network.root().empty());
    const std::string paths[] = {
        "\\\\server\\share\\KvPortal\\", "KvPortal\\", "\\\\?\\C:\\KvPortal\\", "\\\\.\\C:\\",
        client + "\0ignored\\"s, client + "\r\n", network.root() + "KvPortal\\",
    };
    for (const std::string& path : paths) {
        const HttpReply reply = GetCompanyInfos(path);
        EXPECT_EQ(reply.json["code"], "10009901") << path << ": " << reply.body;
    }
    EXPECT_EQ(GetCompanyInfos(client).json["code"], "00000000");
}

// A deeply nested body would overflow the host thread's stack wherever it is written or copied
// recursively. The plug-in refuses it as text that does not parse, and the host stays up: 100 000
// levels of each, as in the native tests.
TEST_F(WorkerEndToEnd, DeeplyNestedBodyIsRefusedAndTheHostStaysUp) {
    const std::string client = clients / "deep\\";
    InstallClient(client, Json::object());
    struct Case { const char* name; std::string body; };
    const std::size_t arrays = 100000;
    const std::size_t objects = 100000;
    const Case cases[] = {
        {"arrays", "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}"},
        {"objects", [objects] {
             std::string text;
             for (std::size_t i = 0; i < objects; ++i) text += "{\"a\":";
             return text + "1" + std::string(objects, '}');
         }()},
    };
    for (const Case& c : cases) {
        const HttpReply reply = HttpPost(host.port(), "/nelto/rezaManager/getCompanyInfos", c.body);
        ASSERT_EQ(reply.status, 200u) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.json["code"], "99999999") << c.name << ": " << reply.body;
        EXPECT_EQ(reply.json["message"], "处理异常") << c.name;
        EXPECT_TRUE(host.RequestFolders().empty()) << c.name << ": no worker runs for it";
        // The host answers the next request as usual.
        const HttpReply next = GetCompanyInfos(client);
        EXPECT_EQ(next.json["code"], "00000000") << c.name << ": " << next.body;
    }
}

// Large hostile shapes through the host: a flat object of 1 000 000 members (within the parse
// bounds: the action runs with it) and a text past the byte bound (refused as text that does not
// parse, before any worker runs). Each gets its answer, and the host answers the next request
// at once.
TEST_F(WorkerEndToEnd, MillionMemberObjectAndTextPastTheByteBoundAreAnswered) {
    const std::string client = clients / "flat\\";
    InstallClient(client, Json::object());
    const std::string path = Json{{"path", client}}.dump();
    std::string flat = "{\"rezaPath\":" + path;
    for (int i = 0; i < 1000000; ++i) flat += ",\"k" + std::to_string(i) + "\":" + std::to_string(i % 10);
    flat += "}";
    std::string pastBound = "{\"rezaPath\":" + path;
    for (std::size_t i = 0; pastBound.size() <= kJsonLimits.textBytes; ++i) {
        pastBound += ",\"p" + std::to_string(i) + "\":\"" + std::string(1 << 20, 'x') + "\"";
    }
    pastBound += "}";
    const struct {
        const char* name;
        const std::string& body;
        const char* code;
        bool workerRan;
    } cases[] = {
        {"1 000 000 members", flat, "00000000", true},
        {"past the byte bound", pastBound, "99999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t calls = LibraryCallNames(client).size();
        const HttpReply reply = HttpPost(host.port(), "/nelto/rezaManager/getCompanyInfos", c.body, "POST", 60000);
        ASSERT_EQ(reply.status, 200u) << reply.body.substr(0, 300);
        EXPECT_EQ(reply.json["code"], c.code) << reply.body.substr(0, 300);
        EXPECT_EQ(LibraryCallNames(client).size() > calls, c.workerRan);
        const HttpReply next = GetCompanyInfos(client);
        EXPECT_EQ(next.json["code"], "00000000") << next.body.substr(0, 300);
    }
}

}  // namespace
}  // namespace nelto::test
