// The worker's side of the portable tax device against the stand-ins of testbed/device: the
// library search, the local mirror, the device operations and application user data. Devices are scratch folders made into removable or CD drives.

#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/device/layout.h"
#include "tests/win/test_util.h"
#include "worker/device/key_value.h"
#include "worker/device/zrm_ext.h"

namespace nelto {
namespace {

using nlohmann::json;
using test::DriveKind;
using test::ScopedDrive;
using test::ScratchFolder;

constexpr char kSafeguard[] = "ZRMAppSafeguard.dll";
constexpr char kInstalledApi[] = "Tarvesk\\CommonFiles\\DMInstaller\\ZRMAppAPI.dll";
constexpr char kDefaultCode[] = "03350100030000";
constexpr char kOldProduct[] = "07040100030000";

// standin::InstallDevice returns an empty string on success and an error text otherwise. The
// ASSERT inside this void helper only returns from the helper, so the calling test goes on. The
// layout dump is printed to show which layout failed.
void Install(const json& layout, const std::string& root) {
    ASSERT_EQ(standin::InstallDevice(layout, root), "") << layout.dump();
}

// Splits a file into its lines for the call-log helpers below. A trailing CR is cut so CRLF logs
// compare like LF ones, and empty lines are dropped.
std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadBytes(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

int CountCalls(const std::string& log, const std::string& name) {
    int n = 0;
    // rfind(x, 0) == 0 is the starts-with test. A line counts as a call when it starts with the
    // name and a tab (a call logged with fields) or is exactly the name (a call logged bare). So
    // "ZRMIsInsert" does not count a line starting "ZRMIsInsertX\t". Each bool adds 0 or 1.
    for (const std::string& line : LogLines(log)) n += line.rfind(name + "\t", 0) == 0 || line == name;
    return n;
}

void ExpectNoViolation(const std::string& log) {
    for (const std::string& line : LogLines(log)) EXPECT_EQ(line.find("violation="), std::string::npos) << line;
}

// The program folder twelve levels deep in a scratch folder, so that the search can climb.
struct SearchRoom {
    ScratchFolder scratch;
    std::string program;
    std::string system;
    SearchRoom() {
        program = scratch.path();
        // The program folder becomes scratch\d0\d1\...\d11\, twelve nested folders ending in a
        // backslash, so there are eleven folder levels between it and the scratch root.
        for (int i = 0; i <= 11; ++i) program += "d" + std::to_string(i) + "\\";
        // Stands in for the system drive root, the level -1 of StageCase, so the real system drive
        // is not searched for the library.
        system = scratch / "sys\\";
        EXPECT_TRUE(ForceDirectories(program));
        EXPECT_TRUE(ForceDirectories(system));
    }
    // The folder levels above the program folder.
    std::string Level(int levels) const {
        std::string folder = scratch.path();
        // Keeps d0 through d(11 - levels). Level(0) equals program, Level(3) ends at d8\, and
        // Level(11) is scratch\d0\.
        for (int i = 0; i <= 11 - levels; ++i) folder += "d" + std::to_string(i) + "\\";
        return folder;
    }
    // Only these two folders are handed to TZRMExtInterface, so the search in each test sees only
    // what that test installed.
    ZRMSearchPlaces Places() const { return {program, system}; }
};

// A mirror folder on the system drive (a fixed drive), removed again.
class ScopedMirror {
public:
    ScopedMirror(const std::string& product, const std::string& zone, const std::string& main)
        : path_(SystemDriveRoot() + ZRMMirrorRelative(product, zone, main)) {
        EXPECT_TRUE(ForceDirectories(path_));
    }
    ~ScopedMirror() {
        test::RemoveTree(path_);
        // RemoveDirectoryW removes only an empty folder, so the shared ZRMLocalMirror folder stays
        // while anything else is still in it.
        RemoveDirectoryW(Widen(SystemDriveRoot() + "ZRMLocalMirror").c_str());
    }
    // Copying is deleted so only one object removes the folder; the mirror tests therefore hold
    // ScopedMirror through unique_ptr.
    ScopedMirror(const ScopedMirror&) = delete;
    ScopedMirror& operator=(const ScopedMirror&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool WaitForFile(const std::string& path, DWORD milliseconds) {
    // Polls every 100 ms. For 1500 ms that is fifteen checks, and the check after the loop catches
    // a file that appeared during the last sleep.
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        if (FileExists(path)) return true;
        Sleep(100);
    }
    return FileExists(path);
}

// ---- no device ----

TEST(TZRMExtInterface_NoDevice, InsertIsZeroAndEveryOtherOperationMinusOne) {
    // With nothing installed, no stage finds the library.
    SearchRoom room;
    TZRMExtInterface zrm(room.Places());
    EXPECT_EQ(zrm.LibraryPath(), "");
    EXPECT_EQ(zrm.FindZRMApiLibrary(), "");
    // GetZRMIsInsert reports a missing library as 0, not inserted, while every other operation
    // returns -1 and leaves its buffer empty.
    EXPECT_EQ(zrm.GetZRMIsInsert(), 0);
    DeviceBuffer a, b, c, d, e, f;
    EXPECT_EQ(zrm.GetZRMLocalAppPath(kDefaultCode, a), -1);
    DeviceBuffer init(SetKeyValue("", "SoftName", "zareza30"));
    EXPECT_EQ(zrm.GetZRMAppInitToLocal(init), -1);
    EXPECT_EQ(zrm.GetZRMVersion(b), -1);
    EXPECT_EQ(zrm.GetZRMGetTaxpayer(c), -1);
    EXPECT_EQ(zrm.GetZRMUserDataPath(kDefaultCode, d), -1);
    EXPECT_EQ(zrm.DeviceAppUserDataPath(kDefaultCode, e), -1);
    // init is left out because it was given text before the call.
    for (DeviceBuffer* buffer : {&a, &b, &c, &d, &e}) EXPECT_EQ(buffer->Text(), "");
}

// One instance for the whole process, whichever thread asks; a test's replacement stands in for
// it only while set, and the process's own comes back afterwards.
TEST(TZRMExtInterface_Instance, OnePerProcessUnlessReplacedForATest) {
    TZRMExtInterface* const own = &TZRMExtInterface::Instance();
    TZRMExtInterface* fromOtherThread = nullptr;
    // The thread is joined before the compare, so fromOtherThread is set by then.
    std::thread([&] { fromOtherThread = &TZRMExtInterface::Instance(); }).join();
    EXPECT_EQ(fromOtherThread, own);

    SearchRoom room;
    TZRMExtInterface replacement(room.Places());
    ASSERT_NE(&replacement, own);
    // The call returns the replacement that was set before, nullptr when none was.
    EXPECT_EQ(TZRMExtInterface::ReplaceInstanceForTests(&replacement), nullptr);
    EXPECT_EQ(&TZRMExtInterface::Instance(), &replacement);
    // Passing nullptr clears the replacement, and the old one is returned. This happens before the
    // replacement goes out of scope at the end of the test.
    EXPECT_EQ(TZRMExtInterface::ReplaceInstanceForTests(nullptr), &replacement);
    EXPECT_EQ(&TZRMExtInterface::Instance(), own);
}

// ---- library search ----

struct StageCase {
    const char* name;
    // Where copies of the library go: {levels above the program folder (-1: the system drive
    // root), relative path}.
    std::vector<std::pair<int, std::string>> places;
    // An index into places, or -1 when no copy is found.
    int winnerIndex;  // -1: none found
};

TEST(TZRMExtInterface_FindZRMApiLibrary, StagesInTheirOrder) {
    const std::string inDevice = std::string("Zarmoly\\") + kSafeguard;
    // The search order shown by these cases is: the system drive, where only ZRMAppAPI.dll counts;
    // then each level from the program folder upward, with the Zarmoly subfolder before a plain
    // copy on the same level; up to ten levels above. In "nearer level first", a plain copy three
    // levels up wins over a Zarmoly copy five up, so nearness outranks the subfolder rule.
    const StageCase cases[] = {
        {"system drive before the program folder", {{-1, kInstalledApi}, {0, inDevice}}, 0},
        {"system drive takes only ZRMAppAPI.dll", {{-1, std::string("Tarvesk\\CommonFiles\\DMInstaller\\") + kSafeguard}}, -1},
        {"program folder's Zarmoly before its plain copy", {{0, kSafeguard}, {0, inDevice}}, 1},
        {"plain copy in the program folder", {{0, kSafeguard}, {1, inDevice}}, 0},
        {"nearer level first", {{5, inDevice}, {3, kSafeguard}}, 1},
        {"Zarmoly before plain on one level", {{4, kSafeguard}, {4, inDevice}}, 1},
        {"ten levels up", {{10, inDevice}}, 0},
        {"eleven levels up is too far", {{11, inDevice}, {11, kSafeguard}}, -1},
        {"another name is not the library", {{0, "Zarmoly\\ZRMAppAPI.dll"}}, -1},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRoom room;
        std::vector<std::string> paths;
        for (const auto& [level, relative] : c.places) {
            const std::string folder = level < 0 ? room.system : room.Level(level);
            Install({{"apiLibrary", {relative}}}, folder);
            paths.push_back(folder + relative);
        }
        const std::string expected = c.winnerIndex < 0 ? std::string() : paths[c.winnerIndex];
        // The search already runs when the instance is made, since LibraryPath is checked before
        // any operation; so every copy is installed first.
        TZRMExtInterface zrm(room.Places());
        EXPECT_EQ(zrm.LibraryPath(), expected);
        EXPECT_EQ(zrm.FindZRMApiLibrary(), expected);
        EXPECT_EQ(zrm.GetZRMIsInsert(), expected.empty() ? 0 : 1);
    }
}

TEST(TZRMExtInterface_Load, LoadedOnceAndKept) {
    SearchRoom room;
    TZRMExtInterface zrm(room.Places());
    EXPECT_EQ(zrm.GetZRMIsInsert(), 0);

    // Present after being absent: the next operation searches again and loads it.
    Install({{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}}, {"device", {{"inserted", true}}}}, room.program);
    EXPECT_EQ(zrm.GetZRMIsInsert(), 1);
    const std::string first = room.program + "Zarmoly\\ZRMAppSafeguard.dll";
    EXPECT_EQ(zrm.LibraryPath(), first);

    // A library appearing at an earlier stage later changes nothing: the loaded one is kept.
    Install({{"apiLibrary", {kInstalledApi}}, {"device", {{"inserted", false}}}}, room.system);
    EXPECT_EQ(zrm.GetZRMIsInsert(), 1);
    EXPECT_EQ(zrm.LibraryPath(), first);
    // Two calls reached the program-folder copy, at 192 and 198. The call at 188 had no library to
    // reach.
    EXPECT_EQ(CountCalls(room.program + "Zarmoly\\ZRMDevice.calls.log", "ZRMIsInsert"), 2);
    EXPECT_FALSE(FileExists(room.system + "Tarvesk\\CommonFiles\\DMInstaller\\ZRMDevice.calls.log"));
}

TEST(TZRMExtInterface_Load, UnusableLibraryLeavesNoHandle) {
    struct Case {
        const char* name;
        bool garbage;  // else: a loadable library without the device exports
    };
    for (const Case& c : {Case{"not a library", true}, Case{"no device exports", false}}) {
        SCOPED_TRACE(c.name);
        SearchRoom room;
        const std::string library = room.program + "Zarmoly\\ZRMAppSafeguard.dll";
        ASSERT_TRUE(ForceDirectories(room.program + "Zarmoly\\"));
        if (c.garbage) {
            // Starts like an executable image but is not one, so loading it fails.
            test::WriteBytes(library, "MZ this is no library");
        } else {
            ASSERT_TRUE(CopyFileW(Widen(test::ProgramFolder() + standin::kBuiltStorageLibrary).c_str(),
                                  Widen(library).c_str(), FALSE));
        }
        TZRMExtInterface zrm(room.Places());
        // An unloadable file leaves LibraryPath empty. A loadable one without exports keeps its
        // path, but the operations still answer as if there were no library.
        EXPECT_EQ(zrm.LibraryPath(), c.garbage ? "" : library);
        EXPECT_EQ(zrm.GetZRMIsInsert(), 0);
        DeviceBuffer buffer;
        EXPECT_EQ(zrm.GetZRMVersion(buffer), -1);
        EXPECT_EQ(zrm.GetZRMLocalAppPath(kDefaultCode, buffer), -1);
    }
}

// ---- device operations ----

TEST(TZRMExtInterface_Operations, ResultsAndBuffersPassThrough) {
    SearchRoom room;
    const json device = {{"inserted", true},
                         {"appPaths", {{kDefaultCode, "D:\\Apps\\KvPortal\\"}}},
                         {"userDataPaths", {{kDefaultCode, "D:\\Data;1\\"}}},
                         {"version", "3.1.7"},
                         {"taxpayer", "Nsrsbh=91440300TEST0001;Nsrmc=测试企业"},
                         {"initResult", 5},
                         {"results", {{"ZRMGetTaxpayer", 7}}}};
    Install({{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}}, {"device", device}}, room.program);
    const std::string log = room.program + "Zarmoly\\ZRMDevice.calls.log";
    TZRMExtInterface zrm(room.Places());
    ASSERT_FALSE(zrm.LibraryPath().empty());

    EXPECT_EQ(zrm.GetZRMIsInsert(), 1);
    DeviceBuffer app;
    EXPECT_EQ(zrm.GetZRMLocalAppPath(kDefaultCode, app), 0);
    EXPECT_EQ(GetKeyValue(app.Text(), "AppPath"), "D:\\Apps\\KvPortal\\");
    DeviceBuffer otherApp;
    EXPECT_EQ(zrm.GetZRMLocalAppPath(device::kAppCodeXJ, otherApp), 1);
    DeviceBuffer data;
    EXPECT_EQ(zrm.GetZRMUserDataPath(kDefaultCode, data), 0);
    EXPECT_EQ(GetKeyValue(data.Text(), "UserDataPath"), "D:\\Data;1\\");
    DeviceBuffer version;
    EXPECT_EQ(zrm.GetZRMVersion(version), 0);
    EXPECT_EQ(GetKeyValue(version.Text(), "Version"), "3.1.7");
    DeviceBuffer taxpayer;
    EXPECT_EQ(zrm.GetZRMGetTaxpayer(taxpayer), 7);  // the library's own failure code
    DeviceBuffer init(SetKeyValue("", "SoftName", "zareza30"));
    EXPECT_EQ(zrm.GetZRMAppInitToLocal(init), 5);

    ExpectNoViolation(log);
    EXPECT_EQ(CountCalls(log, "ZRMAppInitToLocal"), 1);
    const std::string all = test::ReadBytes(log);
    // The init line records the text the library received and the 5 it returned. The call count
    // above shows it was called only once.
    EXPECT_NE(all.find("ZRMAppInitToLocal\tzero=0\ttext=SoftName=zareza30\tprogress=called\tresult=5"),
              std::string::npos)
        << all;
    // The second GetZRMLocalAppPath call reached the library with its app code as text.
    EXPECT_NE(all.find("GetZRMLocalAppPath\tappCode=22020100010000"), std::string::npos) << all;
}

TEST(TZRMExtInterface_Operations, StandInReportsABufferThatWasNotZeroed) {
    SearchRoom room;
    Install({{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}}, {"device", json::object()}}, room.program);
    TZRMExtInterface zrm(room.Places());
    DeviceBuffer dirty("left over");
    zrm.GetZRMVersion(dirty);
    DeviceBuffer wrongInit("SoftName=other");
    zrm.GetZRMAppInitToLocal(wrongInit);
    const std::string all = test::ReadBytes(room.program + "Zarmoly\\ZRMDevice.calls.log");
    EXPECT_NE(all.find("GetZRMVersion\t"), std::string::npos);
    EXPECT_NE(all.find("violation=buffer not zeroed"), std::string::npos) << all;
    EXPECT_NE(all.find("violation=text is not SoftName=zareza30"), std::string::npos) << all;
}

TEST(DeviceBuffer_Text, AFullBufferIsReadNoFurtherThanItsLastByte) {
    SearchRoom room;
    Install({{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}},
             {"device", {{"fillWholeBuffer", true}, {"version", "2.1"}}}},
            room.program);
    TZRMExtInterface zrm(room.Places());
    DeviceBuffer buffer;
    ASSERT_EQ(zrm.GetZRMVersion(buffer), 0);
    const std::string text = buffer.Text();
    // Text yields kDeviceBufferSize - 1 bytes, one fewer than the buffer holds, and still finds
    // the Version key at its start.
    EXPECT_EQ(text.size(), device::kDeviceBufferSize - 1);
    EXPECT_EQ(GetKeyValue(text, "Version"), "2.1");
    EXPECT_EQ(text.back(), 'x');
}

