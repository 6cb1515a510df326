// Stand-in for the maker's service host library: records each call and checks it strictly.
// The library's entry points share names with the service control manager's API.
#define NOSERVICE
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <string>

#include "common/hex.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "testbed/common/standin_log.h"

namespace {

// AddService's block: 1024 readable bytes holding the text, its terminator and zeros to the end.
constexpr std::size_t kParameterBytes = 1024;
constexpr std::size_t kMaxTextBytes = 4096;
// Compared byte for byte; any other id, even one differing only in case, is a violation.
constexpr char kServiceId[] = "Tarvesk_Qanu_vomd";

using nelto::Json;

using nelto::standin::OwnFolder;
using nelto::standin::Readable;

// Read anew by each call that uses it, so the scenario may change between calls; a reading problem
// becomes a violation of the current call.
Json Scenario(Json& violations) {
    std::string problem;
    Json scenario = nelto::standin::ReadScenario("QVService.scenario.json", problem);
    if (!problem.empty()) violations.push_back(problem);
    return scenario;
}

// A NUL-terminated text of at most limit bytes (terminator included) that must be readable.
bool ReadText(const char* text, std::size_t limit, const char* what, std::string& out, Json& violations) {
    std::string problem;
    if (nelto::standin::ReadText(text, limit, what, out, problem)) return true;
    violations.push_back(problem);
    return false;
}

// Opens the log for each record and appends one line per call; invalid UTF-8 is replaced instead
// of making dump throw.
void Write(Json record) {
    std::ofstream log(nelto::Widen(OwnFolder() + "QVService.calls.log").c_str(), std::ios::binary | std::ios::app);
    log << record.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Kept both decoded and as hex, so bytes lost in decoding can still be checked; a wrong id is
// flagged but does not stop the call.
void CheckServiceId(const char* svcId, Json& record, Json& violations) {
    std::string id;
    if (ReadText(svcId, kMaxTextBytes, "service id", id, violations)) {
        record["svcId"] = nelto::FromAnsi(id);
        record["svcIdHex"] = nelto::HexUpper(id);
        if (id != kServiceId) violations.push_back("service id is not " + std::string(kServiceId));
    }
}

// Absent "result" means success; {"result": false} makes the call return 0, whatever the
// violations.
bool Result(const Json& scenario) { return !scenario.contains("result") || scenario["result"] == true; }

char g_ownBlock[kParameterBytes] = "SvcBin=left by the library;";

}  // namespace

extern "C" {

// Each text is checked on its own: an unreadable one adds a violation and leaves its field out,
// while the others are still logged.
void WINAPI InstallService(const char* rootPath, const char* libraryPath, const char* version) {
    Json record{{"call", "InstallService"}};
    Json violations = Json::array();
    std::string text;
    if (ReadText(rootPath, kMaxTextBytes, "root path", text, violations)) record["rootPath"] = nelto::FromAnsi(text);
    if (ReadText(libraryPath, kMaxTextBytes, "library path", text, violations)) {
        record["libraryPath"] = nelto::FromAnsi(text);
    }
    if (ReadText(version, kMaxTextBytes, "version", text, violations)) record["version"] = nelto::FromAnsi(text);
    record["violations"] = violations;
    Write(record);
}

void WINAPI UninstallService() {
    Write(Json{{"call", "UninstallService"}, {"violations", Json::array()}});
}

// Order: scenario, id, pointer slot, block, optional rewrite, result; the rewrite runs only on a
// block that was readable.
unsigned char WINAPI AddService(const char* svcId, char** funcParams) {
    Json record{{"call", "AddService"}};
    Json violations = Json::array();
    const Json scenario = Scenario(violations);
    CheckServiceId(svcId, record, violations);

    char* buffer = nullptr;
    // The slot must be readable before it is dereferenced; a null slot and a null pointer inside
    // it are reported apart.
    if (!funcParams || !Readable(funcParams, sizeof *funcParams)) {
        violations.push_back("the address of the parameter pointer is null or unreadable");
    } else if (!(buffer = *funcParams)) {
        violations.push_back("the parameter pointer is null");
    }
    const bool readable = buffer && Readable(buffer, kParameterBytes);
    record["bufferReadable"] = readable;
    if (buffer && !readable) violations.push_back("the parameter buffer is not 1024 readable bytes");
    if (readable) {
        const void* end = std::memchr(buffer, '\0', kParameterBytes);
        record["terminated"] = end != nullptr;
        if (!end) {
            violations.push_back("the parameter text has no terminator within 1024 bytes");
        } else {
            const std::size_t length = static_cast<const char*>(end) - buffer;
            const std::string text(buffer, length);
            record["param"] = nelto::FromAnsi(text);
            record["paramHex"] = nelto::HexUpper(text);
            bool zero = true;
            // From the terminator to the end, every byte must be zero: a 40-byte text needs bytes
            // 40 to 1023 all zero.
            for (std::size_t i = length; i < kParameterBytes; ++i) zero = zero && buffer[i] == '\0';
            record["zeroAfterText"] = zero;
            if (!zero) violations.push_back("the bytes after the parameter text are not zero");
            const std::string tail = ";CmdLine= hide;EventPlan=30;";
            // "SvcBin=" plus the 28-byte tail make 35 bytes, so at least 36 are needed:
            // "SvcBin=a;CmdLine= hide;EventPlan=30;" passes, while an empty path fails.
            if (text.rfind("SvcBin=", 0) != 0 || text.size() <= 7 + tail.size() ||
                text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
                violations.push_back("the parameter text is not SvcBin=<path>;CmdLine= hide;EventPlan=30;");
            }
        }
        const std::string rewrite = scenario.contains("rewrite") && scenario["rewrite"].is_string()
                                        ? scenario["rewrite"].get<std::string>()
                                        : std::string();
        // "content" leaves no terminator in the block; "pointer" hands the caller g_ownBlock
        // instead of its own buffer; a missing or non-string "rewrite" does neither.
        if (rewrite == "content") {
            std::memset(buffer, 'X', kParameterBytes);
            record["rewrote"] = "content";
        } else if (rewrite == "pointer") {
            *funcParams = g_ownBlock;
            record["rewrote"] = "pointer";
        }
    }
    const bool result = Result(scenario);
    record["result"] = result;
    record["violations"] = violations;
    Write(record);
    return result ? 1 : 0;
}

// Same id check as AddService; the result comes only from the scenario.
unsigned char WINAPI DeleteService(const char* svcId) {
    Json record{{"call", "DeleteService"}};
    Json violations = Json::array();
    const Json scenario = Scenario(violations);
    CheckServiceId(svcId, record, violations);
    const bool result = Result(scenario);
    record["result"] = result;
    record["violations"] = violations;
    Write(record);
    return result ? 1 : 0;
}

}  // extern "C"
