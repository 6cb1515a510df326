// Usage tracking as the tracking library receives it: the record of one action, a refused
// initialisation, the wait for the library at program end, the library absent, and a library
// that rewrites the buffer or the pointer it was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/tracking_rules.h"
#include "assistant/win/assistant_log.h"
#include "assistant/win/kv_env_update.h"
#include "assistant/win/vomd_class.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "tests/win/assistant/assistant_test_util.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// Collects the call names. Each call's violation list is checked with EXPECT, so every name is
// still returned for the sequence check.
std::vector<std::string> Names(const std::vector<nlohmann::json>& calls) {
    std::vector<std::string> names;
    for (const auto& c : calls) {
        EXPECT_EQ(c["violations"], nlohmann::json::array()) << c.dump();
        names.push_back(c["call"]);
    }
    return names;
}

TEST(Tracking, OneActionAsTheLibraryReceivesIt) {
    ScopedTracker tracker(true);
    TCustomHotspotService::Execute("act_click_install", "", "");
    TCustomHotspotService::Execute("act_click_closeWindow", "", "");
    const auto calls = tracker.Calls();
    // The first action initialises the library and then tracks; the second only tracks, with no
    // second initialisation.
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"InitializeKvEnvUpdate", "TrackCustomData", "TrackCustomData"}));
    EXPECT_TRUE(TCustomHotspotService::Initialised());
    EXPECT_EQ(calls[0]["param"], TrackInitText(getAreaCode()));

    const std::string mac = GetPhysicalMacAddressListStr();
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const auto& track = calls[i];
        EXPECT_EQ(track["uid"], mac);
        EXPECT_EQ(track["pid"], "09250100010000");
        EXPECT_EQ(track["theme"], "Radu_bepo");
        const std::string param = track["param"];
        // rfind at position 0 is a starts-with test.
        ASSERT_EQ(param.rfind("gatherData=", 0), 0u) << param;
        // Skips the 11 characters of "gatherData=". Parsing with exceptions off yields a discarded
        // value on bad JSON, which the is_object check catches. ordered_json keeps key order for
        // the later text comparison.
        const auto envelope = nlohmann::ordered_json::parse(param.substr(11), nullptr, false);
        ASSERT_TRUE(envelope.is_object()) << param;
        auto record = envelope["body"]["params"]["param"][0]["value"];
        const std::string time = record["time"];
        // The time cannot be predicted, so it is taken from the record itself. Only its
        // 14-character length is checked, and then it is fed back into the expected facts.
        EXPECT_EQ(time.size(), 14u);
        // Rebuilds the expected record from the same sources the service reads. The program name
        // is this executable's file name without its extension.
        TrackFacts facts{i == 1 ? "act_click_install" : "act_click_closeWindow", time, "", mac, GetOSVer(),
                         GetDefaultBrowser(), GetKvSWJGDM(), getAreaCode(),
                         ChangeFileExt(ExtractFileName(ModuleFileName(nullptr)), ""), ""};
        // The whole parameter text is compared byte for byte, so key order and escaping must match
        // too.
        EXPECT_EQ(param, GatherDataText(TrackEnvelope(TrackRecord(facts))));
    }

    // Program end finalises the library once, as the last call.
    TCustomHotspotService::WaitForHotspotFinished();
    EXPECT_EQ(Names(tracker.Calls()).back(), "FinalizaKvEnvUpdate");
}

TEST(Tracking, RefusedInitialisationTracksNothingForTheProcess) {
    // An initialisation answer of -1 refuses for the whole process: three actions bring one
    // attempt, no tracking, and no finalisation at program end.
    ScopedTracker tracker(true, {{"init", -1}});
    for (int i = 0; i < 3; ++i) TCustomHotspotService::Execute("act_click_install", "", "");
    EXPECT_FALSE(TCustomHotspotService::Initialised());
    TCustomHotspotService::WaitForHotspotFinished();
    EXPECT_EQ(Names(tracker.Calls()), std::vector<std::string>{"InitializeKvEnvUpdate"});
}

TEST(Tracking, OtherRefusalsTryAgainAtTheNextAction) {
    // Any other non-zero answer leaves the service uninitialised, but each action still tries
    // again and then tracks.
    ScopedTracker tracker(true, {{"init", 5}});
    for (int i = 0; i < 2; ++i) TCustomHotspotService::Execute("act_click_install", "", "");
    EXPECT_FALSE(TCustomHotspotService::Initialised());
    EXPECT_EQ(Names(tracker.Calls()), (std::vector<std::string>{"InitializeKvEnvUpdate", "TrackCustomData",
                                                                "InitializeKvEnvUpdate", "TrackCustomData"}));
}

// The library never reports finished. Program end asks exactly kTrackFinishPolls times and then
// finalises anyway.
TEST(Tracking, ProgramEndWaitsForTheLibraryBoundedly) {
    ScopedTracker tracker(true, {{"notFinished", true}});
    TCustomHotspotService::Execute("act_click_install", "", "");
    TCustomHotspotService::WaitForHotspotFinished();
    auto names = Names(tracker.Calls());
    EXPECT_EQ(std::count(names.begin(), names.end(), "isFinished"), kTrackFinishPolls);
    EXPECT_EQ(names.back(), "FinalizaKvEnvUpdate");

    // Finished after all: one question is enough.
    WriteBytes(ScopedTracker::Folder() + "ZaVurEduderIRO.finished", "");
    // Only the calls made after this point belong to the second wait.
    const std::size_t before = names.size();
    TCustomHotspotService::WaitForHotspotFinished();
    names = Names(tracker.Calls());
    EXPECT_EQ(std::vector<std::string>(names.begin() + before, names.end()),
              (std::vector<std::string>{"isFinished", "FinalizaKvEnvUpdate"}));
}

