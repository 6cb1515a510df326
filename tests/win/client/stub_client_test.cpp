// The stand-in withholding client: installer, interface library, programs and main window.

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <functional>
#include <vector>
#include <thread>

#include "common/json_util.h"
#include "common/win/bstr.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "worker/invoker/client_contract.h"
#include "worker/cipher/framed_cipher.h"
#include "worker/invoker/invoker_rules.h"

namespace nelto {
namespace {

using test::ProgramFolder;
using test::ReadBytes;
using test::RunProcess;
using test::ScratchFolder;
using test::WriteBytes;

// The first company of the demo scenario, used for logins and lookups.
constexpr char kFirstId[] = "91330106MA2CF7KX3T";

// On a parse failure the failure is recorded and an empty object is returned, so the installer
// still runs and later checks fail on their own.
Json DemoScenario() {
    auto demo = ParseJsonObject(ReadBytes(ProgramFolder() + "client-demo-scenario.json"));
    EXPECT_TRUE(demo.has_value());
    return demo.value_or(Json::object());
}

// Installs the scenario into <scratch>\<name>\ and gives that folder.
std::string Install(const ScratchFolder& scratch, const std::string& name, const Json& scenario) {
    // The scenario is handed to the installer as a JSON file beside the folder it installs into.
    const std::string file = scratch / (name + ".json");
    WriteBytes(file, scenario.dump());
    // Ends in a backslash so callers can append file names.
    const std::string client = scratch / (name + "\\");
    // No trailing backslash inside the quotes: it would escape the closing quote.
    const auto run = RunProcess("\"" + ProgramFolder() + "client_install.exe\" \"" + file +
                                "\" \"" + scratch / name + "\"");
    // A non-zero exit means the installation did not complete; the output is shown with the
    // failure.
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    return client;
}

// Deciphers a client file with the client key and converts it from ANSI; anything other than
// kCipherOk fails the expectation with the path.
std::string Decrypt(const std::string& path) {
    std::string plain;
    EXPECT_EQ(DecryptFramedText(ReadBytes(path), kClientFileKey, plain), kCipherOk) << path;
    return FromAnsi(plain);
}

// LOAD_WITH_ALTERED_SEARCH_PATH searches the library's own folder for its dependencies, so the
// installed client's files are found wherever the test runs.
UniqueModule LoadLibrary(const std::string& client) {
    return UniqueModule(LoadLibraryExW(Widen(client + client::kInterfaceLibrary).c_str(), nullptr,
                                       LOAD_WITH_ALTERED_SEARCH_PATH));
}

// The result of one export call: the low byte of its return value, the result string as UTF-8, and
// that string parsed as a JSON object or null.
struct Reply {
    bool ok = false;
    std::string text;
    Json json;
};

// COM initialised (single-threaded apartment) for a scope, as the worker does around a call.
struct ComScope {
    // CoUninitialize is called only when CoInitializeEx succeeded; S_FALSE, from a thread already
    // initialised, also counts as success and must be balanced.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// Calls the export with argument 1 as given; the result variable starts as `out`.
Reply CallRaw(HMODULE library, const char* name, BSTR argument, BSTR out = nullptr) {
    // A missing export fails the expectation and returns a Reply with ok false and no text.
    Reply reply;
    const auto fn = ProcAddress<ClientExportFn>(library, name);
    EXPECT_NE(fn, nullptr) << name;
    if (!fn) return reply;
    // Remembers the caller's result value, which the caller owns, so it is freed here only if the
    // export replaced it.
    const BSTR given = out;
    // Only the low byte decides, so a return of 0x100 reads as false.
    reply.ok = (fn(argument, &out) & 0xFF) != 0;
    // The length comes from the BSTR prefix, so text with embedded zeros stays whole.
    if (out) reply.text = Narrow(std::wstring(out, SysStringLen(out)));
    if (out != given) SysFreeString(out);
    // Text that is no JSON object, such as "this is not json", leaves json null while text keeps
    // the raw answer.
    reply.json = ParseJsonObject(reply.text).value_or(Json());
    return reply;
}

// As the worker calls: COM initialised, the request in a BSTR.
Reply Call(HMODULE library, const char* name, const Json& request = Json::object()) {
    // COM stays initialised until the call returns, and the argument BSTR is freed after it.
    const ComScope com;
    const UniqueBstr argument(AllocBstrUtf8(request.dump()));
    return CallRaw(library, name, argument.get());
}

TEST(StubClient, InstallLaysOutTheClient) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "demo", DemoScenario());
    // The programs, the interface library, both configuration files and the database must exist
    // after installation.
    for (const char* file : {"DeZazevozor.exe", "KvEvenue_SH.exe", "Tarveskbgup.exe",
                             client::kInterfaceLibrary, client::kStaticConfig,
                             client::kClientUserConfig, "AppModules\\RODUD\\AppComs\\DB\\RODUD.db"}) {
        EXPECT_TRUE(FileExists(client + file)) << file;
    }
    // The plain demo installation leaves no steering file; the steered test below deletes the one
    // its installation has.
    EXPECT_FALSE(FileExists(client + "AppModules\\RODUD\\REZAInterface.scenario.json"));
    EXPECT_NE(Decrypt(client + client::kComponentList).find("<VERSION>V3.0.027</VERSION>"),
              std::string::npos);
    // The database configuration names the database by its absolute path in the installed folder.
    EXPECT_NE(Decrypt(client + client::kDatabaseConfig)
                  .find("<LOCALDB>" + client + "AppModules\\RODUD\\AppComs\\DB\\RODUD.db</LOCALDB>"),
              std::string::npos);
    EXPECT_NE(FromAnsi(ReadBytes(client + client::kStaticConfig)).find("areaCode=33"),
              std::string::npos);
    // The user configuration has a section per company number, here the first company with its
    // PayTaxModel.
    EXPECT_NE(ReadBytes(client + client::kClientUserConfig)
                  .find(std::string("[") + kFirstId + "]\r\nPayTaxModel=SFXY"),
              std::string::npos);
}

TEST(StubClient, LibraryAnswersFromTheDatabase) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "demo", DemoScenario());
    const UniqueModule library = LoadLibrary(client);
    ASSERT_TRUE(library) << GetLastError();
    // Every name in kExportNames must be exported.
    for (const char* name : client::kExportNames) {
        EXPECT_NE(GetProcAddress(library.get(), name), nullptr) << name;
    }

    const Reply init = Call(library.get(), "initREZARunEnvironment");
    EXPECT_TRUE(init.ok) << init.text;
    EXPECT_TRUE(init.json.contains("data"));

    const Reply login = Call(library.get(), "companyLogin", {{"nsrsbh", kFirstId}});
    EXPECT_TRUE(login.ok) << login.text;
    EXPECT_EQ(JsonText(login.json, "data.kjywrmc"), "杭州云帆科技有限公司");
    EXPECT_EQ(JsonText(login.json, "data.nsrsbh"), kFirstId);
    EXPECT_EQ(JsonText(login.json, "data.djxh"), "10113301000049871234");
    // The answer carries the characters themselves.
    EXPECT_NE(login.text.find("杭州云帆科技有限公司"), std::string::npos);

    // An unregistered company number gives false with a messageCode; rfind at 0 tests that the
    // message begins with the given text.
    const Reply unknown = Call(library.get(), "companyLogin", {{"nsrsbh", "91000000000000000X"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(JsonText(unknown.json, "messageCode"), "10000201");
    EXPECT_EQ(JsonText(unknown.json, "message").rfind("申报软件中还未注册当前企业", 0), 0u);

    const Reply list = Call(library.get(), "getCompanyInfos");
    ASSERT_TRUE(list.ok) << list.text;
    const Json* companies = JsonFind(list.json, "data.companyList");
    // Three companies in the demo, in the order checked below.
    ASSERT_TRUE(companies && companies->is_array() && companies->size() == 3) << list.text;
    EXPECT_EQ(JsonText((*companies)[0], "kjywrmc"), "杭州云帆科技有限公司");
    EXPECT_EQ(JsonText((*companies)[1], "kjywrmc"), "浙江青松食品贸易有限公司");
    EXPECT_EQ(JsonText((*companies)[2], "nsrsbh"), "91330110MA2J0D6R1E");
    EXPECT_EQ(JsonText((*companies)[2], "zgswjgmc"), "国家税务总局杭州市余杭区税务局");

    // The demo's first company: one departed employee, salaries of the month before today.
    const Reply departed = Call(library.get(), "getPersonInfos", {{"nsrsbh", kFirstId}, {"employStatus", "2"}});
    const Json* gone = JsonFind(departed.json, "data.employeeList");
    ASSERT_TRUE(gone && gone->size() == 1) << departed.text;
    SYSTEMTIME today;
    GetLocalTime(&today);
    // Salary lookups use the month before today, taken from the local clock.
    const std::string month = PreviousMonthText(today.wYear, today.wMonth);
    for (const char* item : {"0101", "0401"}) {
        const Reply salaries = Call(library.get(), "getSDXMInfos", {{"nsrsbh", kFirstId}, {"sdyf", month}, {"sdxm", item}});
        const Json* rows = JsonFind(salaries.json, "data.taxList");
        EXPECT_TRUE(rows && !rows->empty()) << item << salaries.text;
    }
}

TEST(StubClient, ScenarioSteersSingleExports) {
    ScratchFolder scratch;
    Json scenario = DemoScenario();
    // One steering per export: login fails with the given code and message, the company list
    // answers non-JSON, person lookup pumps messages for 300 ms, salary lookup blocks for 300 ms.
    scenario["scenario"] = {
        {"companyLogin", {{"fail", {{"messageCode", "10000299"}, {"message", "登录失败"}}}}},
        {"getCompanyInfos", {{"notJson", true}}},
        {"getPersonInfos", {{"pumpMs", 300}}},
        {"getSDXMInfos", {{"blockMs", 300}}}};
    const std::string client = Install(scratch, "steered", scenario);
    const UniqueModule library = LoadLibrary(client);
    ASSERT_TRUE(library);

    const Reply login = Call(library.get(), "companyLogin", {{"nsrsbh", kFirstId}});
    EXPECT_FALSE(login.ok);
    EXPECT_EQ(JsonText(login.json, "messageCode"), "10000299");
    EXPECT_EQ(JsonText(login.json, "message"), "登录失败");
    EXPECT_EQ(Call(library.get(), "getCompanyInfos").text, "this is not json");

    // Pumping takes the thread's messages; blocking leaves them queued.
    constexpr UINT kProbe = WM_APP + 7;
    MSG msg;
    // A probe message posted to this thread shows whether the call ran a message loop.
    PostThreadMessageW(GetCurrentThreadId(), kProbe, 0, 0);
    DWORD start = GetTickCount();
    Call(library.get(), "getPersonInfos");
    // 250 rather than 300 leaves room for GetTickCount's coarse resolution.
    EXPECT_GE(GetTickCount() - start, 250u);
    // Pumping removed the probe, so none is left to peek.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE));
    PostThreadMessageW(GetCurrentThreadId(), kProbe, 0, 0);
    start = GetTickCount();
    Call(library.get(), "getSDXMInfos");
    EXPECT_GE(GetTickCount() - start, 250u);
    // Blocking left the probe queued; PM_REMOVE takes it out again.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE));

    // The file is read at every call.
    ASSERT_TRUE(DeleteFileUtf8(client + "AppModules\\RODUD\\REZAInterface.scenario.json"));
    // Without the steering file, login answers normally on the very next call.
    EXPECT_TRUE(Call(library.get(), "companyLogin", {{"nsrsbh", kFirstId}}).ok);
}

// The stand-in is strict about the contract, so that a worker that breaks it fails its tests:
// each violation answers 10009996 and is recorded; a kept call records the request it received.
TEST(StubClient, LibraryRefusesAndRecordsContractViolations) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "strict", DemoScenario());
    const UniqueModule library = LoadLibrary(client);
    ASSERT_TRUE(library);
    // The library writes one line per call into this file.
    const std::string log = client + "AppModules\\RODUD\\REZAInterface.calls.log";

    // A plain zero-terminated string: the word in front of it is no length of its text.
    struct PlainText {
        // Sits directly before the text, so a BSTR length read from it gives 999 where a BSTR of
        // "{}" would hold 4.
        std::uint32_t before = 999;
        wchar_t text[3] = L"{}";
    } plain;
    // The library must reject text that ends before the length word says.
    const UniqueBstr early(AllocBstr(std::wstring(L"{}\0{\"a\":1}", 10)));  // length word 10, text 2
    // A well-formed request; the kept case expects it recorded verbatim.
    const UniqueBstr good(AllocBstr(L"{\"nsrsbh\":\"x\"}"));
    // Passed as the initial result, so the library sees a result variable that is not NULL; the
    // UniqueBstr still owns and frees it.
    const UniqueBstr stale(AllocBstr(L"left in the result variable"));
    struct Case { const char* name; std::function<Reply()> call; const char* recorded; };
    const Case cases[] = {
        {"plain string", [&] { const ComScope com; return CallRaw(library.get(), "getCompanyInfos", plain.text); },
         "violation=argument 1 is no BSTR of its own length"},
        {"zero inside", [&] { const ComScope com; return CallRaw(library.get(), "getCompanyInfos", early.get()); },
         "violation=argument 1 is no BSTR of its own length"},
        {"NULL argument", [&] { const ComScope com; return CallRaw(library.get(), "getCompanyInfos", nullptr); },
         "violation=argument 1 is NULL"},
        {"result variable not NULL",
         [&] { const ComScope com; return CallRaw(library.get(), "getCompanyInfos", good.get(), stale.get()); },
         "violation=the result variable is not NULL"},
        {"no COM",
         [&] {
             Reply reply;  // a fresh thread, never initialised
             // The call runs and finishes on its own thread, joined before the Reply is returned.
             std::thread([&] { reply = CallRaw(library.get(), "getCompanyInfos", good.get()); }).join();
             return reply;
         },
         "violation=COM is not initialised on the calling thread"},
        {"multi-threaded apartment",
         [&] {
             Reply reply;
             std::thread([&] {
                 // The apartment is multi-threaded, which the library refuses although COM is
                 // initialised.
                 const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                 reply = CallRaw(library.get(), "getCompanyInfos", good.get());
                 if (SUCCEEDED(hr)) CoUninitialize();
             }).join();
             return reply;
         },
         "violation=the calling thread is in the multi-threaded apartment"},
        {"kept", [&] { const ComScope com; return CallRaw(library.get(), "getCompanyInfos", good.get()); },
         "{\"nsrsbh\":\"x\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)DeleteFileUtf8(log);
        const Reply reply = c.call();
        // Only the kept case may answer true; every violation must answer false with 10009996.
        const bool kept = std::strcmp(c.name, "kept") == 0;
        EXPECT_EQ(reply.ok, kept) << reply.text;
        if (!kept) {
            EXPECT_EQ(JsonText(reply.json, "messageCode"), "10009996") << reply.text;
        }
        const std::string recorded = ReadBytes(log);
        // Each record begins with the export name and a tab, then the violation text or the
        // request as received.
        EXPECT_EQ(recorded.rfind(std::string("getCompanyInfos\t") + c.recorded, 0), 0u) << recorded;
        EXPECT_TRUE(recorded.ends_with("\r\n")) << recorded;
    }
}

TEST(StubClient, ScenarioRaisesStructuredExceptions) {
    ScratchFolder scratch;
    Json scenario = DemoScenario();
    scenario["scenario"] = {{"companyLogin", {{"raise", true}}},
                            {"getCompanyInfos", {{"crash", true}}}};
    const std::string client = Install(scratch, "faulty", scenario);
    // Each call runs in the probe program because a structured exception ends that process; the
    // probe prints the exception code.
    const std::string probe = "\"" + ProgramFolder() + "client_call_probe.exe\" \"" + client +
                              client::kInterfaceLibrary + "\" ";
    auto run = RunProcess(probe + "companyLogin");
    // The raise steering surfaces its own exception code unchanged.
    EXPECT_EQ(run.output, "exception E0C1A001\r\n");
    run = RunProcess(probe + "getCompanyInfos");
    // The crash steering shows up as an access violation.
    EXPECT_EQ(run.output, "exception C0000005\r\n");
    run = RunProcess(probe + "initREZARunEnvironment");
    // An export without steering still returns 1 in the same installation.
    EXPECT_EQ(run.output, "returned 1\r\n");
}

TEST(StubClient, VariantsBreakTheInstallation) {
    ScratchFolder scratch;
    Json omitted = DemoScenario();
    // The main program and the database are left out of the installation; another program still
    // exists.
    omitted["omit"] = {"DeZazevozor.exe", "AppModules\\RODUD\\AppComs\\DB\\RODUD.db"};
    std::string client = Install(scratch, "omitted", omitted);
    EXPECT_FALSE(FileExists(client + "DeZazevozor.exe"));
    EXPECT_TRUE(FileExists(client + "KvEvenue_SH.exe"));
    {
        const UniqueModule library = LoadLibrary(client);
        ASSERT_TRUE(library);
        const Reply init = Call(library.get(), "initREZARunEnvironment");
        EXPECT_FALSE(init.ok);
        // Initialisation detects the incomplete installation and answers with this code.
        EXPECT_EQ(JsonText(init.json, "messageCode"), "10000104") << init.text;
    }

    Json corrupt = DemoScenario();
    corrupt["corruptLibrary"] = true;
    client = Install(scratch, "corrupt", corrupt);
    EXPECT_TRUE(FileExists(client + client::kInterfaceLibrary));
    // The corrupted library file exists but cannot be loaded.
    EXPECT_FALSE(LoadLibrary(client));

    Json lacking = DemoScenario();
    lacking["missingExports"] = {"getCompanyInfos"};
    client = Install(scratch, "lacking", lacking);
    {
        const UniqueModule library = LoadLibrary(client);
        ASSERT_TRUE(library);
        EXPECT_EQ(GetProcAddress(library.get(), "getCompanyInfos"), nullptr);
        // Only the listed export is absent; the others remain.
        EXPECT_NE(GetProcAddress(library.get(), "companyLogin"), nullptr);
    }

    Json dependent = DemoScenario();
    dependent["missingDependency"] = true;
    client = Install(scratch, "dependent", dependent);
    EXPECT_TRUE(FileExists(client + client::kInterfaceLibrary));
    EXPECT_FALSE(LoadLibrary(client));
    // Read right after the failed load, the error reports a missing module rather than a bad
    // image.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(StubClient, RegistryPointsToTheClient) {
    ScratchFolder scratch;
    constexpr wchar_t kKey[] = L"SOFTWARE\\NeltoStubClientTest";
    Json scenario = DemoScenario();
    // A test-only key, so no real registration is touched; it is deleted at the end.
    scenario["registry"] = {{"key", "SOFTWARE\\NeltoStubClientTest\\KvPortal3.0"}};
    const std::string client = Install(scratch, "registered", scenario);
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\NeltoStubClientTest\\KvPortal3.0",
                           L"InstalledPath", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    // InstalledPath is stored without the trailing backslash.
    EXPECT_EQ(Narrow(value) + "\\", client);
    // Removes the parent key with everything the installation put under it.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}

TEST(StubClient, ProgramsRecordTheirLaunch) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "demo", DemoScenario());
    // Started from the scratch folder, so the recorded working directory differs from the
    // program's folder.
    const auto run = RunProcess("\"" + client + "KvEvenue_SH.exe\" lookForPath=1;", scratch.path());
    EXPECT_EQ(run.exitCode, 0u);
    const std::string log = ReadBytes(client + "launches.log");
    // The working directory is logged without its trailing backslash, hence the substr; the tick
    // value follows and is not compared.
    EXPECT_NE(log.find("program=KvEvenue_SH.exe\tcmd=\"" + client +
                       "KvEvenue_SH.exe\" lookForPath=1;\tcwd=" +
                       scratch.path().substr(0, scratch.path().size() - 1) + "\ttick="),
              std::string::npos)
        << log;
}

