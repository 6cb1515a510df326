// Locating the withholding client in the worker's own process: the company files, the registry and
// the request keys that choose among them. (No device is present here; device mode has its own
// tests with the stand-in device.)
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"
#include "testbed/device/layout.h"
#include "worker/invoker/invoker.h"
#include "worker/cipher/md5.h"
#include "worker/dbc/named_lock.h"
#include "worker/device/zrm_ext.h"

namespace nelto {
namespace {

using test::ScopedLocatingState;

// Installed once for the suite: A, B, C complete; NoExe without the client program; NoApp without
// the component list that marks a client folder.
class Locating : public ::testing::Test {
protected:
    // Installs the five test clients once for the whole suite. Cases only read them, except the
    // device type test, which restores the file it edits.
    static void SetUpTestSuite() {
        clients_ = std::make_unique<test::ScratchFolder>();
        for (const char* name : {"A", "B", "C"}) test::InstallStandInClient(Folder(name));
        test::InstallStandInClient(Folder("NoExe"), R"({"omit": ["DeZazevozor.exe"]})");
        test::InstallStandInClient(Folder("NoApp"), R"({"omit": ["AppComs\\Main\\RODUDAppComs.app"]})");
    }
    static void TearDownTestSuite() { clients_.reset(); }

    // "<scratch>\<name>\" ("" for "").
    static std::string Folder(const std::string& name) { return name.empty() ? "" : *clients_ / (name + "\\"); }
    // As the client writes it into its files: without the trailing backslash.
    static std::string Written(const std::string& name) {
        const std::string folder = Folder(name);
        return folder.substr(0, folder.size() - 1);
    }

