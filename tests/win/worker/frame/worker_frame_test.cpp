// The worker program as the plug-in starts it: a service folder S holding Httpd.Nelto.exe and the
// exchange files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exchange.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

class WorkerFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CopyFileW(Widen(ProgramFolder() + "Httpd.Nelto.exe").c_str(), Widen(S() + "Httpd.Nelto.exe").c_str(),
                              FALSE));
    }
    const std::string& S() const { return folder.path(); }

    // Runs the worker with the argument text; returns its exit code. With watchdogMs the test
    // build of the worker runs in its place, with that watchdog interval.
    unsigned long Run(const std::string& argument, const char* watchdogMs = nullptr) {
        if (watchdogMs) {
            EXPECT_TRUE(CopyFileW(Widen(ProgramFolder() + "Httpd.Nelto.testbuild.exe").c_str(),
                                  Widen(S() + "Httpd.Nelto.exe").c_str(), FALSE));
        }
        const std::string args = argument + (watchdogMs ? std::string(" ") + watchdogMs : std::string());
        return RunProcess("\"" + S() + "Httpd.Nelto.exe\"" + (args.empty() ? "" : " " + args), S()).exitCode;
    }

    // The worker's log, as UTF-8.
    std::string LogText() const {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(Widen(S() + "log\\Httpd.Nelto_*.log").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return {};
        FindClose(find);
        return FromAnsi(ReadBytes(S() + "log\\" + Narrow(data.cFileName)));
    }

    std::string Ini(const std::string& section, const std::string& key) const {
        wchar_t value[1024] = {};
        GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), L"", value, 1024,
                                 Widen(S() + "NeltoParam.ini").c_str());
        return Narrow(value);
    }

    ScratchFolder folder;
};

TEST_F(WorkerFrame, WithoutArgumentLooksForService999AndEndsWithMinusOne) {
    EXPECT_EQ(Run(""), 0xFFFFFFFFu);
    EXPECT_NE(LogText().find("未找到代扣代缴服务[sid:999],请检查"), std::string::npos) << LogText();
    for (const char* argument : {"abc", "9x", "18"}) {
        EXPECT_EQ(Run(argument), 0xFFFFFFFFu) << argument;
    }
    EXPECT_NE(LogText().find("未找到代扣代缴服务[sid:18],请检查"), std::string::npos);
}

TEST_F(WorkerFrame, LeadingZeroRunsTheServiceButReadsItsOwnSection) {
    WriteRequestFiles(S(), "09", R"({"rezaPath":{"path":"C:\\no such client\\","nsrsbh":"X"}})");
    EXPECT_EQ(Run("09"), 0xFFFFFFFFu);
    const std::string log = LogText();
    EXPECT_NE(log.find("执行相关的代扣代缴服务:[sid:9]"), std::string::npos) << log;
    EXPECT_NE(log.find("LogEnter[TNeltoGetCompanyInfos.DoREZAEvent]"), std::string::npos);
    EXPECT_NE(log.find("LogLeave[TNeltoGetCompanyInfos.DoREZAEvent]"), std::string::npos);
    EXPECT_EQ(Ini("09", "Return"), "-1");
    const std::string response = Ini("09", "outParam");
    ASSERT_FALSE(response.empty());
    EXPECT_EQ(ParseJsonObject(ReadBytes(response)).value_or(Json())["messageCode"], "10009901");
    EXPECT_EQ(Ini("9", "outParam"), "");
}

