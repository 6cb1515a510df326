#pragma once
// Helpers of the assistant's process tests: programs started and ended by the test, the Run value
// saved and put back, and the service host stand-in installed where the assistant looks for it.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/win/handles.h"

namespace nelto::test {

// A program started without waiting; ended (TerminateProcess) by the destructor when still running.
class StartedProcess {
public:
    explicit StartedProcess(const std::string& commandLine);
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    bool started() const { return static_cast<bool>(process_); }
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    // Waits up to timeoutMs for the end; the exit code, or nothing while it runs.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs);

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// Waits (up to timeoutMs, polling) until predicate() holds; its last answer.
template <typename Predicate>
bool WaitUntil(Predicate predicate, DWORD timeoutMs = 30000) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (predicate()) return true;
        if (GetTickCount() - start > timeoutMs) return predicate();
        Sleep(20);
    }
}

// The Run value "Qanu_vomd" of the current user (UTF-8), nothing when absent.
std::optional<std::string> ReadRunValue();
// Writes it (a test failure when it cannot).
void WriteRunValue(const std::string& value);

// Saves the Run value, removes it for the test and puts it back afterwards. The Run key is created
// when the system has none, as a signed-in user's profile always has one.
class ScopedRunValue {
public:
    ScopedRunValue();
    ~ScopedRunValue();
    ScopedRunValue(const ScopedRunValue&) = delete;
    ScopedRunValue& operator=(const ScopedRunValue&) = delete;

private:
    std::optional<std::wstring> saved_;
};

// The service host stand-in at "<system drive>Tarvesk\KvEnvUpdate\QVService.dll" (copied from the
// test programs' folder) with an empty call log; everything it put there is removed afterwards.
class ScopedServiceHost {
public:
    explicit ScopedServiceHost(bool install = true);
    ~ScopedServiceHost();
    ScopedServiceHost(const ScopedServiceHost&) = delete;
    ScopedServiceHost& operator=(const ScopedServiceHost&) = delete;
    static std::string Folder();
    // Writes QVService.scenario.json beside the library.
    void Scenario(const nlohmann::json& scenario);
    // The recorded calls, oldest first.
    std::vector<nlohmann::json> Calls() const;
    std::string RawLog() const;

private:
    bool madeParent_ = false;  // "<system drive>Tarvesk" was made for the test
};

// The tracking stand-in at the place the assistant loads it from (when install; copied from the
// test programs' folder), with an empty call log and the scenario; everything is removed afterwards.
class ScopedTracker {
public:
    explicit ScopedTracker(bool install, const nlohmann::json& scenario = nlohmann::json::object());
    ~ScopedTracker();
    ScopedTracker(const ScopedTracker&) = delete;
    ScopedTracker& operator=(const ScopedTracker&) = delete;
    static std::string Folder();
    // The recorded calls, oldest first.
    std::vector<nlohmann::json> Calls() const;
    // The "act" of every recorded TrackCustomData call, in order.
    std::vector<std::string> Acts() const;

private:
    bool madeParent_ = false;  // "<system drive>Tarvesk" was made for the test
};

// A copy of the built qanuVomd.exe in folder (with trailing backslash), its configuration server
// set to origin (by default a closed port, so that no test reaches out); the copy's path.
std::string CopyAssistant(const std::string& folder, const std::string& origin = "http://127.0.0.1:1");

// Writes the assistant's settings file (its path given) with the button at left, top and the
// guide fetched just now, so that a program started now keeps the guide file it finds.
void WriteButtonSettings(const std::string& settingsFile, int left, int top);

// The log files the assistant in folder (trailing backslash) wrote into its Temp folder, each as
// "log <name>:" and its text; empty when there are none.
std::string AssistantLogs(const std::string& folder);

// The first top-level window of the class in process pid, or nullptr.
HWND FindProcessWindow(DWORD pid, const wchar_t* className);

// The whole screen saved as a PNG through GDI+.
bool SaveScreenshot(const std::string& path);

// Starts X's xdotool with these arguments. Wine runs a Unix program beside itself and hands back
// no process to wait for, so callers wait for its effect.
bool Xdotool(const std::string& arguments);

}  // namespace nelto::test