    // Each test owns one locating state for its whole run, and cases inside a test reset it
    // further with Clear.
    ScopedLocatingState state_;
    static std::unique_ptr<test::ScratchFolder> clients_;
};
// The static member needs this out-of-class definition. It stays null until SetUpTestSuite runs.
std::unique_ptr<test::ScratchFolder> Locating::clients_;

// One installation entry of the company file: [section] installation=folder, [installation] id=record.
struct Entry {
    // kGS or kDS. The installation name is both the key under this section and the name of the
    // section that holds the record.
    const char* section;
    const char* installation;
    const char* folder;  // a client of the suite
    // The taxpayer key of the record, whose value is written as TIME=<time>;.
    const char* id;
    const char* time;
};

// A registry key path, a value name under it, and the suite folder written as that value.
struct Place {
    const char* key;
    const char* name;
    const char* folder;  // a client of the suite, or "" for an empty value
};

// The expected outcome: the GetKvPortalPath result, the chosen suite folder ("" for none) and the
// TaxId, which must also appear in request["nsrsbh"].
struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Place> registry;
    Json request;
    bool found;
    const char* folder;
    const char* taxId;
};

// Section names of the company file that list installations. Judging by the cases, GS entries win
// over DS entries only when their times are equal.
constexpr char kGS[] = "KvPortalPath_GS";
constexpr char kDS[] = "KvPortalPath_DS";
// Registry keys whose InstalledPath or DS_InstalledPath values name a client folder. The cases
// show kDS3 is read before kKv3, and kKv3 before kSZ.
constexpr char kKv3[] = "SOFTWARE\\Tarvesk\\KvPortal3.0";
constexpr char kDS3[] = "SOFTWARE\\Tarvesk\\KvPortal_DS3.0";
constexpr char kSZ[] = "SOFTWARE\\Tarvesk\\KvPortalSZ_GS3.0";
constexpr char kGD[] = "SOFTWARE\\Tarvesk\\KvPortalGD_GS3.0";
constexpr char kXM[] = "SOFTWARE\\Tarvesk\\KvPortalXM_DS3.0";

// Each case rebuilds the company file and the registry, then checks the GetKvPortalPath result,
// the chosen folder with its trailing backslash, and the taxpayer. For example, entries at A
// 2024-01-01, B 2024-06-01 and C 2024-03-01 choose B, the newest, whatever the listing order.
TEST_F(Locating, ChoosesTheClientFolderAsTheCompanyFilesAndTheRegistryDecide) {
    // Most cases ask for the local installation for taxpayer 9133X.
    const Json local = {{"localReza", true}, {"nsrsbh", "9133X"}};
    const Case cases[] = {
        {"newest time wins, whatever the order",
         {{kGS, "i1", "A", "9133X", "2024-01-01 08:00:00"}, {kGS, "i2", "B", "9133X", "2024-06-01 08:00:00"},
          {kDS, "i3", "C", "9133X", "2024-03-01 08:00:00"}},
         {}, local, true, "B", "9133X"},
        {"newest time wins from the second section",
         {{kGS, "i1", "A", "9133X", "2024-01-01 08:00:00"}, {kDS, "i3", "C", "9133X", "2024-09-01 08:00:00"}},
         {}, local, true, "C", "9133X"},
        {"equal times keep GS before DS",
         {{kDS, "i3", "C", "9133X", "2024-06-01 08:00:00"}, {kGS, "i1", "A", "9133X", "2024-06-01 08:00:00"}},
         {}, local, true, "A", "9133X"},
        {"taxpayer keys compare without case",
         {{kGS, "i1", "A", "9133x", "2024-01-01 08:00:00"}}, {}, local, true, "A", "9133X"},
        {"unusable folders are skipped",
         {{kGS, "i1", "NoExe", "9133X", "2025-01-01 00:00:00"}, {kGS, "i2", "NoApp", "9133X", "2025-01-01 00:00:00"},
          {kGS, "i3", "Gone", "9133X", "2025-01-01 00:00:00"}, {kDS, "i4", "B", "9133X", "2020-01-01 00:00:00"}},
         {}, local, true, "B", "9133X"},
        {"shxydm before nsrsbh",
         {{kGS, "i1", "A", "9133X", "2025-01-01 00:00:00"}, {kGS, "i2", "B", "9144S", "2020-01-01 00:00:00"}},
         {}, Json{{"localReza", true}, {"nsrsbh", "9133X"}, {"shxydm", "9144S"}}, true, "B", "9144S"},
        {"nsrsbh when shxydm has no entry",
         {{kGS, "i1", "A", "9133X", "2025-01-01 00:00:00"}},
         {}, Json{{"localReza", true}, {"nsrsbh", "9133X"}, {"shxydm", "9144S"}}, true, "A", "9133X"},
        {"registry when the company file has nothing", {{kGS, "i1", "A", "other", "2025"}},
         {{kKv3, "InstalledPath", "C"}}, local, true, "C", "9133X"},
        {"registry keys in their order", {},
         {{kSZ, "InstalledPath", "A"}, {kKv3, "InstalledPath", "B"}, {kDS3, "DS_InstalledPath", "C"}}, local, true,
         "C", "9133X"},
        {"a key with an empty value ends the search", {},
         {{kDS3, "DS_InstalledPath", ""}, {kKv3, "InstalledPath", "B"}}, local, false, "", "9133X"},
        {"a key without the value ends the search", {},
         {{kDS3, "InstalledPath", "A"}, {kKv3, "InstalledPath", "B"}}, local, false, "", "9133X"},
        {"GD falls back to DS_InstalledPath", {},
         {{kGD, "InstalledPath", ""}, {kGD, "DS_InstalledPath", "A"}}, local, true, "A", "9133X"},
        {"an unusable registry folder is nothing", {}, {{kKv3, "InstalledPath", "NoExe"}}, local, false, "", "9133X"},
        {"3502 asks the XM key only", {}, {{kKv3, "InstalledPath", "B"}, {kXM, "InstalledPath", "A"}},
         Json{{"localReza", true}, {"nsrsbh", "9133X"}, {"locationCode", "350206"}}, true, "A", "9133X"},
        {"3502 without the XM key finds nothing", {}, {{kKv3, "InstalledPath", "B"}},
         Json{{"localReza", true}, {"nsrsbh", "9133X"}, {"locationCode", "3502"}}, false, "", "9133X"},
        {"other regions never ask the XM key", {}, {{kXM, "InstalledPath", "A"}},
         Json{{"localReza", true}, {"nsrsbh", "9133X"}, {"locationCode", "3501"}}, false, "", "9133X"},
        {"without a device the same search runs", {{kGS, "i1", "A", "9133X", "2024"}}, {},
         Json{{"nsrsbh", "9133X"}}, true, "A", "9133X"},
    };
    for (const Case& c : cases) {
        ScopedLocatingState::Clear();
        const std::string ini = ScopedLocatingState::CompanyIni();
        for (const Entry& e : c.entries) {
            // "Gone" is joined to the scratch path but never installed, so it names a missing
            // folder. Every other folder is written as the client writes it, without a trailing
            // backslash.
            const std::string folder = std::string(e.folder) == "Gone" ? *clients_ / "Gone" : Written(e.folder);
            ScopedLocatingState::WriteIni(ini, e.section, e.installation, folder);
            ScopedLocatingState::WriteIni(ini, e.installation, e.id, std::string("TIME=") + e.time + ";");
        }
        for (const Place& p : c.registry) {
            // An empty folder name writes an empty registry value. The cases show that such a
            // value ends the search rather than skipping to the next key.
            ScopedLocatingState::WriteRegistry(p.key, p.name, *p.folder ? Written(p.folder) : "");
        }
        Json request = c.request;
        TDKDJInvoker invoker(request);
        EXPECT_EQ(invoker.GetKvPortalPath(), c.found) << c.name;
        EXPECT_EQ(invoker.ClientFolder, Folder(c.folder)) << c.name;
        EXPECT_EQ(invoker.TaxId, c.taxId) << c.name;
        // The chosen taxpayer (for example 9144S when shxydm has an entry) is written back into
        // the request's nsrsbh.
        EXPECT_EQ(request["nsrsbh"], c.taxId) << c.name;
        EXPECT_FALSE(invoker.DeviceMode) << c.name;
        // Locating records no message, so the code stays empty whether or not a folder was found.
        EXPECT_EQ(invoker.Envelope()["messageCode"], "") << c.name;
    }
}

// Entries of the second file sit under NsrsbhRunPath, keyed by taxpayer. NoExe is accepted there
// while NoApp and Gone are not, and on failure TaxId keeps the request's nsrsbh.
TEST_F(Locating, SecondCompanyFileNeedsOnlyAClientFolder) {
    const std::string qv = ScopedLocatingState::QVCompanyIni();
    struct QVCase {
        const char* folder;
        bool found;
    };
    // The second file does not ask for the client program, only for the component list.
    const QVCase cases[] = {{"A", true}, {"NoExe", true}, {"NoApp", false}, {"Gone", false}};
    for (const QVCase& c : cases) {
        ScopedLocatingState::Clear();
        // The first file exists but knows nobody: the second is asked.
        ScopedLocatingState::WriteIni(ScopedLocatingState::CompanyIni(), kGS, "i1", Written("B"));
        const std::string folder = std::string(c.folder) == "Gone" ? *clients_ / "Gone" : Written(c.folder);
        ScopedLocatingState::WriteIni(qv, "NsrsbhRunPath", "9133X", folder);
        // shxydm 9133X matches the key in the second file, while nsrsbh "other" matches nothing.
        Json request = {{"localReza", true}, {"shxydm", "9133X"}, {"nsrsbh", "other"}};
        TDKDJInvoker invoker(request);
        EXPECT_EQ(invoker.GetKvPortalPath(), c.found) << c.folder;
        EXPECT_EQ(invoker.ClientFolder, c.found ? Folder(c.folder) : "") << c.folder;
        EXPECT_EQ(invoker.TaxId, c.found ? "9133X" : "other") << c.folder;
    }
}

// neltoMember demands a device. With none present, the registry's folder A is not used, and code
// 10000204 is recorded with a prompt text.
TEST_F(Locating, DeviceOnlyRequestWithoutADeviceAsksForIt) {
    ScopedLocatingState::WriteRegistry(kKv3, "InstalledPath", Written("A"));
    Json request = {{"neltoMember", true}, {"nsrsbh", "9133X"}};
    TDKDJInvoker invoker(request);
    EXPECT_FALSE(invoker.GetKvPortalPath());
    EXPECT_EQ(invoker.ClientFolder, "");
    EXPECT_FALSE(invoker.DeviceMode);
    EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", "10000204"}, {"data", {{"text", "请插入安全U盾"}}}}));
}

// CheckKvPortalPath takes rezaPath.path, adding the trailing backslash, and the nsrsbh inside
// rezaPath replaces the request's own.
TEST_F(Locating, FolderFromTheRequestIsTakenAsItStands) {
    Json request = {{"nsrsbh", "outer"}, {"rezaPath", {{"path", Written("A")}, {"nsrsbh", "9133X"}}}};
    TDKDJInvoker invoker(request);
    EXPECT_TRUE(invoker.CheckKvPortalPath());
    EXPECT_EQ(invoker.ClientFolder, Folder("A"));
    EXPECT_EQ(invoker.TaxId, "9133X");
    EXPECT_EQ(request["nsrsbh"], "9133X");
    EXPECT_FALSE(invoker.DeviceMode);  // an empty EXECDEVICETYPE and no device
    // Without a taxpayer in "rezaPath" the request's own stays; a folder that is not on a local
    // drive is never looked at.
    Json other = {{"nsrsbh", "outer"}, {"rezaPath", {{"path", "\\\\server\\share\\KvPortal\\"}}}};
    // A UNC folder still returns true, but ClientFolder stays empty.
    TDKDJInvoker remote(other);
    EXPECT_TRUE(remote.CheckKvPortalPath());
    EXPECT_EQ(remote.ClientFolder, "");
    EXPECT_EQ(remote.TaxId, "outer");
}

// HasDeviceTypeSetting becomes true once the client's KvStatic.cfg holds StaticInfo
// EXECDEVICETYPE=1.
TEST_F(Locating, DeviceTypeSettingOfTheClientFolder) {
    const std::string config = Folder("C") + "AppComs\\Main\\KvStatic.cfg";
    // Saved so the shared client C can be restored afterwards for the other tests of the suite.
    const std::string saved = test::ReadBytes(config);
    Json request = Json::object();
    TDKDJInvoker invoker(request);
    EXPECT_FALSE(invoker.HasDeviceTypeSetting(Folder("C")));
    ScopedLocatingState::WriteIni(config, "StaticInfo", "EXECDEVICETYPE", "1");
    EXPECT_TRUE(invoker.HasDeviceTypeSetting(Folder("C")));
    test::WriteBytes(config, saved);
    // Without the file the device decides: none here.
    EXPECT_FALSE(invoker.HasDeviceTypeSetting(*clients_ / "Gone\\"));
}

// deviceRecords are written as sections keyed by taxpayer 9133X. registry writes A under kKv3.
// data names folders by suite name, and these are replaced with full paths before comparing.
struct PathCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::pair<const char*, const char*>> deviceRecords;  // section, TIME
    bool registry;
    bool found;
    Json data;  // with "A"/"B" for the folders of localPath and regeditPath
};