// Input and output of FindMainFrame: the process to match, and the window found.
struct WindowSearch {
    DWORD process;
    HWND window;
};

// Returns FALSE to stop EnumWindows at the first top-level window of the process with the main
// window class; class names longer than 63 characters are truncated.
BOOL CALLBACK FindMainFrame(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (process != search->process || std::wstring(name) != client::kMainWindowClass) return TRUE;
    search->window = window;
    return FALSE;
}

TEST(StubClient, MainWindowRecordsCopyDataAndCloses) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "demo", DemoScenario());
    std::wstring command = Widen("\"" + client + "DeZazevozor.exe\" --window");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               Widen(client).c_str(), &si, &pi));
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    WindowSearch search{pi.dwProcessId, nullptr};
    // Polls for up to 200 * 50 ms, 10 seconds, while the program creates its window.
    for (int i = 0; i < 200 && !search.window; ++i) {
        Sleep(50);
        EnumWindows(FindMainFrame, reinterpret_cast<LPARAM>(&search));
    }
    ASSERT_NE(search.window, nullptr);

    // The appended zero is part of the data, so cbData counts it.
    const std::string text = ToAnsi("刷新") + '\0';
    // 3330 is the dwData value expected back in the log.
    COPYDATASTRUCT data{3330, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutW(search.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                  SMTO_NORMAL, 10000, &answer),
              0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // cbData=5 is the ANSI text and its terminating zero; the log holds the bytes received, in
    // hex.
    EXPECT_EQ(ReadBytes(client + "copydata.log"), "dwData=3330\tcbData=5\thex=CBA2D0C200\r\n");

    // Closing the window must end the program with exit code 0.
    PostMessageW(search.window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
    // Ends the program if it is still running, so it cannot outlive the test.
    if (WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
}


// ---- person, salary and declaration exports ----

constexpr char kPersonCompany[] = "91110101MA00PERS0X";
constexpr char kZhang[] = "110101199001010011";   // active
constexpr char kLi[] = "110101199002020022";      // active, not hired
constexpr char kWang[] = "11010119900303003X";    // departed
constexpr char kQian[] = "110101199005050055";    // added by the test
constexpr char kSun[] = "110101199009090099";     // added by the test as departed
constexpr char kNobody[] = "110101199010100101";  // never an employee
constexpr char kShort[] = "11010119900707007";    // 17 digits: no valid number

// One company with two active employees and a departed one, salaries and two declarations of
// 202405; a second company that has kZhang as departed.
Json PersonScenario(const std::string& version) {
    // The version is added afterwards so the same data can be installed as any client generation.
    Json scenario = Json::parse(R"({
      "companies": [
        {"nsrsbh": "91110101MA00PERS0X", "kjywrmc": "人员测试有限公司", "djxh": "1",
         "employees": [
           {"xm": "张一", "zzhm": "110101199001010011"},
           {"xm": "李二", "zzhm": "110101199002020022", "hired": "0"},
           {"xm": "王三", "zzhm": "11010119900303003X", "ryzt": "2"}],
         "salaries": [
           {"sdyf": "202405", "sdxm": "0101", "zzhm": "110101199001010011", "sre": "8000"},
           {"sdyf": "202405", "sdxm": "0401", "zzhm": "110101199002020022", "sre": "1200.5"},
           {"sdyf": "202404", "sdxm": "0101", "zzhm": "110101199002020022", "sre": "7000"}],
         "declarations": [
           {"sdyf": "202405", "sbsj": "2024-06-10 09:00:00", "nsrs": 2, "sjynse": "100", "sbbz": 1},
           {"sdyf": "202405", "sbsj": "2024-06-12 09:00:00", "nsrs": 3, "sjynse": "150.5", "sbbz": 2}]},
        {"nsrsbh": "91110101MA00OTHR1Y", "kjywrmc": "另一有限公司", "djxh": "2",
         "employees": [{"xm": "张一", "zzhm": "110101199001010011", "ryzt": "2"}]}]})");
    scenario["version"] = version;
    return scenario;
}

// Identification type 201 unless more overrides it; update replaces the keys more names, such as
// type 227 or employStatus.
Json Person(const char* name, const char* number, Json more = Json::object()) {
    Json person = {{"identificationType", "201"}, {"identificationNo", number}, {"name", name}};
    person.update(more);
    return person;
}

// The request with the test company unless it names one.
Json ForCompany(Json request) {
    // An explicit nsrsbh is kept, which the unknown-company and lower-case steps depend on.
    if (!request.contains("nsrsbh")) request["nsrsbh"] = kPersonCompany;
    return request;
}

// Exports whose answer lists the rejected people; each listed element must give a reason.
bool ListsRejected(const char* name) {
    return std::strcmp(name, "verifyPersonInfos") == 0 || std::strcmp(name, "addPersonInfos") == 0 ||
           std::strcmp(name, "updatePersonInfos") == 0 || std::strcmp(name, "addGZXJInfos") == 0;
}

TEST(StubClient, PersonAndSalaryExportsActOnTheDatabase) {
    ScratchFolder scratch;
    const std::string client = Install(scratch, "persons", PersonScenario("V3.0.030"));
    const UniqueModule library = LoadLibrary(client);
    ASSERT_TRUE(library);
    using List = std::vector<std::string>;
    struct Step {
        const char* what;
        const char* name;
        Json request;
        bool ok;
        const char* code;   // of a false answer
        const char* list;   // path of the answer's list, nullptr for none
        const char* field;  // of each element of the list
        // Expected in this order; an empty list means the answer's list must be empty.
        List values;
    };
    // Notable outcomes: a lower-case company number still matches; verification fails with
    // 10000301 on a missing name, a 17-digit number or a lower-case check letter, while type 227
    // passes; adding answers true yet lists existing, invalid and repeated people; a salary item
    // left empty is stored as 0101.
    const char* const employees = "data.employeeList";
    const char* const number = "identificationNo";
    // In order: each step sees what the steps before it stored.
    const Step steps[] = {
        {"active", "getPersonInfos", {}, true, "", employees, number, {kZhang, kLi}},
        {"departed", "getPersonInfos", {{"employStatus", "2"}}, true, "", employees, number, {kWang}},
        {"status 0", "getPersonInfos", {{"employStatus", "0"}}, true, "", employees, number, {kZhang, kLi}},
        {"stored hired flag", "getPersonInfos", {}, true, "", employees, "hired", {"1", "0"}},
        {"company without case", "getPersonInfos", {{"nsrsbh", "91110101ma00pers0x"}}, true, "", employees,
         number, {kZhang, kLi}},
        {"unknown company", "getPersonInfos", {{"nsrsbh", "91000000000000000X"}}, false, "10000201", nullptr,
         nullptr, {}},
        {"verify: invalid listed", "verifyPersonInfos",
         {{"employeeList",
           {Person("钱五", kQian), Person("", kNobody), Person("孙七", kShort),
            Person("周八", "11010119900808008x"),
            Person("Tom", "E12345678", {{"identificationType", "227"}})}}},
         false, "10000301", employees, number, {kNobody, kShort, "11010119900808008x"}},
        {"verify: all valid", "verifyPersonInfos", {{"employeeList", {Person("钱五", kQian)}}}, true, "",
         employees, number, {}},
        {"verify stores nothing", "getPersonInfos", {}, true, "", employees, number, {kZhang, kLi}},
        {"add: new, duplicate, invalid", "addPersonInfos",
         {{"employeeList",
           {Person("钱五", kQian), Person("张一", kZhang), Person("孙七", kShort),
            Person("孙六", kSun, {{"employStatus", "2"}, {"hired", "0"}}), Person("钱五", kQian)}}},
         true, "", employees, number, {kZhang, kShort, kQian}},
        {"added active", "getPersonInfos", {}, true, "", employees, number, {kZhang, kLi, kQian}},
        {"added departed", "getPersonInfos", {{"employStatus", "2"}}, true, "", employees, number,
         {kWang, kSun}},
        {"update: re-employ, rename, unknown, invalid", "updatePersonInfos",
         {{"skipVerify", false},
          {"employeeList",
           {Person("王三", kWang, {{"employStatus", "1"}, {"hired", "1"}}), Person("无名", kNobody),
            Person("李贰", kLi, {{"hired", "1"}}), Person("", kZhang)}}},
         true, "", employees, number, {kNobody, kZhang}},
        {"updated names", "getPersonInfos", {}, true, "", employees, "name", {"张一", "李贰", "王三", "钱五"}},
        {"updated hired flags", "getPersonInfos", {}, true, "", employees, "hired", {"1", "1", "1", "1"}},
        {"re-employed left the departed", "getPersonInfos", {{"employStatus", "2"}}, true, "", employees,
         number, {kSun}},
        {"salary: active stored, departed and unknown reported", "addGZXJInfos",
         {{"sdyf", "202406"},
          {"sdxm", ""},
          {"employeeList",
           {Person("张一", kZhang, {{"sre", "8000.50"}}), Person("孙六", kSun, {{"sre", 100}}),
            Person("无名", kNobody, {{"sre", 1}}), Person("钱五", kQian, {{"sre", 3000}}),
            Person("李贰", kLi, {{"sre", "abc"}})}}},
         true, "", employees, number, {kSun, kNobody, kLi}},
        {"salary item defaults to 0101", "getSDXMInfos", {{"sdyf", "202406"}, {"sdxm", "0101"}}, true, "",
         "data.taxList", "sre", {"8000.5", "3000.0"}},
        {"salary replaced", "addGZXJInfos",
         {{"sdyf", "202406"}, {"sdxm", "0101"}, {"employeeList", {Person("张一", kZhang, {{"sre", "9000"}})}}},
         true, "", employees, number, {}},
        {"replaced, not added", "getSDXMInfos", {{"sdyf", "202406"}, {"sdxm", "0101"}}, true, "",
         "data.taxList", "sre", {"9000.0", "3000.0"}},
        {"item 0401", "getSDXMInfos", {{"sdyf", "202405"}, {"sdxm", "0401"}}, true, "", "data.taxList", number,
         {kLi}},
        {"item 0101", "getSDXMInfos", {{"sdyf", "202405"}, {"sdxm", "0101"}}, true, "", "data.taxList", number,
         {kZhang}},
        {"other month", "getSDXMInfos", {{"sdyf", "202404"}, {"sdxm", "0101"}}, true, "", "data.taxList", "name",
         {"李贰"}},
        {"reports of the month", "getKJSDSBGBInfos", {{"sdyf", "202405"}}, true, "", "data.reportList", "sbbz",
         {"1", "2"}},
        {"no reports", "getKJSDSBGBInfos", {{"sdyf", "202406"}}, true, "", "data.reportList", "sbbz", {}},
    };
    // Steps share one installation, so each sees the stores of the steps before it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Reply reply = Call(library.get(), step.name, ForCompany(step.request));
        EXPECT_EQ(reply.ok, step.ok) << reply.text;
        if (!step.ok) {
            EXPECT_EQ(JsonText(reply.json, "messageCode"), step.code) << reply.text;
        }
        // Steps without a list only check ok and the code.
        if (!step.list) continue;
        const Json* list = JsonFind(reply.json, step.list);
        ASSERT_TRUE(list && list->is_array()) << reply.text;
        List values;
        for (const Json& element : *list) {
            values.push_back(JsonText(element, step.field));
            if (ListsRejected(step.name)) {
                EXPECT_FALSE(JsonText(element, "reason").empty()) << reply.text;
            }
        }
        // Compared in order, so the order of the answer's list matters.
        EXPECT_EQ(values, step.values) << reply.text;
    }

    // The employee object and the declaration state.
    const Reply active = Call(library.get(), "getPersonInfos", ForCompany({}));
    EXPECT_TRUE(JsonBool(active.json, "success"));
    const Json* first = JsonFind(active.json, "data.employeeList");
    ASSERT_TRUE(first && !first->empty());
    // An active employee carries exactly these five fields.
    EXPECT_EQ((*first)[0], Json({{"identificationType", "201"}, {"identificationNo", kZhang}, {"name", "张一"},
                                 {"employStatus", "1"}, {"hired", "1"}}));
    // The newest declaration of the month, and a month without any.
    const struct {
        const char* month;
        Json data;
    } states[] = {
        {"202405", {{"sdyf", "202405"}, {"sbzt", "2"}, {"nsrs", 3}, {"sjynse", 150.5}, {"sbsj", "2024-06-12 09:00:00"}}},
        {"202406", {{"sdyf", "202406"}, {"sbzt", "0"}, {"nsrs", 0}, {"sjynse", 0.0}, {"sbsj", ""}}},
    };
    for (const auto& c : states) {
        const Reply state = Call(library.get(), "getDeclareStateInfo", ForCompany({{"sdyf", c.month}}));
        EXPECT_TRUE(state.ok) << state.text;
        EXPECT_EQ(JsonFind(state.json, "data") ? *JsonFind(state.json, "data") : Json(), c.data) << state.text;
    }
}

