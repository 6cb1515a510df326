/*
 * Exercises the invoker's result envelope and its helpers inside the test process.
 * SetResultMessage, SetResultData and MoveResultData each replace the single recorded result, and
 * device mode changes both the reported code and the data. Construction fills in a missing month,
 * and the version is read from a client folder's component list. The refresh notice is checked
 * against a running client window, and loading the interface library is checked for when it
 * retries. LoadInterfaceLibrary goes through the static LoadLibraryExFn pointer, which is shared
 * by the whole process, so a test that swaps it must put LoadLibraryExW back.
 */
#include "worker/invoker/invoker.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "worker/invoker/invoker_rules.h"

namespace nelto {
namespace {

// A fresh invoker reports an empty code and an empty data object. Each later Set call replaces the
// earlier result outright: a message after data discards the data and keeps only its text under
// "text", and null data becomes an empty object.
TEST(Invoker, EnvelopeHasExactlyCodeAndDataAndTheLastRecordWins) {
    Json request = Json::object();
    TDKDJInvoker invoker(request);
    EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", ""}, {"data", Json::object()}}));
    invoker.SetResultMessage("10009901", "未找到");
    const Json data = {{"companyList", Json::array()}};
    invoker.SetResultData("00000000", &data);
    EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", "00000000"}, {"data", data}}));
    invoker.SetResultMessage("10009905", "调用失败");
    EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", "10009905"}, {"data", {{"text", "调用失败"}}}}));
    invoker.SetResultData("00000000", nullptr);
    EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", "00000000"}, {"data", Json::object()}}));
}

// Outside device mode, code 10000201 is reported as 10000202. With DeviceMode set, the same code
// passes through unchanged.
TEST(Invoker, UnregisteredCompanyCodeDependsOnDeviceMode) {
    Json request = {{"rezaPath", {{"path", "C:\\x\\"}}}};
    TDKDJInvoker invoker(request);
    invoker.SetResultMessage("10000201", "未注册");
    EXPECT_EQ(invoker.Envelope()["messageCode"], "10000202");
    invoker.DeviceMode = true;
    invoker.SetResultMessage("10000201", "未注册");
    EXPECT_EQ(invoker.Envelope()["messageCode"], "10000201");
    // In device mode a data result also tells which folder and taxpayer answered.
    invoker.ClientFolder = "D:\\KvPortal\\";
    invoker.TaxId = "9133";
    // The data's own "rezaPath" string is replaced by an object built from ClientFolder and TaxId,
    // and the other keys, such as "a", keep their values.
    const Json data = {{"a", 1}, {"rezaPath", "old"}};
    invoker.SetResultData("00000000", &data);
    EXPECT_EQ(invoker.Envelope()["data"],
              (Json{{"a", 1}, {"rezaPath", {{"path", "D:\\KvPortal\\"}, {"nsrsbh", "9133"}}}}));
}

// Data moved in or out records and answers what a copy would; the operation's end takes the
// envelope, which leaves an empty record behind.
TEST(Invoker, MovedDataAnswersAsCopiedData) {
    // device sets DeviceMode; none passes a null pointer instead of data. All four combinations
    // are run.
    struct Case {
        bool device;
        bool none;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        Json request = {{"rezaPath", {{"path", "C:\\x\\"}}}};
        TDKDJInvoker copied(request);
        TDKDJInvoker moved(request);
        // Both invokers get identical settings, so copying versus moving is the only difference
        // between them.
        for (TDKDJInvoker* invoker : {&copied, &moved}) {
            invoker->DeviceMode = c.device;
            invoker->ClientFolder = "D:\\KvPortal\\";
            invoker->TaxId = "9133";
        }
        const Json data = {{"employeeList", {{{"name", "张三"}}}}, {"rezaPath", "old"}};
        // MoveResultData gets a separate copy through a mutable pointer, so data stays intact to
        // feed the copied invoker and to build the expectation.
        Json source = data;
        copied.SetResultData("00000000", c.none ? nullptr : &data);
        moved.MoveResultData("00000000", c.none ? nullptr : &source);
        const Json expected = copied.Envelope();
        EXPECT_EQ(moved.Envelope(), expected) << c.device << c.none;
        // TakeEnvelope returns the same envelope that Envelope does. Afterwards the data is reset
        // to an empty object while the code 00000000 stays.
        EXPECT_EQ(moved.TakeEnvelope(), expected) << c.device << c.none;
        EXPECT_EQ(moved.Envelope(), (Json{{"messageCode", "00000000"}, {"data", Json::object()}}));
    }
}

// Constructing with a request that lacks "sdyf" writes the previous month, taken from local time,
// into the caller's request. A given "sdyf" is left alone, and construction also leaves
// UserConfig.ini in the program folder.
TEST(Invoker, MissingMonthDefaultsToThePreviousOne) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    Json without = Json::object();
    TDKDJInvoker a(without);
    EXPECT_EQ(without["sdyf"], PreviousMonthText(now.wYear, now.wMonth));
    Json with = {{"sdyf", "202401"}};
    TDKDJInvoker b(with);
    EXPECT_EQ(with["sdyf"], "202401");
    EXPECT_TRUE(FileExists(test::ProgramFolder() + "UserConfig.ini"));
}

// GetREZAVersion reads the "version" the installed client writes into its component list. Bytes
// that do not form a valid list yield "", as does a folder with no client. IsClientFolder is false
// for a missing folder.
TEST(Invoker, VersionComesFromTheFramedComponentList) {
    test::ScratchFolder dir;
    const std::string client = dir / "client\\";
    test::InstallStandInClient(client, R"({"version": "V3.1.005"})");
    Json request = Json::object();
    TDKDJInvoker invoker(request);
    invoker.ClientFolder = client;
    EXPECT_EQ(invoker.GetREZAVersion(), "V3.1.005");
    EXPECT_TRUE(TDKDJInvoker::IsClientFolder(client));
    test::WriteBytes(client + "AppComs\\Main\\RODUDAppComs.app", "0123456789ABCDEF0123456789ABCDEFgarbage");
    EXPECT_EQ(invoker.GetREZAVersion(), "");
    invoker.ClientFolder = dir / "none\\";
    EXPECT_EQ(invoker.GetREZAVersion(), "");
    EXPECT_FALSE(TDKDJInvoker::IsClientFolder(dir / "none\\"));
}

// NotifyClientRefresh must return quickly when no client window exists. With the client running,
// the client's copydata log must hold dwData 3330, a cbData covering the text and its terminating
// zero, and every byte in hex.
TEST(Invoker, RefreshMessageReachesTheClientWindow) {
    // Without a client window it returns at once.
    const DWORD t0 = GetTickCount();
    TDKDJInvoker::NotifyClientRefresh();
    EXPECT_LT(GetTickCount() - t0, 1000u);

    test::ScratchFolder dir;
    const std::string client = dir / "client\\";
    test::InstallStandInClient(client);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = Widen("\"" + client + "DeZazevozor.exe\" --window");
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, Widen(client).c_str(), &si, &pi));
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    HWND window = nullptr;
    // Polls up to 200 times, 50 ms apart, which gives the client about ten seconds to create its
    // window of class Tfrm_MainFrame.
    for (int i = 0; i < 200 && !window; ++i) {
        window = FindWindowW(L"Tfrm_MainFrame", nullptr);
        if (!window) Sleep(50);
    }
    ASSERT_TRUE(window);
    TDKDJInvoker::NotifyClientRefresh();
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The log is read only after the client process has exited, so everything it wrote is on disk.
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
    std::string hex;
    for (const unsigned char c : std::string(kRefreshMessageText)) {
        char two[3];
        wsprintfA(two, "%02X", c);
        hex += two;
    }
    // sizeof counts the terminating zero, so cbData is the text length plus one and the hex ends
    // with 00.
    const std::string expected = "dwData=3330\tcbData=" + std::to_string(sizeof kRefreshMessageText) + "\thex=" + hex + "00";
    EXPECT_NE(test::ReadBytes(client + "copydata.log").find(expected), std::string::npos)
        << test::ReadBytes(client + "copydata.log");
}