// DoGetREZAPath always records code 00000000. From the cases, mark is 1 with an installation and 2
// when a timed device record is newer than every installation or there is none. It is 0 with no
// installation and no timed record, and regeditPath appears whenever the registry names a folder.
TEST_F(Locating, ReportsEveryCandidateWithItsMark) {
    const std::string ini = ScopedLocatingState::CompanyIni();
    const PathCase cases[] = {
        {"nothing anywhere", {}, {}, false, false, Json{{"mark", 0}}},
        {"registry only", {}, {}, true, false, Json{{"mark", 0}, {"regeditPath", {{"path", "A"}}}}},
        {"an installation", {{kGS, "i1", "B", "9133X", "2024-05-01"}}, {}, false, true,
         Json{{"mark", 1}, {"localPath", {{"path", "B"}, {"nsrsbh", "9133X"}}}}},
        {"a device record newer than every installation",
         {{kGS, "i1", "B", "9133X", "2024-05-01"}}, {{"NLT_GS", "2024-06-01"}}, true, true,
         Json{{"mark", 2}, {"regeditPath", {{"path", "A"}}}, {"localPath", {{"path", "B"}, {"nsrsbh", "9133X"}}}}},
        {"an older device record", {{kGS, "i1", "B", "9133X", "2024-05-01"}}, {{"NLT_DS", "2024-01-01"}}, false, true,
         Json{{"mark", 1}, {"localPath", {{"path", "B"}, {"nsrsbh", "9133X"}}}}},
        {"only a device record", {}, {{"NLT_DS", "2024-01-01"}}, false, true, Json{{"mark", 2}}},
        {"a device record without time", {}, {{"NLT_DS", ""}}, false, true, Json{{"mark", 0}}},
    };
    for (const PathCase& c : cases) {
        ScopedLocatingState::Clear();
        for (const Entry& e : c.entries) {
            ScopedLocatingState::WriteIni(ini, e.section, e.installation, Written(e.folder));
            ScopedLocatingState::WriteIni(ini, e.installation, e.id, std::string("TIME=") + e.time + ";");
        }
        for (const auto& [section, time] : c.deviceRecords) {
            // A device record is keyed directly by the taxpayer and carries MODE=1 after its time.
            ScopedLocatingState::WriteIni(ini, section, "9133X", std::string("TIME=") + time + ";MODE=1");
        }
        if (c.registry) ScopedLocatingState::WriteRegistry(kKv3, "InstalledPath", Written("A"));
        Json expected = c.data;
        for (const char* key : {"regeditPath", "localPath"}) {
            // Suite names in the expected data become full folders with a trailing backslash,
            // matching what the invoker reports.
            if (expected.contains(key)) expected[key]["path"] = Folder(expected[key]["path"].get<std::string>());
        }
        // shxydm "none" matches nothing, so every lookup goes by nsrsbh 9133X.
        Json request = {{"shxydm", "none"}, {"nsrsbh", "9133X"}};
        TDKDJInvoker invoker(request);
        EXPECT_EQ(invoker.DoGetREZAPath(), c.found) << c.name;
        EXPECT_EQ(invoker.Envelope(), (Json{{"messageCode", "00000000"}, {"data", expected}})) << c.name;
    }
}