// With no library, every entry point returns quietly: not loaded, finished, and -1 from
// Initialize, with no call recorded.
TEST(Tracking, WithoutTheLibraryNothingHappensAndNothingFails) {
    ScopedTracker tracker(false);
    TCustomHotspotService::Execute("act_click_unInstall", "", "");
    EXPECT_FALSE(TCustomHotspotService::Initialised());
    EXPECT_FALSE(KvEnvUpdate().isDllLoaded());
    EXPECT_TRUE(KvEnvUpdate().isFinished());
    TCustomHotspotService::WaitForHotspotFinished();
    std::string text = "4403";
    // Initialize takes a modifiable string because the library may write into the buffer it is
    // given.
    EXPECT_EQ(KvEnvUpdate().Initialize(text), -1);
    EXPECT_TRUE(tracker.Calls().empty());
}

TEST(Tracking, TheLibraryRewritingBufferOrPointerLeavesUsSound) {
    for (const char* rewrite : {"content", "pointer"}) {
        ScopedTracker tracker(true, {{"rewrite", rewrite}});
        std::string init = "4403";
        // Initialize gets the same rewrite as the tracking calls; its effect on init is checked at
        // the end.
        EXPECT_EQ(KvEnvUpdate().Initialize(init), 0);
        std::string params = "gatherData={}";
        // The parameter string is passed by reference and is read back after the call.
        KvEnvUpdate().TrackCustomData("u", "p", "t", params);
        // Our own buffer read back within its size, whatever the library left in the pointer.
        EXPECT_EQ(params, std::string(rewrite) == "content" ? std::string(kTrackParameterBytes, 'X') : "gatherData={}");
        // Restored, so the second call starts from the same text whatever the first one left.
        params = "gatherData={}";
        KvEnvUpdate().TrackCustomData("u", "p", "t", params);
        const auto calls = tracker.Calls();
        // One initialisation and two tracking calls.
        ASSERT_EQ(Names(calls).size(), 3u);
        EXPECT_EQ(calls[2]["rewrote"], rewrite);
        if (std::string(rewrite) == "content") {
            // The content rewrite also reached the initialisation text, which is read back at
            // kTrackParameterBytes bytes.
            EXPECT_EQ(init, std::string(kTrackParameterBytes, 'X'));
        }
    }
}

// The stand-in itself: a text longer than 102400 bytes may come in a buffer of its length + 1
// bytes; anything short of that is refused.
TEST(Tracking, TheStandInTakesABufferAsLongAsItsText) {
    ScopedTracker tracker(true);
    using TrackFn = void(WINAPI*)(const char*, const char*, const char*, char**);
    // Loads the library the service would use, to call its export with buffers made by hand.
    UniqueModule library(LoadLibraryW(Widen(TKvEnvUpdate::FixedLibraryPath()).c_str()));
    ASSERT_TRUE(library);
    const auto track = ProcAddress<TrackFn>(library.get(), "TrackCustomData");
    ASSERT_NE(track, nullptr);
    constexpr std::size_t kPage = 4096;
    struct Case {
        std::size_t readable;  // bytes before an inaccessible page
        std::size_t text;      // text length, the terminator right after it when it fits
        const char* violation;
    };
    const Case cases[] = {
        {150001, 150000, nullptr},
        {102400, 102399, nullptr},
        {150000, 150000, "the parameter text runs past 102400 bytes into unreadable memory"},
        {50001, 50000, "the parameter buffer is not 102400 readable bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readable);
        // Rounds up to whole pages and adds one guard page. For example, 150001 bytes need 37
        // pages (151552 bytes), plus 1 gives 38.
        const std::size_t pages = (c.readable + kPage - 1) / kPage + 1;
        char* block = static_cast<char*>(VirtualAlloc(nullptr, pages * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(block, nullptr);
        DWORD old = 0;
        // The last page becomes inaccessible, so any read past the readable bytes faults.
        ASSERT_TRUE(VirtualProtect(block + (pages - 1) * kPage, kPage, PAGE_NOACCESS, &old));
        // Places the buffer so exactly readable bytes precede the guard. With 38 pages, the guard
        // starts at 151552, so a 150001-byte buffer starts at offset 1551.
        char* buffer = block + (pages - 1) * kPage - c.readable;
        std::memset(buffer, 'a', c.text);
        // The terminator is written only when it fits. In the 150000/150000 case the text runs
        // straight into the guard page. In the 102400/102399 case the terminator is the last
        // readable byte.
        if (c.text < c.readable) buffer[c.text] = '\0';
        // The library receives the address of the pointer, which lets it replace the pointer.
        track("u", "p", "t", &buffer);
        // Freed before checking, since the tracker's record is read from the tracker, not from the
        // buffer.
        VirtualFree(block, 0, MEM_RELEASE);
        const nlohmann::json call = tracker.Calls().back();
        if (c.violation) {
            EXPECT_EQ(call["violations"], nlohmann::json::array({c.violation}));
        } else {
            EXPECT_EQ(call["violations"], nlohmann::json::array());
            EXPECT_EQ(call["param"], std::string(c.text, 'a'));
        }
    }
}

}  // namespace
}  // namespace nelto::test
