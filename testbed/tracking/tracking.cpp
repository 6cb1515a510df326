// Stand-in for the maker's tracking library: records each call and checks it strictly.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/common/standin_log.h"

namespace {

constexpr std::size_t kParameterBytes = 102400;
constexpr std::size_t kMaxTextBytes = 4096;
// Beyond any text the program sends.
constexpr std::size_t kMaxBufferBytes = 64 * 1024 * 1024;

using nelto::Json;

using nelto::standin::OwnFolder;
using nelto::standin::Readable;

// The scenario beside the library; {} when absent or no JSON object.
Json Scenario() {
    std::string problem;
    // Reading problems are dropped, so they never show up as violations.
    return Json(nelto::standin::ReadScenario("ZaVurEduderIRO.scenario.json", problem));
}

bool ReadText(const char* text, std::size_t limit, const char* what, std::string& out, Json& violations) {
    std::string problem;
    if (nelto::standin::ReadText(text, limit, what, out, problem)) return true;
    violations.push_back(problem);
    return false;
}

// Appends one line per call to the log beside the library; invalid UTF-8 is replaced rather than
// making dump throw.
void Write(Json record) {
    std::ofstream log(nelto::Widen(OwnFolder() + "ZaVurEduderIRO.calls.log").c_str(),
                      std::ios::binary | std::ios::app);
    log << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The buffer: at least 102400 readable bytes holding a terminated text; a longer text may run on
// past them in a buffer of its length + 1 bytes, readable up to and including its terminator.
void ReadBuffer(char* buffer, Json& record, Json& violations) {
    // A null buffer fails here too, so the later steps may dereference it.
    const bool readable = buffer && Readable(buffer, kParameterBytes);
    record["bufferReadable"] = readable;
    if (!readable) {
        violations.push_back("the parameter buffer is not 102400 readable bytes");
        return;
    }
    std::size_t length = kParameterBytes;
    // Common case: the terminator lies within the first 102400 bytes, and no further memory is
    // touched.
    if (const void* end = std::memchr(buffer, '\0', kParameterBytes)) {
        length = static_cast<const char*>(end) - buffer;
    } else {
        // Page by page until the terminator: each page must be readable before it is searched.
        constexpr std::uintptr_t kPage = 4096;
        for (;;) {
            // The walk gives up at 64 MiB, so a text with no terminator in readable memory cannot
            // run on without end.
            if (length >= kMaxBufferBytes) {
                violations.push_back("the parameter text has no terminator within " + std::to_string(kMaxBufferBytes) +
                                     " bytes");
                return;
            }
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(buffer + length);
            // Bytes left up to the next page boundary: with the buffer at 0x10000010, the first
            // step starts at 0x10019010, 16 bytes into its page, so chunk is 4080, and later
            // chunks are whole pages.
            const std::size_t chunk = static_cast<std::size_t>(kPage - at % kPage);
            // Checked before memchr, so an unreadable page ends the walk as a violation rather
            // than a fault.
            if (!Readable(buffer + length, chunk)) {
                violations.push_back("the parameter text runs past 102400 bytes into unreadable memory");
                return;
            }
            if (const void* stop = std::memchr(buffer + length, '\0', chunk)) {
                length = static_cast<const char*>(stop) - buffer;
                break;
            }
            length += chunk;
        }
    }
    // Logged only when a terminator was found; every failing path returned before this.
    record["param"] = nelto::FromAnsi(std::string(buffer, length));
}

// For the entry points that take nothing: the call's name and an empty violation list.
void Plain(const char* name) { Write(Json{{"call", name}, {"violations", Json::array()}}); }

// A block of the library's own, left in the caller's pointer by the "pointer" scenario.
char g_ownBlock[kParameterBytes] = "left by the library";

}  // namespace

extern "C" {

// The buffer is checked before the optional rewrite; the return value is the scenario's integer
// "init", so {"init": 3} gives 3, and it is 0 when "init" is absent or not an integer.
int WINAPI InitializeKvEnvUpdate(char* funcParams) {
    Json record{{"call", "InitializeKvEnvUpdate"}};
    Json violations = Json::array();
    const Json scenario = Scenario();
    ReadBuffer(funcParams, record, violations);
    const int result = scenario.contains("init") && scenario["init"].is_number_integer() ? scenario["init"].get<int>() : 0;
    // The content rewrite needs the full 102400 bytes readable, so it never writes into a rejected
    // buffer.
    if (scenario.value("rewrite", "") == "content" && funcParams && Readable(funcParams, kParameterBytes)) {
        std::memset(funcParams, 'X', kParameterBytes);  // no terminator left
        record["rewrote"] = "content";
    }
    record["result"] = result;
    record["violations"] = violations;
    Write(record);
    return result;
}

// The three texts are checked on their own; an unreadable one leaves its field out.
void WINAPI TrackCustomData(const char* uid, const char* pid, const char* theme, char** funcParams) {
    Json record{{"call", "TrackCustomData"}};
    Json violations = Json::array();
    const Json scenario = Scenario();
    std::string text;
    if (ReadText(uid, kMaxTextBytes, "uid", text, violations)) record["uid"] = nelto::FromAnsi(text);
    if (ReadText(pid, kMaxTextBytes, "pid", text, violations)) record["pid"] = nelto::FromAnsi(text);
    if (ReadText(theme, kMaxTextBytes, "theme", text, violations)) record["theme"] = nelto::FromAnsi(text);
    char* buffer = nullptr;
    // The slot is checked before it is dereferenced; a null pointer inside it is left for
    // ReadBuffer to report.
    if (!funcParams || !Readable(funcParams, sizeof *funcParams)) {
        violations.push_back("the address of the parameter pointer is null or unreadable");
    } else {
        buffer = *funcParams;
        ReadBuffer(buffer, record, violations);
        // "content" needs a readable buffer; "pointer" needs only the slot, so it replaces even a
        // null or unreadable buffer pointer with g_ownBlock.
        const std::string rewrite = scenario.value("rewrite", "");
        if (rewrite == "content" && buffer && Readable(buffer, kParameterBytes)) {
            std::memset(buffer, 'X', kParameterBytes);
            record["rewrote"] = "content";
        } else if (rewrite == "pointer") {
            *funcParams = g_ownBlock;
            record["rewrote"] = "pointer";
        }
    }
    record["violations"] = violations;
    Write(record);
}

// Finished unless the scenario holds "notFinished": true and ZaVurEduderIRO.finished is missing
// from the library's folder; creating that file turns later calls to 1.
unsigned char WINAPI isFinished() {
    const bool finished = !Scenario().value("notFinished", false) ||
                          nelto::FileExists(OwnFolder() + "ZaVurEduderIRO.finished");
    Write(Json{{"call", "isFinished"}, {"result", finished}, {"violations", Json::array()}});
    return finished ? 1 : 0;
}

void WINAPI FinalizaKvEnvUpdate() { Plain("FinalizaKvEnvUpdate"); }
void WINAPI TrackAppStart() { Plain("TrackAppStart"); }
void WINAPI TrackAppEnd() { Plain("TrackAppEnd"); }
void WINAPI TrackPageStart() { Plain("TrackPageStart"); }
void WINAPI TrackPageEnd() { Plain("TrackPageEnd"); }
void WINAPI TrackEvent() { Plain("TrackEvent"); }
void WINAPI ReportAppState() { Plain("ReportAppState"); }
void WINAPI SendTaskData() { Plain("SendTaskData"); }
void WINAPI SetGatherSwitchOn() { Plain("SetGatherSwitchOn"); }
void WINAPI SetGatherSwitchOff() { Plain("SetGatherSwitchOff"); }
void WINAPI Install() { Plain("Install"); }
void WINAPI RepairInstall() { Plain("RepairInstall"); }
void WINAPI UnInstall() { Plain("UnInstall"); }
void WINAPI SetProxy() { Plain("SetProxy"); }
void WINAPI PlugInInstall() { Plain("PlugInInstall"); }
void WINAPI setTrackDebugMode() { Plain("setTrackDebugMode"); }

}  // extern "C"
