#pragma once
// Fetching the assistant's two remote configuration files on threads of their own.
//
// Area mode (no target file): the answer of a GET is stored as
// "<program folder>data\regionClient.dat" (ANSI, CR LF lines) and bisUpdaedAreaConfig is set.
// File mode: the file is downloaded beside the target and replaces it. Either replaces the last
// good file only with a whole answer that its reader takes (a JSON object within the reader's
// size limit); after a failure the old file stays as it was.
//
// At most one fetch of the same target runs at a time: a fetch asked for while one is in flight
// is not started, so an unreachable server does not pile up threads. The bookkeeping of the
// fetches lives as long as the process: a fetch still running while the program's statics go
// touches nothing that is gone. WaitForFetches lets the program's end wait for them.

#include <atomic>
#include <optional>
#include <string>

namespace nelto {

// Set after a new area configuration file was written; its reader clears it.
extern std::atomic<bool> bisUpdaedAreaConfig;

// "<program folder>data\regionClient.dat".
std::string AreaConfigFile();

// A guide file's bytes as UTF-8 text: by its byte-order mark; without one as UTF-8 when it is
// valid UTF-8, else in the ANSI code page.
std::string GuideTextFromBytes(const std::string& bytes);

class TGetHostJson {
public:
    // Starts a fetch of url on a thread that frees itself when done. eventName: optional named
    // manual-reset event, reset at the start and set when the fetch ends (kept 10 s after, or until
    // the program ends). dataMem: optional text that also receives the area answer; it must
    // outlive the fetch (wait for the event). file: the target; empty selects the area mode. False
    // when a fetch of the same target is still running or no thread could be started: nothing was
    // started then.
    static bool Create(const std::string& eventName, const std::string& verUrl, std::string* dataMem,
                       const std::string& file);

    // Whether a fetch into this target (empty: the area file) is running.
    static bool IsRunning(const std::string& file);

    // How the last finished fetch into this target ended (true: the file was replaced), once:
    // nothing when none finished since the last call.
    static std::optional<bool> TakeResult(const std::string& file);

    // At program end: asks the fetches to stop waiting on their events and waits until none runs,
    // at most timeoutMs. True when none runs any more.
    static bool WaitForFetches(unsigned long timeoutMs);

private:
    bool Execute();

    TGetHostJson(std::string eventName, std::string verUrl, std::string* dataMem, std::string file);

    std::string FEventName;
    std::string FVerUrl;
    std::string* FDataMem;
    std::string* FPdataMem = nullptr;
    std::string FFile;
};

}  // namespace nelto