TEST_F(WorkerFrame, NothingIsWrittenWithoutARequest) {
    struct Case { const char* name; void (*prepare)(const std::string& s); const char* logLine; const char* service = "9"; };
    const Case cases[] = {
        {"no InParam", [](const std::string&) {}, nullptr},
        {"request file missing",
         [](const std::string& s) {
             WritePrivateProfileStringW(L"9", L"InParam", Widen(s + "Temp\\gone\\Request.json").c_str(),
                                        Widen(s + "NeltoParam.ini").c_str());
         },
         nullptr},
        {"request path names a folder",
         [](const std::string& s) {
             ASSERT_TRUE(ForceDirectories(s + "Temp\\x\\Request.json"));
             WritePrivateProfileStringW(L"9", L"InParam", Widen(s + "Temp\\x\\Request.json").c_str(),
                                        Widen(s + "NeltoParam.ini").c_str());
         },
         nullptr},
        {"request not JSON",
         [](const std::string& s) {
             ASSERT_TRUE(ForceDirectories(s + "Temp\\y"));
             WriteBytes(s + "Temp\\y\\Request.json", "not json\r\n");
             WritePrivateProfileStringW(L"9", L"InParam", Widen(s + "Temp\\y\\Request.json").c_str(),
                                        Widen(s + "NeltoParam.ini").c_str());
         },
         "[TNeltoGetCompanyInfos.DoREZAEvent]:运行过程出现异常"},
    };
    for (const Case& c : cases) {
        ScratchFolder local;
        ASSERT_TRUE(CopyFileW(Widen(S() + "Httpd.Nelto.exe").c_str(), Widen(local / "Httpd.Nelto.exe").c_str(), FALSE));
        c.prepare(local.path());
        const auto result = RunProcess("\"" + local.path() + "Httpd.Nelto.exe\" " + c.service, local.path());
        EXPECT_EQ(result.exitCode, 0xFFFFFFFFu) << c.name;
        wchar_t value[1024] = {};
        GetPrivateProfileStringW(Widen(c.service).c_str(), L"outParam", L"", value, 1024, Widen(local / "NeltoParam.ini").c_str());
        EXPECT_STREQ(value, L"") << c.name;
        if (c.logLine) {
            WIN32_FIND_DATAW data;
            HANDLE find = FindFirstFileW(Widen(local / "log\\Httpd.Nelto_*.log").c_str(), &data);
            ASSERT_NE(find, INVALID_HANDLE_VALUE);
            FindClose(find);
            const std::string log = FromAnsi(ReadBytes(local / ("log\\" + Narrow(data.cFileName))));
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << "\n" << log;
        }
    }
}

