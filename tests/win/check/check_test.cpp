// NeltoCheck.exe on machines laid out as users have them, whole and broken one link at a time:
// each broken installation gets its verdict and its advice, the whole machine the all-正常 report,
// --clean-temp removes only what is older than a day, and the support file holds no identity
// number of the demo data.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "check/bundle.h"
#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/e2e/installed_host.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The value name under the Run key that the assistant's autostart entry is expected to use;
// ScopedRunValue reads, sets and restores only this one value.
constexpr char kRunValue[] = "Qanu_vomd";

// HKCU Run "Qanu_vomd" set for the lifetime of the object, the old value put back afterwards.
class ScopedRunValue {
public:
    // The old value is read before Set overwrites it, so saved_ holds what the user had; had_
    // tells the destructor whether there was anything to put back.
    explicit ScopedRunValue(const std::string& value) {
        had_ = RegistryReadString(HKEY_CURRENT_USER, kRunKey, kRunValue, saved_);
        Set(value);
    }
    // Restores the saved string if the value existed before, otherwise deletes the value, so the
    // user's Run key ends as it began.
    ~ScopedRunValue() {
        if (had_) Set(saved_);
        else RegDeleteKeyValueW(HKEY_CURRENT_USER, Widen(kRunKey).c_str(), Widen(kRunValue).c_str());
    }

private:
    // The byte count includes the terminating zero, as REG_SZ data should: a 5-character value is
    // written as (5 + 1) * 2 = 12 bytes.
    static void Set(const std::string& value) {
        const std::wstring data = Widen(value);
        RegSetKeyValueW(HKEY_CURRENT_USER, Widen(kRunKey).c_str(), Widen(kRunValue).c_str(), REG_SZ, data.c_str(),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    // The user's previous Run value; meaningful only when had_ is true.
    std::string saved_;
    bool had_ = false;
};

// A server on a loopback port that answers every connection with a page that is not the host's.
class ForeignServer {
public:
    // Binding with a zero-initialised port lets the system choose a free loopback port;
    // getsockname then reads back the number actually assigned.
    ForeignServer() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 8);
        // Serves one connection at a time until accept fails, which happens once the destructor
        // closes the listener.
        thread_ = std::thread([this] {
            for (;;) {
                SOCKET client = accept(listener_, nullptr, nullptr);
                if (client == INVALID_SOCKET) return;
                char buffer[4096];
                // The request is read once and ignored; every client gets the same page whatever
                // it asked.
                recv(client, buffer, sizeof buffer, 0);
                // Content-Length 21 matches the body: "<html>router</html>" is 19 bytes plus the
                // trailing CRLF.
                const char page[] =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
                    "<html>router</html>\r\n";
                // sizeof page counts the array's terminating zero, so one byte less is sent.
                send(client, page, sizeof page - 1, 0);
                closesocket(client);
            }
        });
    }
    // Closing the listener first makes the blocked accept return INVALID_SOCKET so the thread
    // leaves its loop; joining before closing would wait forever.
    ~ForeignServer() {
        closesocket(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
};

// A whole machine: the host with the plug-in and the worker (and the check beside them), the
// stand-in client registered in the registry and the company file, the assistant with its Run
// value and a configuration server.
class Machine {
public:
    // Members are built in declaration order before this body runs, so host, client, assistant,
    // runValue and server already exist here. An empty clientOverrides skips installing the
    // client; the default registers it both in the registry and in the company file.
    explicit Machine(const std::string& clientOverrides = R"({"registry": true, "commonIni": true})") {
        const std::string bin = ProgramFolder();
        EXPECT_TRUE(CopyFileW(Widen(bin + "NeltoCheck.exe").c_str(), Widen(host.S() + "NeltoCheck.exe").c_str(), FALSE));
        if (!clientOverrides.empty()) InstallStandInClient(client, clientOverrides);
        EXPECT_TRUE(CopyFileW(Widen(bin + "qanuVomd.exe").c_str(), Widen(assistant.path() + "qanuVomd.exe").c_str(), FALSE));
        EXPECT_TRUE(server.Load()) << "the configuration server is not running";
        SetConfigOrigin(server.HttpBase());
    }
    // Rewrites the whole assistant ini with one [server] ConfigOrigin entry; broken cases call it
    // again to point the assistant at a closed or self-signed server.
    void SetConfigOrigin(const std::string& origin) {
        WriteBytes(assistant.path() + "qanuVomd.ini", "[server]\r\nConfigOrigin=" + origin + "\r\n");
    }
    // Runs the check with the arguments; the report as JSON.
    Json Check(const std::string& arguments = {}) {
        // A running host gives its own port. Otherwise the check probes stoppedPort, which is
        // chosen by FreePort on first use and stored, so later checks on the same machine probe
        // the same port. A test can preset it, as the foreign-server test does.
        const int port = host.port() ? host.port() : (stoppedPort ? stoppedPort : (stoppedPort = FreePort()));
        const ProcessResult run = RunProcess("\"" + host.S() + "NeltoCheck.exe\" --json --port " + std::to_string(port) +
                                             (arguments.empty() ? "" : " " + arguments),
                                             host.S());
        // Kept for the tests that compare the check's exit code with its verdict.
        lastExit = run.exitCode;
        // Parsing with exceptions off turns unparsable output into a non-object value. The empty
        // object returned then makes later link lookups fail as assertions instead of throwing.
        const Json report = Json::parse(run.output, nullptr, false);
        EXPECT_TRUE(report.is_object()) << run.output;
        return report.is_object() ? report : Json::object();
    }

    // Declared first, so it is constructed before and destroyed after every other member.
    ScopedLocatingState locating;
    InstalledHost host{"Httpd.Nelto.exe", PluginBuild::Shipped};
    ScratchFolder clients;
    // Depends on clients being declared above it; the path ends in a backslash so file names can
    // be appended directly.
    const std::string client = clients.path() + "KvPortal\\";
    ScratchFolder assistant;
    // Points the Run entry at the assistant copied into its scratch folder, with the hide
    // argument; the previous value returns when the Machine is destroyed.
    ScopedRunValue runValue{"\"" + assistant.path() + "qanuVomd.exe\" hide"};
    ConfigServer server;
    // Zero means no port has been chosen yet for a host that is not running.
    int stoppedPort = 0;
    // Exit code of the most recent Check.
    unsigned long lastExit = 0;
};

// Returns the first element of report["links"] whose "link" field equals name. A missing array or
// name adds a non-fatal failure and returns a static empty object, so the reference stays valid
// and the test continues. A found reference points into report, which must outlive it.
const Json& Link(const Json& report, const std::string& name) {
    static const Json none = Json::object();
    const auto links = report.find("links");
    if (links == report.end() || !links->is_array()) {
        ADD_FAILURE() << "no links";
        return none;
    }
    for (const Json& link : *links) {
        if (link.value("link", "") == name) return link;
    }
    ADD_FAILURE() << "no link " << name;
    return none;
}

// Searches both the found and the advice lines for a substring; a missing key counts as an empty
// list, so a link without either answers false.
bool Says(const Json& link, const std::string& text) {
    for (const char* key : {"found", "advice"}) {
        for (const Json& line : link.value(key, Json::array())) {
            if (line.get<std::string>().find(text) != std::string::npos) return true;
        }
    }
    return false;
}

// Creates folder\Request.json and sets its times, and the folder's, back by daysOld days so the
// check sees an old leftover request.
void MakeRequestFolder(const std::string& folder, int daysOld) {
    ASSERT_TRUE(ForceDirectories(folder));
    WriteBytes(folder + "Request.json", "{}\r\n");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value{{now.dwLowDateTime, now.dwHighDateTime}};
    // One day is 24 * 3600 * 10^7 ticks of 100 ns, 864,000,000,000; three days subtract
    // 2,592,000,000,000.
    value.QuadPart -= static_cast<unsigned long long>(daysOld) * 24 * 3600 * 10000000ULL;
    const FILETIME old{value.LowPart, value.HighPart};
    // The folder is back-dated after the file is written, because creating the file updates the
    // folder's last-write time. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
    // directory.
    for (const std::string& path : {folder + "Request.json", folder}) {
        UniqueFile file(CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(file) << path;
        // Creation, access and write times all get the same old value, whichever of them the check
        // compares.
        ASSERT_TRUE(SetFileTime(file.get(), &old, &old, &old));
    }
}

// Where the installed client keeps its database, relative to the client folder.
std::string DatabaseOf(const std::string& client) { return client + "AppModules\\RODUD\\AppComs\\DB\\RODUD.db"; }

TEST(SupportCheck, TheWholeMachineIsAllRight) {
    Machine machine;
    machine.host.Start(false);
    const Json report = machine.Check();
    EXPECT_EQ(report.value("verdict", ""), "正常") << report.dump(2);
    EXPECT_EQ(report.value("summary", ""), "总体结论：正常，从本地服务到个税申报软件的整条链路都可以使用。");
    for (const Json& link : report.value("links", Json::array())) {
        EXPECT_EQ(link.value("verdict", ""), "正常") << link.dump(2);
    }
    // Exactly nine links are expected; adding or removing a link in the check changes this count.
    EXPECT_EQ(report["links"].size(), 9u);
    EXPECT_TRUE(Says(Link(report, "企业"), "杭州云帆科技有限公司（91330106MA2CF7KX3T）"));
    EXPECT_TRUE(Says(Link(report, "个税申报软件"), "版本 V3.0.027（第 3 代）"));
    EXPECT_TRUE(Says(Link(report, "工作程序"), "并结束，用时"));
    // An all-正常 report exits with 0; the broken cases expect 1 or 2.
    EXPECT_EQ(machine.lastExit, 0u);
    // Nothing was written beside the check or into the exchange, and no password was printed.
    EXPECT_FALSE(DirectoryExists(machine.host.S() + "log"));
    EXPECT_FALSE(DirectoryExists(machine.host.S() + "Temp"));
    EXPECT_FALSE(FileExists(machine.host.S() + "NeltoParam.ini"));
    EXPECT_FALSE(FileExists(machine.client + "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.xml"));
    EXPECT_EQ(report.dump().find("PASSWORD"), std::string::npos);
}

// One way to break the machine, and the link, verdict and text expected to report it.
struct BrokenCase {
    const char* name;
    std::function<void(Machine&)> breakIt;  // runs before the host starts
    // False leaves the host stopped, so the check probes the stored free port instead.
    bool startHost;
    const char* link;
    const char* verdict;
    const char* advice;  // a text of its found or advice lines
};

// Each case gets a fresh Machine, so one case's damage cannot leak into the next.
TEST(SupportCheck, EachBrokenInstallationGetsItsVerdictAndAdvice) {
    const std::string plugin = "bundles\\com.tarvesk.httpd.nelto.dll";
    // Most cases damage one file, folder or setting before the host starts. "host not running"
    // changes nothing and only leaves the host stopped.
    const BrokenCase cases[] = {
        {"no plug-in", [&](Machine& m) { ASSERT_TRUE(DeleteFileUtf8(m.host.S() + plugin)); }, false, "本地服务与插件",
         "错误", "请重新安装 Nelto 安装包"},
        {"plug-in in the wrong folder",
         [&](Machine& m) {
             ASSERT_TRUE(MoveFileW(Widen(m.host.S() + plugin).c_str(), Widen(m.host.S() + "com.tarvesk.httpd.nelto.dll").c_str()));
         },
         false, "本地服务与插件", "错误", "插件放错了目录"},
        {"no worker", [](Machine& m) { ASSERT_TRUE(DeleteFileUtf8(m.host.S() + "Httpd.Nelto.exe")); }, true, "工作程序",
         "错误", "没有工作程序 Httpd.Nelto.exe"},
        {"unwritable exchange",
         [](Machine& m) {
             // A minimal exchange file marked read-only; the attribute is cleared after the case
             // so the scratch folder can be removed.
             WriteBytes(m.host.S() + "NeltoParam.ini", "[9]\r\n");
             ASSERT_TRUE(SetFileAttributesW(Widen(m.host.S() + "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_READONLY));
         },
         true, "交换目录", "错误", "去掉只读属性"},
        {"host not running", [](Machine&) {}, false, "本地服务与插件", "错误", "请启动本地服务（Httpd.exe）"},
        {"no client", [](Machine& m) { RemoveTree(m.client); ScopedLocatingState::Clear(); }, true, "个税申报软件",
         "错误", "请安装个税申报软件"},
        {"client without its mark",
         [](Machine& m) { ASSERT_TRUE(DeleteFileUtf8(m.client + "AppComs\\Main\\RODUDAppComs.app")); }, true,
         "个税申报软件", "错误", "缺少客户端标记"},
        {"library missing an export",
         [](Machine& m) {
             RemoveTree(m.client);
             InstallStandInClient(m.client, R"({"registry": true, "missingExports": ["getCompanyInfos"]})");
         },
         true, "个税申报软件", "错误", "缺少工作程序调用的函数：getCompanyInfos"},
        {".dbc that does not decipher",
         [](Machine& m) { WriteBytes(m.client + "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc", "not a framed file"); },
         true, "数据库配置与数据库", "错误", "无法解密"},
        {"missing database", [](Machine& m) { ASSERT_TRUE(DeleteFileUtf8(DatabaseOf(m.client))); }, true,
         "数据库配置与数据库", "错误", "请从备份恢复"},
        {"leftover request folders",
         [](Machine& m) { MakeRequestFolder(m.host.S() + "Temp\\{0F8FAD5B-D9CB-469F-A165-70867728950E}\\", 3); }, true,
         "交换目录", "警告", "NeltoCheck.exe --clean-temp"},
        {"assistant without its configuration server", [](Machine& m) { m.SetConfigOrigin(m.server.ClosedBase()); },
         true, "助手", "警告", "请检查网络"},
        {"configuration server with a certificate the system does not trust",
         [](Machine& m) { m.SetConfigOrigin(m.server.HttpsSelfSignedBase()); }, true, "助手", "警告", "证书无效"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // Runs before Start, so the host starts already broken.
        c.breakIt(machine);
        if (c.startHost) machine.host.Start(false);
        const Json report = machine.Check();
        const Json& link = Link(report, c.link);
        EXPECT_EQ(link.value("verdict", ""), c.verdict) << link.dump(2);
        EXPECT_TRUE(Says(link, c.advice)) << link.dump(2);
        // The report's overall verdict equals the broken link's, because every other link stays
        // 正常.
        EXPECT_EQ(report.value("verdict", ""), c.verdict) << report.dump(2);
        // 错误 must exit with 2 and every other verdict in the table, here 警告, with 1; the
        // leftover-folders case therefore expects 1.
        EXPECT_EQ(machine.lastExit, std::string(c.verdict) == "错误" ? 2u : 1u);
        (void)SetFileAttributesW(Widen(machine.host.S() + "NeltoParam.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(SupportCheck, AForeignServerOnThePortIsToldFromAStoppedHost) {
    Machine machine;
    ForeignServer foreign;
    // Setting stoppedPort before Check makes the check probe the port the foreign server holds
    // while the host is not started.
    machine.stoppedPort = foreign.port();
    const Json report = machine.Check();
    const Json& link = Link(report, "本地服务与插件");
    EXPECT_EQ(link.value("verdict", ""), "错误");
    EXPECT_TRUE(Says(link, "应答的不是本地服务")) << link.dump(2);
    // The advice has to name the occupied port itself.
    EXPECT_TRUE(Says(link, "请关闭占用端口 " + std::to_string(foreign.port()))) << link.dump(2);
}

TEST(SupportCheck, CleanTempRemovesOnlyRequestFoldersOlderThanADay) {
    Machine machine;
    machine.host.Start(false);
    const std::string temp = machine.host.S() + "Temp\\";
    // Three folders: a GUID-named one two days old, a GUID-named one just made, and a five-day-old
    // one without a GUID name.
    MakeRequestFolder(temp + "{0F8FAD5B-D9CB-469F-A165-70867728950E}\\", 2);
    MakeRequestFolder(temp + "{1F8FAD5B-D9CB-469F-A165-70867728950E}\\", 0);
    MakeRequestFolder(temp + "keep-me\\", 5);
    // Without --clean-temp the check only counts; the next assertion makes sure nothing is
    // deleted.
    const Json first = machine.Check();
    const Json& before = Link(first, "交换目录");
    EXPECT_TRUE(Says(before, "留有 2 个失败或超时请求的目录")) << before.dump(2);
    EXPECT_TRUE(DirectoryExists(temp + "{0F8FAD5B-D9CB-469F-A165-70867728950E}"));  // nothing removed unasked
    // Only the two-day-old GUID folder goes. keep-me survives although it is the oldest, so its
    // name and not its age keeps it, and the fresh GUID folder survives by its age.
    const Json second = machine.Check("--clean-temp");
    const Json& after = Link(second, "交换目录");
    EXPECT_TRUE(Says(after, "已清理 1 个")) << after.dump(2);
    EXPECT_FALSE(DirectoryExists(temp + "{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
    EXPECT_TRUE(DirectoryExists(temp + "{1F8FAD5B-D9CB-469F-A165-70867728950E}"));
    EXPECT_TRUE(DirectoryExists(temp + "keep-me"));
}

TEST(SupportCheck, TheSupportFileHoldsNoIdentityNumberOfTheDemoData) {
    Machine machine;
    machine.host.Start(false);
    // What the logs hold on a user's machine: requests with the employees in them.
    const Json scenario = Json::parse(ReadBytes(ProgramFolder() + "client-demo-scenario.json"));
    // Every company and employee identity number in the demo data; none of them may appear whole
    // in the bundle.
    std::vector<std::string> ids;
    std::string lines;
    for (const Json& company : scenario["companies"]) {
        ids.push_back(company["nsrsbh"].get<std::string>());
        for (const Json& employee : company.value("employees", Json::array())) {
            ids.push_back(employee["zzhm"].get<std::string>());
            // Each employee becomes one log line with its name and number in the request JSON, as
            // a user's log would show them.
            lines += "【2026-12-01 10:00:00.000】请求:" + Json{{"xm", employee["xm"]}, {"zzhm", employee["zzhm"]}}.dump() + "\r\n";
        }
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    char month[8];
    // YYYYMM of today, for example year 2025 month 3 gives "202503"; the log file carries this
    // month in its name, and the bundle is expected to include it.
    wsprintfA(month, "%04d%02d", now.wYear, now.wMonth);
    ASSERT_TRUE(ForceDirectories(machine.host.S() + "log\\"));
    // Written in the ANSI code page, as the worker's logs are.
    WriteBytes(machine.host.S() + "log\\Httpd.Nelto_" + month + ".log", ToAnsi(lines));
    const std::string bundle = machine.host.S() + "support.txt";
    machine.Check("--bundle \"" + bundle + "\"");
    const std::string text = ReadBytes(bundle);
    // Splits the bundle into named parts; an unparsable bundle gives an empty result and stops the
    // test with its first 200 characters.
    const auto parts = check::ParseBundle(text);
    ASSERT_TRUE(parts) << text.substr(0, 200);
    std::vector<std::string> names;
    for (const check::BundlePart& part : *parts) names.push_back(part.name);
    EXPECT_EQ(names.front(), "report.txt");
    EXPECT_NE(std::find(names.begin(), names.end(), std::string("log/Httpd.Nelto_") + month + ".log"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Common/RODUDCompany.ini"), names.end());
    // More than five numbers ensure the loop below really checks something.
    ASSERT_GT(ids.size(), 5u);
    for (const std::string& id : ids) EXPECT_EQ(text.find(id), std::string::npos) << id;
    // Masking keeps a tail: the last number's final four characters must still be in the bundle.
    EXPECT_NE(text.find(ids.back().substr(ids.back().size() - 4)), std::string::npos);  // the last four stay
    // An employee name from the demo data must be masked as well.
    EXPECT_EQ(text.find("张伟"), std::string::npos);
}

}  // namespace
}  // namespace nelto::test
