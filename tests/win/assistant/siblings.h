#pragma once
// The stand-in sibling applications (bin\siblings\rimtal.exe and qanu.exe) installed by a test in
// a folder of its own, registered where the assistant looks them up, started, read and stopped.
// A test using them depends on stub_siblings and holds the RESOURCE_LOCK "assistant_siblings":
// each program runs once per machine.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/win/handles.h"

namespace nelto::test {

inline constexpr char kRimtalCode[] = "22510100010000";  // rimtal.exe
inline constexpr char kQanuCode[] = "09730100030000";    // qanu.exe

// "<test program folder>siblings\".
std::string SiblingsFolder();
// "<system drive>Tarvesk\Common\Data\<event>.dat", the data file that goes with a named event.
std::string EventDataFile(const std::string& event);

// A copy of rimtal.exe or qanu.exe with its scenario beside it. The destructor stops it and
// unregisters it.
class Sibling {
public:
    // Copies the program into folder (trailing backslash; created when missing) and writes
    // "<name>.scenario.json" beside it from scenario, the program's settings ("workbenchDelay",
    // "browserDelay", "noWorkbench", "noBrowser", "lifetime", "show"); a stop event of its own and a
    // lifetime of 300000 ms are added unless given. A test failure when the copy fails.
    Sibling(const std::string& folder, const std::string& program, nlohmann::json scenario = nlohmann::json::object());
    ~Sibling();
    Sibling(const Sibling&) = delete;
    Sibling& operator=(const Sibling&) = delete;

    const std::string& path() const { return path_; }
    const std::string& code() const { return code_; }
    std::string LogPath() const;

    // Enters the copy under HKEY_CURRENT_USER\Software\Tarvesk\<code> (InstalledPath, FileName)
    // through the program's --register. Unregister() (through --unregister) puts back what was
    // there before Register(). Test failures when the program fails.
    void Register();
    void Unregister();

    // Starts the copy the way the assistant does (shell, verb open, no parameters) and returns at
    // once; its process handle, or an empty one when it could not be started (a test failure).
    UniqueHandle Start();

    // The records of its log in order, all of them or those whose "what" is what.
    std::vector<nlohmann::json> Records() const;
    std::vector<nlohmann::json> Records(const std::string& what) const;
    // Waits until the log holds at least count records of that kind: true when it does in time.
    bool WaitFor(const std::string& what, std::size_t count = 1, DWORD timeoutMs = 30000) const;

    // Signals its stop event and waits for every process that logged "started" to end; kills one
    // that does not end within 10 s (a test failure).
    void Stop();

private:
    std::string path_;
    std::string code_;
    std::string stopEvent_;
    UniqueHandle stop_;
    bool registered_ = false;
    std::optional<std::string> savedPath_;
    std::optional<std::string> savedName_;
};

// Signals a named event (auto-reset, made when missing) as the assistant does; false when it
// cannot.
bool SignalNamedEvent(const std::string& name);

}  // namespace nelto::test