// A loader that refuses the LOAD_LIBRARY_SEARCH_* flags with the given error, as Windows 7
// without its loader update does with ERROR_INVALID_PARAMETER; it records every attempt.
DWORD gRefusal = 0;
// Each loader call's flags and path, in call order; both lists are cleared before every case.
std::vector<DWORD> gFlagsSeen;
std::vector<std::wstring> gPathsSeen;

// Records each call, then fails any call that carries either search flag, setting gRefusal as the
// last error. Every other call goes to the real LoadLibraryExW.
HMODULE WINAPI RefusingLoader(LPCWSTR path, HANDLE reserved, DWORD flags) {
    gFlagsSeen.push_back(flags);
    gPathsSeen.push_back(path);
    if (flags & (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
        SetLastError(gRefusal);
        return nullptr;
    }
    return LoadLibraryExW(path, reserved, flags);
}

// Only ERROR_INVALID_PARAMETER leads to a second attempt, made with LOAD_WITH_ALTERED_SEARCH_PATH.
// Any other error stops after one attempt, leaves InterfaceModule null and records code 10009903,
// while success records no code.
TEST(TDKDJInvoker_LoadInterfaceLibrary, FallsBackToTheAlteredSearchPathOnlyWhenTheFlagsAreRefused) {
    test::ScratchFolder dir;
    const std::string client = dir / "client\\";
    test::InstallStandInClient(client);
    const std::wstring library = Widen(client + client::kInterfaceLibrary);
    constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    struct Case { const char* name; DWORD refusal; bool loaded; std::vector<DWORD> flags; };
    const Case cases[] = {
        {"flags refused", ERROR_INVALID_PARAMETER, true, {kSearch, LOAD_WITH_ALTERED_SEARCH_PATH}},
        {"library not found", ERROR_MOD_NOT_FOUND, false, {kSearch}},
        {"access denied", ERROR_ACCESS_DENIED, false, {kSearch}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gRefusal = c.refusal;
        gFlagsSeen.clear();
        gPathsSeen.clear();
        TDKDJInvoker::LoadLibraryExFn = &RefusingLoader;
        Json request = Json::object();
        TDKDJInvoker invoker(request);
        invoker.ClientFolder = client;
        const bool loaded = invoker.LoadInterfaceLibrary();
        // Restored right after the call and before any expectation runs, so later cases and tests
        // use the real loader again.
        TDKDJInvoker::LoadLibraryExFn = &LoadLibraryExW;
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(invoker.InterfaceModule != nullptr, c.loaded);
        EXPECT_EQ(gFlagsSeen, c.flags);
        // Every attempt names the interface library inside the client folder by its full path.
        for (const std::wstring& path : gPathsSeen) EXPECT_EQ(path, library);
        EXPECT_EQ(invoker.Envelope()["messageCode"], c.loaded ? "" : "10009903");
    }
}

}  // namespace
}  // namespace nelto
