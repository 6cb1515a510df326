// The stand-in sibling applications: their windows, what they record of a signalled event, a
// second start, their registration, and the assistant's lookups finding them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/win/vomd_class.h"
#include "common/hex.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/siblings.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

using Json = nlohmann::json;

DWORD WindowOwner(const wchar_t* className) {
    HWND window = FindWindowW(className, nullptr);
    DWORD pid = 0;
    if (window) GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The data files of the events, saved and removed for the test and put back afterwards.
class ScopedDataFiles {
public:
    explicit ScopedDataFiles(std::vector<std::string> events) : hadFolder_(DirectoryExists(Folder())) {
        for (std::string& event : events) {
            const std::string path = EventDataFile(event);
            std::optional<std::string> bytes;
            if (FileExists(path)) {
                bytes = ReadBytes(path);
                EXPECT_TRUE(DeleteFileUtf8(path)) << path;
            }
            saved_.emplace_back(path, std::move(bytes));
        }
        EXPECT_TRUE(ForceDirectories(Folder()));
    }
    ~ScopedDataFiles() {
        for (const auto& [path, bytes] : saved_) {
            if (bytes) {
                WriteBytes(path, *bytes);
            } else if (FileExists(path)) {
                EXPECT_TRUE(DeleteFileUtf8(path)) << path;
            }
        }
        if (!hadFolder_) RemoveDirectoryW(Widen(Folder()).c_str());
    }
    static std::string Folder() { return ExtractFilePath(EventDataFile("x")); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    bool hadFolder_;
};

// A signal and its data file round trip: proves the program's loop has run past everything
// that was due before.
void RoundTrip(const Sibling& sibling) {
    const std::size_t before = sibling.Records("signal").size();
    ASSERT_TRUE(SignalNamedEvent("taxAssistant_openUrl"));
    ASSERT_TRUE(sibling.WaitFor("signal", before + 1));
}

TEST(SiblingStandIn, WindowsAppearAfterTheirDelaysOrNever) {
    ScratchFolder folder;
    struct Case {
        const char* program;
        Json scenario;
        bool workbench;
        bool browser;
    };
    const Case cases[] = {
        {"rimtal.exe", {{"workbenchDelay", 300}, {"browserDelay", 200}}, true, true},
        {"qanu.exe", Json::object(), true, true},
        {"rimtal.exe", {{"noBrowser", true}}, true, false},
        {"qanu.exe", {{"noWorkbench", true}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.scenario.dump());
        Sibling sibling(folder.path(), c.program, c.scenario);
        UniqueHandle process = sibling.Start();
        ASSERT_TRUE(process);
        const DWORD pid = GetProcessId(process.get());
        const std::size_t windows = (c.workbench ? 1 : 0) + (c.browser ? 1 : 0);
        ASSERT_TRUE(sibling.WaitFor("started"));
        if (windows > 0) {
            ASSERT_TRUE(sibling.WaitFor("window", windows));
        }
        RoundTrip(sibling);

        const auto records = sibling.Records("window");
        ASSERT_EQ(records.size(), windows);
        EXPECT_EQ(WindowOwner(L"TfrmWorkBench"), c.workbench ? pid : 0u);
        EXPECT_EQ(WindowOwner(L"TfrmCefWebCore"), c.browser ? pid : 0u);
        if (c.workbench) {
            EXPECT_EQ(records[0]["class"], "TfrmWorkBench");
            EXPECT_GE(records[0]["ms"].get<long long>(), c.scenario.value("workbenchDelay", 0));
        }
        if (c.browser) {
            EXPECT_EQ(records[1]["class"], "TfrmCefWebCore");
            EXPECT_GE(records[1]["ms"].get<long long>() - records[0]["ms"].get<long long>(),
                      c.scenario.value("browserDelay", 0));
        }
        sibling.Stop();
        EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
        const auto stopped = sibling.Records("stopped");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0]["reason"], "stop event");
        EXPECT_FALSE(FindWindowW(L"TfrmWorkBench", nullptr));
        EXPECT_TRUE(DeleteFileUtf8(sibling.LogPath()));
    }
}

TEST(SiblingStandIn, RecordsEachSignalWithTheExactBytesOfItsDataFile) {
    const std::vector<std::string> events = {"WELB_VOMD_CLICK_NEW", "WELB_VOMD_CLICK_ZS3", "taxAssistant_openUrl",
                                             "taxAssistant_openWorkbench"};
    ScopedDataFiles files(events);
    ScratchFolder folder;
    Sibling sibling(folder.path(), "rimtal.exe");
    UniqueHandle process = sibling.Start();
    ASSERT_TRUE(sibling.WaitFor("started"));
    struct Case {
        const char* event;
        std::string bytes;  // nothing written when empty
    };
    const Case cases[] = {
        {"WELB_VOMD_CLICK_NEW", "{\"channel\":\"qvsb\",\"cpdm\":\"22500100010000\"}\r\n"},
        {"WELB_VOMD_CLICK_ZS3", std::string("{\"channel\":\"\xD6\xD0\",\"cpdm\":\"\"}\r\n\0tail", 35)},
        {"taxAssistant_openUrl", "{\"url\":\"https://example.test/a?b=1\"}"},
        {"taxAssistant_openWorkbench", "{\"menuCode\":\"M01\"}"},
        {"taxAssistant_openUrl", ""},  // a missing file
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const std::string path = EventDataFile(c.event);
        if (c.bytes.empty()) {
            EXPECT_TRUE(!FileExists(path) || DeleteFileUtf8(path));
        } else {
            WriteBytes(path, c.bytes);
        }
        ASSERT_TRUE(SignalNamedEvent(c.event));
        ASSERT_TRUE(sibling.WaitFor("signal", ++count));
        const Json record = sibling.Records("signal").back();
        EXPECT_EQ(record["event"], c.event);
        EXPECT_EQ(record["file"], path);
        EXPECT_EQ(record["exists"], !c.bytes.empty());
        if (c.bytes.empty()) continue;
        EXPECT_EQ(record["bytes"], c.bytes.size());
        EXPECT_EQ(record["hex"], HexUpper(c.bytes));
        EXPECT_EQ(record["text"], FromAnsi(c.bytes));
    }
    EXPECT_EQ(sibling.Records("signal").size(), count);
}

TEST(SiblingStandIn, ASecondStartIsRecordedAndEndsAtOnce) {
    ScratchFolder folder;
    Sibling sibling(folder.path(), "qanu.exe");
    UniqueHandle first = sibling.Start();
    ASSERT_TRUE(sibling.WaitFor("started"));
    UniqueHandle second = sibling.Start();
    ASSERT_TRUE(second);
    ASSERT_EQ(WaitForSingleObject(second.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(second.get(), &code);
    EXPECT_EQ(code, 0u);
    const auto again = sibling.Records("started again");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["pid"], GetProcessId(second.get()));
    EXPECT_EQ(sibling.Records("started").size(), 1u);
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SiblingStandIn, EndsAfterItsLifetime) {
    ScratchFolder folder;
    Sibling sibling(folder.path(), "rimtal.exe", {{"lifetime", 0}});
    UniqueHandle process = sibling.Start();
    ASSERT_TRUE(process);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    const auto stopped = sibling.Records("stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["reason"], "lifetime");
}

TEST(SiblingStandIn, RefusesUnknownOptionsAndScenarioKeysLoudly) {
    ScratchFolder folder;
    struct Case {
        Json scenario;
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {Json::object(), " --bogus", "unknown option \"--bogus\""},
        {Json::object(), " --lifetime soon", "--lifetime needs a number of milliseconds, not \"soon\""},
        {Json::object(), " --register", "--register needs a value"},
        {{{"workbenchDelay", "300"}}, "", "rimtal.scenario.json: \"workbenchDelay\" must be a number of milliseconds"},
        {{{"noBrowsers", true}}, "", "rimtal.scenario.json: unknown key \"noBrowsers\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.dump() + c.arguments);
        Sibling sibling(folder.path(), "rimtal.exe", c.scenario);
        const ProcessResult result = RunProcess("\"" + sibling.path() + "\"" + c.arguments);
        EXPECT_EQ(result.exitCode, 1u);
        const auto errors = sibling.Records("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["message"], c.message);
        EXPECT_TRUE(sibling.Records("started").empty());
        EXPECT_TRUE(DeleteFileUtf8(sibling.LogPath()));
    }
}

std::optional<std::string> RegistryText(const std::string& code, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, Widen("Software\\Tarvesk\\" + code).c_str(), name, RRF_RT_REG_SZ, nullptr,
                     buffer, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return Narrow(buffer);
}

// Registration as the assistant reads it, and its lookups of the installed and running programs.
TEST(SiblingStandIn, RegisteredAndRunningAsTheAssistantFindsThem) {
    ScratchFolder folder;
    struct Case {
        const char* program;
        const char* code;
        bool (*running)();
    };
    for (const Case& c : {Case{"rimtal.exe", kRimtalCode, &TVomdClass::RimtalExist},
                          Case{"qanu.exe", kQanuCode, &TVomdClass::QanuExist}}) {
        SCOPED_TRACE(c.program);
        const std::string installed = folder / (std::string(c.program) + "-installed\\");
        const std::optional<std::string> before = RegistryText(c.code, L"InstalledPath");
        Sibling sibling(installed, c.program);
        EXPECT_EQ(sibling.code(), c.code);
        sibling.Register();
        EXPECT_EQ(RegistryText(c.code, L"InstalledPath"), installed);
        EXPECT_EQ(RegistryText(c.code, L"FileName"), c.program);
        EXPECT_TRUE(IsSameFile(FindRimtalExeByReg(c.code, c.program), sibling.path()));
        const auto registered = sibling.Records("registered");
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0]["code"], c.code);

        EXPECT_FALSE(c.running());
        UniqueHandle process = sibling.Start();
        ASSERT_TRUE(sibling.WaitFor("started"));
        EXPECT_TRUE(c.running());
        sibling.Stop();
        EXPECT_FALSE(c.running());

        sibling.Unregister();
        EXPECT_EQ(RegistryText(c.code, L"InstalledPath"), before);
        if (!before) {
            EXPECT_EQ(FindRimtalExeByReg(c.code, c.program), "");
        }
    }
}

}  // namespace
}  // namespace nelto::test