// A device of the test's own in place of the process's: the stand-in API library in a program
// folder of a scratch place, steered through its scenario file.
class DeviceInPlace {
public:
    // Installs the device API library under program\Zarmoly and builds a device interface that
    // searches the program and system folders. It then makes that interface the process instance,
    // keeping the previous instance for the destructor.
    DeviceInPlace() {
        const std::string program = place_ / "program\\";
        EXPECT_EQ(standin::InstallDevice(Json{{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}}}, program), "");
        device_ = std::make_unique<TZRMExtInterface>(ZRMSearchPlaces{program, place_ / "system\\"});
        previous_ = TZRMExtInterface::ReplaceInstanceForTests(device_.get());
        scenario_ = program + "Zarmoly\\ZRMDevice.scenario.json";
        log_ = program + "Zarmoly\\ZRMDevice.calls.log";
    }
    ~DeviceInPlace() {
        // The previous instance is put back before this one is destroyed, so the process instance
        // never points at a freed object.
        TZRMExtInterface::ReplaceInstanceForTests(previous_);
        device_.reset();
    }
    // Writes the scenario the library reads and deletes the call log, so Calls shows only what
    // happens afterwards.
    void Scenario(const Json& scenario) const {
        test::WriteBytes(scenario_, scenario.dump());
        (void)DeleteFileUtf8(log_);
    }
    std::string Calls() const { return test::ReadBytes(log_); }