// ---- launcher ----

struct LauncherCase {
    const char* name;
    DriveKind kind;
    json layout;
    // Whether the launcher is expected to run and write its log.
    bool started;
};

TEST(TZRMExtInterface_FindZRMApiLibrary, StartsTheDeviceLauncherWhenNothingIsFound) {
    // A removable drive needs only the launcher. A CD needs ResFAT.dll beside an AUTORUN.INF that
    // names the launcher; without ResFAT.dll nothing starts.
    const LauncherCase cases[] = {
        {"removable drive", DriveKind::Removable, {{"launcher", true}}, true},
        {"CD through AUTORUN.INF",
         DriveKind::CdRom,
         {{"launcher", true}, {"resFat", true}, {"autorun", "Zarmoly\\ZRMLauncher.exe"}},
         true},
        {"CD without ResFAT.dll", DriveKind::CdRom, {{"launcher", true}, {"autorun", "Zarmoly\\ZRMLauncher.exe"}}, false},
    };
    for (const LauncherCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRoom room;
        // The device folder is outside both searched places, so the library search fails and the
        // launcher stage is reached.
        const std::string deviceFolder = room.scratch / "device\\";
        Install(c.layout, deviceFolder);
        // Makes the folder a drive of the case's kind and removes that drive at the end of each
        // iteration.
        ScopedDrive drive(deviceFolder, c.kind);
        ASSERT_FALSE(drive.root().empty());
        const std::string log = deviceFolder + "Zarmoly\\ZRMLauncher.log";
        {
            TZRMExtInterface zrm(room.Places());
            EXPECT_EQ(zrm.LibraryPath(), "");
            // A start gets 15 seconds to show up; an expected non-start is confirmed after 1.5
            // seconds of no log.
            EXPECT_EQ(WaitForFile(log, c.started ? 15000 : 1500), c.started);
        }
        if (!c.started) continue;
        const std::vector<std::string> lines = LogLines(log);
        // Exactly one line, so the launcher was started once.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("ZRMLauncher.exe"), std::string::npos) << lines[0];
        // The launcher's folder is Zarmoly on the new drive letter, not the scratch path behind
        // it.
        EXPECT_NE(lines[0].find("\tfolder=" + drive.root() + "Zarmoly"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("\tshow=0"), std::string::npos) << lines[0];  // SW_HIDE
        Sleep(300);  // the launcher ends right after its line
    }
}

TEST(TZRMExtInterface_Drives, FloppyLettersAreNeverSearched) {
    // ScopedDrive must get the letter B here, so the test is skipped when B: is already taken.
    if (GetLogicalDrives() & (1u << ('B' - 'A'))) GTEST_SKIP() << "B: is in use in this prefix";
    SearchRoom room;
    const std::string deviceFolder = room.scratch / "device\\";
    // This layout would give both a mirror and a launcher on any drive that is searched.
    Install({{"launcher", true},
             {"staticCfg", {{"Cpbm", kDefaultCode}, {"ZoneCode", "440300"}, {"MainAppCpbm", ""}}},
             {"storage", {{"up4t5", {{"OldZoneCode", "440399"}, {"OldMainAppCpbm", ""}}}}}},
            deviceFolder);
    // The mirror matches the static configuration, so a search of B: would have found it.
    ScopedMirror mirror(kDefaultCode, "440300", "");
    ScopedDrive drive(deviceFolder, DriveKind::Removable, 'B');
    ASSERT_EQ(drive.root(), "B:\\");
    TZRMExtInterface zrm(room.Places());
    EXPECT_EQ(zrm.FindZRMLocalMirror(), "");
    EXPECT_EQ(TZRMExtInterface::FindZRMLauncher(), "");
    EXPECT_FALSE(WaitForFile(deviceFolder + "Zarmoly\\ZRMLauncher.log", 1000));
    // No calls log means the storage library on the drive was never used.
    EXPECT_FALSE(FileExists(deviceFolder + "Zarmoly\\VexaUDisk.calls.log"));
}

// ---- local mirror ----

struct MirrorCase {
    const char* name;
    std::string zone;
    // Whether the device storage holds the Up4t5 file with the old zone and main codes.
    bool up4t5;
    // Mirror folders made: {product, zone, main}.
    std::vector<std::vector<std::string>> mirrors;
    int winnerIndex;  // -1: none
    // Appended to the winning mirror's path for the expected result.
    std::string suffix;
};

TEST(TZRMExtInterface_FindZRMLocalMirror, ZoneRulesAndOldCodes) {
    const std::string main = "22020100010000";
    const std::string oldZone = "449901";
    const std::string oldMain = "03359900030000";
    // Zones starting with 13 use the old product with the zone itself, then with 130013, and only
    // when the storage file exists. The old codes from the storage file also use the old product,
    // with an Apps subfolder chosen by zone: one for 44 other than 4403, another for 4403 and
    // every other zone.
    const MirrorCase cases[] = {
        {"product mirror", "440300", true, {{kDefaultCode, "440300", main}}, 0, ""},
        {"product mirror without storage file", "350100", false, {{kDefaultCode, "350100", main}}, 0, ""},
        {"13 zone: old product with the zone", "130100", true, {{kOldProduct, "130100", main}}, 0, "Apps\\DUDAVUZU1.2_ZUR\\"},
        {"13 zone: old product with 130013", "130100", true, {{kOldProduct, "130013", main}}, 0, "Apps\\DUDAVUZU1.2_ZUR\\"},
        {"13 zone: the zone before 130013", "130100", true,
         {{kOldProduct, "130013", main}, {kOldProduct, "130100", main}}, 1, "Apps\\DUDAVUZU1.2_ZUR\\"},
        {"13 zone rules need the storage file", "130100", false, {{kOldProduct, "130100", main}}, -1, ""},
        {"zone rules only for 13", "140100", true, {{kOldProduct, "140100", main}}, -1, ""},
        {"old codes, zone 44 not 4403", "440100", true, {{kOldProduct, oldZone, oldMain}}, 0, "Apps\\DIVAZUVEZE_DUV\\"},
        {"old codes, zone 4403", "440300", true, {{kOldProduct, oldZone, oldMain}}, 0, "Apps\\DIROVUDA3.0_RAZ\\"},
        {"old codes, other zone", "350100", true, {{kOldProduct, oldZone, oldMain}}, 0, "Apps\\DIROVUDA3.0_RAZ\\"},
        {"old codes need the storage file", "350100", false, {{kOldProduct, oldZone, oldMain}}, -1, ""},
        {"nothing", "350100", true, {}, -1, ""},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRoom room;
        const std::string deviceFolder = room.scratch / "device\\";
        json storage = {{"library", true}};
        // Up4t5 is added only when the case asks for it. Without it, the cases expect the 13 and
        // old-code rules to find nothing.
        if (c.up4t5) storage["up4t5"] = {{"OldZoneCode", oldZone}, {"OldMainAppCpbm", oldMain}};
        Install({{"staticCfg", {{"Cpbm", kDefaultCode}, {"ZoneCode", c.zone}, {"MainAppCpbm", main}}},
                 {"storage", storage}},
                deviceFolder);
        std::vector<std::unique_ptr<ScopedMirror>> mirrors;
        // The mirrors are held in the order of c.mirrors, so winnerIndex picks the expected
        // folder.
        for (const auto& m : c.mirrors) mirrors.push_back(std::make_unique<ScopedMirror>(m[0], m[1], m[2]));
        ScopedDrive drive(deviceFolder, DriveKind::Removable);
        ASSERT_FALSE(drive.root().empty());
        {
            TZRMExtInterface zrm(room.Places());
            const std::string expected = c.winnerIndex < 0 ? "" : mirrors[c.winnerIndex]->path() + c.suffix;
            EXPECT_EQ(zrm.FindZRMLocalMirror(), expected);
        }
        const std::string log = deviceFolder + "Zarmoly\\VexaUDisk.calls.log";
        ExpectNoViolation(log);
        // Every use of the storage library is closed with Mokt_Free.
        EXPECT_EQ(CountCalls(log, "Mokt_Init"), CountCalls(log, "Mokt_Free"));
        // The storage library is asked about file existence at least once, even when no mirror
        // wins.
        EXPECT_GE(CountCalls(log, "Mokt_FileIsExist"), 1);
    }
}

TEST(TZRMExtInterface_FindZRMLocalMirror, OldCodesAreReadOncePerInstance) {
    SearchRoom room;
    const std::string deviceFolder = room.scratch / "device\\";
    Install({{"staticCfg", {{"Cpbm", kDefaultCode}, {"ZoneCode", "350100"}, {"MainAppCpbm", ""}}},
             {"storage", {{"up4t5", {{"OldZoneCode", "359901"}, {"OldMainAppCpbm", ""}}}}}},
            deviceFolder);
    ScopedMirror mirror(kOldProduct, "359901", "");
    ScopedDrive drive(deviceFolder, DriveKind::Removable);
    ASSERT_FALSE(drive.root().empty());
    const std::string log = deviceFolder + "Zarmoly\\VexaUDisk.calls.log";
    {
        TZRMExtInterface zrm(room.Places());  // its library search reads them the first time
        EXPECT_EQ(zrm.FindZRMLocalMirror(), mirror.path() + "Apps\\DIROVUDA3.0_RAZ\\");
        EXPECT_EQ(zrm.FindZRMLocalMirror(), mirror.path() + "Apps\\DIROVUDA3.0_RAZ\\");
        // Construction and two lookups together read the storage file once, so the old codes are
        // kept by the instance.
        EXPECT_EQ(CountCalls(log, "Mokt_ReadFile"), 1);
        // Three existence checks are logged over the construction search and the two lookups.
        EXPECT_EQ(CountCalls(log, "Mokt_FileIsExist"), 3);
    }
    // The copy stays beside the program.
    EXPECT_NE(test::ReadBytes(room.program + "Up4t5.ini").find("OldZoneCode=359901"), std::string::npos);
    {
        TZRMExtInterface again(room.Places());
        // A new instance reads the file again, so the old codes are kept per instance, not per
        // process.
        EXPECT_EQ(CountCalls(log, "Mokt_ReadFile"), 2);
    }
    ExpectNoViolation(log);
}

TEST(TZRMExtInterface_FindZRMApiLibrary, FromTheMirror) {
    SearchRoom room;
    const std::string deviceFolder = room.scratch / "device\\";
    // The old zone 130199 matches no mirror; the 13-zone rule finds the 130013 mirror instead.
    Install({{"staticCfg", {{"Cpbm", kDefaultCode}, {"ZoneCode", "130100"}, {"MainAppCpbm", ""}}},
             {"storage", {{"up4t5", {{"OldZoneCode", "130199"}, {"OldMainAppCpbm", ""}}}}}},
            deviceFolder);
    ScopedMirror mirror(kOldProduct, "130013", "");
    const std::string folder = mirror.path() + "Apps\\DUDAVUZU1.2_ZUR\\";
    // The library sits only in the mirror's app folder, so the mirror is the stage that must find
    // it.
    Install({{"apiLibrary", {kSafeguard}}}, folder);
    ScopedDrive drive(deviceFolder, DriveKind::Removable);
    ASSERT_FALSE(drive.root().empty());
    TZRMExtInterface zrm(room.Places());
    EXPECT_EQ(zrm.LibraryPath(), folder + kSafeguard);
    EXPECT_EQ(zrm.GetZRMIsInsert(), 1);
}

// ---- application user data ----

struct UserDataCase {
    const char* name;
    // An array describes app entries; a string is used as the file's raw text.
    json appInfo;  // null: no APPINFO.XML
    std::string code;
    int result;
    // Only the first {root} is replaced below, and each case has at most one.
    std::string text;  // with {root} for the device's drive root
};

TEST(TZRMExtInterface_DeviceAppUserDataPath, FromAppInfoOrTheLibrary) {
    // ZX01 and zx01 differ only in case. NP01 has no apppath, and EQ01's apppath holds '=' and
    // ';'.
    const json apps = json::array({{{"cpbm", "ZX01"}, {"apppath", "\\Zx\\One"}},
                                   {{"cpbm", "zx01"}, {"apppath", "\\Zx\\Second\\"}},
                                   {{"cpbm", "NP01"}},
                                   {{"cpbm", "EQ01"}, {"apppath", "\\a=b;c\\"}}});
    const std::string unreadable = "ResultMsgStr=解析产品配置信息失败。";
    const std::string notFound = "ResultMsgStr=解析产品配置异常，获取产品路径失败。";
    const UserDataCase cases[] = {
        {"match ignoring case, first wins", apps, "zx01", 0, "UserDataPath={root}Zarmoly\\Apps\\Zx\\One\\"},
        {"missing apppath", apps, "np01", 0, "UserDataPath={root}Zarmoly\\Apps\\"},
        {"value escaped", apps, "EQ01", 0, "UserDataPath={root}Zarmoly\\Apps\\a&eq%b&lim%c\\"},
        {"no match", apps, "ZZ99", -1, notFound},
        {"element name is exact", "<root><App cpbm=\"ZX01\" apppath=\"\\x\"/></root>", "ZX01", -1, notFound},
        {"not XML", "<root><app cpbm=", "ZX01", -1, unreadable},
        {"no APPINFO: the library answers", nullptr, kDefaultCode, 0, "UserDataPath=E:\\Data\\"},
    };
    for (const UserDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRoom room;
        const std::string deviceFolder = room.scratch / "device\\";
        // The device drive holds only the launcher. It gives the {root} that the APPINFO paths are
        // built on.
        Install({{"launcher", true}}, deviceFolder);
        json layout = {{"apiLibrary", {"Zarmoly\\ZRMAppSafeguard.dll"}},
                       {"device", {{"userDataPaths", {{kDefaultCode, "E:\\Data\\"}}}}}};
        if (!c.appInfo.is_null()) layout["appInfo"] = c.appInfo;
        // APPINFO.XML, when given, is installed beside the library in the program folder.
        Install(layout, room.program);
        ScopedDrive drive(deviceFolder, DriveKind::Removable);
        ASSERT_FALSE(drive.root().empty());
        TZRMExtInterface zrm(room.Places());
        DeviceBuffer buffer;
        EXPECT_EQ(zrm.DeviceAppUserDataPath(c.code, buffer), c.result);
        std::string expected = c.text;
        if (const auto at = expected.find("{root}"); at != std::string::npos) expected.replace(at, 6, drive.root());
        EXPECT_EQ(buffer.Text(), expected);
        if (c.result == 0 && c.appInfo.is_array()) {
            const std::string folder = GetKeyValue(buffer.Text(), "UserDataPath");
            // The drive starts with only the launcher, so an existing folder shows that the call
            // created it.
            EXPECT_TRUE(DirectoryExists(folder)) << folder;
        }
        const std::string log = room.program + "Zarmoly\\ZRMDevice.calls.log";
        // The library's GetZRMUserDataPath is asked only when there is no APPINFO.XML. A failed
        // APPINFO lookup, such as no match or text that is not XML, does not fall back to it.
        EXPECT_EQ(CountCalls(log, "GetZRMUserDataPath"), c.appInfo.is_null() ? 1 : 0);
        ExpectNoViolation(log);
    }
}

}  // namespace
}  // namespace nelto
