// Stand-in for the portable tax device's API library, installed as "ZRMAppSafeguard.dll" and as
// "ZRMAppAPI.dll". Answers from "ZRMDevice.scenario.json" beside itself (read at every call) and
// records every call in "ZRMDevice.calls.log" beside itself. See README.md.

#include <windows.h>

#include <cstring>
#include <string>

#include "testbed/common/standin_log.h"
#include "worker/device/device_contract.h"
#include "worker/device/key_value.h"

namespace {

using nelto::standin::CallRecord;
using nlohmann::json;

// Every comment and answer below assumes buffers of exactly this size: Answer clears and writes
// all kSize bytes, and the zero checks scan all of them.
constexpr char kLog[] = "ZRMDevice.calls.log";
constexpr std::size_t kSize = nelto::device::kDeviceBufferSize;

// One Call lives for one export. It opens that export's record and reads the scenario afresh, so
// an edit to the scenario file takes effect at the next call. A problem reading the scenario is
// recorded as a violation, and the call goes on with whatever ReadScenario handed back.
struct Call {
    CallRecord record;
    nelto::Json scenario;
    explicit Call(const char* name) : record(kLog, name) {
        std::string problem;
        scenario = nelto::standin::ReadScenario("ZRMDevice.scenario.json", problem);
        if (!problem.empty()) record.Violation(problem);
    }
    // Gives the scenario's string under key, or fallback when the key is absent or holds no
    // string; a number such as 7 also gives the fallback.
    std::string Text(const char* key, const char* fallback) const {
        const auto it = scenario.find(key);
        return it != scenario.end() && it->is_string() ? it->get<std::string>() : fallback;
    }
    // The scenario's forced result of an export ("results": {"GetZRMVersion": 7}), or 0.
    int Forced(const char* name) const {
        const auto results = scenario.find("results");
        // A missing "results", or one that is no object, forces nothing.
        if (results == scenario.end() || !results->is_object()) return 0;
        const auto it = results->find(name);
        // Values such as 7.5 or "7" count as unset. A forced 0 looks the same as none, so
        // "results" can force failures but never success.
        return it != results->end() && it->is_number_integer() ? it->get<int>() : 0;
    }
};

// The buffer reference the caller must give: a pointer to its kSize-byte buffer, zeroed where
// the caller hands no text in. Returns the buffer, nullptr when unusable.
char* CheckBuffer(Call& call, char** buffer, bool mustBeZero) {
    // A null reference and a null buffer both give nullptr. Answer then writes nothing, but the
    // export still returns its result code.
    if (!buffer) {
        call.record.Violation("null buffer reference");
        return nullptr;
    }
    if (!*buffer) {
        call.record.Violation("null buffer");
        return nullptr;
    }
    // A buffer that is not zeroed is only recorded; it is still returned and overwritten.
    if (mustBeZero && !nelto::standin::AllZero(*buffer, kSize)) call.record.Violation("buffer not zeroed");
    return *buffer;
}

// Only records problems: an unknown or null code still goes on to the lookup in CodeAnswer.
void CheckAppCode(Call& call, const char* appCode) {
    if (!appCode) {
        call.record.Violation("null application code");
        return;
    }
    const std::string code = appCode;
    call.record.Arg("appCode", code);
    if (code != nelto::device::kAppCodeXJ && code != nelto::device::kAppCodeDefault) {
        call.record.Violation("unknown application code");
    }
}

// Writes the answer text (UTF-8 in the scenario, ANSI in the buffer). With "fillWholeBuffer" the
// rest of the buffer is filled with ';' and 'x' up to its last byte: no terminating zero.
void Answer(Call& call, char* buffer, const std::string& text) {
    // Without a usable buffer nothing is written, yet the answer is not recorded either.
    if (!buffer) return;
    std::string ansi = nelto::ToAnsi(text);
    const bool fill = call.scenario.value("fillWholeBuffer", false);
    // Capped at kSize - 1 bytes, so without filling at least one zero byte always ends the text.
    if (ansi.size() > kSize - 1) ansi.resize(kSize - 1);
    std::memset(buffer, 0, kSize);
    std::memcpy(buffer, ansi.data(), ansi.size());
    // After the cap, ansi.size() is at most kSize - 1, so this depends only on fill. Example:
    // "A=1" gives "A=1;" followed by kSize - 4 'x' bytes.
    if (fill && ansi.size() < kSize) {
        buffer[ansi.size()] = ';';
        std::memset(buffer + ansi.size() + 1, 'x', kSize - ansi.size() - 1);
    }
    // The recorded answer is the UTF-8 text from before conversion and truncation.
    call.record.Arg("answer", text);
}

int Result(Call& call, const char* name, char* buffer, int ok, const std::string& answer) {
    const int forced = call.Forced(name);
    const int result = forced != 0 ? forced : ok;
    if (result != 0) {
        Answer(call, buffer, nelto::SetKeyValue("", "ResultMsgStr", "stand-in failure " + std::to_string(result)));
    } else {
        Answer(call, buffer, answer);
    }
    call.record.Arg("result", std::to_string(result));
    return result;
}

// A text answer per application code ("appPaths": {"03350100030000": "C:\\x\\"}).
int CodeAnswer(Call& call, const char* name, const char* scenarioKey, const char* answerKey, const char* appCode,
               char** buffer) {
    // Both checks only record, so the lookup still runs for an unknown code or an unusable buffer.
    CheckAppCode(call, appCode);
    char* target = CheckBuffer(call, buffer, true);
    const auto table = call.scenario.find(scenarioKey);
    std::string value;
    // A null appCode skips the lookup, so the call takes the failure branch below.
    if (appCode && table != call.scenario.end() && table->is_object()) {
        const auto it = table->find(appCode);
        if (it != table->end() && it->is_string()) value = it->get<std::string>();
    }
    // A missing entry, a non-string entry and an empty path all count as no application. The
    // result is 1 unless "results" forces another nonzero value, and the message names the code.
    if (value.empty()) {
        const int result = call.Forced(name) != 0 ? call.Forced(name) : 1;
        Answer(call, target, nelto::SetKeyValue("", "ResultMsgStr", "no application " + std::string(appCode ? appCode : "")));
        call.record.Arg("result", std::to_string(result));
        return result;
    }
    // A found path still goes through Result, so "results" can force a failure for it too.
    return Result(call, name, target, 0, nelto::SetKeyValue("", answerKey, value));
}

}  // namespace

