// The two configuration files fetched on threads of their own, against the stand-in configuration
// server: the area file replaced only by a complete answer, the guide file gone after a failed
// download, one fetch per target in flight; and the program fetching both at its start.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assistant/forms/main_form.h"
#include "assistant/remote_config_rules.h"
#include "assistant/win/host_json.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/assistant/config_server.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

std::string Served(const std::string& path) { return ReadBytes(ProgramFolder() + "configserver-files" + path); }

// A fetch's end, told through its named completion event.
class Completion {
public:
    Completion() : name_("nelto_fetch_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(next_++)) {
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(name_).c_str()));
    }
    const std::string& name() const { return name_; }
    bool Wait() const { return WaitForSingleObject(event_.get(), 60000) == WAIT_OBJECT_0; }

private:
    static inline int next_ = 0;
    std::string name_;
    UniqueHandle event_;
};

int Requests(const nlohmann::json& log, const std::string& path) {
    int n = 0;
    for (const auto& r : log) n += r["method"] == "GET" && r["path"] == path;
    return n;
}

class ConfigFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Load());
        server_.Reset();
        bisUpdaedAreaConfig = false;
    }
    void TearDown() override { RemoveTree(ProgramFolder() + "data"); }

    ConfigServer server_;
};

TEST_F(ConfigFetch, TheAreaFileIsReplacedOnlyByACompleteAnswer) {
    const std::string area = AreaConfigFile();
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(area)));
    WriteBytes(area, "old");
    for (const char* failing : {"/404", "/short"}) {
        Completion done;
        ASSERT_TRUE(TGetHostJson::Create(done.name(), server_.HttpsBase() + failing + kAreaConfigPath, nullptr, {}));
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(ReadBytes(area), "old") << failing;
        EXPECT_FALSE(bisUpdaedAreaConfig) << failing;
    }
    Completion done;
    std::string answer = "stale";
    ASSERT_TRUE(TGetHostJson::Create(done.name(), server_.HttpsBase() + kAreaConfigPath, &answer, {}));
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(ReadBytes(area), ToAnsi(CrlfLines(Served(kAreaConfigPath))));
    EXPECT_TRUE(bisUpdaedAreaConfig);
    EXPECT_EQ(answer, Served(kAreaConfigPath));
}

TEST_F(ConfigFetch, OneFetchPerTargetAndAFailedDownloadLeavesNoFile) {
    ScratchFolder folder;
    const std::string guide = folder / "data\\bizJson.dat";
    ASSERT_TRUE(ForceDirectories(folder / "data"));
    WriteBytes(guide, "old");
    {
        // The slow answer takes seconds: a second fetch of the same target is refused meanwhile,
        // one of another target is not.
        Completion done;
        ASSERT_TRUE(TGetHostJson::Create(done.name(), server_.HttpBase() + "/slow" + kGuideConfigPath, nullptr, guide));
        EXPECT_TRUE(TGetHostJson::IsRunning(guide));
        EXPECT_FALSE(TGetHostJson::Create({}, server_.HttpBase() + kGuideConfigPath, nullptr, guide));
        Completion other;
        EXPECT_TRUE(TGetHostJson::Create(other.name(), server_.HttpBase() + kGuideConfigPath, nullptr, folder / "b.dat"));
        ASSERT_TRUE(done.Wait());
        ASSERT_TRUE(other.Wait());
        EXPECT_FALSE(TGetHostJson::IsRunning(guide));
        EXPECT_EQ(ReadBytes(guide), Served(kGuideConfigPath));
        EXPECT_EQ(Requests(server_.Log(), std::string("/slow") + kGuideConfigPath), 1);
    }
    Completion failed;
    ASSERT_TRUE(TGetHostJson::Create(failed.name(), server_.HttpBase() + "/404" + kGuideConfigPath, nullptr, guide));
    ASSERT_TRUE(failed.Wait());
    EXPECT_FALSE(FileExists(guide));
    EXPECT_FALSE(FileExists(guide + ".tmp"));
    // An address that does not parse fetches nothing and still tells its end.
    Completion bad;
    ASSERT_TRUE(TGetHostJson::Create(bad.name(), "not a url", nullptr, guide));
    ASSERT_TRUE(bad.Wait());
}

// The settings file of the user's machine, absent for the test and put back afterwards.
class ScopedSettingsFile {
public:
    ScopedSettingsFile() : path_(QanuVomdSettingsFile()) {
        if (FileExists(path_)) saved_ = ReadBytes(path_);
        (void)DeleteFileUtf8(path_);
    }
    ~ScopedSettingsFile() {
        (void)DeleteFileUtf8(path_);
        if (saved_) WriteBytes(path_, *saved_);
    }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

class ProgramFetch : public ConfigFetch {
protected:
    ScopedRunValue run_;
    ScopedServiceHost host_{false};
    ScopedSettingsFile settings_;
};

TEST_F(ProgramFetch, TheProgramFetchesBothFilesAtItsStart) {
    ScratchFolder folder;
    const std::string program = CopyAssistant(folder.path(), server_.HttpBase());
    StartedProcess assistant("\"" + program + "\"");
    ASSERT_TRUE(assistant.started());
    const std::string area = folder / "data\\regionClient.dat";
    const std::string guide = folder / "data\\bizJson.dat";
    EXPECT_TRUE(WaitUntil([&] { return FileExists(area) && FileExists(guide); }));
    EXPECT_EQ(ReadBytes(area), ToAnsi(CrlfLines(Served(kAreaConfigPath))));
    EXPECT_TRUE(WaitUntil([&] { return FileSize(guide) == Served(kGuideConfigPath).size(); }));
    EXPECT_EQ(ReadBytes(guide), Served(kGuideConfigPath));
    // A few ticks later: the guide is there and fresh, so neither file is fetched again.
    Sleep(4500);
    const auto log = server_.Log();
    EXPECT_EQ(Requests(log, kAreaConfigPath), 1) << log.dump();
    EXPECT_EQ(Requests(log, kGuideConfigPath), 1) << log.dump();
}

TEST_F(ProgramFetch, AMissingGuideIsAskedForAgainAtTheNextTicksAndTheAreaFileStaysAway) {
    ScratchFolder folder;
    const std::string program = CopyAssistant(folder.path(), server_.HttpBase() + "/404");
    StartedProcess assistant("\"" + program + "\"");
    ASSERT_TRUE(assistant.started());
    const std::string guidePath = std::string("/404") + kGuideConfigPath;
    EXPECT_TRUE(WaitUntil([&] { return Requests(server_.Log(), guidePath) >= 3; }, 30000)) << server_.Log().dump();
    EXPECT_FALSE(FileExists(folder / "data\\bizJson.dat"));
    EXPECT_FALSE(FileExists(folder / "data\\regionClient.dat"));
    EXPECT_EQ(Requests(server_.Log(), std::string("/404") + kAreaConfigPath), 1);
}

}  // namespace
}  // namespace nelto::test