TEST_F(WorkerFrame, UnreadableRequestIsReportedByTheDispatcher) {
    ASSERT_TRUE(ForceDirectories(S() + "Temp\\x"));
    WriteBytes(S() + "Temp\\x\\Request.json", "{}\r\n");
    WritePrivateProfileStringW(L"2", L"InParam", Widen(S() + "Temp\\x\\Request.json").c_str(),
                               Widen(S() + "NeltoParam.ini").c_str());
    {
        // Another program holds the file without sharing it.
        HANDLE held = CreateFileW(Widen(S() + "Temp\\x\\Request.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        Run("2");
        CloseHandle(held);
    }
    EXPECT_NE(LogText().find("执行相关的代扣代缴服务[sid:2] className:TNeltoGetPersonInfos,出现异常err:"), std::string::npos)
        << LogText();
    EXPECT_EQ(Ini("2", "outParam"), "");
}

// The watchdog ends a service that runs too long whatever the thread does in the client's library:
// processing messages, or blocked without processing any (there a window timer never fired and
// the worker ran on for good). The process ends with -1 and nothing is written.
TEST_F(WorkerFrame, WatchdogEndsAServiceThatRunsTooLong) {
    for (const char* kind : {"pumpMs", "blockMs"}) {
        SCOPED_TRACE(kind);
        const std::string client = S() + "client " + kind + "\\";
        InstallStandInClient(client, Json{{"scenario", {{"initREZARunEnvironment", {{kind, 20000}}}}}}.dump());
        WriteRequestFiles(S(), "9", Json{{"rezaPath", {{"path", client}}}}.dump());
        const DWORD t0 = GetTickCount();
        EXPECT_EQ(Run("9", "1000"), 0xFFFFFFFFu);
        EXPECT_LT(GetTickCount() - t0, 15000u) << "the watchdog did not end the service";
        EXPECT_EQ(Ini("9", "outParam"), "");
        EXPECT_EQ(LogText().find("LogLeave[TNeltoGetCompanyInfos.DoREZAEvent]"), std::string::npos);
    }
}

// A service that ends in time is not ended by its watchdog: its result is written.
TEST_F(WorkerFrame, ServiceWithinItsTimeIsNotEnded) {
    const std::string client = S() + "client\\";
    InstallStandInClient(client, R"({"scenario": {"initREZARunEnvironment": {"blockMs": 1000}}})");
    WriteRequestFiles(S(), "9", Json{{"rezaPath", {{"path", client}}}}.dump());
    EXPECT_EQ(Run("9", "30000"), 0xFFFFFFFFu);
    const std::string response = Ini("9", "outParam");
    ASSERT_FALSE(response.empty()) << LogText();
    EXPECT_EQ(ParseJsonObject(ReadBytes(response)).value_or(Json())["messageCode"], "00000000");
    EXPECT_EQ(Ini("9", "Return"), "0");
}

// The result cannot be published (here a folder stands where Response.~tmp must be written):
// the worker logs it as the exception it is and reports no success.
TEST_F(WorkerFrame, ResultThatCannotBeWrittenIsAnExceptionNotASuccess) {
    const std::string client = S() + "client\\";
    InstallStandInClient(client);
    const std::string requestFolder = WriteRequestFiles(S(), "9", Json{{"rezaPath", {{"path", client}}}}.dump());
    ASSERT_FALSE(requestFolder.empty());
    ASSERT_TRUE(ForceDirectories(requestFolder + "Response.~tmp"));
    EXPECT_EQ(Run("9"), 0xFFFFFFFFu);
    const std::string log = LogText();
    EXPECT_NE(log.find("LogLeave[TDKDJInvoker.getCompanyInfos]"), std::string::npos) << log;
    EXPECT_NE(log.find("[TNeltoGetCompanyInfos.DoREZAEvent]:运行过程出现异常"), std::string::npos) << log;
    EXPECT_EQ(Ini("9", "outParam"), "");
    EXPECT_NE(Ini("9", "Return"), "0");
    EXPECT_FALSE(FileExists(requestFolder + "Response.json"));
}

// A fault on a thread the client's library started reaches no guard of the worker: the
// unhandled-exception filter logs it and the worker still ends with -1 (not the fault's code,
// and without a crash dialog). A fault in the library's DllMain is a load failure instead.
TEST_F(WorkerFrame, StructuredExceptionsOutsideTheGuardEndWithMinusOne) {
    struct Case { const char* name; const char* overrides; const char* logLine; const char* code; };
    const Case cases[] = {
        {"fault on a thread of the library",
         R"({"scenario": {"initREZARunEnvironment": {"crashThread": true}}})",
         "出现未处理的系统异常code:C0000005,进程结束", nullptr},
        {"fault in DllMain", R"({"crashOnLoad": true})", "LoadLibrary:", "10009903"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string client = S() + "client" + std::to_string(n++) + "\\";
        InstallStandInClient(client, c.overrides);
        WriteRequestFiles(S(), "9", Json{{"rezaPath", {{"path", client}}}}.dump());
        EXPECT_EQ(Run("9"), 0xFFFFFFFFu);
        EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
        const std::string response = Ini("9", "outParam");
        if (c.code) {
            ASSERT_FALSE(response.empty());
            EXPECT_EQ(ParseJsonObject(ReadBytes(response)).value_or(Json())["messageCode"], c.code);
        } else {
            EXPECT_EQ(response, "");
        }
    }
}

// What the client's library received: argument 1 a BSTR of its own length with COM initialised
// (the strict stand-in records a violation otherwise), and the request with the default month.
TEST_F(WorkerFrame, ClientReceivesTheRequestAsABstrUnderCom) {
    const std::string client = S() + "client\\";
    InstallStandInClient(client);
    const Json rezaPath = {{"path", client}, {"nsrsbh", "91330106MA2CF7KX3T"}};
    WriteRequestFiles(S(), "9", Json{{"rezaPath", rezaPath}}.dump());
    EXPECT_EQ(Run("9"), 0xFFFFFFFFu);
    EXPECT_EQ(Ini("9", "Return"), "0") << LogText();
    SYSTEMTIME now;
    GetLocalTime(&now);
    const int year = now.wMonth == 1 ? now.wYear - 1 : now.wYear;
    const int month = now.wMonth == 1 ? 12 : now.wMonth - 1;
    char sdyf[8];
    wsprintfA(sdyf, "%04d%02d", year, month);
    const std::string calls = ReadBytes(client + "AppModules\\RODUD\\REZAInterface.calls.log");
    std::vector<std::string> exports;
    std::size_t pos = 0;
    while (pos < calls.size()) {
        const std::size_t end = calls.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = calls.substr(pos, end - pos);
        pos = end + 2;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        exports.push_back(line.substr(0, tab));
        const auto request = ParseJsonObject(line.substr(tab + 1));
        ASSERT_TRUE(request) << line;
        EXPECT_EQ((*request)["sdyf"], sdyf) << line;
        EXPECT_EQ((*request)["rezaPath"], rezaPath) << line;
    }
    EXPECT_EQ(exports, (std::vector<std::string>{"initREZARunEnvironment", "getCompanyInfos"}));
}

}  // namespace
}  // namespace nelto::test
