#pragma once
// Fetching the assistant's two remote configuration files on threads of their own.
//
// Area mode (no target file): the answer of a GET is stored as
// "<program folder>data\regionClient.dat" (ANSI, CR LF lines), replacing the old file only when
// the new one is complete, and bisUpdaedAreaConfig is set. File mode: the target file is deleted and downloaded anew; after
// a failure it is missing.
//
// At most one fetch of the same target runs at a time: a fetch asked for while one is in flight
// is not started, so an unreachable server does not pile up threads.

#include <atomic>
#include <string>

namespace nelto {

// Set after a new area configuration file was written; its reader clears it.
extern std::atomic<bool> bisUpdaedAreaConfig;

// "<program folder>data\regionClient.dat".
std::string AreaConfigFile();

class TGetHostJson {
public:
    // Starts a fetch of url on a thread that frees itself when done. eventName: optional named
    // manual-reset event, reset at the start and set when the fetch ends (kept 10 s after).
    // dataMem: optional text that also receives the area answer; it must outlive the fetch (wait
    // for the event). file: the target; empty selects the area mode. False when a fetch of the
    // same target is still running or no thread could be started: nothing was started then.
    static bool Create(const std::string& eventName, const std::string& verUrl, std::string* dataMem,
                       const std::string& file);

    // Whether a fetch into this target (empty: the area file) is running.
    static bool IsRunning(const std::string& file);

private:
    void Execute();

    TGetHostJson(std::string eventName, std::string verUrl, std::string* dataMem, std::string file);

    std::string FEventName;
    std::string FVerUrl;
    std::string* FDataMem;
    std::string* FPdataMem = nullptr;
    std::string FFile;
};

}  // namespace nelto