private:
    test::ScratchFolder place_;
    // Owned here. previous_ is only borrowed and handed back on destruction.
    std::unique_ptr<TZRMExtInterface> device_;
    TZRMExtInterface* previous_ = nullptr;
    std::string scenario_;
    std::string log_;
};

// Each case sets the device scenario, presets the InitNLT flag and builds a request, with
// installation A in the registry and the device copy at C. A failed preparation falls back to A,
// except for a device member, which finds nothing yet stays in device mode. localReza or an absent
// device skips preparation.
TEST_F(Locating, DeviceModeTakesTheDeviceCopyAfterItsPreparation) {
    DeviceInPlace device;
    ScopedLocatingState::WriteRegistry(kKv3, "InstalledPath", Written("A"));
    const std::string userConfig = test::ProgramFolder() + "UserConfig.ini";
    struct DeviceCase {
        const char* name;
        Json scenario;
        Json request;
        bool initFlagSet;  // the flag as a worker ended while preparing left it
        bool found;
        const char* folder;
        bool deviceMode;
        bool prepared;  // the device was asked to prepare its copy
    };
    const Json onDevice = {{"inserted", true}, {"appPaths", {{"03350100030000", Folder("C")}}}};
    Json failing = onDevice;
    // As the cases below show, this initResult makes the device's preparation fail.
    failing["initResult"] = 5;
    const DeviceCase cases[] = {
        {"device copy", onDevice, Json{{"nsrsbh", "9133X"}}, false, true, "C", true, true},
        {"device copy for a device member", onDevice, Json{{"nsrsbh", "9133X"}, {"neltoMember", true}}, false, true,
         "C", true, true},
        {"failed preparation falls back to the installation", failing, Json{{"nsrsbh", "9133X"}}, false, true, "A",
         false, true},
        {"failed preparation for a device member finds nothing", failing,
         Json{{"nsrsbh", "9133X"}, {"neltoMember", true}}, false, false, "", true, true},
        {"flag left set by an ended worker", onDevice, Json{{"nsrsbh", "9133X"}}, true, true, "C", true, true},
        {"local installation asked for", onDevice, Json{{"nsrsbh", "9133X"}, {"localReza", true}}, false, true, "A",
         false, false},
        {"device not inserted", Json{{"inserted", false}}, Json{{"nsrsbh", "9133X"}}, false, true, "A", false, false},
    };
    for (const DeviceCase& c : cases) {
        device.Scenario(c.scenario);
        // Presetting the flag stands for a worker that ended mid-preparation. The device copy is
        // still found, and the flag ends cleared.
        ASSERT_TRUE(IniWriteBool(userConfig, "system", "InitNLT", c.initFlagSet));
        Json request = c.request;
        TDKDJInvoker invoker(request);
        EXPECT_EQ(invoker.GetKvPortalPath(), c.found) << c.name;
        EXPECT_EQ(invoker.ClientFolder, Folder(c.folder)) << c.name;
        EXPECT_EQ(invoker.DeviceMode, c.deviceMode) << c.name;
        const std::string calls = device.Calls();
        EXPECT_EQ(calls.find("ZRMAppInitToLocal") != std::string::npos, c.prepared) << c.name << "\n" << calls;
        EXPECT_EQ(calls.find("violation"), std::string::npos) << c.name << "\n" << calls;
        // With localReza set, the device must not be called at all.
        if (JsonBool(c.request, "localReza")) {
            EXPECT_EQ(calls, "") << c.name;
        }
        // The flag ends cleared, also when another worker had set it.
        EXPECT_FALSE(IniReadBool(userConfig, "system", "InitNLT", true)) << c.name;
    }
}