// Older clients refuse what they do not know yet, and record it beside the call.
TEST(StubClient, OlderGenerationsRefuseWhatTheyDoNotKnow) {
    ScratchFolder scratch;
    struct Case {
        const char* version;
        const char* name;
        Json request;
        const char* code;  // "" for a true answer
    };
    // A salary lookup of a month and item the scenario has.
    const Json items = {{"sdyf", "202405"}, {"sdxm", "0101"}};
    // Cases are grouped by version, so each generation is installed only once.
    const Case cases[] = {
        {"V3.0.010", "getSDXMInfos", items, "10000903"},
        {"V3.0.010", "getPersonInfos", {{"employStatus", "0"}}, "10000902"},
        {"V3.0.010", "getPersonInfos", {{"employStatus", "2"}}, ""},
        {"V3.0.014", "getSDXMInfos", items, ""},
        {"V3.0.020", "getSDXMInfos", items, ""},
        {"V3.0.020", "getPersonInfos", {{"employStatus", "0"}}, "10000902"},
        {"V3.0.020", "updatePersonInfos", {{"employStatus", "0"}, {"employeeList", Json::array()}}, "10000902"},
        {"V3.0.020", "updatePersonInfos", {{"employeeList", {Person("王三", kWang, {{"employStatus", "0"}})}}},
         "10000902"},
        {"V3.0.020", "updatePersonInfos", {{"employeeList", {Person("王三", kWang, {{"employStatus", "1"}})}}}, ""},
        {"V3.0.027", "getPersonInfos", {{"employStatus", "0"}}, ""},
    };
    std::string installed;
    std::string client;
    UniqueModule library;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name + " " + c.request.dump());
        // A new installation only when the version changes; each goes into a folder named after
        // its version.
        if (installed != c.version) {
            // Unloads the previous generation's library before the next is loaded.
            library.reset();
            installed = c.version;
            client = Install(scratch, installed, PersonScenario(installed));
            library = LoadLibrary(client);
            ASSERT_TRUE(library);
        }
        const std::string log = client + "AppModules\\RODUD\\REZAInterface.calls.log";
        (void)DeleteFileUtf8(log);
        const Reply reply = Call(library.get(), c.name, ForCompany(c.request));
        // An empty code means the call must succeed and leave no refusal line.
        const bool refused = *c.code != 0;
        EXPECT_EQ(reply.ok, !refused) << reply.text;
        EXPECT_EQ(JsonText(reply.json, "messageCode"), c.code) << reply.text;
        // A refusal is logged as export, refused code and installed version.
        const std::string refusal = std::string(c.name) + "\trefused=" + c.code + "\tversion=" + c.version + "\r\n";
        EXPECT_EQ(ReadBytes(log).find(refusal) != std::string::npos, refused) << ReadBytes(log);
    }
}

}  // namespace
}  // namespace nelto
