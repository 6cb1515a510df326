// Stand-in for the device's storage library "VexaUDiskAPI.dll". Its storage is the folder
// "storage\" beside itself; "VexaUDisk.scenario.json" beside itself may set "initResult".
// Records every call in "VexaUDisk.calls.log" beside itself. See README.md.

#include <windows.h>

#include <cstdio>
#include <string>

#include "testbed/common/standin_log.h"
#include "worker/device/device_contract.h"

namespace {

using nelto::standin::CallRecord;

constexpr char kLog[] = "VexaUDisk.calls.log";

// The work area given to Mokt_Init; every later call must pass the same one.
const void* g_area = nullptr;

// The text is the pointer as %p prints it, so it varies from run to run.
std::string AreaText(const void* area) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", area);
    return text;
}

// Only records problems. A null area after Mokt_Init logs both "null work area" and "another work
// area than at Mokt_Init".
void CheckArea(CallRecord& record, const void* area) {
    record.Arg("area", AreaText(area));
    if (!area) record.Violation("null work area");
    if (!g_area) record.Violation("not initialised");
    else if (area != g_area) record.Violation("another work area than at Mokt_Init");
}

// Caller-given file names are appended to this folder as they stand.
std::string StorageFolder() { return nelto::standin::OwnFolder() + "storage\\"; }

// A null name gives an empty text, which the later calls treat as a file that does not exist.
std::string Name(CallRecord& record, const char* name) {
    if (!name) {
        record.Violation("null file name");
        return {};
    }
    record.Arg("name", nelto::FromAnsi(name));
    return nelto::FromAnsi(name);
}

}  // namespace

extern "C" {

int __stdcall Mokt_Init(const char* options, void* area) {
    try {
        CallRecord record(kLog, "Mokt_Init");
        std::string problem;
        const nelto::Json scenario = nelto::standin::ReadScenario("VexaUDisk.scenario.json", problem);
        if (!problem.empty()) record.Violation(problem);
        // Options must be an empty string; a null or non-empty value is recorded and otherwise
        // ignored.
        if (!options) record.Violation("null options");
        else {
            record.Arg("options", options);
            if (*options) record.Violation("options not empty");
        }
        record.Arg("area", AreaText(area));
        if (!area) record.Violation("null work area");
        else if (!nelto::standin::AllZero(area, nelto::device::kStorageAreaSize)) record.Violation("work area not zeroed");
        // A second Mokt_Init without Mokt_Free is recorded but still replaces the area, so later
        // calls are checked against the newest one.
        if (g_area) record.Violation("initialised twice");
        g_area = area;
        // g_area is set even when "initResult" is nonzero, so later calls do not report "not
        // initialised".
        const int result = scenario.value("initResult", 0);
        record.Arg("result", std::to_string(result));
        return result;
    } catch (...) {
        return -2;
    }
}

int __stdcall Mokt_SelectDevice(int index, void* area) {
    try {
        CallRecord record(kLog, "Mokt_SelectDevice");
        // The index is only recorded; no device is actually selected.
        record.Arg("index", std::to_string(index));
        CheckArea(record, area);
        record.Arg("result", "0");
        return 0;
    } catch (...) {
        return -2;
    }
}

int __stdcall Mokt_FileIsExist(const char* name, int* exists, void* area) {
    try {
        CallRecord record(kLog, "Mokt_FileIsExist");
        const std::string file = Name(record, name);
        CheckArea(record, area);
        // A null flag returns 1 before anything is looked up.
        if (!exists) {
            record.Violation("null flag");
            return 1;
        }
        *exists = !file.empty() && nelto::FileExists(StorageFolder() + file) ? 1 : 0;
        record.Arg("exists", std::to_string(*exists));
        record.Arg("result", "0");
        return 0;
    } catch (...) {
        return -2;
    }
}

int __stdcall Mokt_ReadFile(const char* name, const char* localPath, void* area) {
    try {
        CallRecord record(kLog, "Mokt_ReadFile");
        const std::string file = Name(record, name);
        CheckArea(record, area);
        if (!localPath) {
            record.Violation("null local path");
            return 1;
        }
        const std::string target = nelto::FromAnsi(localPath);
        record.Arg("localPath", target);
        // CopyFileW replaces an existing file at localPath. A null or empty name skips the copy.
        const bool copied = !file.empty() && CopyFileW(nelto::Widen(StorageFolder() + file).c_str(),
                                                       nelto::Widen(target).c_str(), FALSE);
        // 2 covers an empty name, a missing storage file and any other failed copy alike.
        const int result = copied ? 0 : 2;
        record.Arg("result", std::to_string(result));
        return result;
    } catch (...) {
        return -2;
    }
}

int __stdcall Mokt_Free(void* area) {
    try {
        CallRecord record(kLog, "Mokt_Free");
        CheckArea(record, area);
        // Cleared even when a different area was passed, so any later call reports "not
        // initialised" until Mokt_Init runs again.
        g_area = nullptr;
        record.Arg("result", "0");
        return 0;
    } catch (...) {
        return -2;
    }
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
