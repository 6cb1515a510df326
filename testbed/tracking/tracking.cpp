// Stand-in for the maker's tracking library: records each call and checks it strictly.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace {

constexpr std::size_t kParameterBytes = 102400;
constexpr std::size_t kMaxTextBytes = 4096;

using Json = nlohmann::ordered_json;

std::string OwnFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
    return nelto::ExtractFilePath(nelto::ModuleFileName(self));
}

bool Readable(const void* data, std::size_t size) {
    if (!data) return false;
    auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info)) return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || info.Protect == 0) {
            return false;
        }
        at = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

Json Scenario() {
    std::ifstream in(nelto::Widen(OwnFolder() + "ZaVurEduderIRO.scenario.json").c_str(), std::ios::binary);
    if (!in) return Json::object();
    std::ostringstream text;
    text << in.rdbuf();
    Json scenario = Json::parse(text.str(), nullptr, false);
    return scenario.is_object() ? scenario : Json::object();
}

bool ReadText(const char* text, std::size_t limit, const char* what, std::string& out, Json& violations) {
    if (!text) {
        violations.push_back(std::string(what) + " is a null pointer");
        return false;
    }
    for (std::size_t i = 0; i < limit; ++i) {
        if (!Readable(text + i, 1)) {
            violations.push_back(std::string(what) + " runs into unreadable memory");
            return false;
        }
        if (text[i] == '\0') {
            out.assign(text, i);
            return true;
        }
    }
    violations.push_back(std::string(what) + " has no terminator within " + std::to_string(limit) + " bytes");
    return false;
}

void Write(Json record) {
    std::ofstream log(nelto::Widen(OwnFolder() + "ZaVurEduderIRO.calls.log").c_str(),
                      std::ios::binary | std::ios::app);
    log << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The buffer: at least 102400 readable bytes holding a terminated text.
void ReadBuffer(char* buffer, Json& record, Json& violations) {
    const bool readable = buffer && Readable(buffer, kParameterBytes);
    record["bufferReadable"] = readable;
    if (!readable) {
        violations.push_back("the parameter buffer is not 102400 readable bytes");
        return;
    }
    const void* end = std::memchr(buffer, '\0', kParameterBytes);
    if (!end) {
        violations.push_back("the parameter text has no terminator within 102400 bytes");
        return;
    }
    record["param"] = nelto::FromAnsi(std::string(buffer, static_cast<const char*>(end) - buffer));
}

void Plain(const char* name) { Write(Json{{"call", name}, {"violations", Json::array()}}); }

// A block of the library's own, left in the caller's pointer by the "pointer" scenario.
char g_ownBlock[kParameterBytes] = "left by the library";

}  // namespace

extern "C" {

int WINAPI InitializeKvEnvUpdate(char* funcParams) {
    Json record{{"call", "InitializeKvEnvUpdate"}};
    Json violations = Json::array();
    const Json scenario = Scenario();
    ReadBuffer(funcParams, record, violations);
    const int result = scenario.contains("init") && scenario["init"].is_number_integer() ? scenario["init"].get<int>() : 0;
    if (scenario.value("rewrite", "") == "content" && funcParams && Readable(funcParams, kParameterBytes)) {
        std::memset(funcParams, 'X', kParameterBytes);  // no terminator left
        record["rewrote"] = "content";
    }
    record["result"] = result;
    record["violations"] = violations;
    Write(record);
    return result;
}

void WINAPI TrackCustomData(const char* uid, const char* pid, const char* theme, char** funcParams) {
    Json record{{"call", "TrackCustomData"}};
    Json violations = Json::array();
    const Json scenario = Scenario();
    std::string text;
    if (ReadText(uid, kMaxTextBytes, "uid", text, violations)) record["uid"] = nelto::FromAnsi(text);
    if (ReadText(pid, kMaxTextBytes, "pid", text, violations)) record["pid"] = nelto::FromAnsi(text);
    if (ReadText(theme, kMaxTextBytes, "theme", text, violations)) record["theme"] = nelto::FromAnsi(text);
    char* buffer = nullptr;
    if (!funcParams || !Readable(funcParams, sizeof *funcParams)) {
        violations.push_back("the address of the parameter pointer is null or unreadable");
    } else {
        buffer = *funcParams;
        ReadBuffer(buffer, record, violations);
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
