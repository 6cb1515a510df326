#include "tests/win/assistant/siblings.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

std::wstring ProductKey(const std::string& code) { return Widen("Software\\Tarvesk\\" + code); }

std::optional<std::string> ReadText(const std::string& code, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, ProductKey(code).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return Narrow(buffer);
}

void WriteText(const std::string& code, const wchar_t* name, const std::string& value) {
    const std::wstring wide = Widen(value);
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, ProductKey(code).c_str(), name, REG_SZ, wide.c_str(),
                              static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string SiblingsFolder() { return ProgramFolder() + "siblings\\"; }

std::string EventDataFile(const std::string& event) {
    return SystemDriveRoot() + "Tarvesk\\Common\\Data\\" + event + ".dat";
}

bool SignalNamedEvent(const std::string& name) {
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, Widen(name).c_str()));
    return event && SetEvent(event.get());
}

Sibling::Sibling(const std::string& folder, const std::string& program, nlohmann::json scenario)
    : path_(IncludeTrailingBackslash(folder) + program),
      code_(_stricmp(program.c_str(), "qanu.exe") == 0 ? kQanuCode : kRimtalCode) {
    static std::atomic<unsigned> serial{0};
    stopEvent_ = "NeltoTestSiblingStop_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
    if (!scenario.contains("stopEvent")) scenario["stopEvent"] = stopEvent_;
    stopEvent_ = scenario["stopEvent"].get<std::string>();
    if (!scenario.contains("lifetime")) scenario["lifetime"] = 300000;  // one forgotten by a failing test ends
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, Widen(stopEvent_).c_str()));
    EXPECT_TRUE(stop_) << stopEvent_;
    EXPECT_TRUE(ForceDirectories(folder)) << folder;
    EXPECT_TRUE(CopyFileW(Widen(SiblingsFolder() + program).c_str(), Widen(path_).c_str(), FALSE)) << path_;
    WriteBytes(ChangeFileExt(path_, ".scenario.json"), scenario.dump());
}

Sibling::~Sibling() {
    Stop();
    Unregister();
}

std::string Sibling::LogPath() const { return ChangeFileExt(path_, ".events.log"); }

void Sibling::Register() {
    if (!registered_) {
        savedPath_ = ReadText(code_, L"InstalledPath");
        savedName_ = ReadText(code_, L"FileName");
    }
    const ProcessResult result = RunProcess(Quote(path_) + " --register " + code_);
    EXPECT_EQ(result.exitCode, 0u) << path_ << " --register " << code_;
    registered_ = true;
}

void Sibling::Unregister() {
    if (!registered_) return;
    const ProcessResult result = RunProcess(Quote(path_) + " --unregister " + code_);
    EXPECT_EQ(result.exitCode, 0u) << path_ << " --unregister " << code_;
    if (savedPath_) WriteText(code_, L"InstalledPath", *savedPath_);
    if (savedName_) WriteText(code_, L"FileName", *savedName_);
    registered_ = false;
}

UniqueHandle Sibling::Start() {
    const std::wstring file = Widen(path_);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        ADD_FAILURE() << "cannot start " << path_ << ": " << GetLastError();
        return UniqueHandle();
    }
    return UniqueHandle(info.hProcess);
}

std::vector<nlohmann::json> Sibling::Records() const {
    std::vector<nlohmann::json> records;
    if (!FileExists(LogPath())) return records;
    std::istringstream lines(ReadBytes(LogPath()));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << line;
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<nlohmann::json> Sibling::Records(const std::string& what) const {
    std::vector<nlohmann::json> found;
    for (nlohmann::json& record : Records()) {
        if (record.value("what", "") == what) found.push_back(std::move(record));
    }
    return found;
}

bool Sibling::WaitFor(const std::string& what, std::size_t count, DWORD timeoutMs) const {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (Records(what).size() >= count) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
}

void Sibling::Stop() {
    if (stop_) SetEvent(stop_.get());
    for (const nlohmann::json& started : Records("started")) {
        const DWORD pid = started.value("pid", 0u);
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
        if (!process) continue;  // ended already
        if (WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << path_ << " (" << pid << ") did not stop";
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 10000);
        }
    }
    if (stop_) ResetEvent(stop_.get());
}

}  // namespace nelto::test
