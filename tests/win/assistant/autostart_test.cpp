// The assistant's autostart registrations as the registry and the service host library receive
// them: the Run value's text, the service id and the parameter text in its 1024-byte buffer, with
// the library present, absent, refusing, or rewriting what it was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "assistant/autostart_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/autostart.h"
#include "common/hex.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Each test starts with the service helper unloaded, so the library is looked for anew, and with
// the user's Run value removed; run_ puts the value back after the test.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override { FreeQVSvcAPIHelper(); }
    void TearDown() override { FreeQVSvcAPIHelper(); }  // before the library is removed
    ScopedRunValue run_;
};

// A program path together with the Run value text and the service parameter text its registration
// has to produce.
struct ProgramCase {
    std::string program;
    std::string runValue;
    std::string parameter;
};

// The second path has a space and non-ASCII characters: the Run value quotes the path, while the
// service parameter carries it unquoted.
const ProgramCase kPrograms[] = {
    {"C:\\P\\qanuVomd.exe", "\"C:\\P\\qanuVomd.exe\" hide", "SvcBin=C:\\P\\qanuVomd.exe;CmdLine= hide;EventPlan=30;"},
    {"D:\\税务 助手\\qanuVomd.exe", "\"D:\\税务 助手\\qanuVomd.exe\" hide",
     "SvcBin=D:\\税务 助手\\qanuVomd.exe;CmdLine= hide;EventPlan=30;"},
};

TEST_F(Autostart, BothRegistrationsCarryTheProgramExactly) {
    ScopedServiceHost host;
    for (const ProgramCase& c : kPrograms) {
        // Counted before registering, because the host's log holds the calls of both cases.
        const std::size_t before = host.Calls().size();
        RegAutoStartRun(false, c.program);
        EXPECT_EQ(ReadRunValue(), c.runValue);
        auto calls = host.Calls();
        ASSERT_EQ(calls.size(), before + 1) << host.RawLog();
        const auto& add = calls.back();
        EXPECT_EQ(add["call"], "AddService");
        EXPECT_EQ(add["svcId"], "Tarvesk_Qanu_vomd");
        EXPECT_EQ(add["param"], c.parameter);
        EXPECT_EQ(add["paramHex"], HexUpper(ToAnsi(c.parameter))) << "the text in the ANSI code page";
        EXPECT_EQ(add["bufferReadable"], true);
        EXPECT_EQ(add["zeroAfterText"], true);
        EXPECT_EQ(add["violations"], nlohmann::json::array()) << add.dump();

        // true unregisters: the Run value goes, and the library gets DeleteService with the same
        // service id.
        RegAutoStartRun(true, c.program);
        EXPECT_EQ(ReadRunValue(), std::nullopt);
        calls = host.Calls();
        ASSERT_EQ(calls.size(), before + 2) << host.RawLog();
        EXPECT_EQ(calls.back()["call"], "DeleteService");
        EXPECT_EQ(calls.back()["svcIdHex"], HexUpper("Tarvesk_Qanu_vomd"));
        EXPECT_EQ(calls.back()["violations"], nlohmann::json::array()) << calls.back().dump();
    }
}

TEST_F(Autostart, TheRunningProgramRegistersItsOwnPath) {
    ScopedServiceHost host;
    RegAutoStartRun(false);
    // Without a path, the running program's module file name is used for both registrations.
    EXPECT_EQ(ReadRunValue(), RunValueText(ModuleFileName(nullptr)));
    ASSERT_EQ(host.Calls().size(), 1u);
    EXPECT_EQ(host.Calls()[0]["param"], ServiceParameterText(ModuleFileName(nullptr)));
    RegisterAutoStartInReg(true);
    EXPECT_EQ(ReadRunValue(), std::nullopt);
    RegisterAutoStartInReg(false);
    EXPECT_EQ(ReadRunValue(), RunValueText(ModuleFileName(nullptr)));
    EXPECT_EQ(host.Calls().size(), 1u) << "the Run value alone does not reach the library";
}

TEST_F(Autostart, WithoutTheLibraryOrWithItRefusingTheRunValueIsStillKept) {
    const std::string program = kPrograms[0].program;
    for (const char* situation : {"absent", "refusing"}) {
        SCOPED_TRACE(situation);
        // absent installs no library; refusing installs one whose scenario sets the result to
        // false.
        const bool absent = std::string(situation) == "absent";
        ScopedServiceHost host(!absent);
        if (!absent) host.Scenario({{"result", false}});
        // Loaded follows whether the library file is there; DeleteService fails both when there is
        // none and when it refuses.
        EXPECT_EQ(QVSvcAPIHelper().Loaded(), !absent);
        EXPECT_FALSE(QVSvcAPIHelper().DeleteService(kServiceId));
        RegAutoStartRun(false, program);
        EXPECT_EQ(ReadRunValue(), kPrograms[0].runValue);
        RegAutoStartRun(true, program);
        EXPECT_EQ(ReadRunValue(), std::nullopt);
        // Unloaded at the end of each pass, so the next pass looks for the library anew.
        FreeQVSvcAPIHelper();
    }
}

TEST_F(Autostart, WhatTheLibraryLeavesInTheBufferOrPointerIsNeitherUsedNorFreed) {
    ScopedServiceHost host;
    const std::string program = kPrograms[1].program;
    for (const char* rewrite : {"content", "pointer"}) {
        SCOPED_TRACE(rewrite);
        host.Scenario({{"rewrite", rewrite}});
        RegAutoStartRun(false, program);
        RegAutoStartRun(false, program);  // a fresh buffer again, whatever was left the last time
        const auto calls = host.Calls();
        ASSERT_GE(calls.size(), 2u);
        // Checks only the two calls of this pass, the last two in the log.
        for (std::size_t i = calls.size() - 2; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i]["rewrote"], rewrite);
            EXPECT_EQ(calls[i]["param"], kPrograms[1].parameter);
            EXPECT_EQ(calls[i]["zeroAfterText"], true);
            EXPECT_EQ(calls[i]["violations"], nlohmann::json::array()) << calls[i].dump();
        }
        EXPECT_EQ(ReadRunValue(), kPrograms[1].runValue);
    }
}

TEST_F(Autostart, TheHelperPassesItsPathsAndTheVersionToTheLibrary) {
    ScopedServiceHost host;
    TQVSvcAPIHelper& helper = QVSvcAPIHelper();
    EXPECT_EQ(helper.RootPath(), GetWindowsDrivPath() + "Tarvesk\\KvEnvUpdate\\");
    EXPECT_EQ(helper.ServiceLib(), GetWindowsDrivPath() + "Tarvesk\\KvEnvUpdate\\QVService.dll");
    // The version text reaches the library unchanged, and UninstallService follows as the second
    // recorded call.
    EXPECT_TRUE(helper.InstallService("1.2.3"));
    helper.UninstallService();
    const auto calls = host.Calls();
    ASSERT_EQ(calls.size(), 2u) << host.RawLog();
    EXPECT_EQ(calls[0]["call"], "InstallService");
    EXPECT_EQ(calls[0]["rootPath"], helper.RootPath());
    EXPECT_EQ(calls[0]["libraryPath"], helper.ServiceLib());
    EXPECT_EQ(calls[0]["version"], "1.2.3");
    EXPECT_EQ(calls[1]["call"], "UninstallService");
}

}  // namespace
}  // namespace nelto::test
