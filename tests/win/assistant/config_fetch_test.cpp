// The two configuration files fetched on threads of their own, against the stand-in configuration
// server: each replaced only by a whole answer its reader takes, from a server whose certificate
// holds, the last good file kept otherwise; one fetch per target in flight; and the program
// fetching both at its start, the guide again a day later, a failed one after a pause.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "assistant/biz_hint_rules.h"
#include "assistant/detection_rules.h"
#include "assistant/forms/main_form.h"
#include "assistant/remote_config_rules.h"
#include "assistant/win/host_json.h"
#include "assistant/win/program_config.h"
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

// Answers no reader takes, for a file at path read up to limit bytes: a failure status, a cut
// answer, no JSON, a byte beyond the reader's limit, and certificates that do not hold.
std::vector<std::string> UnusableAnswers(const ConfigServer& server, const std::string& base, const std::string& path,
                                         std::size_t limit) {
    return {base + "/404" + path,
            base + "/short" + path,
            base + "/gen/100/no-json",
            base + "/json/" + std::to_string(limit + 1) + "/beyond-the-reader",
            server.HttpsSelfSignedBase() + path,
            server.HttpsWrongNameBase() + path};
}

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

TEST_F(ConfigFetch, TheAreaFileIsReplacedOnlyByAWholeReadableAnswer) {
    const std::string area = AreaConfigFile();
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(area)));
    WriteBytes(area, "old");
    for (const std::string& url : UnusableAnswers(server_, server_.HttpsBase(), kAreaConfigPath, kMaxAreaConfigBytes)) {
        Completion done;
        ASSERT_TRUE(TGetHostJson::Create(done.name(), url, nullptr, {}));
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(ReadBytes(area), "old") << url;
        EXPECT_FALSE(bisUpdaedAreaConfig) << url;
        EXPECT_EQ(TGetHostJson::TakeResult({}), false) << url;
    }
    Completion done;
    std::string answer = "stale";
    ASSERT_TRUE(TGetHostJson::Create(done.name(), server_.HttpsBase() + kAreaConfigPath, &answer, {}));
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(ReadBytes(area), ToAnsi(CrlfLines(Served(kAreaConfigPath))));
    EXPECT_TRUE(bisUpdaedAreaConfig);
    EXPECT_EQ(answer, Served(kAreaConfigPath));
}

TEST_F(ConfigFetch, OneFetchPerTargetAndAFailedDownloadKeepsTheLastGoodGuide) {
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
        EXPECT_EQ(TGetHostJson::TakeResult(guide), true);
        EXPECT_EQ(TGetHostJson::TakeResult(guide), std::nullopt);  // told once
        EXPECT_EQ(Requests(server_.Log(), std::string("/slow") + kGuideConfigPath), 1);
    }
    for (const std::string& url : UnusableAnswers(server_, server_.HttpBase(), kGuideConfigPath, kMaxGuideBytes)) {
        Completion failed;
        ASSERT_TRUE(TGetHostJson::Create(failed.name(), url, nullptr, guide));
        ASSERT_TRUE(failed.Wait());
        EXPECT_EQ(ReadBytes(guide), Served(kGuideConfigPath)) << url;
        EXPECT_EQ(TGetHostJson::TakeResult(guide), false) << url;
        EXPECT_FALSE(FileExists(guide + ".new")) << url;
        EXPECT_FALSE(FileExists(guide + ".new.tmp")) << url;
    }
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

// A failed guide download is not asked for again at the next ticks (the next try waits a minute),
// and stamps nothing.
TEST_F(ProgramFetch, AFailedGuideDownloadWaitsBeforeTheNextAndTheAreaFileStaysAway) {
    ScratchFolder folder;
    const std::string program = CopyAssistant(folder.path(), server_.HttpBase() + "/404");
    StartedProcess assistant("\"" + program + "\"");
    ASSERT_TRUE(assistant.started());
    const std::string guidePath = std::string("/404") + kGuideConfigPath;
    EXPECT_TRUE(WaitUntil([&] { return Requests(server_.Log(), guidePath) >= 1; }, 30000)) << server_.Log().dump();
    Sleep(6500);  // three ticks
    EXPECT_EQ(Requests(server_.Log(), guidePath), 1) << server_.Log().dump();
    EXPECT_FALSE(FileExists(folder / "data\\bizJson.dat"));
    EXPECT_FALSE(FileExists(folder / "data\\regionClient.dat"));
    EXPECT_EQ(Requests(server_.Log(), std::string("/404") + kAreaConfigPath), 1);
    EXPECT_EQ(ReadIniValue(QanuVomdSettingsFile(), "bizJson", "dt"), std::nullopt);
}

// The daily refresh: a guide fetched two days ago is fetched again at the start, replaced, and the
// fetch stamped with today.
TEST_F(ProgramFetch, ADayOldGuideIsFetchedAgainAndStamped) {
    ScratchFolder folder;
    ASSERT_TRUE(ForceDirectories(folder / "data"));
    const std::string guide = folder / "data\\bizJson.dat";
    WriteBytes(guide, "{\"old\":{}}");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
    at.QuadPart -= 2ULL * 86400 * 10000000;
    FILETIME utc{at.LowPart, at.HighPart}, local;
    SYSTEMTIME then, today;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &then));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", then.wYear, then.wMonth, then.wDay, then.wHour,
                  then.wMinute, then.wSecond);
    ASSERT_TRUE(ForceDirectories(ExtractFilePath(QanuVomdSettingsFile())));
    WriteBytes(QanuVomdSettingsFile(), std::string("[bizJson]\r\ndt=") + stamp + "\r\n");
    StartedProcess assistant("\"" + CopyAssistant(folder.path(), server_.HttpBase()) + "\"");
    ASSERT_TRUE(assistant.started());
    EXPECT_TRUE(WaitUntil([&] { return ReadBytes(guide) == Served(kGuideConfigPath); })) << ReadBytes(guide);
    GetLocalTime(&today);
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u ", today.wYear, today.wMonth, today.wDay);
    EXPECT_TRUE(WaitUntil([&] {
        return ReadIniValue(QanuVomdSettingsFile(), "bizJson", "dt").value_or("").rfind(date, 0) == 0;
    })) << ReadIniValue(QanuVomdSettingsFile(), "bizJson", "dt").value_or("(none)");
    EXPECT_EQ(Requests(server_.Log(), kGuideConfigPath), 1);
}

}  // namespace
}  // namespace nelto::test
