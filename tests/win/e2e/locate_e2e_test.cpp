// getREZAPath (service 12, reached through callREZAFunc) over HTTP: every candidate client folder
// the worker finds, from the registry, the company file and the portable device.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/e2e/installed_host.h"

namespace nelto::test {
namespace {

// Lays out the stand-in device (testbed/device) in folder (with its trailing backslash).
void InstallDevice(const std::string& folder, const Json& layout) {
    // Writes the layout to a file that lives only for this call. device_install.exe receives the
    // folder without its trailing backslash, because a backslash just before a closing quote would
    // escape it under the usual command-line parsing rules.
    ScratchFolder temp;
    WriteBytes(temp / "layout.json", layout.dump());
    const ProcessResult result =
        RunProcess("\"" + ProgramFolder() + "device_install.exe\" \"" + (temp / "layout.json") + "\" \"" +
                   folder.substr(0, folder.size() - 1) + "\"");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
}

// Assumes the folder ends in a backslash and drops that last character. The registry and INI
// values below are written in this form.
std::string WithoutBackslash(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

// Members are constructed in declaration order, so state exists before the host and is destroyed
// after it. Each test gets a new host and three client folder paths inside one scratch folder.
class LocateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.Start(false);
        InstallStandInClient(registered, "{}");
        InstallStandInClient(installed, "{}");
        InstallStandInClient(onDevice, "{}");
    }
    // Takes body by value and sets funcId 12, replacing any funcId the caller gave.
    HttpReply GetREZAPath(Json body) {
        body["funcId"] = 12;
        return host.Post("callREZAFunc", body);
    }
    std::string DeviceLog() const { return ReadBytes(host.S() + "Zarmoly\\ZRMDevice.calls.log"); }

    ScopedLocatingState state;
    InstalledHost host{"Httpd.Nelto.exe"};
    ScratchFolder clients;
    // These paths keep their trailing backslash, and the expected replies compare against them in
    // that form.
    const std::string registered = clients / "registered\\";
    const std::string installed = clients / "installed\\";
    const std::string onDevice = clients / "device\\";
};

// Moves from nothing found (mark 0) to registry and company-file records (mark 1). It then reaches
// mark 2 once the NLT_GS entry carries a later time than the KvPortal_DS one; localPath stays the
// installed folder throughout.
TEST_F(LocateEndToEnd, ReportsRegistryCompanyFileAndDeviceRecords) {
    const Json ids = {{"shxydm", "91330106MA2CF7KX3T"}, {"nsrsbh", "330106000000001"}};
    HttpReply reply = GetREZAPath(ids);
    EXPECT_EQ(reply.json, (Json{{"code", "00000000"}, {"message", "处理成功"}, {"data", {{"mark", 0}}}})) << reply.body;

    ScopedLocatingState::WriteRegistry("SOFTWARE\\Tarvesk\\KvPortal3.0", "InstalledPath", WithoutBackslash(registered));
    const std::string ini = ScopedLocatingState::CompanyIni();
    ScopedLocatingState::WriteIni(ini, "KvPortalPath_DS", "KvPortal_DS", WithoutBackslash(installed));
    ScopedLocatingState::WriteIni(ini, "KvPortal_DS", "330106000000001", "TIME=2024-06-01 09:00:00;");
    reply = GetREZAPath(ids);
    EXPECT_EQ(reply.json["data"], (Json{{"mark", 1},
                                        {"regeditPath", {{"path", registered}}},
                                        {"localPath", {{"path", installed}, {"nsrsbh", "330106000000001"}}}}))
        << reply.body;

    // The device was used later than the installation.
    ScopedLocatingState::WriteIni(ini, "NLT_GS", "330106000000001", "TIME=2024-06-02 09:00:00;");
    reply = GetREZAPath(ids);
    EXPECT_EQ(reply.json["data"]["mark"], 2) << reply.body;
    EXPECT_EQ(reply.json["data"]["localPath"]["path"], installed) << reply.body;
}

TEST_F(LocateEndToEnd, DeviceCopyIsPreparedOnceAndReported) {
    InstallDevice(host.S(), Json{{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}},
                                 {"device", {{"inserted", true},
                                             {"appPaths", {{"03350100030000", onDevice},
                                                           {"22020100010000", installed}}}}}});
    // Without a location code, the device path comes from code 03350100030000, which the layout
    // maps to onDevice.
    HttpReply reply = GetREZAPath(Json{{"nsrsbh", "9133X"}});
    EXPECT_EQ(reply.json["code"], "00000000") << reply.body;
    EXPECT_EQ(reply.json["data"], (Json{{"mark", 0}, {"nltPath", {{"path", onDevice}}}})) << reply.body;
    std::string log = DeviceLog();
    EXPECT_NE(log.find("ZRMAppInitToLocal\tzero=0\ttext=SoftName=zareza30\tprogress=called\tresult=0"), std::string::npos)
        << log;
    EXPECT_NE(log.find("GetZRMLocalAppPath\tappCode=03350100030000"), std::string::npos) << log;
    EXPECT_EQ(log.find("violation"), std::string::npos) << log;
    const std::string userConfig = host.S() + "UserConfig.ini";
    EXPECT_NE(ReadBytes(userConfig).find("InitNLT=0"), std::string::npos);

    // Xinjiang asks for its own application.
    reply = GetREZAPath(Json{{"nsrsbh", "9133X"}, {"locationCode", "650100"}});
    EXPECT_EQ(reply.json["data"]["nltPath"]["path"], installed) << reply.body;

    // The flag as a worker ended while preparing left it: it stops nobody (another worker's
    // preparation is waited for through a named mutex instead), and it ends cleared.
    WritePrivateProfileStringW(L"system", L"InitNLT", L"1", Widen(userConfig).c_str());
    // Records the log length, so only entries written by the next call are searched.
    const std::size_t before = DeviceLog().size();
    reply = GetREZAPath(Json{{"nsrsbh", "9133X"}});
    EXPECT_EQ(reply.json["data"], (Json{{"mark", 0}, {"nltPath", {{"path", onDevice}}}})) << reply.body;
    log = DeviceLog().substr(before);
    EXPECT_NE(log.find("ZRMAppInitToLocal"), std::string::npos) << log;
    EXPECT_NE(ReadBytes(userConfig).find("InitNLT=0"), std::string::npos);

    // A failed preparation or a device taken out: no device folder.
    WriteBytes(host.S() + "Zarmoly\\ZRMDevice.scenario.json",
               Json{{"inserted", true}, {"initResult", 5}, {"appPaths", {{"03350100030000", onDevice}}}}.dump());
    // Rewriting the scenario file changes the device's behaviour for the next call without
    // reinstalling it. An initResult of 5 leaves no nltPath in the reply.
    EXPECT_EQ(GetREZAPath(Json{{"nsrsbh", "9133X"}}).json["data"], (Json{{"mark", 0}}));
    WriteBytes(host.S() + "Zarmoly\\ZRMDevice.scenario.json",
               Json{{"inserted", false}, {"appPaths", {{"03350100030000", onDevice}}}}.dump());
    // With the device out, the substring after this length must not contain ZRMAppInitToLocal,
    // meaning no preparation was even attempted.
    const std::size_t beforeOut = DeviceLog().size();
    EXPECT_EQ(GetREZAPath(Json{{"nsrsbh", "9133X"}}).json["data"], (Json{{"mark", 0}}));
    EXPECT_EQ(DeviceLog().substr(beforeOut).find("ZRMAppInitToLocal"), std::string::npos);
}

}  // namespace
}  // namespace nelto::test