extern "C" {

int __stdcall ZRMIsInsert() {
    try {
        Call call("ZRMIsInsert");
        // "inserted" defaults to true, so a scenario without it reports a device present (1). A
        // non-boolean value throws, and the catch returns -2.
        const int result = call.scenario.value("inserted", true) ? 1 : 0;
        call.record.Arg("result", std::to_string(result));
        return result;
    } catch (...) {
        // -2 stands for any exception escaping the call.
        return -2;
    }
}

int __stdcall GetZRMLocalAppPath(const char* appCode, char** buffer) {
    try {
        Call call("GetZRMLocalAppPath");
        return CodeAnswer(call, "GetZRMLocalAppPath", "appPaths", "AppPath", appCode, buffer);
    } catch (...) {
        return -2;
    }
}

int __stdcall ZRMAppInitToLocal(int zero, nelto::device::ZRMProgressFn progress, char** buffer) {
    try {
        Call call("ZRMAppInitToLocal");
        call.record.Arg("zero", std::to_string(zero));
        // The first argument must be 0; any other value is logged and then ignored.
        if (zero != 0) call.record.Violation("first argument not 0");
        // This export reads the caller's text from the buffer instead of answering in it, so the
        // buffer need not be all zero.
        char* target = CheckBuffer(call, buffer, false);
        if (target) {
            // Reads at most kSize bytes; strnlen stops at kSize when no zero byte is found.
            const std::string text(target, strnlen(target, kSize));
            call.record.Arg("text", nelto::FromAnsi(text));
            if (text != "SoftName=zareza30") call.record.Violation("text is not SoftName=zareza30");
            // With no zero byte in the buffer, text.size() equals kSize and counts as a violation.
            // Otherwise every byte after the text must be zero.
            if (text.size() >= kSize || !nelto::standin::AllZero(target + text.size(), kSize - text.size())) {
                call.record.Violation("buffer not zeroed after the text");
            }
        }
        if (!progress) {
            call.record.Violation("null progress callback");
        } else {
            // The callback runs twice, with 0 and then 100, before the export returns.
            progress(0);
            progress(100);
            call.record.Arg("progress", "called");
        }
        const int init = call.scenario.value("initResult", 0);
        // The result comes from "initResult" (0 when absent) unless "results" forces a nonzero
        // value. Nothing is written to the buffer.
        const int result = call.Forced("ZRMAppInitToLocal") != 0 ? call.Forced("ZRMAppInitToLocal") : init;
        call.record.Arg("result", std::to_string(result));
        return result;
    } catch (...) {
        return -2;
    }
}

int __stdcall GetZRMVersion(char** buffer) {
    try {
        Call call("GetZRMVersion");
        char* target = CheckBuffer(call, buffer, true);
        // Without a "version" string in the scenario, the answer's Version is "1.0.0".
        return Result(call, "GetZRMVersion", target, 0,
                      nelto::SetKeyValue("", "Version", call.Text("version", "1.0.0")));
    } catch (...) {
        return -2;
    }
}

int __stdcall ZRMGetTaxpayer(char** buffer) {
    try {
        Call call("ZRMGetTaxpayer");
        char* target = CheckBuffer(call, buffer, true);
        // The "taxpayer" text is answered as it stands, not wrapped by SetKeyValue, so it must
        // already be key-value text.
        return Result(call, "ZRMGetTaxpayer", target, 0, call.Text("taxpayer", "Nsrsbh=91440300MA5DEMO01X"));
    } catch (...) {
        return -2;
    }
}

int __stdcall GetZRMUserDataPath(const char* appCode, char** buffer) {
    try {
        Call call("GetZRMUserDataPath");
        return CodeAnswer(call, "GetZRMUserDataPath", "userDataPaths", "UserDataPath", appCode, buffer);
    } catch (...) {
        return -2;
    }
}

// Exports the system does not call.
int __stdcall ZRMGetDeviceSerial(char** buffer) {
    try {
        Call call("ZRMGetDeviceSerial");
        char* target = CheckBuffer(call, buffer, true);
        // The serial is fixed; the scenario can only force a failure through "results".
        return Result(call, "ZRMGetDeviceSerial", target, 0, "Serial=ZRM-STANDIN-0001");
    } catch (...) {
        return -2;
    }
}

int __stdcall ZRMCloseDevice() {
    try {
        Call call("ZRMCloseDevice");
        // Always reports and returns 0; "results" is not consulted here.
        call.record.Arg("result", "0");
        return 0;
    } catch (...) {
        return -2;
    }
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
