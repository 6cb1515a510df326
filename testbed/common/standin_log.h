#pragma once
// What the stand-ins share: their own folder, their scenario file beside themselves, checks of the
// memory they are handed, and the device stand-ins' call log beside themselves (UTF-8, CR LF, one
// line per call: the name, then tab-separated key=value arguments, then any "violation=..." of the
// contract).

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/unicode.h"

namespace nelto::standin {

// Folder of the module holding this code (the DLL, not the program that loaded it), with a
// trailing backslash.
inline std::string OwnFolder() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
    return ExtractFilePath(ModuleFileName(self));
}

// The scenario beside the module; {} when absent. A file that is no JSON object is a violation.
inline Json ReadScenario(const std::string& name, std::string& problem) {
    const std::string path = OwnFolder() + name;
    if (!FileExists(path)) return Json::object();
    std::ifstream in(Widen(path).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<Json> scenario = ParseJsonObject(text.str());
    if (!scenario) {
        problem = name + " is no JSON object";
        return Json::object();
    }
    return std::move(*scenario);
}

// Whether size bytes from data can be read: committed pages without guard or no-access.
inline bool Readable(const void* data, std::size_t size) {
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

// A NUL-terminated text of at most limit bytes (terminator included) that must be readable: true
// with the text in out, or false with what is wrong (what names the text) in problem.
inline bool ReadText(const char* text, std::size_t limit, const std::string& what, std::string& out,
                     std::string& problem) {
    if (!text) {
        problem = what + " is a null pointer";
        return false;
    }
    for (std::size_t i = 0; i < limit; ++i) {
        if (!Readable(text + i, 1)) {
            problem = what + " runs into unreadable memory";
            return false;
        }
        if (text[i] == '\0') {
            out.assign(text, i);
            return true;
        }
    }
    problem = what + " has no terminator within " + std::to_string(limit) + " bytes";
    return false;
}

// One call: its name, its arguments and what it found wrong; written to the log when it ends.
class CallRecord {
public:
    CallRecord(std::string logName, std::string name) : logName_(std::move(logName)), line_(std::move(name)) {}
    ~CallRecord() {
        for (const std::string& v : violations_) line_ += "\tviolation=" + v;
        std::ofstream log(Widen(OwnFolder() + logName_).c_str(), std::ios::binary | std::ios::app);
        log << line_ << "\r\n";
    }
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;

    void Arg(const std::string& key, const std::string& value) { line_ += "\t" + key + "=" + value; }
    void Violation(const std::string& what) { violations_.push_back(what); }
    bool Clean() const { return violations_.empty(); }

private:
    std::string logName_;
    std::string line_;
    std::vector<std::string> violations_;
};

// Whether all size bytes at data are zero.
inline bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace nelto::standin