// Another worker of the folder prepares the device's copy: this one waits for it to finish, then
// prepares its own (one preparation at a time), and neither falls back to another installation.
TEST_F(Locating, DevicePreparationWaitsForTheOneOfAnotherWorker) {
    DeviceInPlace device;
    ScopedLocatingState::WriteRegistry(kKv3, "InstalledPath", Written("A"));
    device.Scenario({{"inserted", true}, {"appPaths", {{"03350100030000", Folder("C")}}}});
    const std::string userConfig = test::ProgramFolder() + "UserConfig.ini";
    // The name is Local\Nelto.InitNLT. followed by the upper-case MD5 of the upper-case canonical
    // path of UserConfig.ini. It is asserted equal to PathMutexName, so the thread holds the very
    // lock the invoker takes.
    const std::wstring name = Widen("Local\\Nelto.InitNLT." + Md5HexUpper(UpperCanonicalPath(userConfig)));
    ASSERT_EQ(name, PathMutexName("InitNLT", userConfig));
    // A manual-reset event that starts unset. It tells the main thread that the other thread holds
    // the lock before the invoker is built.
    UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::string callsWhileHeld;
    std::thread other([&] {
        // A zero wait tries once; the lock is free here, so it must be held.
        NamedMutexLock lock(name, 0);
        EXPECT_TRUE(lock.held());
        SetEvent(held.get());
        // The time another worker's preparation takes.
        Sleep(2000);
        // Read before the lambda ends and releases the lock, so a ZRMAppInitToLocal here would
        // mean the invoker prepared while the lock was held.
        callsWhileHeld = device.Calls();
    });
    ASSERT_EQ(WaitForSingleObject(held.get(), 10000), WAIT_OBJECT_0);
    Json request = {{"nsrsbh", "9133X"}};
    TDKDJInvoker invoker(request);
    const bool found = invoker.GetKvPortalPath();
    // Joined before callsWhileHeld is read, since the thread writes it.
    other.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(invoker.ClientFolder, Folder("C"));
    EXPECT_EQ(callsWhileHeld.find("ZRMAppInitToLocal"), std::string::npos) << callsWhileHeld;
    EXPECT_NE(device.Calls().find("ZRMAppInitToLocal"), std::string::npos) << device.Calls();
    EXPECT_FALSE(IniReadBool(userConfig, "system", "InitNLT", true));
}

}  // namespace
}  // namespace nelto
