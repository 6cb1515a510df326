// The update registration: the maker's update library in the client folder leaves "KvUpdate.ini"
// in the calling program's folder, and the worker moves it into the client folder. The library
// is loaded once per process, so the cases run in order within one test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/win/fs.h"
#include "tests/win/test_util.h"
#include "worker/invoker/invoker.h"

namespace nelto {
namespace {

std::string CallsLog(const std::string& client) { return test::ReadBytes(client + "KvUpdateAgent.calls.log"); }

bool Check(const std::string& client, bool deviceMode) {
    Json request = Json::object();
    TDKDJInvoker invoker(request);
    invoker.ClientFolder = client;
    invoker.DeviceMode = deviceMode;
    return invoker.DoCheckUpdateEnvironment();
}

TEST(UpdateEnvironment, SettingsFileIsMadeByTheClientsLibraryAndMovedIntoTheClient) {
    test::ScratchFolder dir;
    const std::string local = test::ProgramFolder() + "KvUpdate.ini";
    (void)DeleteFileUtf8(local);

    // Already there: left alone, no call.
    const std::string present = dir / "present\\";
    test::InstallStandInClient(present, R"({"updateAgent": true})");
    test::WriteBytes(present + "KvUpdate.ini", "[old]\r\n");
    EXPECT_FALSE(Check(present, false));
    EXPECT_EQ(test::ReadBytes(present + "KvUpdate.ini"), "[old]\r\n");
    EXPECT_FALSE(FileExists(present + "KvUpdateAgent.calls.log"));

    // No library: nothing is made; a file left in the program folder is not taken for a new one.
    const std::string without = dir / "without\\";
    test::InstallStandInClient(without);
    test::WriteBytes(local, "[stale]\r\n");
    EXPECT_FALSE(Check(without, false));
    EXPECT_FALSE(FileExists(without + "KvUpdate.ini"));
    EXPECT_FALSE(FileExists(local));

    // The library's file moves into the client folder; the arguments are exact.
    const std::string client = dir / "client\\";
    test::InstallStandInClient(client, R"({"updateAgent": true})");
    EXPECT_TRUE(Check(client, false));
    EXPECT_FALSE(FileExists(local));
    EXPECT_NE(test::ReadBytes(client + "KvUpdate.ini").find("RunningPath=" + client), std::string::npos);
    EXPECT_EQ(CallsLog(client).substr(0, CallsLog(client).find("\tpid=")),
              "RegBackgroundUpdate\t" + client + "\tDeZazevozor.exe\t" + client +
                  "Modules\\ZiDIZer.dll\tProductName=;nsrsbhlist=");

    // Device mode adds IsNLT; a later client folder still uses the library loaded first.
    const std::string device = dir / "device\\";
    test::InstallStandInClient(device);
    EXPECT_TRUE(Check(device, true));
    EXPECT_TRUE(FileExists(device + "KvUpdate.ini"));
    const std::string calls = CallsLog(client);
    EXPECT_NE(calls.find("RegBackgroundUpdate\t" + device + "\tDeZazevozor.exe\t" + device +
                         "Modules\\ZiDIZer.dll\tProductName=;nsrsbhlist=;IsNLT=1\t"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("violation"), std::string::npos) << calls;

    // A library that makes no file, raises, or leaves no zero in the buffer: false, no crash.
    for (const char* scenario : {R"({"noFile": true})", R"({"raise": true})", R"({"fillBuffer": true, "noFile": true})"}) {
        test::WriteBytes(client + "KvUpdateAgent.scenario.json", scenario);
        const std::string other = dir / "other\\";
        test::InstallStandInClient(other);
        EXPECT_FALSE(Check(other, false)) << scenario;
        EXPECT_FALSE(FileExists(other + "KvUpdate.ini")) << scenario;
        test::RemoveTree(other);
    }
    (void)DeleteFileUtf8(client + "KvUpdateAgent.scenario.json");
}

// Two workers of one program folder: each client folder gets the file made for it. (The library
// is already loaded by the test before; it waits between making its file and answering.)
TEST(UpdateEnvironment, WorkersOfOneFolderTakeTurns) {
    test::ScratchFolder dir;
    const std::string first = dir / "first\\";
    const std::string second = dir / "second\\";
    test::InstallStandInClient(first, R"({"updateAgent": true})");
    test::InstallStandInClient(second);
    // The library of the first test in this process stays loaded; steer it from where it lives.
    ASSERT_TRUE(Check(first, false));
    (void)DeleteFileUtf8(first + "KvUpdate.ini");
    std::string library;
    for (HMODULE m = GetModuleHandleW(L"KvUpdateAgent.dll"); m; m = nullptr) library = ModuleFileName(m);
    ASSERT_FALSE(library.empty());
    const std::string scenario = ExtractFilePath(library) + "KvUpdateAgent.scenario.json";
    test::WriteBytes(scenario, R"({"delayMs": 400})");
    bool okFirst = false, okSecond = false;
    std::thread a([&] { okFirst = Check(first, false); });
    std::thread b([&] { okSecond = Check(second, false); });
    a.join();
    b.join();
    (void)DeleteFileUtf8(scenario);
    EXPECT_TRUE(okFirst);
    EXPECT_TRUE(okSecond);
    EXPECT_NE(test::ReadBytes(first + "KvUpdate.ini").find("RunningPath=" + first + "\r\n"), std::string::npos);
    EXPECT_NE(test::ReadBytes(second + "KvUpdate.ini").find("RunningPath=" + second + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace nelto
